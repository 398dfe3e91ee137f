// End to end through the real binary: answers piped on standard input, the console
// transcript and every result file compared whole. The binary takes its real pauses,
// so each case runs as its own ctest test and they run in parallel.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

#include "Binary.h"
#include "TestUtil.h"
#include "hits/ResultFormat.h"

namespace fs = std::filesystem;
using testutil::copyExample;
using testutil::filesUnder;
using testutil::kGolden;
using testutil::kSource;
using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;

namespace {

struct BinaryRun {
    int status;
    std::string out;
    std::string err;
};

// Runs the binary in folder cwd with the given standard input.
BinaryRun runOrvalis(const std::string& cwd, const std::string& input) {
    writeFile(cwd + ".stdin", input);
    const std::string cmd =
        "cd '" + cwd + "' && '" ORVALIS_BINARY "' < .stdin > .stdout 2> .stderr";
    const int rc = std::system(cmd.c_str());
    BinaryRun r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, readFile(cwd + ".stdout"),
                readFile(cwd + ".stderr")};
    for (const char* f : {".stdin", ".stdout", ".stderr"}) fs::remove(cwd + f);
    return r;
}

std::string normalised(const std::string& out) { return testutil::normalisedDuration(out); }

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

std::string rowsWithout(const std::string& rows, const std::string& base) {
    std::string out;
    std::istringstream in(rows);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(base + "\t", 0) == 0) line = line.substr(base.size());
        out += line + "\n";
    }
    return out;
}

const char* kHeader = kResultHeader.data();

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
    expectGolden("stop_on_hit/sample2.fastq.gz.txt",
                 readFile(dir.file("res/sample2.fastq.gz.txt")));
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
        for (std::string line; std::getline(in, line); ++i)
            if (i % 4 == 1) reads += line + "\n";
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
    EXPECT_EQ(readFile(dir.file("res/sample1.fastq.txt")),
              readFile(kGolden + "example/sample1.fastq.txt"));

    const BinaryRun early = runOrvalis(dir.path(), "db.fa\nraw/\n");
    EXPECT_EQ(early.status, 1);
    EXPECT_NE(early.err.find("input ended before all six questions were answered"),
              std::string::npos);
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
    EXPECT_EQ(
        missing.err,
        "orvalis: error: cannot create result files under 'none/': No such file or directory\n");
    EXPECT_TRUE(fs::is_empty(dir.file("res")));
}

// Bad input, one case per row: nothing crashes or hangs, the message names the file and
// the problem, the exit status says it, and result files that were there keep their bytes.
namespace {

struct BadInput {
    const char* name;
    std::function<void(const TempDir&)> setup;
    std::string answers;
    int status;
    std::vector<std::string> messages;
    bool needsNonRoot = false;
    std::string resultHolds = "";  // "file|text": a result file that must hold the text
    friend void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }
};

std::string randomBytes(size_t n, unsigned seed, bool withNul) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) {
        c = static_cast<char>(rng() % 256);
        if (!withNul && (c == '\0' || c == '>')) c = 'x';
    }
    return s;
}

std::string gzOfExample() { return readFile(kSource + "/examples/raw/sample2.fastq.gz"); }

const std::string kOk = "60 1 false";

class BadInputs : public testing::TestWithParam<BadInput> {};

TEST_P(BadInputs, ClearMessageAndNothingLost) {
    const BadInput& c = GetParam();
    if (c.needsNonRoot && ::geteuid() == 0) GTEST_SKIP() << "root reads files without permission";
    TempDir dir;
    copyExample(dir);
    fs::remove(dir.file("raw/sample2.fastq.gz"));
    writeFile(dir.file("res/sample1.fastq.txt"), "earlier\trows\t0\t1\n");
    writeFile(dir.file("res/other.txt"), "untouched\n");
    c.setup(dir);
    const auto before = filesUnder(dir.path());
    const BinaryRun r = runOrvalis(dir.path(), c.answers);
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const std::string& m : c.messages)
        EXPECT_NE(r.err.find(m), std::string::npos) << m << "\n" << r.err;
    const auto after = filesUnder(dir.path());
    for (const auto& [name, content] : before) {
        ASSERT_TRUE(after.count(name)) << name << " is gone";
        EXPECT_EQ(after.at(name).substr(0, content.size()), content) << name << " lost bytes";
        if (name.rfind("res/", 0) != 0) {
            EXPECT_EQ(after.at(name), content) << name << " changed";
        }
    }
    if (!c.resultHolds.empty()) {
        const size_t bar = c.resultHolds.find('|');
        const std::string file = "res/" + c.resultHolds.substr(0, bar);
        ASSERT_TRUE(after.count(file)) << file;
        EXPECT_NE(after.at(file).find(c.resultHolds.substr(bar + 1)), std::string::npos) << file;
    }
    for (const auto& [name, content] : after) {
        EXPECT_TRUE(before.count(name) || name.rfind("res/", 0) == 0)
            << "written outside: " << name;
    }
}

const auto noSetup = [](const TempDir&) {};

INSTANTIATE_TEST_SUITE_P(
    Cases, BadInputs,
    testing::Values(
        BadInput{"GarbageDatabase",
                 [](const TempDir& d) { writeFile(d.file("db.fa"), randomBytes(4096, 1, true)); },
                 answers(kOk),
                 1,
                 {"gene database 'db.fa': holds a NUL byte"}},
        BadInput{"GarbageWithoutNul",
                 [](const TempDir& d) { writeFile(d.file("db.fa"), randomBytes(4096, 2, false)); },
                 answers(kOk),
                 1,
                 {"gene database 'db.fa': no FASTA header"}},
        BadInput{
            "NulInDatabase",
            [](const TempDir& d) { writeFile(d.file("db.fa"), std::string(">g\nAC\0GT\n", 9)); },
            answers(kOk),
            1,
            {"gene database 'db.fa': holds a NUL byte at offset 5"}},
        BadInput{"HundredMegabyteLine",
                 [](const TempDir& d) {
                     writeFile(d.file("db.fa"), ">big\n" + std::string(100'000'000, 'N') + "\n");
                 },
                 answers(kOk),
                 0,
                 {"1 gene(s) stored no window at all and cannot be found: big"}},
        BadInput{"TenMegabyteRead",
                 [](const TempDir& d) {
                     const std::string genes = readFile(d.file("db.fa"));
                     const size_t at = genes.find('\n', genes.find(">mecA")) + 1;
                     std::string mecA;
                     for (size_t i = at; i < genes.size() && genes[i] != '>'; ++i)
                         if (genes[i] != '\n') mecA += genes[i];
                     const std::string read =
                         std::string(5'000'000, 'A') + mecA + std::string(5'000'000, 'C');
                     writeFile(d.file("raw/long.fastq"),
                               "@long\n" + read + "\n+\n" + std::string(read.size(), 'I') + "\n");
                 },
                 answers(kOk),
                 0,
                 {},
                 false,
                 "long.fastq.txt|long.fastq\tmecA\t359\t"},
        BadInput{"TruncatedFastq",
                 [](const TempDir& d) {
                     writeFile(d.file("raw/cut.fastq"), "@r1\nACGTACGT\n+\nIIIIIIII\n@r2\nACGT");
                 },
                 answers(kOk),
                 1,
                 {"raw read file 'raw/cut.fastq': the last record is incomplete"}},
        BadInput{"GzipCutInHalf",
                 [](const TempDir& d) {
                     const std::string g = gzOfExample();
                     writeFile(d.file("raw/half.fastq.gz"), g.substr(0, g.size() / 2));
                 },
                 answers(kOk),
                 1,
                 {"raw read file 'raw/half.fastq.gz': unexpected end of file: the gzip data is "
                  "truncated"}},
        BadInput{"GzipTrailingGarbage",
                 [](const TempDir& d) {
                     writeFile(d.file("raw/tail.fastq.gz"), gzOfExample() + "not gzip");
                 },
                 answers(kOk),
                 1,
                 {"raw read file 'raw/tail.fastq.gz': unexpected data after the end of the gzip "
                  "stream"}},
        BadInput{"RawFileIsFolder",
                 [](const TempDir& d) { fs::create_directory(d.file("raw/old.fastq")); },
                 answers(kOk),
                 1,
                 {"raw read file 'raw/old.fastq': cannot read: Is a directory"}},
        BadInput{"UnreadableRawFile",
                 [](const TempDir& d) {
                     writeFile(d.file("raw/locked.fastq"), "@r\nACGT\n+\nIIII\n");
                     fs::permissions(d.file("raw/locked.fastq"), fs::perms::none);
                 },
                 answers(kOk),
                 1,
                 {"raw read file 'raw/locked.fastq': cannot open: Permission denied"},
                 true},
        BadInput{"RawFolderTrailingBlank",
                 noSetup,
                 answers(kOk, "raw/ "),
                 1,
                 {"cannot open the raw data folder 'raw/ '", "ends with a blank"}},
        BadInput{"MissingResultFolder",
                 noSetup,
                 "db.fa\nraw/\nmissing/\n" + kOk + "\n",
                 1,
                 {"cannot create result files under 'missing/': No such file or directory"}},
        BadInput{"TreeLengthZero",
                 noSetup,
                 answers("0"),
                 1,
                 {"you typed '0'", "input ended before all six"}},
        BadInput{"TreeLengthNegative",
                 noSetup,
                 answers("-5"),
                 1,
                 {"you typed '-5'", "input ended before all six"}},
        BadInput{
            "TreeLengthTooLarge", noSetup, answers("2147483648"), 1, {"you typed '2147483648'"}},
        BadInput{"TreeLengthWord", noSetup, answers("sixty"), 1, {"you typed 'sixty'"}},
        BadInput{"TreeLengthOne", noSetup, answers("1 1 false"), 0, {}},
        BadInput{"SpeedZero",
                 noSetup,
                 answers("60 0"),
                 1,
                 {"the speed must be a whole number", "input ended"}},
        BadInput{"SpeedThousand", noSetup, answers("60 1000 false"), 0, {}},
        BadInput{
            "EmptyInput", noSetup, "", 1, {"input ended before all six questions were answered"}}),
    [](const testing::TestParamInfo<BadInput>& p) { return std::string(p.param.name); });

}  // namespace
