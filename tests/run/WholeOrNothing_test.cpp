// No half-written results, through the real binary, in both modes (the dialogue and
// `orvalis run`): a run stopped by SIGINT or SIGTERM while a large file is searched, and a
// run whose result file meets a file size limit. Afterwards every result file is either
// as it was before the run or complete.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <set>

#include "Binary.h"
#include "Process.h"
#include "TestUtil.h"

namespace fs = std::filesystem;
using namespace testutil;

namespace {

enum class Mode { Dialogue, Command };

std::vector<std::string> argsFor(Mode mode, const std::string& settings) {
    if (mode == Mode::Dialogue) return {kBinary};
    std::istringstream in(settings);
    std::string tree, speed, stop;
    in >> tree >> speed >> stop;
    return {kBinary, "run",           "--db", "db.fa",   "--raw", "raw",           "--out",
            "res",   "--tree-length", tree,   "--speed", speed,   "--stop-if-hit", stop};
}

ProcessOptions optionsFor(Mode mode, const TempDir& dir, const std::string& settings) {
    ProcessOptions o;
    o.cwd = dir.path();
    if (mode == Mode::Dialogue) o.input = "db.fa\nraw/\nres/\n" + settings + "\n";
    return o;
}

// Reads that are whole genes of the example, so that every window hits: many blocks of
// reads, in gzip form (one member written many times) a megabyte.
std::string largeRawFile() {
    const std::string genes = readFile(kSource + "/examples/genes.fasta");
    const size_t at = genes.find('\n', genes.find(">mecA")) + 1;
    std::string mecA;
    for (size_t i = at; i < genes.size() && genes[i] != '>'; ++i) {
        if (genes[i] != '\n') mecA += genes[i];
    }
    std::string records;
    for (int i = 0; i < 100; ++i)
        records += "@r\n" + mecA + "\n+\n" + std::string(mecA.size(), 'I') + "\n";
    const std::string member = gzipped(records);
    std::string bytes;
    for (int i = 0; i < 2000; ++i) bytes += member;
    return bytes;
}

struct Stop {
    const char* name;
    Mode mode;
    int signal;
    friend void PrintTo(const Stop& s, std::ostream* os) { *os << s.name; }
};

class StoppedRun : public testing::TestWithParam<Stop> {};

// a.fastq is searched and written; big.fastq.gz has been searched and waits for its
// result file, whose lock this test holds (as a run appending to it would), when the
// signal comes; c.fastq.gz is not written. A stop ends the wait: big's result file and c's
// keep their bytes; a's is complete.
TEST_P(StoppedRun, CompletedFilesWholeOthersAsBefore) {
    const Stop& s = GetParam();
    const std::string settings = "60 1 false";
    TempDir dir;
    copyExample(dir);
    const std::string raw = dir.file("raw/");
    fs::rename(raw + "sample1.fastq", raw + "a.fastq");
    fs::rename(raw + "sample2.fastq.gz", raw + "c.fastq.gz");
    writeFile(raw + "big.fastq.gz", largeRawFile());
    writeFile(dir.file("res/a.fastq.txt"), "earlier\trows\t0\t1\n");
    writeFile(dir.file("res/big.fastq.gz.txt"), "earlier\trows\t0\t3\n");
    writeFile(dir.file("res/c.fastq.gz.txt"), "earlier\trows\t0\t2\n");
    const auto before = filesUnder(dir.file("res"));
    const int held = ::open(dir.file("res/big.fastq.gz.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    Process p(argsFor(s.mode, settings), optionsFor(s.mode, dir, settings));
    ASSERT_TRUE(p.waitForOutput("Hits for file: big.fastq.gz"));
    p.signal(s.signal);
    const ProcessResult r = p.finish();
    ::close(held);

    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 128 + s.signal) << r.err;
    const std::string name = s.name + (s.mode == Mode::Dialogue ? 8 : 7);
    EXPECT_NE(
        r.err.find("orvalis: error: stopped by " + name +
                   "; 1 of 3 raw file(s) completed, their result files whole: 'raw/a.fastq'; the "
                   "result files of the other 2 are as they were\n"),
        std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("DONE"), std::string::npos);
    EXPECT_EQ(r.out.find("Hits for file: c.fastq.gz"), std::string::npos);

    const std::string aRows =
        replaceAll(readFile(kGolden + "example/sample1.fastq.txt"), "sample1.fastq\t", "a.fastq\t");
    auto expected = before;
    expected["a.fastq.txt"] += aRows;
    EXPECT_EQ(resultFilesUnder(dir.file("res")), expected);
    // Read evidence only for the file completed, and only by the command.
    std::set<std::string> evidence;
    for (const auto& [file, text] : evidenceFilesUnder(dir.file("res"))) evidence.insert(file);
    EXPECT_EQ(evidence, s.mode == Mode::Command ? std::set<std::string>{"a.fastq.evidence.tsv"}
                                                : std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedRun,
                         testing::Values(Stop{"CommandSIGINT", Mode::Command, SIGINT},
                                         Stop{"CommandSIGTERM", Mode::Command, SIGTERM},
                                         Stop{"CommandSIGHUP", Mode::Command, SIGHUP},
                                         Stop{"CommandSIGPIPE", Mode::Command, SIGPIPE},
                                         Stop{"DialogueSIGINT", Mode::Dialogue, SIGINT},
                                         Stop{"DialogueSIGTERM", Mode::Dialogue, SIGTERM}),
                         [](const testing::TestParamInfo<Stop>& p) {
                             return std::string(p.param.name);
                         });

class StoppedEarly : public testing::TestWithParam<Mode> {};

// A signal while a large database's tree is built ends the run at once: nothing had
// been written. (Should the build win the race, the search stops before its first file.)
TEST_P(StoppedEarly, WhileTheTreeIsBuilt) {
    const std::string settings = "60 1 false";
    TempDir dir;
    copyExample(dir);
    std::mt19937 rng(7);
    std::string fasta;
    for (int g = 0; g < 1000; ++g)
        fasta += ">g" + std::to_string(g) + "\n" + randomDna(rng, 2000) + "\n";
    writeFile(dir.file("db.fa"), fasta);
    writeFile(dir.file("res/sample1.fastq.txt"), "earlier\n");
    const auto before = filesUnder(dir.file("res"));

    Process p(argsFor(GetParam(), settings), optionsFor(GetParam(), dir, settings));
    ASSERT_TRUE(p.waitForOutput("Size sequencelist: 1000\n"));
    p.signal(SIGTERM);
    const ProcessResult r = p.finish();
    EXPECT_EQ(r.status, 143) << r.err;
    const bool atOnce =
        r.err ==
        "orvalis: error: stopped by SIGTERM before the search; no result file was touched\n";
    const bool atSearch =
        r.err.find("stopped by SIGTERM; 0 of 2 raw file(s) completed") != std::string::npos;
    EXPECT_TRUE(atOnce || atSearch) << r.err;
    EXPECT_EQ(filesUnder(dir.file("res")), before);
}

INSTANTIATE_TEST_SUITE_P(Modes, StoppedEarly, testing::Values(Mode::Dialogue, Mode::Command),
                         [](const testing::TestParamInfo<Mode>& p) {
                             return std::string(p.param == Mode::Dialogue ? "Dialogue" : "Command");
                         });

class FailingWrite : public testing::TestWithParam<Mode> {};

// The size limit lets sample2's block through but not sample1's (one byte short): its
// result file is cut back to its earlier bytes, the error names it, the run goes on.
TEST_P(FailingWrite, CutBackToTheLengthBefore) {
    const std::string settings = "60 1 false";
    TempDir dir;
    copyExample(dir);
    const std::string earlier = "earlier\trows\t0\t1\n";
    writeFile(dir.file("res/sample1.fastq.txt"), earlier);
    const std::string one = readFile(kGolden + "example/sample1.fastq.txt");
    const std::string two = readFile(kGolden + "example/sample2.fastq.gz.txt");
    const long long limit = static_cast<long long>(earlier.size() + one.size()) - 1;
    ASSERT_LT(static_cast<long long>(two.size()), limit);

    ProcessOptions o = optionsFor(GetParam(), dir, settings);
    o.fileSizeLimit = limit;
    const ProcessResult r = runProcess(argsFor(GetParam(), settings), o);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(
        r.err.find(
            "orvalis: error: cannot write result file 'res/sample1.fastq.txt': File too large; it "
            "holds what it held before this raw file\n"),
        std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("DONE --> Total duration: "), std::string::npos);
    EXPECT_EQ(resultFilesUnder(dir.file("res")),
              (std::map<std::string, std::string>{{"sample1.fastq.txt", earlier},
                                                  {"sample2.fastq.gz.txt", two}}));
    // No evidence for rows that were cut back; the command's for the rows written.
    std::set<std::string> evidence;
    for (const auto& [file, text] : evidenceFilesUnder(dir.file("res"))) evidence.insert(file);
    EXPECT_EQ(evidence, GetParam() == Mode::Command
                            ? std::set<std::string>{"sample2.fastq.gz.evidence.tsv"}
                            : std::set<std::string>{});
}

// A new result file that cannot be written whole is not left behind at all.
TEST_P(FailingWrite, NewResultFileRemoved) {
    const std::string settings = "60 1 false";
    TempDir dir;
    copyExample(dir);
    ProcessOptions o = optionsFor(GetParam(), dir, settings);
    o.fileSizeLimit = 100;
    const ProcessResult r = runProcess(argsFor(GetParam(), settings), o);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("cannot write result file 'res/sample1.fastq.txt': File too large"),
              std::string::npos);
    EXPECT_NE(r.err.find("cannot write result file 'res/sample2.fastq.gz.txt': File too large"),
              std::string::npos);
    EXPECT_TRUE(fs::is_empty(dir.file("res")));
}

INSTANTIATE_TEST_SUITE_P(Modes, FailingWrite, testing::Values(Mode::Dialogue, Mode::Command),
                         [](const testing::TestParamInfo<Mode>& p) {
                             return std::string(p.param == Mode::Dialogue ? "Dialogue" : "Command");
                         });

}  // namespace
