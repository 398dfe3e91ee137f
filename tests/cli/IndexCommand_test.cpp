// `orvalis index` and `orvalis run --index` through the real binary: a run with the index
// prints the lines and leaves the result files of a run with the database, byte for byte,
// at several tree lengths and settings; a bad index or another tree length is an error
// with nothing written; --check; a signal while the index is written never leaves a part
// of one under its name.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <random>

#include "Binary.h"
#include "Process.h"
#include "TestUtil.h"

namespace fs = std::filesystem;
using namespace testutil;

namespace {

// Genes (one shorter than most windows, one with N runs, a family), their reads in a FASTQ
// file and a gzip one, into db.fa, raw/ and an empty res/.
void generate(const TempDir& dir, uint32_t seed) {
    // Both folders of IndexEqualsDb are filled by separate calls, so everything drawn must come
    // from this seeded generator; a second source of randomness would make the two runs differ for
    // reasons unrelated to the index.
    std::mt19937 rng(seed);
    std::vector<std::string> genes;
    // Text that belongs to no gene: the index build and the run's own build must treat it alike.
    std::string fasta = "orphan words before the first header\n";
    const std::string family = randomDna(rng, 600);
    for (int g = 0; g < 10; ++g) {
        // Even genes are the 600-letter family, odd ones are random with 150 to 649 letters. The
        // redraw below may pick the letter already there, so family members differ in at most one
        // place from the family and can be exact duplicates.
        std::string s = g % 2 ? randomDna(rng, 150 + rng() % 500) : family;
        if (g % 2 == 0) s[rng() % s.size()] = "ACGT"[rng() % 4];
        // Gene 3 has at least 150 letters, so positions 20 to 34 exist.
        if (g == 3) s.replace(20, 15, std::string(15, 'N'));
        // 40 letters: longer than tree lengths 8, 12 and 33, shorter than 60, 100 and 130, so the
        // same gene is tried on both sides of the limit.
        if (g == 5) s = s.substr(0, 40);
        genes.push_back(s);
        fasta += ">gene" + std::to_string(g) + " generated\n" + s + "\n";
    }
    writeFile(dir.file("db.fa"), fasta);
    const std::string raw = dir.sub("raw");
    dir.sub("res");
    std::string fastq, half;
    for (int i = 0; i < 400; ++i) {
        // Taken before read 200 is added, so the gzip file holds reads r0 to r199, the first half
        // of a.fastq.
        if (i == 200) half = fastq;
        const std::string& gene = genes[rng() % genes.size()];
        // 60 to 149 letters, capped at the gene's own. The cap keeps the start's modulus below at
        // least 1: gene 5 gives len 40 and a start of rng() % 1 = 0, while a 600-letter gene with
        // len 100 can start at 0 to 500.
        const size_t len = std::min<size_t>(gene.size(), 60 + rng() % 90);
        std::string read = gene.substr(rng() % (gene.size() - len + 1), len);
        // About half the reads come from the other strand, and about a quarter then have an 'A'
        // written over one letter, which changes nothing where an 'A' stood.
        if (rng() % 2) read = reverseComplement(read);
        if (rng() % 4 == 0) read[rng() % read.size()] = 'A';
        // The quality line must be as long as the read, since a shorter one is a fault that ends
        // the run with an error.
        fastq +=
            "@r" + std::to_string(i) + "\n" + read + "\n+\n" + std::string(read.size(), 'I') + "\n";
    }
    writeFile(raw + "a.fastq", fastq);
    writeFile(raw + "b.fastq.gz", gzipped(half));
}

struct Same {
    // The name also steers the test: one that starts with 'L' makes the index run leave out
    // --tree-length. Keep that letter for such cases.
    const char* name;
    bool example;  // the bundled example, else generated data
    // Passed to the run with the database as they stand, and to the run with the index less the
    // tree length in an 'L' case. The index build takes only the tree length from them.
    std::vector<std::string> settings;
    friend void PrintTo(const Same& s, std::ostream* os) { *os << s.name; }
};

class IndexEqualsDb : public testing::TestWithParam<Same> {};

// Builds an index in one of two folders with equal input, runs once with the database and once
// with the index, then compares standard output, standard error and all files under res/.
TEST_P(IndexEqualsDb, LinesAndResultFilesByteForByte) {
    const Same& s = GetParam();
    // Separate folders let both runs use the same relative names, so paths in the output cannot
    // make them differ.
    TempDir withDb, withIndex;
    for (const TempDir* t : {&withDb, &withIndex}) {
        if (s.example) {
            copyExample(*t);
        } else {
            generate(*t, 21);
        }
    }
    // The tree length `orvalis index` uses when none is given, for cases whose settings name none.
    // The loop stops one short of the end because a flag there would have no value after it.
    std::string length = "60";
    for (size_t i = 0; i + 1 < s.settings.size(); ++i) {
        if (s.settings[i] == "--tree-length") length = s.settings[i + 1];
    }
    const ProcessResult built =
        orvalis(withIndex, {"index", "--db", "db.fa", "--tree-length", length, "--out", "db.orvi"});
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_NE(built.out.find("Index written: db.orvi ("), std::string::npos) << built.out;

    std::vector<std::string> db{"run", "--db", "db.fa", "--raw", "raw", "--out", "res"};
    db.insert(db.end(), s.settings.begin(), s.settings.end());
    std::vector<std::string> index{"run", "--index", "db.orvi", "--raw", "raw", "--out", "res"};
    // In an 'L' case the inner ++i steps onto the flag's value and the loop's own ++i past it, so
    // "--tree-length", "100" both drop out and the run has to take 100 from the index.
    for (size_t i = 0; i < s.settings.size(); ++i) {
        // The index's tree length is the run's: given or left out.
        if (s.settings[i] == "--tree-length" && s.name[0] == 'L')
            ++i;
        else
            index.push_back(s.settings[i]);
    }
    const ProcessResult a = orvalis(withDb, db);
    const ProcessResult b = orvalis(withIndex, index);
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    // Elapsed time differs from run to run, so it is evened out before the comparison.
    EXPECT_EQ(normalisedDuration(b.out), normalisedDuration(a.out));
    EXPECT_EQ(b.err, a.err);
    // Two empty folders would compare equal too, so the result files must first be shown to exist.
    const auto results = filesUnder(withDb.file("res"));
    EXPECT_FALSE(results.empty());
    // The read evidence too: laid on the letters of the database the index was built from.
    EXPECT_EQ(filesUnder(withIndex.file("res")), results);
    // The index's build prints the lines of the run's build.
    const size_t stats = a.out.find("Opening inDir");
    // What the build prints before "Index written" must equal what the run prints before "Opening
    // inDir"; a progress line added to only one of the two builds fails here.
    EXPECT_EQ(built.out.substr(0, built.out.find("Index written")), a.out.substr(0, stats));
}

// Reads have at most 149 letters, so at tree length 100 those of 60 to 99 are shorter than a
// window, and at 130 only those of 130 to 149 are long enough.
INSTANTIATE_TEST_SUITE_P(
    Settings, IndexEqualsDb,
    testing::Values(
        Same{"ExampleAllWindows", true, {"--stop-if-hit", "false"}},
        Same{"ExampleStopAtSpeedFive", true, {"--speed", "5"}},
        Same{"ExampleOneThread", true, {"--stop-if-hit", "false", "--threads", "1"}},
        Same{"GeneratedLength8", false, {"--tree-length", "8", "--stop-if-hit", "false"}},
        Same{"GeneratedLength12", false, {"--tree-length", "12", "--speed", "3"}},
        Same{"GeneratedLength33",
             false,
             {"--tree-length", "33", "--stop-if-hit", "false", "--threads", "3"}},
        Same{"GeneratedLength60", false, {"--tree-length", "60", "--stop-if-hit", "false"}},
        Same{"LengthLeftOut100", false, {"--tree-length", "100", "--stop-if-hit", "false"}},
        Same{"GeneratedLength130", false, {"--tree-length", "130", "--speed", "2"}}),
    [](const testing::TestParamInfo<Same>& p) { return std::string(p.param.name); });

// The exact line for a wrong command line, which goes with exit status 2; a bad file gives status
// 1 and no such hint. The default hint is for `run`, so tests of other commands pass their own.
std::string usage(const std::string& what, const std::string& help = "orvalis run --help") {
    return "orvalis: error: " + what + " (see '" + help + "')\n";
}

TEST(RunIndex, OtherTreeLengthIsAUsageErrorNamingBoth) {
    TempDir dir;
    copyExample(dir);
    // Built without --tree-length, hence the 60 in the message expected below.
    ASSERT_EQ(orvalis(dir, {"index", "--db", "db.fa", "--out", "db.orvi"}).status, 0);
    const ProcessResult r = orvalis(
        dir, {"run", "--index", "db.orvi", "--tree-length", "50", "--raw", "raw", "--out", "res"});
    EXPECT_EQ(r.status, 2);
    // Empty standard output shows that the refusal comes before the first progress line.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(
        r.err,
        usage(
            "--tree-length 50 differs from the tree length 60 of index 'db.orvi'; leave it out, or "
            "build an index of tree length 50"));
    EXPECT_TRUE(fs::is_empty(dir.file("res")));
    const ProcessResult both = orvalis(
        dir, {"run", "--index", "db.orvi", "--db", "db.fa", "--raw", "raw", "--out", "res"});
    EXPECT_EQ(both.status, 2);
    EXPECT_EQ(both.err, usage("give either --db FILE or --index INDEX, not both"));
}

// Each bad file: one error line naming it, status 1, the result folder untouched.
TEST(RunIndex, BadIndexIsAnErrorWithNothingWritten) {
    TempDir dir;
    copyExample(dir);
    ASSERT_EQ(orvalis(dir, {"index", "--db", "db.fa", "--out", "db.orvi"}).status, 0);
    const std::string image = readFile(dir.file("db.orvi"));
    // The expected message gives the full size as well as the cut one (for 9000 bytes, "3000 of
    // 9000"), so the first third must still tell how long the whole index is.
    writeFile(dir.file("cut.orvi"), image.substr(0, image.size() / 3));
    std::string flipped = image;
    // One flipped bit leaves the size as it was, so only a checksum can notice it. The byte must
    // lie in the section the message names: if another section comes to stand at the end of an
    // index, the expected text changes with it.
    flipped[flipped.size() - 100] ^= 4;
    writeFile(dir.file("flipped.orvi"), flipped);
    writeFile(dir.file("empty.orvi"), "");
    dir.sub("folder.orvi");
    const std::pair<std::string, std::string> cases[] = {
        {"cut.orvi", "is truncated: " + std::to_string(image.size() / 3) + " of " +
                         std::to_string(image.size()) +
                         " bytes; build it again with 'orvalis index'"},
        {"flipped.orvi",
         "is corrupt: the short-word filter do not match their checksum; build it again with "
         "'orvalis index'"},
        {"empty.orvi",
         "is empty (0 bytes): not an Orvalis index; build it again with 'orvalis index'"},
        {"folder.orvi", "is a directory, not an index file"},
        {"db.fa", "is not an Orvalis index (it does not start with the index's magic string)"},
        {"none.orvi", "cannot be opened: No such file or directory"},
    };
    // `run --index` and `index --check` must refuse each file in the same words, so a changed
    // message has to change for both.
    for (const auto& [name, problem] : cases) {
        const ProcessResult r =
            orvalis(dir, {"run", "--index", name, "--raw", "raw", "--out", "res"});
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.out, "") << name;
        EXPECT_EQ(r.err, "orvalis: error: index '" + name + "' " + problem + "\n") << name;
        EXPECT_TRUE(fs::is_empty(dir.file("res"))) << name;
        const ProcessResult c = orvalis(dir, {"index", "--check", name});
        EXPECT_EQ(c.status, 1) << name;
        EXPECT_EQ(c.err, "orvalis: error: index '" + name + "' " + problem + "\n") << name;
    }
}

TEST(IndexCheck, SaysWhetherTheIndexBelongsToTheDatabase) {
    TempDir dir;
    copyExample(dir);
    // A tree length other than the default 60 shows that --check reports the value stored in the
    // index.
    ASSERT_EQ(
        orvalis(dir, {"index", "--db", "db.fa", "--tree-length", "40", "--out", "db.orvi"}).status,
        0);
    // ORVALIS_VERSION is joined to its neighbours as adjacent literals, so it must be a macro that
    // expands to a string literal.
    const std::string about =
        "(tree length 40, 6 genes, built from 'db.fa' by orvalis " ORVALIS_VERSION ")";
    const ProcessResult sound = orvalis(dir, {"index", "--check", "db.orvi"});
    EXPECT_EQ(sound.status, 0) << sound.err;
    EXPECT_EQ(sound.out, "index 'db.orvi' is sound " + about + "\n");
    const ProcessResult same = orvalis(dir, {"index", "--check", "db.orvi", "--db", "db.fa"});
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.out,
              "index 'db.orvi' is sound and was built from gene database 'db.fa' " + about + "\n");
    std::string other = readFile(dir.file("db.fa"));
    // One letter is swapped and the size stays the same, so a comparison of sizes would accept
    // this database; the message therefore gives the same byte count twice and adds "other
    // contents".
    other[other.size() - 2] = other[other.size() - 2] == 'A' ? 'C' : 'A';
    writeFile(dir.file("other.fa"), other);
    const ProcessResult wrong = orvalis(dir, {"index", "--check", "db.orvi", "--db", "other.fa"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.out, "");
    EXPECT_EQ(wrong.err,
              "orvalis: error: index 'db.orvi' was not built from gene database 'other.fa' (tree "
              "length 40, "
              "6 genes, built from 'db.fa' by orvalis " ORVALIS_VERSION ", of " +
                  std::to_string(other.size()) + " bytes; this file has " +
                  std::to_string(other.size()) +
                  " bytes and other contents); build it again: orvalis index --db other.fa "
                  "--tree-length 40 "
                  "--out db.orvi\n");
    const std::string db = readFile(dir.file("db.fa"));
    // "./db.fa" and "db.fa" differ as text but are one file, so comparing the two arguments as
    // strings would let the index overwrite its own database.
    const ProcessResult over = orvalis(dir, {"index", "--db", "db.fa", "--out", "./db.fa"});
    EXPECT_EQ(over.status, 2);
    EXPECT_EQ(over.err,
              usage("--out './db.fa' is the gene database itself", "orvalis index --help"));
    EXPECT_EQ(readFile(dir.file("db.fa")), db);
    const ProcessResult noOut = orvalis(dir, {"index", "--db", "db.fa"});
    EXPECT_EQ(noOut.status, 2);
    EXPECT_EQ(noOut.err,
              usage("--out INDEX (or --check INDEX) is required", "orvalis index --help"));
}

// The one thread-count check of every command, each in its own words; nothing built.
TEST(IndexThreads, CheckedAsRunChecksThemInIndexAndCallWords) {
    struct Case {
        const char* command;
        const char* given;
        std::string err;  // empty: accepted
    };
    // `index` and `call` share one wording and `run` has another. 4097 is the first value above
    // the range, and 0x10 is refused although it would be 16 if read as hexadecimal.
    const Case cases[] = {
        {"index", "0", usage("--threads: Value 0 not in range 1 to 4096", "orvalis index --help")},
        {"index", "4097",
         usage("--threads: Value 4097 not in range 1 to 4096", "orvalis index --help")},
        {"index", "0x10",
         usage("--threads: Value 0x10 not in range 1 to 4096", "orvalis index --help")},
        {"call", "1.5",
         usage("--threads: Value 1.5 not in range 1 to 4096", "orvalis call --help")},
        {"run", "0x10", usage("--threads: must be a whole number from 1 to 4096 (given '0x10')")},
        {"run", "4097", usage("--threads: must be a whole number from 1 to 4096 (given '4097')")},
    };
    TempDir dir;
    copyExample(dir);
    for (const Case& c : cases) {
        // All three commands get the same argument list, so the thread count must be the complaint
        // reported whatever else the list holds.
        const ProcessResult r = orvalis(dir, {c.command, "--threads", c.given, "--db", "db.fa",
                                              "--out", "out.orvi", "--raw", "raw"});
        EXPECT_EQ(r.status, 2) << c.command << " " << c.given;
        EXPECT_EQ(r.err, c.err) << c.command << " " << c.given;
        EXPECT_FALSE(fs::exists(dir.file("out.orvi"))) << c.command << " " << c.given;
    }
}

// A database whose index takes a while to write (about 100 MB): a signal once the build's
// lines are out lands while it is written.
void bigDatabase(const TempDir& dir) {
    std::mt19937 rng(5);
    std::string fasta;
    // 2000 genes of 1000 letters, 2 million in all. A much smaller database could be written
    // before the signal lands, and the test would then mostly take its early return.
    for (int g = 0; g < 2000; ++g)
        fasta += ">g" + std::to_string(g) + "\n" + randomDna(rng, 1000) + "\n";
    writeFile(dir.file("big.fa"), fasta);
}

// Lists dot names as well, so a temporary file left behind shows up. Sorted because a directory
// iterator gives no fixed order.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The parameter is the number of the signal sent.
class IndexStopped : public testing::TestWithParam<int> {};

TEST_P(IndexStopped, LeavesNoPartOfAnIndexUnderItsName) {
    const int sig = GetParam();
    TempDir dir;
    bigDatabase(dir);
    // No --quiet here: the wait below needs the build's lines on standard output.
    Process p({kBinary, "index", "--db", "big.fa", "--out", "big.orvi", "--threads", "2"},
              ProcessOptions{dir.path(), ""});
    ASSERT_TRUE(p.waitForOutput("Number of end nodes = "));
    p.signal(sig);
    const ProcessResult r = p.finish();
    // The signal races with the end of the writing, so a finished index is a valid outcome,
    // provided --check finds it sound and built from this database.
    if (r.status == 0) {
        // The whole index was renamed into place before the signal came: then it is whole.
        EXPECT_EQ(orvalis(dir, {"index", "--check", "big.orvi", "--db", "big.fa"}).status, 0);
        return;
    }
    EXPECT_FALSE(fs::exists(dir.file("big.orvi")));
    // SIGKILL cannot be caught, so the process ends by the signal itself, with no message and no
    // chance to tidy up.
    if (sig == SIGKILL) {
        EXPECT_EQ(r.signal, SIGKILL);
        return;  // a killed process leaves its temporary file (a dot name beside), never the index
    }
    // For the signals it can catch, the command exits by itself with the shell's number: 2 gives
    // 130 for SIGINT, 15 gives 143 for SIGTERM.
    EXPECT_EQ(r.status, 128 + sig);
    EXPECT_EQ(r.err, "orvalis: error: stopped by a signal; no index was written\n");
    // The database alone is left, so the temporary file was removed too.
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"big.fa"});
}

// A signal added here also needs a name in the function below, where anything but SIGINT and
// SIGTERM is called "Sigkill"; test names in a suite must be unique.
INSTANTIATE_TEST_SUITE_P(Signals, IndexStopped, testing::Values(SIGINT, SIGTERM, SIGKILL),
                         [](const testing::TestParamInfo<int>& p) {
                             return std::string(p.param == SIGINT    ? "Sigint"
                                                : p.param == SIGTERM ? "Sigterm"
                                                                     : "Sigkill");
                         });

}  // namespace
