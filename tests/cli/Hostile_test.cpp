// Every command under what shared servers and hostile folders do to it, through the real
// binary started as a shell starts it (SIGXFSZ at its default): file size limits, links
// planted at a temporary name, commands at once into one folder, raw files that are not
// regular files, names with tabs and line breaks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <random>

#include "Binary.h"
#include "Process.h"
#include "TestUtil.h"

namespace fs = std::filesystem;
using namespace testutil;

namespace {

// The example searched into res/.
void exampleResults(const TempDir& dir) {
    copyExample(dir);
    const ProcessResult r =
        orvalis(dir, {"run", "--db", "db.fa", "--raw", "raw", "--out", "res", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
}

const char* const kReportFiles[] = {"orvalis_summary.tsv", "orvalis_general_stats_mqc.json",
                                    "orvalis_breadth_mqc.tsv", "orvalis_report.html"};

// Names in a folder that start with '.': temporary and staging files.
std::vector<std::string> hiddenEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name[0] == '.') names.push_back(name);
    }
    return names;
}

}  // namespace

// Under a file size limit the report fails like on a full disk: named, exit 1, no
// temporary file left, no output half written.
TEST(Limits, ReportUnderAFileSizeLimit) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(exampleResults(dir));
    const auto before = filesUnder(dir.file("res"));
    const ProcessResult r = orvalis(dir, {"report", "res", "--db", "db.fa"}, "", 100);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("orvalis: error: cannot write res/orvalis_summary.tsv: File too large"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(filesUnder(dir.file("res")), before);
    EXPECT_TRUE(hiddenEntries(dir.file("res")).empty());
}

// A run under the limit into an empty folder: every block refused, nothing left at all,
// staging files included.
TEST(Limits, RunIntoAnEmptyFolderLeavesNothing) {
    TempDir dir;
    copyExample(dir);
    const ProcessResult r = orvalis(
        dir, {"run", "--db", "db.fa", "--raw", "raw", "--out", "res", "--threads", "4"}, "", 200);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("cannot write result file 'res/sample1.fastq.txt': File too large"),
              std::string::npos);
    EXPECT_TRUE(fs::is_empty(dir.file("res")));
}

// A link planted where a temporary file goes is never written through; links at the
// outputs' own names are replaced, not followed.
TEST(ReportWrites, PlantedLinksNeverFollowed) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(exampleResults(dir));
    writeFile(dir.file("victim"), "keep me\n");
    for (const char* f : kReportFiles) {
        fs::create_symlink(dir.file("victim"), dir.file(std::string("res/") + f + ".tmp"));
    }
    fs::create_symlink(dir.file("victim"), dir.file("res/orvalis_summary.tsv"));
    const ProcessResult r = orvalis(dir, {"report", "res"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir.file("victim")), "keep me\n");
    EXPECT_FALSE(fs::is_symlink(dir.file("res/orvalis_summary.tsv")));
    EXPECT_NE(readFile(dir.file("res/orvalis_summary.tsv")).find("sample1.fastq.txt\t1\t"),
              std::string::npos);
}

// Reports into one folder at once: each publishes whole files, so every output equals
// the one a single report writes.
TEST(ReportWrites, ReportsAtOnceEachPublishWholeFiles) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(exampleResults(dir));
    ASSERT_EQ(orvalis(dir, {"report", "res", "--db", "db.fa", "--out", "single"}).status, 0);
    ProcessOptions o;
    o.cwd = dir.path();
    std::vector<std::unique_ptr<Process>> reports;
    for (int i = 0; i < 6; ++i) {
        reports.push_back(std::make_unique<Process>(
            std::vector<std::string>{kBinary, "report", "res", "--db", "db.fa", "--out", "rep"},
            o));
    }
    for (auto& p : reports) {
        const ProcessResult r = p->finish();
        EXPECT_EQ(r.status, 0) << r.err;
    }
    for (const char* f : kReportFiles) {
        EXPECT_EQ(readFile(dir.file(std::string("rep/") + f)),
                  readFile(dir.file(std::string("single/") + f)))
            << f;
    }
    EXPECT_TRUE(hiddenEntries(dir.file("rep")).empty());
}

namespace {

// One run of `orvalis run` in a folder prepared by setup; check looks at what it left.
struct RunCase {
    const char* name;
    std::function<void(const TempDir&)> setup;
    std::vector<std::string> args;  // after "orvalis run --db db.fa --out res"
    int status;
    std::vector<std::string> stderrHolds;
    std::function<void(const TempDir&)> check;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class HostileRun : public testing::TestWithParam<RunCase> {};

std::string golden(const char* name) { return readFile(kGolden + "example/" + name); }

// A process id that surely belongs to no process now: a child that has ended and been reaped.
pid_t deadPid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

}  // namespace

TEST_P(HostileRun, RefusedOrNamedNeverHung) {
    const RunCase& c = GetParam();
    TempDir dir;
    copyExample(dir);
    c.setup(dir);
    std::vector<std::string> args{"run",           "--db",  "db.fa",     "--out", "res",
                                  "--stop-if-hit", "false", "--threads", "3"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult r = orvalis(dir, args);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const std::string& text : c.stderrHolds)
        EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
    c.check(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileRun,
    testing::Values(
        RunCase{"FifoInTheRawFolder",
                [](const TempDir& d) {
                    ASSERT_EQ(::mkfifo(d.file("raw/pipe.fastq").c_str(), 0600), 0);
                },
                {"--raw", "raw"},
                0,
                {"orvalis: warning: 'raw/pipe.fastq' is a FIFO, not a regular file: not read (only "
                 "regular files are raw read files)\n"},
                [](const TempDir& d) {
                    EXPECT_EQ(resultFilesUnder(d.file("res")),
                              (std::map<std::string, std::string>{
                                  {"sample1.fastq.txt", golden("sample1.fastq.txt")},
                                  {"sample2.fastq.gz.txt", golden("sample2.fastq.gz.txt")}}));
                    EXPECT_EQ(evidenceBesideEachResult(d.file("res")), "");
                }},
        RunCase{"DeviceInTheRawFolder",
                [](const TempDir& d) { fs::create_symlink("/dev/zero", d.file("raw/zero.fastq")); },
                {"--raw", "raw"},
                0,
                {"orvalis: warning: 'raw/zero.fastq' is a device, not a regular file: not read"},
                [](const TempDir& d) { EXPECT_FALSE(fs::exists(d.file("res/zero.fastq.txt"))); }},
        RunCase{"FifoGiven",
                [](const TempDir& d) {
                    ASSERT_EQ(::mkfifo(d.file("raw/pipe.fastq").c_str(), 0600), 0);
                },
                {"raw/sample1.fastq", "raw/pipe.fastq"},
                2,
                {"orvalis: error: 'raw/pipe.fastq' is a FIFO, not a regular file; only regular "
                 "files are read as raw read files"},
                [](const TempDir& d) { EXPECT_TRUE(fs::is_empty(d.file("res"))); }},
        RunCase{"SameFileUnderThreePaths",
                [](const TempDir&) {},
                {"raw/sample1.fastq", "./raw/sample1.fastq", "raw//sample1.fastq"},
                0,
                {"orvalis: warning: './raw/sample1.fastq' is the same file as 'raw/sample1.fastq'; "
                 "searched once\n"
                 "orvalis: warning: 'raw//sample1.fastq' is the same file as 'raw/sample1.fastq'; "
                 "searched once\n"},
                [](const TempDir& d) {
                    EXPECT_EQ(resultFilesUnder(d.file("res")),
                              (std::map<std::string, std::string>{
                                  {"sample1.fastq.txt", golden("sample1.fastq.txt")}}));
                    EXPECT_EQ(evidenceBesideEachResult(d.file("res")), "");
                }},
        RunCase{"ResultFileIsALink",
                [](const TempDir& d) {
                    writeFile(d.file("victim"), "keep\n");
                    fs::create_symlink("../victim", d.file("res/sample1.fastq.txt"));
                },
                {"--raw", "raw"},
                1,
                {"orvalis: error: cannot write result file 'res/sample1.fastq.txt': it is a "
                 "symbolic link, which orvalis "
                 "never writes through; it holds what it held before this raw file\n"},
                [](const TempDir& d) {
                    EXPECT_EQ(readFile(d.file("victim")), "keep\n");
                    EXPECT_TRUE(fs::is_symlink(d.file("res/sample1.fastq.txt")));
                }},
        RunCase{"ResultFileIsAFifo",
                [](const TempDir& d) {
                    ASSERT_EQ(::mkfifo(d.file("res/sample1.fastq.txt").c_str(), 0600), 0);
                },
                {"--raw", "raw"},
                1,
                {"orvalis: error: cannot write result file 'res/sample1.fastq.txt': it is not a "
                 "regular file"},
                [](const TempDir&) {}},
        RunCase{"StagingFilesOfADeadRunRemoved",
                [](const TempDir& d) {
                    writeFile(d.file("res/.sample1.fastq.txt.orvalis-" + std::to_string(deadPid()) +
                                     "-0"),
                              "stale");
                    writeFile(d.file("res/.other.txt.orvalis-" + std::to_string(deadPid()) + "-3"),
                              "stale");
                    writeFile(d.file("res/.live.txt.orvalis-" + std::to_string(::getpid()) + "-0"),
                              "live");
                },
                {"--raw", "raw"},
                0,
                {},
                [](const TempDir& d) {
                    EXPECT_EQ(hiddenEntries(d.file("res")),
                              std::vector<std::string>{".live.txt.orvalis-" +
                                                       std::to_string(::getpid()) + "-0"});
                }}),
    [](const testing::TestParamInfo<RunCase>& p) { return std::string(p.param.name); });

// A report killed outright leaves its temporary files; the next report into that folder
// removes those whose process is gone, and no other.
TEST(ReportWrites, TemporariesOfAKilledReportRemoved) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(exampleResults(dir));
    const std::string dead = ".orvalis_summary.tsv.orvalis-" + std::to_string(deadPid()) + "-0";
    const std::string live = ".orvalis_report.html.orvalis-" + std::to_string(::getpid()) + "-7";
    writeFile(dir.file("res/" + dead), "half a summ");
    writeFile(dir.file("res/" + live), "being written");
    const ProcessResult r = orvalis(dir, {"report", "res"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(hiddenEntries(dir.file("res")), std::vector<std::string>{live});
}

namespace {

// A database and an index of it, and a raw file long enough that its search is still
// going when the index is changed (the change waits for the run: see below).
void indexAndLongRaw(const TempDir& dir) {
    std::mt19937 rng(11);
    std::string fasta, reads;
    std::vector<std::string> genes;
    for (int g = 0; g < 50; ++g) {
        genes.push_back(randomDna(rng, 1000));
        fasta += ">g" + std::to_string(g) + "\n" + genes.back() + "\n";
    }
    writeFile(dir.file("db.fa"), fasta);
    for (int r = 0; r < 300000; ++r) {
        const std::string& g = genes[rng() % genes.size()];
        reads += g.substr(rng() % 850, 150) + "\n";
    }
    writeFile(dir.file("long.reads"), reads);
    const ProcessResult built =
        orvalis(dir, {"index", "--db", "db.fa", "--out", "db.orvi", "--quiet"});
    ASSERT_EQ(built.status, 0) << built.err;
    fs::copy_file(dir.file("db.orvi"), dir.file("same.orvi"));
    fs::create_directory(dir.file("res"));
}

struct IndexChange {
    const char* name;
    const char* command;  // run in the test's folder once the run searches
    bool changes;         // false: a safe replacement, the run ends as without it
};

class IndexChangedUnderARun : public testing::TestWithParam<IndexChange> {};

}  // namespace

// The run holds a lease on its index: a writer's open waits while the run stops at its
// next block and fails, naming the index; nothing is written for the raw file.
TEST_P(IndexChangedUnderARun, IsAnErrorNeverASignalNorRows) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(indexAndLongRaw(dir));
    Process p({kBinary, "run", "--index", "db.orvi", "--out", "res", "--threads", "1",
               "--stop-if-hit", "false", "long.reads"},
              ProcessOptions{dir.path(), ""});
    ASSERT_TRUE(p.waitForOutput("Number of end nodes = "));
    const ProcessResult change =
        runProcess({"/bin/sh", "-c", GetParam().command}, ProcessOptions{dir.path(), ""});
    EXPECT_EQ(change.status, 0) << change.err;
    const ProcessResult r = p.finish();
    EXPECT_EQ(r.signal, 0);
    if (!GetParam().changes) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::exists(dir.file("res/long.reads.txt")));
        return;
    }
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("orvalis: error: index 'db.orvi' changed during the run; replace an "
                         "index with `orvalis index` or `mv`, never by copying over it\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(dir.file("res/long.reads.txt")));
    EXPECT_TRUE(hiddenEntries(dir.file("res")).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Changes, IndexChangedUnderARun,
    testing::Values(IndexChange{"Truncated", "truncate -s 8192 db.orvi || true", true},
                    IndexChange{"SectionOverwritten",
                                "dd if=/dev/zero of=db.orvi bs=4096 seek=3 count=8 conv=notrunc "
                                "status=none",
                                true},
                    IndexChange{"SameBytesCopiedOver", "cp same.orvi db.orvi", true},
                    IndexChange{"ReplacedByRename", "mv same.orvi db.orvi", false}),
    [](const testing::TestParamInfo<IndexChange>& p) { return std::string(p.param.name); });

// A sanitizer's shadow memory does not fit an address-space limit: there the claims are
// still never allocated, only without the limit to show it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr const char* kAddressLimit = "";
#else
constexpr const char* kAddressLimit = "ulimit -v 2097152; ";
#endif

// BGZF members claiming 4 GiB of content each, read on five threads under a 2 GiB
// address-space limit: they are not BGZF, so the serial reader takes them and names the
// fault (the reads before it counted, as for any gzip fault); no thread sizes a buffer by
// the claim.
TEST(LyingBgzf, ClaimedContentNeverAllocated) {
    TempDir dir;
    copyExample(dir);
    std::string reads;
    for (int r = 0; r < 20000; ++r)
        reads += "@r\nACGTACGTACGTACGTACGTACGTACGTAC\n+\nIIIIIIIIIIIIIIIIIIIIIIIIIIIIII\n";
    std::string image = bgzipped(reads, 4096);
    // Each member's trailer claims 4 GiB (its length from its BC field, bytes 16 and 17).
    for (size_t at = 0; at + 18 <= image.size();) {
        const size_t size = (static_cast<unsigned char>(image[at + 16]) |
                             static_cast<size_t>(static_cast<unsigned char>(image[at + 17])) << 8) +
                            1;
        for (size_t b = 0; b < 4; ++b) image[at + size - 4 + b] = '\xff';
        at += size;
    }
    writeFile(dir.file("lies.fastq.gz"), image);
    const ProcessResult r =
        runProcess({"/bin/sh", "-c",
                    std::string(kAddressLimit) + "exec " + kBinary +
                        " run --db db.fa --out res --threads 5 --quiet lies.fastq.gz"},
                   ProcessOptions{dir.path(), ""});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("lies.fastq.gz"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("corrupt gzip data"), std::string::npos) << r.err;
}

namespace {

struct PipeCase {
    const char* name;
    const char* command;  // in a folder with db.fa, db.orvi, the FIFO fifo and res/
    const char* says;     // part of standard error
};

class PipedDatabase : public testing::TestWithParam<PipeCase> {};

}  // namespace

// A FIFO or a process substitution as the database or the index of any command: refused
// as not a regular file, without waiting on it (nothing writes to the FIFO).
TEST_P(PipedDatabase, RefusedWithoutBlocking) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(exampleResults(dir));
    ASSERT_EQ(orvalis(dir, {"index", "--db", "db.fa", "--out", "db.orvi", "--quiet"}).status, 0);
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ::setenv("ORVALIS", std::string(kBinary).c_str(), 1);
    const ProcessResult r = runProcess({"/bin/bash", "-c", std::string(GetParam().command)},
                                       ProcessOptions{dir.path(), ""});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(GetParam().says), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.file("x.orvi")));
}

#define ORVALIS_BIN "\"$ORVALIS\" "
INSTANTIATE_TEST_SUITE_P(
    Commands, PipedDatabase,
    testing::Values(
        PipeCase{"RunIndex", ORVALIS_BIN "run --index fifo --out res raw/*", "not a regular file"},
        PipeCase{"IndexCheck", ORVALIS_BIN "index --check fifo", "not a regular file"},
        PipeCase{"IndexCheckDb", ORVALIS_BIN "index --check db.orvi --db fifo",
                 "not a regular file"},
        PipeCase{"IndexDb", ORVALIS_BIN "index --db fifo --out x.orvi", "not a regular file"},
        PipeCase{"IndexDbSubstituted", ORVALIS_BIN "index --db <(cat db.fa) --out x.orvi",
                 "not a regular file"},
        PipeCase{"RunDb", ORVALIS_BIN "run --db fifo --out res raw/*", "not a regular file"},
        PipeCase{"RunDbSubstituted", ORVALIS_BIN "run --db <(cat db.fa) --out res raw/*",
                 "not a regular file"},
        PipeCase{"ReportDb", ORVALIS_BIN "report res --db fifo", "not a regular file"},
        PipeCase{"ReportDbSubstituted", ORVALIS_BIN "report res --db <(cat db.fa)",
                 "not a regular file"}),
    [](const testing::TestParamInfo<PipeCase>& p) { return std::string(p.param.name); });
#undef ORVALIS_BIN

// The index's output checked before the build: a folder given as the index, or a folder
// that does not exist, is said at once and nothing is built.
TEST(IndexOutput, CheckedBeforeTheBuild) {
    TempDir dir;
    copyExample(dir);
    fs::create_directory(dir.file("folder"));
    for (const auto& [out, says] : std::vector<std::pair<std::string, std::string>>{
             {"folder", "orvalis: error: index 'folder' is a folder; give the index file's name"},
             {"nodir/x.orvi",
              "orvalis: error: index 'nodir/x.orvi': its folder 'nodir/' is not "
              "a folder that takes a file"}}) {
        const ProcessResult r = orvalis(dir, {"index", "--db", "db.fa", "--out", out});
        EXPECT_EQ(r.status, 1) << out;
        EXPECT_EQ(r.err.rfind(says, 0), 0u) << r.err;
        EXPECT_EQ(r.out, "") << out;  // not even the database was read
    }
}

// A temporary left by an index writer killed outright goes with the next index into that
// folder; one of a live process stays.
TEST(IndexOutput, TemporariesOfDeadWritersRemoved) {
    TempDir dir;
    copyExample(dir);
    pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    const std::string deadName = ".x.orvi.orvalis-" + std::to_string(dead) + "-0";
    const std::string liveName = ".x.orvi.orvalis-" + std::to_string(::getpid()) + "-0";
    writeFile(dir.file(deadName), "left by kill -9");
    writeFile(dir.file(liveName), "being written");
    const ProcessResult r = orvalis(dir, {"index", "--db", "db.fa", "--out", "x.orvi", "--quiet"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(dir.file(deadName)));
    EXPECT_TRUE(fs::exists(dir.file(liveName)));
}

// The same fault on any thread count (the file read in pieces by several threads).
TEST(ShortQuality, MidFileFaultOnEveryThreadCount) {
    TempDir dir;
    copyExample(dir);
    std::string fastq;
    for (int r = 0; r < 40000; ++r) {
        fastq += "@r\nACGTACGTACGTACGTACGTACGTACGTAC\n+\n";
        fastq += r == 20000 ? "IIII\n" : "IIIIIIIIIIIIIIIIIIIIIIIIIIIIII\n";
    }
    writeFile(dir.file("short.fastq"), fastq);
    for (const char* threads : {"1", "4"}) {
        const ProcessResult r = orvalis(
            dir, {"run", "--db", "db.fa", "--out", "res", "--threads", threads, "short.fastq"});
        EXPECT_EQ(r.status, 1) << threads << r.err;
        EXPECT_NE(r.err.find("raw read file 'short.fastq': a FASTQ record's quality line is "
                             "shorter than its sequence"),
                  std::string::npos)
            << threads << r.err;
    }
}

// `orvalis index` writes the same bytes on any thread count (hash slots in window order),
// so checksum manifests and caches of an index hold.
TEST(IndexOutput, SameBytesOnAnyThreadCount) {
    TempDir dir;
    std::mt19937 rng(3);
    std::string fasta;
    const std::string base = randomDna(rng, 900);
    for (int g = 0; g < 300; ++g) {
        std::string s = g % 2 ? base : randomDna(rng, 600 + rng() % 600);
        for (int m = 0; m < 4; ++m) s[rng() % s.size()] = "ACGT"[rng() % 4];
        fasta += ">g" + std::to_string(g) + "\n" + s + "\n";
    }
    writeFile(dir.file("db.fa"), fasta);
    std::string first;
    for (const char* threads : {"1", "2", "5", "5", "8"}) {
        const ProcessResult r = orvalis(
            dir, {"index", "--db", "db.fa", "--out", "x.orvi", "--threads", threads, "--quiet"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string bytes = readFile(dir.file("x.orvi"));
        if (first.empty()) first = bytes;
        EXPECT_TRUE(bytes == first) << "threads " << threads;
    }
}
