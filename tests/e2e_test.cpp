// End to end through the real binary: answers piped on standard input, the console
// transcript and every result file compared whole. The binary takes its real pauses,
// so each case runs as its own ctest test and they run in parallel.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "TestUtil.h"

namespace fs = std::filesystem;
using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;

namespace {

const std::string kSource = ORVALIS_SOURCE_DIR;
const std::string kGolden = kSource + "/tests/data/e2e/";

struct BinaryRun {
    int status;
    std::string out;
    std::string err;
};

// Runs the binary in folder cwd with the given standard input.
BinaryRun runOrvalis(const std::string& cwd, const std::string& input) {
    writeFile(cwd + ".stdin", input);
    const std::string cmd = "cd '" + cwd + "' && '" ORVALIS_BINARY "' < .stdin > .stdout 2> .stderr";
    const int rc = std::system(cmd.c_str());
    BinaryRun r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, readFile(cwd + ".stdout"), readFile(cwd + ".stderr")};
    for (const char* f : {".stdin", ".stdout", ".stderr"}) fs::remove(cwd + f);
    return r;
}

// The duration is the one figure that differs between runs.
std::string normalised(std::string out) {
    const std::string label = "DONE --> Total duration: ";
    const size_t at = out.find(label);
    if (at == std::string::npos) return out;
    const size_t from = at + label.size();
    const size_t to = out.find(' ', from);
    if (to != std::string::npos) out.replace(from, to - from, "N");
    return out;
}

// Compares with the committed file; ORVALIS_UPDATE_GOLDEN=1 rewrites it instead.
void expectGolden(const std::string& name, const std::string& actual) {
    const std::string path = kGolden + name;
    if (std::getenv("ORVALIS_UPDATE_GOLDEN")) {
        fs::create_directories(fs::path(path).parent_path());
        writeFile(path, actual);
        return;
    }
    ASSERT_TRUE(fs::exists(path)) << path;
    EXPECT_EQ(actual, readFile(path)) << "differs from " << path;
}

std::string answers(const std::string& rest, const std::string& raw = "raw/") {
    return "db.fa\n" + raw + "\nres/\n" + rest + "\n";
}

// A work folder holding the bundled example's database and raw files.
void copyExample(const TempDir& dir) {
    fs::copy_file(kSource + "/examples/genes.fasta", dir.file("db.fa"));
    const std::string raw = dir.sub("raw");
    dir.sub("res");
    for (const auto& e : fs::directory_iterator(kSource + "/examples/raw")) {
        fs::copy_file(e.path(), raw + e.path().filename().string());
    }
}

std::string rowsWithout(const std::string& rows, const std::string& base) {
    std::string out;
    std::istringstream in(rows);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(base + "\t", 0) == 0) line = line.substr(base.size());
        out += line + "\n";
    }
    return out;
}

const char* kHeader = "File\tGene\tNucl Position\tHit Occurence\n";

}  // namespace

TEST(EndToEnd, BundledExample) {
    TempDir dir;
    copyExample(dir);
    const BinaryRun r = runOrvalis(dir.path(), answers("60\n1\nfalse"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    expectGolden("example/stdout", normalised(r.out));
    expectGolden("example/sample1.fastq.txt", readFile(dir.file("res/sample1.fastq.txt")));
    expectGolden("example/sample2.fastq.gz.txt", readFile(dir.file("res/sample2.fastq.gz.txt")));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("res")), fs::directory_iterator()), 2);
}

TEST(EndToEnd, StopOnHitAtSpeedFive) {
    TempDir dir;
    copyExample(dir);
    const BinaryRun r = runOrvalis(dir.path(), answers("60 5 true"));
    EXPECT_EQ(r.status, 0);
    expectGolden("stop_on_hit/stdout", normalised(r.out));
    expectGolden("stop_on_hit/sample1.fastq.txt", readFile(dir.file("res/sample1.fastq.txt")));
    expectGolden("stop_on_hit/sample2.fastq.gz.txt", readFile(dir.file("res/sample2.fastq.gz.txt")));
}

// Header row only in the first file in path order; two raw files with one base name
// share a result file; a gzip file gives the rows of its plain twin; a second run
// appends, with a second header row, and warns that it does.
TEST(EndToEnd, ResultFilesAcrossFilesAndRuns) {
    TempDir dir;
    copyExample(dir);
    const std::string raw = dir.file("raw/");
    fs::remove(raw + "sample2.fastq.gz");
    fs::copy_file(raw + "sample1.fastq", raw + "s1.fastq.txt");
    {
        std::string reads;
        std::istringstream in(readFile(raw + "sample1.fastq"));
        int i = 0;
        for (std::string line; std::getline(in, line); ++i) if (i % 4 == 1) reads += line + "\n";
        writeFile(raw + "s1.reads.txt", reads);
    }
    writeFile(raw + "twin.fastq.gz", testutil::gzipped(readFile(raw + "sample1.fastq")));

    const BinaryRun first = runOrvalis(dir.path(), answers("60 1 false"));
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err, "");
    const std::string a = readFile(dir.file("res/sample1.fastq.txt"));
    const std::string s1 = readFile(dir.file("res/s1.txt"));
    const std::string twin = readFile(dir.file("res/twin.fastq.gz.txt"));
    // Path order: s1.fastq.txt, s1.reads.txt, sample1.fastq, twin.fastq.gz.
    ASSERT_EQ(s1.rfind(kHeader, 0), 0u);
    EXPECT_EQ(a.find("File\t"), std::string::npos);
    EXPECT_EQ(twin.find("File\t"), std::string::npos);
    const std::string rows = rowsWithout(a, "sample1.fastq");
    EXPECT_EQ(rowsWithout(twin, "twin.fastq.gz"), rows);
    EXPECT_EQ(rowsWithout(s1.substr(std::string(kHeader).size()), "s1"), rows + rows);
    EXPECT_NE(a.find("sample1.fastq\tblaTEM-1\t"), std::string::npos);

    const BinaryRun second = runOrvalis(dir.path(), answers("60 1 false"));
    ASSERT_EQ(second.status, 0);
    EXPECT_EQ(readFile(dir.file("res/sample1.fastq.txt")), a + a);
    EXPECT_EQ(readFile(dir.file("res/s1.txt")), s1 + s1);
    EXPECT_EQ(readFile(dir.file("res/twin.fastq.gz.txt")), twin + twin);
    EXPECT_NE(second.err.find("result file 'res/s1.txt' already exists"), std::string::npos);
    EXPECT_EQ(normalised(second.out), normalised(first.out));
}

// A broken gzip file and an unreadable entry are reported and the run goes on; an empty
// FASTQ read no longer ends its file.
TEST(EndToEnd, FaultsReportedRunGoesOn) {
    TempDir dir;
    copyExample(dir);
    const std::string raw = dir.file("raw/");
    const std::string gz = readFile(raw + "sample2.fastq.gz");
    fs::remove(raw + "sample2.fastq.gz");
    writeFile(raw + "cut.fastq.gz", gz.substr(0, gz.size() / 2));
    fs::create_directory(raw + "folder.fastq");
    const std::string fastq = readFile(raw + "sample1.fastq");
    writeFile(raw + "sample1.fastq", "@empty\n\n+\n\n" + fastq);
    writeFile(raw + "reads.fq", fastq);

    const BinaryRun r = runOrvalis(dir.path(), answers("60 1 false"));
    EXPECT_EQ(r.status, 1);
    expectGolden("faults/stdout", normalised(r.out));
    expectGolden("faults/stderr", r.err);
    // The empty record first: every record after it still counts.
    EXPECT_EQ(readFile(dir.file("res/sample1.fastq.txt")),
              readFile(kGolden + "example/sample1.fastq.txt").substr(std::string(kHeader).size()));
    EXPECT_TRUE(fs::exists(dir.file("res/folder.fastq.txt")));
    EXPECT_NE(readFile(dir.file("res/cut.fastq.gz.txt")).find("cut.fastq.gz\t"), std::string::npos);
}

TEST(EndToEnd, BadAnswersAskedAgainAndEarlyEnd) {
    TempDir dir;
    copyExample(dir);
    const BinaryRun r = runOrvalis(dir.path(), answers("sixty\n0\n60\n-1\n1\nfalse"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "orvalis: the tree length must be a whole number from 1 to 2147483647 (you typed "
              "'sixty'); please type it again\n"
              "orvalis: the tree length must be a whole number from 1 to 2147483647 (you typed "
              "'0'); please type it again\n"
              "orvalis: the speed must be a whole number from 1 to 2147483647 (you typed '-1'); "
              "please type it again\n");
    EXPECT_EQ(readFile(dir.file("res/sample1.fastq.txt")), readFile(kGolden + "example/sample1.fastq.txt"));

    const BinaryRun early = runOrvalis(dir.path(), "db.fa\nraw/\n");
    EXPECT_EQ(early.status, 1);
    EXPECT_NE(early.err.find("input ended before all six questions were answered"), std::string::npos);
    EXPECT_EQ(early.out.find("Input : "), std::string::npos);
}

TEST(EndToEnd, FolderProblemsStopBeforeTheBuild) {
    TempDir dir;
    copyExample(dir);
    const BinaryRun blank = runOrvalis(dir.path(), answers("60 1 false", "raw/ "));
    EXPECT_EQ(blank.status, 1);
    EXPECT_EQ(blank.err,
              "orvalis: error: cannot open the raw data folder 'raw/ ': No such file or directory "
              "(the text ends with a blank; delete spaces at the end)\n");
    EXPECT_EQ(blank.out.find("Size sequencelist"), std::string::npos);
    EXPECT_NE(blank.out.find("RawData : raw/ \n"), std::string::npos);

    const BinaryRun missing = runOrvalis(dir.path(), "db.fa\nraw/\nnone/\n60 1 false\n");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err,
              "orvalis: error: cannot create result files under 'none/': No such file or directory\n");
    EXPECT_TRUE(fs::is_empty(dir.file("res")));
}
