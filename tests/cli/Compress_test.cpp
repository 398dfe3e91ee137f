// `orvalis run --compress` through the real binary: each result file NAME.txt.gz inflates
// to the plain run's NAME.txt on any thread count and across appending runs; the evidence,
// the console lines, the report and the merge are as from plain result files; a folder
// holding one raw file's rows in both forms is refused.
#include <gtest/gtest.h>

#include <filesystem>

#include "Binary.h"
#include "Process.h"
#include "TestUtil.h"
#include "hits/Inflated.h"

namespace fs = std::filesystem;
using namespace testutil;

namespace {

std::vector<std::string> run(const std::string& out, std::vector<std::string> rest) {
    std::vector<std::string> args{"run",   "--db", "db.fa",         "--raw", "raw",
                                  "--out", out,    "--stop-if-hit", "false"};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

// The files under dir with each NAME.txt.gz inflated and named NAME.txt.
std::map<std::string, std::string> inflatedFiles(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& [name, bytes] : filesUnder(dir)) {
        if (name.size() > 7 && name.substr(name.size() - 7) == ".txt.gz") {
            files[name.substr(0, name.size() - 3)] = inflated(bytes);
        } else {
            files[name] = bytes;
        }
    }
    return files;
}

struct Form {
    const char* name;
    std::vector<std::string> extra;
};

class Compressed : public testing::TestWithParam<Form> {};

TEST_P(Compressed, InflatesToThePlainRun) {
    TempDir d;
    copyExample(d);
    d.sub("plain");
    d.sub("gz");
    d.sub("gz4");
    for (int round = 0; round < 2; ++round) {  // the second round appends
        std::vector<std::string> plain = GetParam().extra, gz = GetParam().extra;
        gz.push_back("--compress");
        std::vector<std::string> gz4 = gz;
        gz4.insert(gz4.end(), {"--threads", "4"});
        gz.insert(gz.end(), {"--threads", "1"});
        const ProcessResult p = orvalis(d, run("plain", plain));
        const ProcessResult z = orvalis(d, run("gz", gz));
        const ProcessResult z4 = orvalis(d, run("gz4", gz4));
        ASSERT_EQ(p.status, 0) << p.err;
        ASSERT_EQ(z.status, 0) << z.err;
        ASSERT_EQ(z4.status, 0) << z4.err;
        EXPECT_EQ(replaceAll(runLines(z.out), "gz/", "plain/"), runLines(p.out));
        EXPECT_EQ(replaceAll(replaceAll(z.err, ".txt.gz", ".txt"), "'gz/", "'plain/"), p.err);
    }
    const auto plain = filesUnder(d.file("plain"));
    const auto gz = filesUnder(d.file("gz"));
    EXPECT_EQ(gz, filesUnder(d.file("gz4")));  // the same bytes whatever the threads
    EXPECT_EQ(inflatedFiles(d.file("gz")), plain);
    for (const auto& [name, bytes] : gz) {
        if (isEvidenceFile(name)) continue;
        EXPECT_EQ(name.substr(name.size() - 7), ".txt.gz");
        EXPECT_EQ(bytes.substr(0, 4), std::string("\x1f\x8b\x08\x04", 4)) << name;  // BGZF
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, Compressed,
                         testing::Values(Form{"WithEvidence", {}},
                                         Form{"NoEvidence", {"--no-read-evidence"}}),
                         [](const testing::TestParamInfo<Form>& p) {
                             return std::string(p.param.name);
                         });

// The report of compressed result files is the plain one's but for the files' names.
TEST(CompressedReport, SameAsFromPlainFiles) {
    TempDir d;
    copyExample(d);
    d.sub("plain");
    d.sub("gz");
    ASSERT_EQ(orvalis(d, run("plain", {"--report", "--quiet"})).status, 0);
    const ProcessResult z = orvalis(d, run("gz", {"--report", "--quiet", "--compress"}));
    ASSERT_EQ(z.status, 0) << z.err;
    auto gz = inflatedFiles(d.file("gz")), plain = filesUnder(d.file("plain"));
    for (auto* files : {&gz, &plain}) {
        files->erase("orvalis_run.json");  // the command lines
        files->erase("orvalis_calls.json");
    }
    for (auto& [name, text] : gz)
        text = replaceAll(replaceAll(text, ".txt.gz", ".txt"), "<code>gz/</code>",
                          "<code>plain/</code>");
    EXPECT_EQ(gz, plain);
    // orvalis report reads them too.
    const ProcessResult r = orvalis(d, {"report", "--db", "db.fa", "--out", "rep", "gz"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(replaceAll(readFile(d.file("rep/orvalis_summary.tsv")), ".txt.gz", ".txt"),
              plain.at("orvalis_summary.tsv"));
}

// One raw file's rows in NAME.txt and NAME.txt.gz would be counted twice: the run refuses
// to write the other form beside one, the report to read a folder holding both.
TEST(CompressedBeside, BothFormsRefused) {
    TempDir d;
    copyExample(d);
    ASSERT_EQ(orvalis(d, run("res", {"--quiet"})).status, 0);
    const auto before = filesUnder(d.file("res"));
    const ProcessResult z = orvalis(d, run("res", {"--quiet", "--compress"}));
    EXPECT_EQ(z.status, 1);
    EXPECT_NE(z.err.find("result file 'res/sample1.fastq.txt' exists; --compress would write its "
                         "rows into 'res/sample1.fastq.txt.gz' beside it"),
              std::string::npos)
        << z.err;
    EXPECT_EQ(filesUnder(d.file("res")), before);
    d.sub("gz");
    ASSERT_EQ(orvalis(d, run("gz", {"--quiet", "--compress"})).status, 0);
    const ProcessResult p = orvalis(d, run("gz", {"--quiet"}));
    EXPECT_EQ(p.status, 1);
    EXPECT_NE(p.err.find("without --compress its rows would go into 'gz/sample1.fastq.txt'"),
              std::string::npos)
        << p.err;
    fs::copy_file(d.file("res/sample2.fastq.gz.txt"), d.file("gz/sample2.fastq.gz.txt"));
    const ProcessResult r = orvalis(d, {"report", "--out", "rep", "gz"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("holds sample2.fastq.gz.txt and sample2.fastq.gz.txt.gz"),
              std::string::npos)
        << r.err;
}

// Shards run with --compress merge into what one compressed run writes, inflated.
TEST(CompressedMerge, AsOneRun) {
    TempDir d;
    copyExample(d);
    for (const char* f : {"s1", "s2", "one", "m"}) d.sub(f);
    const std::vector<std::string> z{"--quiet", "--compress"};
    auto args = [&](const std::string& out, const std::vector<std::string>& files) {
        std::vector<std::string> a{"run", "--db", "db.fa", "--out", out, "--stop-if-hit", "false"};
        a.insert(a.end(), z.begin(), z.end());
        a.insert(a.end(), files.begin(), files.end());
        return a;
    };
    ASSERT_EQ(orvalis(d, args("s1", {"raw/sample1.fastq"})).status, 0);
    ASSERT_EQ(orvalis(d, args("s2", {"raw/sample2.fastq.gz"})).status, 0);
    ASSERT_EQ(orvalis(d, args("one", {"raw/sample1.fastq", "raw/sample2.fastq.gz"})).status, 0);
    const ProcessResult m = orvalis(d, {"merge", "--out", "m", "s1", "s2"});
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(inflatedFiles(d.file("m")), inflatedFiles(d.file("one")));
}

// orvalis call --compress: the plain call's files but for the result files' form and
// names (its report from the rows it kept), at 1 and 4 threads; a later orvalis report of
// its folder gives its calls. From a FASTA, from an index and with a sample sheet.
class CompressedCall : public testing::TestWithParam<Form> {};

TEST_P(CompressedCall, AsThePlainCall) {
    TempDir d;
    copyExample(d);
    writeFile(d.file("sheet.tsv"),
              "sample\traw file\nx\traw/sample1.fastq\ny\traw/sample2.fastq.gz\n");
    ASSERT_EQ(
        orvalis(d, {"index", "--db", "db.fa", "--tree-length", "31", "--out", "db.orvi", "--quiet"})
            .status,
        0);
    const auto call = [&](const std::string& out, std::vector<std::string> extra) {
        std::vector<std::string> args{"call", "--quiet", "--out", out};
        args.insert(args.end(), GetParam().extra.begin(), GetParam().extra.end());
        args.insert(args.end(), extra.begin(), extra.end());
        return orvalis(d, args);
    };
    const ProcessResult p = call("plain", {});
    ASSERT_EQ(p.status, 0) << p.err;
    const ProcessResult z = call("gz", {"--compress", "--threads", "1"});
    ASSERT_EQ(z.status, 0) << z.err;
    const ProcessResult z4 = call("gz4", {"--compress", "--threads", "4"});
    ASSERT_EQ(z4.status, 0) << z4.err;
    EXPECT_EQ(replaceAll(z.err, ".txt.gz", ".txt"), p.err);
    auto plain = filesUnder(d.file("plain")), gz = inflatedFiles(d.file("gz"));
    ASSERT_TRUE(plain.count("orvalis_calls.tsv"));
    // The same bytes whatever the threads (the page and the JSON name their folder).
    const auto gzFiles = filesUnder(d.file("gz")), gz4Files = filesUnder(d.file("gz4"));
    EXPECT_EQ(gzFiles.size(), gz4Files.size());
    for (const auto& [name, bytes] : gzFiles) {
        EXPECT_FALSE(name.size() > 4 && name.substr(name.size() - 4) == ".txt") << name;
        if (name.substr(name.size() - 4) == ".tsv" || name.substr(name.size() - 3) == ".gz") {
            EXPECT_TRUE(gz4Files.count(name) && gz4Files.at(name) == bytes) << name;
        }
    }
    for (auto* files : {&gz, &plain}) files->erase("orvalis_calls.json");  // the command lines
    for (auto& [name, text] : gz)
        text = replaceAll(replaceAll(text, ".txt.gz", ".txt"), "<code>gz/</code>",
                          "<code>plain/</code>");
    EXPECT_EQ(gz, plain);
    const bool sheet = GetParam().extra.back() == "sheet.tsv";
    std::vector<std::string> report{"report", "gz", "--db", GetParam().extra[1], "--out", "rep"};
    if (sheet) report.insert(report.end(), {"--samples", "gz/orvalis_samples.tsv"});
    const ProcessResult r = orvalis(d, report);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(d.file("rep/orvalis_calls.tsv")), readFile(d.file("gz/orvalis_calls.tsv")));
}

INSTANTIATE_TEST_SUITE_P(
    Sources, CompressedCall,
    testing::Values(Form{"Fasta", {"--db", "db.fa", "raw/sample1.fastq", "raw/sample2.fastq.gz"}},
                    Form{"Index", {"--index", "db.orvi", "--raw", "raw"}},
                    Form{"Sheet", {"--db", "db.fa", "--sheet", "sheet.tsv"}}),
    [](const testing::TestParamInfo<Form>& p) { return std::string(p.param.name); });

}  // namespace
