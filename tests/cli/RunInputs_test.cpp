// What `orvalis run` checks of its inputs, through the real binary: ".fq" and ".fq.gz"
// in a raw folder, --include, raw files that are FASTA, reads without their mate, and a
// protein database.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "Binary.h"
#include "Process.h"
#include "TestUtil.h"

namespace fs = std::filesystem;
using namespace testutil;

namespace {

// One row of the table. An empty out is not compared at all, so a row cannot use it to claim that
// standard output was silent, whereas an empty results does claim that res/ holds no file.
struct InputCase {
    const char* name;
    std::vector<std::string> args;
    // Runs after the example is copied and before the binary starts. A row that needs no extra
    // files passes nullptr.
    std::function<void(const TempDir&)> setup;
    int status;
    std::string out;                   // exact where not empty
    std::vector<std::string> errHas;   // each in standard error
    std::vector<std::string> results;  // the files of res/ afterwards, all of them
    // Text that must not occur in standard error. It stands last and has a default so that most
    // rows can leave it off.
    std::vector<std::string> errLacks = {};
    // GoogleTest finds this friend by argument lookup and shows the row's name in its messages
    // instead of a dump of the struct's bytes.
    friend void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }
};

class RunInputs : public testing::TestWithParam<InputCase> {};

// Each row gets its own temporary folder with the example in it, so files that one row adds or
// results it writes cannot reach another. The checks are EXPECT, not ASSERT: a wrong status still
// lets the messages and result files be compared, which helps to find the cause.
TEST_P(RunInputs, StatusMessageAndResults) {
    const InputCase& c = GetParam();
    TempDir dir;
    copyExample(dir);
    // A std::function made from nullptr is empty, and calling it would throw
    // std::bad_function_call.
    if (c.setup) c.setup(dir);
    const ProcessResult r = orvalis(dir, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (!c.out.empty()) {
        EXPECT_EQ(r.out, c.out);
    }
    for (const std::string& s : c.errHas)
        EXPECT_NE(r.err.find(s), std::string::npos) << s << "\n" << r.err;
    for (const std::string& s : c.errLacks)
        EXPECT_EQ(r.err.find(s), std::string::npos) << s << "\n" << r.err;
    std::vector<std::string> files;
    // directory_iterator throws on a folder that does not exist. Rows that only list or are
    // refused may have no res/, and a missing folder then counts as one without files.
    if (fs::exists(dir.file("res"))) {
        for (const auto& e : fs::directory_iterator(dir.file("res")))
            files.push_back(e.path().filename().string());
    }
    // The order of a directory walk is unspecified, so the names are sorted, and a row has to give
    // its results in byte order to match.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, c.results);
}

// Both names are relative to the temporary folder. copy_file without options throws if the target
// exists, so a setup cannot silently overwrite a file of the example.
void copy(const TempDir& d, const std::string& from, const std::string& to) {
    fs::copy_file(d.file(from), d.file(to));
}

// The lambda at the end turns each row's name into part of the test name, so names must be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, RunInputs,
    testing::Values(
        InputCase{"FolderTakesFqAndFqGz",
                  {"run", "--raw", "raw", "--list"},
                  [](const TempDir& d) {
                      copy(d, "raw/sample1.fastq", "raw/reads.fq");
                      copy(d, "raw/sample2.fastq.gz", "raw/more.fq.gz");
                      // The content is FASTQ and only the ending is foreign, so it is the name
                      // that keeps this file out of the listing. The run still ends with status 0
                      // and mentions the file on standard error.
                      copy(d, "raw/sample1.fastq", "raw/genes.fa");
                  },
                  0,
                  "raw/more.fq.gz\tmore.fq.gz\nraw/reads.fq\treads.fq\nraw/"
                  "sample1.fastq\tsample1.fastq\nraw/sample2.fastq.gz\tsample2.fastq.gz\n",
                  {"'raw/genes.fa' is not read"},
                  {}},
        InputCase{"FolderFqSearchedAsFastq",
                  {"run", "--quiet", "--db", "db.fa", "--raw", "raw", "--out", "res", "--include",
                   "*.fq"},
                  [](const TempDir& d) {
                      // The pattern *.fq matches this copy but neither sample1.fastq nor
                      // sample2.fastq.gz, which is why a single result file is expected. Its name
                      // is the whole raw file name with .txt added.
                      copy(d, "raw/sample1.fastq", "raw/reads.fq");
                      fs::create_directory(d.file("res"));
                  },
                  0,
                  "",
                  {},
                  {"reads.fq.txt"}},
        InputCase{"IncludeNarrowsTheFolder",
                  {"run", "--raw", "raw", "--list", "--include", "sample1*"},
                  nullptr,
                  0,
                  "raw/sample1.fastq\tsample1.fastq\n",
                  {},
                  {}},
        InputCase{"IncludeLeavingNothingWarned",
                  {"run", "--raw", "raw", "--list", "--include", "*.bam"},
                  nullptr,
                  0,
                  "",
                  {"--include '*.bam' leaves out every raw file of 'raw/'"},
                  {}},
        InputCase{
            "IncludeWithoutRawIsAUsageError",
            {"run", "--db", "db.fa", "--out", "res", "--include", "*.fq", "raw/sample1.fastq"},
            nullptr,
            2,
            "",
            {"orvalis: error: --include narrows --raw DIR"},
            {}},
        InputCase{"GivenFastaRefused",
                  {"run", "--db", "db.fa", "--out", "res", "raw/sample1.fastq", "raw/genes.fastq"},
                  [](const TempDir& d) {
                      // The database under a read file's ending: the name passes and the first
                      // byte, '>', gives it away. The good sample1.fastq comes first on the
                      // command line, so the empty results also show that it was not searched
                      // before the refusal.
                      copy(d, "db.fa", "raw/genes.fastq");
                      fs::create_directory(d.file("res"));
                  },
                  2,
                  "",
                  {"orvalis: error: 'raw/genes.fastq' is a FASTA file (its first byte is '>'), "
                   "not reads"},
                  {}},
        InputCase{"FolderFastaRefusedBeforeAnySearch",
                  {"run", "--db", "db.fa", "--raw", "raw", "--out", "res"},
                  [](const TempDir& d) {
                      // The same FASTA content, this time found through --raw instead of being
                      // named on the command line: the status is 1 here and 2 there. The folder's
                      // good samples must leave no result either.
                      copy(d, "db.fa", "raw/genes.fastq");
                      fs::create_directory(d.file("res"));
                  },
                  1,
                  "",
                  {"orvalis: error: raw read file 'raw/genes.fastq' is a FASTA file",
                   "; nothing searched"},
                  {}},
        InputCase{"GzippedFastaRefused",
                  {"run", "--db", "db.fa", "--raw", "raw", "--out", "res"},
                  [](const TempDir& d) {
                      // A gzip file starts with its own magic bytes, so the '>' can only be seen
                      // after decompression.
                      writeFile(d.file("raw/genes.fastq.gz"), gzipped(readFile(d.file("db.fa"))));
                      fs::create_directory(d.file("res"));
                  },
                  1,
                  "",
                  {"'raw/genes.fastq.gz' is a FASTA file"},
                  {}},
        InputCase{"ReadOneWithoutReadTwoWarned",
                  {"run", "--quiet", "--db", "db.fa", "--out", "res", "x_S1_L001_R1_001.fastq",
                   "y_1.fq", "z_R1.fastq", "z_R2.fastq"},
                  [](const TempDir& d) {
                      // Two styles of read 1 name without a mate, and one complete pair. The files
                      // lie beside raw/, not in it, because they are named one by one. A missing
                      // mate is only a warning: all four files are searched and the status stays
                      // 0, while the text 'z_R must not turn up in any message.
                      for (const char* f :
                           {"x_S1_L001_R1_001.fastq", "y_1.fq", "z_R1.fastq", "z_R2.fastq"})
                          copy(d, "raw/sample1.fastq", f);
                      fs::create_directory(d.file("res"));
                  },
                  0,
                  "",
                  {"'x_S1_L001_R1_001.fastq' is read 1 of a pair without its read 2",
                   "'y_1.fq' is read 1 of a pair without its read 2"},
                  {"x_S1_L001_R1_001.fastq.txt", "y_1.fq.txt", "z_R1.fastq.txt", "z_R2.fastq.txt"},
                  {"'z_R"}},
        InputCase{"ProteinDatabaseRefused",
                  {"run", "--db", "prot.fa", "--raw", "raw", "--out", "res"},
                  [](const TempDir& d) {
                      // p1 and p2 hold letters such as Q, L and E that stand for no nucleotide,
                      // and n1 is plain ACGT. That gives the 2 of 3 in the expected message, and
                      // shows that one good record does not save the database.
                      writeFile(
                          d.file("prot.fa"),
                          ">p1 protein\nMKTAYIAKQRQISFVKSHFSRQLEERLGLIEVQAPILSRVGDGTQDNLSGAE\n"
                          ">p2\nMSDNGPQNQRNAPRITFGGPSDSTGSNQNGERSGARSKQRRPQGLPNNTASW\n"
                          ">n1\nACGTACGTTTGACCAGTACGATCGATCGTAGCTAGCTAGCTGATCGATCGA\n");
                      fs::create_directory(d.file("res"));
                  },
                  1,
                  "",
                  {"orvalis: error: gene database 'prot.fa': 2 of its first 3 records are not "
                   "nucleotide sequences",
                   "; nothing searched"},
                  {}}),
    [](const testing::TestParamInfo<InputCase>& param) { return param.param.name; });

}  // namespace
