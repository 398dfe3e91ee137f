/*
 * Checks the raw-read reader from file bytes to windows: small FASTQ, reads-only and gzip files go
 * into a temporary folder, a RawData opens each, and the helpers drain it until an empty view
 * marks the end. The hit flag passed to a call speaks of the window that the call before returned,
 * so it always runs one step behind. Apart from a file that cannot be opened, faults are looked up
 * after draining, since good reads may come before them. The output stream and the pause function
 * enter through the constructor, so console text can be captured and no test has to wait.
 */
#include "reads/RawData.h"

#include <gtest/gtest.h>

#include <sstream>

#include "TestUtil.h"

using testutil::TempDir;

namespace {

// A reader calls its pause function once while it is built (ConsoleLines expects one call, with
// 999999), so an empty one keeps the many readers built here from waiting.
const PauseFn kNoPause = [](uint32_t) {};

// All windows of the file, with the hit flag given by hits (window index -> hit).
std::vector<std::string> windows(RawData& r, int32_t R, int32_t S,
                                 const std::vector<bool>& hits = {}) {
    std::vector<std::string> out;
    int32_t flag = 0;
    for (;;) {
        const std::string_view w = r.PartRawDataLine(R, S, flag);
        if (w.empty()) break;
        // The window just received is not stored yet, so out.size() is its index. With hits {true}
        // the second call gets flag 1 and later calls get 0; windows beyond the end of hits count
        // as misses.
        flag = (out.size() < hits.size() && hits[out.size()]) ? 1 : 0;
        out.emplace_back(w);
    }
    // The end has to last: one more call after the empty view must give an empty view again, not
    // start over or run on.
    EXPECT_TRUE(r.PartRawDataLine(R, S, 0).empty());
    return out;
}

std::vector<std::string> windowsOf(const std::string& path, int32_t R, int32_t S) {
    std::ostringstream out;
    RawData r(path, out, kNoPause);
    return windows(r, R, S);
}

// A read whose letters tell their place: '0' to 'z', repeating after 75, so index 40 gives 'X'.
// None of them is white space, so in a reads-only file the whole string stays one read. Window
// starts 0 to 40 each begin with a different letter, and a window cut at the wrong place shows.
std::string positions(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('0' + i % 75);
    return s;
}

}  // namespace

// Windows start at multiples of the speed as long as a full 60 letters remain, so the last start
// allowed is L - 60, itself included. For L = 100 that is 40: speed 40 gives 0 and 40, speed 41
// only 0, and speed 7 stops at 35 because 42 is too far. A read of exactly 60 has one window at
// any speed, one of 59 has none.
TEST(ReadWindowing, StartsPerSpeed) {
    struct Case {
        size_t L;
        int32_t speed;
        std::vector<size_t> starts;
    };
    std::vector<size_t> every;
    for (size_t i = 0; i <= 40; ++i) every.push_back(i);
    const Case cases[] = {
        {100, 100, {0}},
        {100, 41, {0}},
        {100, 40, {0, 40}},
        {100, 20, {0, 20, 40}},
        {100, 10, {0, 10, 20, 30, 40}},
        {100, 7, {0, 7, 14, 21, 28, 35}},
        {100, 1, every},
        {150, 50, {0, 50}},
        {62, 2, {0, 2}},
        {61, 2, {0}},
        {60, 1, {0}},
        {60, 77, {0}},
        {59, 1, {}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string read = positions(c.L);
        testutil::writeFile(dir.file("r.reads"), read + "\n");
        std::vector<std::string> expected;
        for (size_t s : c.starts) expected.push_back(read.substr(s, 60));
        EXPECT_EQ(windowsOf(dir.file("r.reads"), 60, c.speed), expected)
            << "L=" << c.L << " speed=" << c.speed;
    }
}

TEST(ReadWindowing, StopOnHitLeavesTheRestOfTheRead) {
    TempDir dir;
    const std::string a(100, 'A'), c(100, 'C'), g(100, 'G');
    testutil::writeFile(dir.file("r.reads"), a + "\n" + c + "\n" + g + "\n");
    std::ostringstream out;
    RawData r(dir.file("r.reads"), out, kNoPause);
    // The hit on the first window drops the other four of the A read. The C and G reads then give
    // their five each (starts 0, 10, 20, 30, 40), so 1 + 5 + 5 = 11.
    const auto w = windows(r, 60, 10, {true});
    ASSERT_EQ(w.size(), 11u);
    EXPECT_EQ(w[0], a.substr(0, 60));
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(w[i], c.substr(0, 60));
    for (int i = 6; i <= 10; ++i) EXPECT_EQ(w[i], g.substr(0, 60));
}

// The constructor already holds the first read, so a flag set on the very first call gives up AAAA
// before any window of it was returned, and the next read follows at once.
TEST(ReadWindowing, HitFlagOnFirstCallDropsFirstRead) {
    TempDir dir;
    testutil::writeFile(dir.file("r.reads"), "AAAA CCCC");
    std::ostringstream out;
    RawData r(dir.file("r.reads"), out, kNoPause);
    EXPECT_EQ(r.PartRawDataLine(4, 1, 1), "CCCC");
    EXPECT_EQ(r.PartRawDataLine(4, 1, 0), "");
}

// Each of these ends in an empty list instead of a failure or an endless loop: reads shorter than
// the window, a name of neither type, a missing file, window length 0 and step 0. The last line is
// the opposite edge, a window exactly as long as the read.
TEST(ReadWindowing, ShortReadsTypeZeroAndBadSettingsGiveNothing) {
    TempDir dir;
    testutil::writeFile(dir.file("r.reads"), "ACG\nTT\n");
    testutil::writeFile(dir.file("r.txt"), "ACGTACGT\n");
    testutil::writeFile(dir.file("ok.reads"), "ACGTACGT\n");
    EXPECT_TRUE(windowsOf(dir.file("r.reads"), 4, 1).empty());
    EXPECT_TRUE(windowsOf(dir.file("r.txt"), 4, 1).empty());
    EXPECT_TRUE(windowsOf(dir.file("missing.reads"), 4, 1).empty());
    EXPECT_TRUE(windowsOf(dir.file("ok.reads"), 0, 1).empty());
    EXPECT_TRUE(windowsOf(dir.file("ok.reads"), 4, 0).empty());
    EXPECT_EQ(windowsOf(dir.file("ok.reads"), 8, 1), std::vector<std::string>{"ACGTACGT"});
}

// The type comes from the name alone, as none of these files exists. Both name checks run, so
// run1.fastq.reads prints both lines and the later one, type 2, wins. A .gz ending does not hide
// .fastq, and type 0 prints no line about a first read.
TEST(RawFileType, ConsoleLines) {
    struct Case {
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {"run1.fastq", "This is a Fastq file   Filetype : 1\nGet first read of filetype: 1\n"},
        {"run1.reads", "This is a Reads file   Filetype : 2\nGet first read of filetype: 2\n"},
        {"run1.fastq.reads",
         "This is a Fastq file   This is a Reads file   Filetype : 2\nGet first read of filetype: "
         "2\n"},
        {"old.fastq.gz", "This is a Fastq file   Filetype : 1\nGet first read of filetype: 1\n"},
        {"run1.txt", "Filetype : 0\n"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        std::ostringstream out;
        std::vector<uint32_t> pauses;
        RawData r(dir.file(c.name), out, [&](uint32_t us) { pauses.push_back(us); });
        EXPECT_EQ(out.str(), c.expected) << c.name;
        EXPECT_EQ(pauses, std::vector<uint32_t>{999999}) << c.name;
    }
}

namespace {

struct FastqCase {
    const char* name;
    std::string content;
    std::vector<std::string> reads;
    // Lets GoogleTest show a failing case by its name instead of dumping the struct.
    friend void PrintTo(const FastqCase& c, std::ostream* os) { *os << c.name; }
};

class FastqRecords : public testing::TestWithParam<FastqCase> {};

TEST_P(FastqRecords, GiveTheReads) {
    TempDir dir;
    const auto& reads = GetParam().reads;
    for (bool gz : {false, true}) {
        const std::string path = dir.file(gz ? "r.fastq.gz" : "r.fastq");
        testutil::writeFile(path, gz ? testutil::gzipped(GetParam().content) : GetParam().content);
        // The constructor takes the first read; the line reader gives the rest whole.
        std::ostringstream out;
        RawData r(path, out, kNoPause);
        std::vector<std::string> rest;
        // An empty string ends this loop, so a record with an empty sequence must be skipped by
        // the reader; returned as it is, it would look like the end and hide the records after it.
        for (std::string s = r.FastqRawDataLine(); !s.empty(); s = r.FastqRawDataLine()) {
            rest.push_back(s);
        }
        // The first read went to the constructor and is left out here. The check for an empty list
        // keeps begin() + 1 from stepping past the end in the Empty case.
        EXPECT_EQ(rest,
                  std::vector<std::string>(reads.begin() + (reads.empty() ? 0 : 1), reads.end()))
            << (gz ? "gzip" : "plain");
        // One-letter windows with a step longer than any read: one window per read.
        std::vector<std::string> firsts;
        for (const auto& read : reads) firsts.push_back(read.substr(0, 1));
        EXPECT_EQ(windowsOf(path, 1, INT32_MAX), firsts) << (gz ? "gzip" : "plain");
        EXPECT_EQ(r.error(), "");
    }
}

// The '@' quality line must not throw the reader off the header that follows it. A carriage return
// stays part of the read, so it counts towards its length. Of a sequence over several lines only
// the first is taken: TTTT never appears.
INSTANTIATE_TEST_SUITE_P(
    Cases, FastqRecords,
    testing::Values(
        FastqCase{"TwoRecords",
                  "@r1\nACGTACGT\n+\nIIIIIIII\n@r2\nGGGGCCCC\n+\nIIIIIIII\n",
                  {"ACGTACGT", "GGGGCCCC"}},
        FastqCase{"QualityStartingWithAt",
                  "@r1\nACGTACGT\n+\n@@@@IIII\n@r2\nGGGGCCCC\n+\nIIIIIIII\n",
                  {"ACGTACGT", "GGGGCCCC"}},
        FastqCase{"CrlfKeepsCarriageReturn",
                  "@r1\r\nACGT\r\n+\r\nIIII\r\n@r2\r\nGGCC\r\n+\r\nIIII\r\n",
                  {"ACGT\r", "GGCC\r"}},
        FastqCase{"MultiLineGivesFirstLine",
                  "@r1\nACGT\nTTTT\n+\nIIII\nIIII\n@r2\nCCCC\n+\nIIII\n",
                  {"ACGT", "CCCC"}},
        FastqCase{"EmptyReadPassedOver",
                  "@r1\n\n+\n\n@r2\nGGCC\n+\nIIII\n@r3\nAAAA\n+\nIIII",
                  {"GGCC", "AAAA"}},
        FastqCase{"NoFinalNewline", "@r1\nACGT\n+\nIIII\n@r2\nTTGG\n+\nIIII", {"ACGT", "TTGG"}},
        FastqCase{"Empty", "", {}}),
    [](const testing::TestParamInfo<FastqCase>& p) { return std::string(p.param.name); });

}  // namespace

TEST(ReadsOnlyFile, WordsAreReads) {
    TempDir dir;
    for (const char* content : {"ACGT\nGGCC\n", "ACGT\nGGCC", "  ACGT \t\r\n\nGGCC \n\n"}) {
        testutil::writeFile(dir.file("r.reads"), content);
        EXPECT_EQ(windowsOf(dir.file("r.reads"), 4, 1), (std::vector<std::string>{"ACGT", "GGCC"}));
    }
    // With no header lines in this format, a name before the sequence is just another word: r1
    // comes out as a read of its own.
    testutil::writeFile(dir.file("r.reads"), "r1 ACGT\n");
    EXPECT_EQ(windowsOf(dir.file("r.reads"), 2, 2), (std::vector<std::string>{"r1", "AC", "GT"}));
}

TEST(GzipInput, SameWindowsAsPlainAcrossManyBuffers) {
    TempDir dir;
    std::mt19937 rng(11);
    std::string fastq;
    for (int i = 0; i < 30000; ++i) {
        const std::string read = testutil::randomDna(rng, 100 + i % 60, "ACGTN");
        fastq += "@read" + std::to_string(i) + "\n" + read + "\n+\n" +
                 std::string(read.size(), 'I') + "\n";
    }
    testutil::writeFile(dir.file("a.fastq"), fastq);
    // Two members back to back, as bgzip and cat a.gz b.gz make them.
    const size_t half = fastq.find("@read15000");
    testutil::writeFile(dir.file("a.fastq.gz"), testutil::gzipped(fastq.substr(0, half)) +
                                                    testutil::gzipped(fastq.substr(half)));
    const auto plain = windowsOf(dir.file("a.fastq"), 60, 7);
    EXPECT_EQ(windowsOf(dir.file("a.fastq.gz"), 60, 7), plain);
    // Guards against two equally empty lists passing as equal. The shortest reads, 100 letters,
    // give 6 windows at step 7, so at least 180000 are expected.
    EXPECT_GT(plain.size(), 100000u);
}

TEST(GzipInput, BrokenStreamsReportedAfterTheirGoodReads) {
    TempDir dir;
    std::string fastq;
    for (int i = 0; i < 2000; ++i) fastq += "@r\nACGTACGTAC\n+\nIIIIIIIIII\n";
    const std::string gz = testutil::gzipped(fastq);
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    std::string corrupt = gz;
    corrupt[corrupt.size() / 2] ^= 0x55;
    corrupt[corrupt.size() / 2 + 1] ^= 0x55;
    // A reserved header flag bit, which RFC 1952 says a reader must refuse (zlib does; the
    // ISA-L path checks it itself), in the first member and in a second one.
    std::string reserved = gz;
    reserved[3] = static_cast<char>(reserved[3] | 0x80);
    const Case cases[] = {
        {"CutInHalf", gz.substr(0, gz.size() / 2), "truncated"},
        {"TrailingGarbage", gz + "garbage!", "after the end of the gzip stream"},
        {"Corrupt", corrupt, "gzip"},
        {"OnlyMagic", std::string("\x1f\x8b", 2), "truncated"},
        {"ReservedFlags", reserved, "gzip"},
        {"SecondMemberReservedFlags", gz + reserved, "gzip"},
    };
    for (const Case& c : cases) {
        // The name does not end in .gz, so the reader has to know gzip by its first bytes.
        testutil::writeFile(dir.file("x.fastq"), c.bytes);
        std::ostringstream out;
        RawData r(dir.file("x.fastq"), out, kNoPause);
        // The window is as long as a read, so each good read gives exactly one window, and
        // anything decoded wrongly would differ from ACGTACGTAC below.
        const auto w = windows(r, 10, 1);
        EXPECT_NE(r.error().find(c.message), std::string::npos) << c.name << ": " << r.error();
        EXPECT_LE(w.size(), 2000u) << c.name;
        for (const auto& s : w) EXPECT_EQ(s, "ACGTACGTAC") << c.name;
    }
}

TEST(RawFileErrors, FolderAndUnreadableFile) {
    TempDir dir;
    const std::string folder = dir.sub("old.fastq");
    std::ostringstream out;
    RawData r(folder.substr(0, folder.size() - 1), out, kNoPause);
    EXPECT_TRUE(windows(r, 4, 1).empty());
    EXPECT_NE(r.error().find("Is a directory"), std::string::npos) << r.error();
    // No window is asked for here: a file that cannot be opened is reported as soon as the reader
    // is built.
    RawData missing(dir.file("missing.fastq"), out, kNoPause);
    EXPECT_NE(missing.error().find("cannot open"), std::string::npos);
}

TEST(RawFileErrors, LongReadIsHeldWhole) {
    TempDir dir;
    const std::string read(5'000'000, 'A');
    testutil::writeFile(dir.file("long.fastq"),
                        "@r\n" + read + "C\n+\n" + std::string(read.size() + 1, 'I') + "\n");
    std::ostringstream out;
    RawData r(dir.file("long.fastq"), out, kNoPause);
    // The read has 5,000,001 letters, so a window of 3 can start no later than 4,999,998. The step
    // lands exactly there, and the final C shows that the last letter was kept.
    EXPECT_EQ(r.PartRawDataLine(3, 4'999'998, 0), "AAA");
    EXPECT_EQ(r.PartRawDataLine(3, 4'999'998, 0), "AAC");
    EXPECT_EQ(r.PartRawDataLine(3, 4'999'998, 0), "");
    EXPECT_EQ(r.error(), "");
}

TEST(ReadWindowing, WindowStartAndReadNumberNameTheWindow) {
    TempDir dir;
    testutil::writeFile(dir.file("r.reads"), positions(100) + "\n" + positions(80) + "\n");
    for (int32_t speed : {1, 3, 7}) {
        std::ostringstream out;
        RawData r(dir.file("r.reads"), out, kNoPause);
        size_t calls = 0;
        for (std::string_view w; !(w = r.PartRawDataLine(10, speed, 0)).empty(); ++calls) {
            // readsTaken() counts the read the current window belongs to, so it is 1 throughout
            // the first read. Both reads begin with the same letters; only their lengths tell them
            // apart.
            const std::string read = positions(r.readsTaken() == 1 ? 100 : 80);
            EXPECT_EQ(r.currentReadView(), read);
            EXPECT_EQ(r.windowStart() % speed, 0);
            EXPECT_EQ(w, read.substr(static_cast<size_t>(r.windowStart()), 10));
        }
        // Each read gives (length - 10) / speed + 1 windows, rounded down: at speed 7 that is 13 +
        // 11 = 24.
        EXPECT_EQ(calls, 90 / speed + 1 + 70 / speed + 1);
    }
}

TEST(RawFileErrors, TruncatedFastqReportedAfterItsReads) {
    TempDir dir;
    const std::string good = "@r1\nACGTACGT\n+\nIIIIIIII\n";
    struct Case {
        const char* name;
        std::string content;
        bool truncated;
        size_t reads;
    };
    const Case cases[] = {
        {"Complete", good + good, false, 2},
        {"EndsAfterHeader", good + "@r2\n", true, 1},
        {"EndsAfterSequence", good + "@r2\nACGTACGT\n", true, 2},
        {"EndsAfterPlus", good + "@r2\nACGTACGT\n+\n", true, 2},
        {"EndsInsideQuality", good + "@r2\nACGTACGT\n+\nIII", true, 2},
        {"MultiLineNotJudged", "@r1\nACGT\nACGT\n+\nIIII\nIIII\n@r2\nACGT\n", false, 2},
        {"Empty", "", false, 0},
    };
    for (const Case& c : cases) {
        testutil::writeFile(dir.file("t.fastq"), c.content);
        std::ostringstream out;
        RawData r(dir.file("t.fastq"), out, kNoPause);
        // Step 100 is longer than any read here, so windows count reads. A record cut off after
        // its sequence still gives its read; one cut off after the header has none to give.
        EXPECT_EQ(windows(r, 4, 100).size(), c.reads) << c.name;
        EXPECT_EQ(r.error().find("the last record is incomplete") != std::string::npos, c.truncated)
            << c.name << ": " << r.error();
    }
}

// A quality line shorter than its sequence in the middle of a four-line file is a fault
// (as at its end); a quality over several lines is another layout, not judged.
TEST(RawFileErrors, ShortQualityMidFileIsAFault) {
    TempDir dir;
    const std::string good = "@r1\nACGTACGT\n+\nIIIIIIII\n";
    // The same short quality line gets a different message by place: kShortQuality when another
    // record follows, kTruncated when the file ends there.
    const std::pair<std::string, const char*> cases[] = {
        {good + "@r2\nACGTACGT\n+\nIII\n" + good, FastqLayout::kShortQuality},
        {good + good + "@r3\nACGTACGT\n+\nI\n", FastqLayout::kTruncated},
        {"@r1\nACGTACGT\n+\nIIII\nIIII\n" + good, ""},
        {good + good, ""},
    };
    for (const auto& [content, fault] : cases) {
        testutil::writeFile(dir.file("t.fastq"), content);
        std::ostringstream out;
        RawData r(dir.file("t.fastq"), out, kNoPause);
        // The windows themselves do not matter; draining the file takes the reader past the lines
        // that hold the fault.
        windows(r, 4, 100);
        EXPECT_EQ(r.error(), fault) << content;
    }
}
