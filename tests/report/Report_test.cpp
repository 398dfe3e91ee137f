// The report's parts in process: figures on hand-computed tables, the block rule, the
// parser's faults, the database merge and the outputs' shape and size.
#include "report/Report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "TestUtil.h"
#include "hits/ResultFormat.h"
#include "report/ResultReader.h"
#include "report/Writers.h"

namespace fs = std::filesystem;
using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;

namespace {

// Builds result files as text, feeds them to the report's functions and compares what comes back
// with values worked out by hand. rows() makes the tab-separated lines and read() parses them into
// blocks with their figures; the tests of the single writers start from twoSamples(), which is
// built on both. The folder tests instead put files in a TempDir and run writeReport from end to
// end, checking its status, its messages and the files it leaves. The parameterised tests take
// their cases from a table placed below them.
const std::string kHeader(kResultHeader);

// Rows for one gene from its counts, positions from 0.
std::string rows(const std::string& base, const std::string& gene,
                 const std::vector<uint64_t>& counts) {
    std::string out;
    // The loop index is the position, so the counts {1, 0, 2} give three rows with positions 0, 1
    // and 2. A zero count gets its row too, which is how an uncovered position enters the gene's
    // length. No counts give an empty string.
    for (size_t i = 0; i < counts.size(); ++i) {
        out +=
            base + "\t" + gene + "\t" + std::to_string(i) + "\t" + std::to_string(counts[i]) + "\n";
    }
    return out;
}

// The fixed file name r.txt gives the blocks their sample name r, even for text without rows. The
// options matter for the figures, as they are worked out while the text is read.
std::vector<SampleRun> read(const std::string& text, const ReadOptions& options = {}) {
    std::vector<SampleRun> blocks;
    std::string message;
    std::vector<std::string> warnings;
    // EXPECT_EQ rather than ASSERT_EQ, because ASSERT_EQ returns without a value and does not
    // compile in a function that has to return one. After a failure the caller goes on with
    // whatever blocks were filled, so a test that indexes them checks their number first.
    EXPECT_EQ(readResultText(text, "r.txt", options, blocks, message, warnings),
              ReadOutcome::Result)
        << message;
    return blocks;
}

// The expected figures follow from depth, which holds one count per position. breadth is covered
// divided by the length, and mean and median take in the zero positions. present needs at least
// one covered position as well as a breadth of at least minBreadth.
struct FiguresCase {
    const char* name;
    std::vector<uint64_t> depth;
    double minBreadth;
    uint64_t covered;
    double breadth, mean, median;
    uint64_t max;
    bool present;
};

// GoogleTest finds this overload through the argument's type and prints the case's name in a
// failure instead of the struct's raw bytes.
void PrintTo(const FiguresCase& c, std::ostream* os) { *os << c.name; }

class Figures : public testing::TestWithParam<FiguresCase> {};

TEST_P(Figures, HandComputed) {
    const FiguresCase& c = GetParam();
    std::vector<uint64_t> scratch;
    const GeneFigures f = computeFigures("g", c.depth, c.minBreadth, scratch);
    EXPECT_EQ(f.length, c.depth.size());
    EXPECT_EQ(f.covered, c.covered);
    EXPECT_DOUBLE_EQ(f.breadth, c.breadth);
    EXPECT_DOUBLE_EQ(f.meanDepth, c.mean);
    EXPECT_DOUBLE_EQ(f.medianDepth, c.median);
    EXPECT_EQ(f.maxDepth, c.max);
    EXPECT_EQ(f.present, c.present);
    // A profile is made for present genes alone, so it has to be empty exactly when the gene is
    // not present.
    EXPECT_EQ(f.profile.mean.empty(), !c.present);
}

// For even_median_halves the sorted counts are 0, 2, 4, 7: the median is (2 + 4) / 2 = 3, the mean
// 13 / 4 = 3.25, and the breadth 3 / 4 equals the threshold, which is enough.
// uncovered_never_present has a breadth of 0 against a threshold of 0 and is still absent.
// big_counts needs sums wider than 32 bits: 5,000,000,001 / 2 = 2,500,000,000.5.
INSTANTIATE_TEST_SUITE_P(
    Report, Figures,
    testing::Values(
        FiguresCase{"odd", {0, 3, 1, 5, 1}, 0.8, 4, 0.8, 2.0, 1.0, 5, true},
        FiguresCase{"even_median_halves", {4, 0, 2, 7}, 0.75, 3, 0.75, 3.25, 3.0, 7, true},
        FiguresCase{"even_median_half", {1, 2, 0, 0}, 0.5, 2, 0.5, 0.75, 0.5, 2, true},
        FiguresCase{
            "below_threshold", {0, 0, 9, 9, 9, 9, 9, 9, 9, 9}, 0.9, 8, 0.8, 7.2, 9.0, 9, false},
        FiguresCase{
            "exactly_threshold", {1, 1, 1, 1, 1, 1, 1, 1, 1, 0}, 0.9, 9, 0.9, 0.9, 1.0, 1, true},
        FiguresCase{"uncovered_never_present", {0, 0, 0}, 0.0, 0, 0.0, 0.0, 0.0, 0, false},
        FiguresCase{"single", {12}, 1.0, 1, 1.0, 12.0, 12.0, 12, true},
        FiguresCase{"big_counts",
                    {5'000'000'000ULL, 1},
                    0.9,
                    2,
                    1.0,
                    2'500'000'000.5,
                    2'500'000'000.5,
                    5'000'000'000ULL,
                    true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ReportProfile, BinsKeepMeanAndGaps) {
    std::vector<uint64_t> depth(960, 4);
    // One zero among 960 counts of 4. With four positions to a fine bin it falls in bin 10 / 4 =
    // 2, whose mean becomes (4 + 4 + 0 + 4) / 4 = 3. The neighbouring bin 3 must show no gap.
    depth[10] = 0;
    std::vector<uint64_t> scratch;
    const GeneFigures f = computeFigures("g", depth, 0.5, scratch);
    ASSERT_EQ(f.profile.mean.size(), Profile::kFineBins);
    EXPECT_EQ(f.profile.gap[2], 1);  // positions 8-11
    EXPECT_FLOAT_EQ(f.profile.mean[2], 3.0f);
    EXPECT_EQ(f.profile.gap[3], 0);
    // Forty bins over 960 positions hold 24 each, so the zero at position 10 is now in bin 0. Its
    // mean is 23 * 4 / 24, written below as 4 - 4 / 24. The gap mark has to survive the merging,
    // since a mean this close to 4 would hide the zero.
    const Profile coarse = coarsen(f.profile, 40);
    ASSERT_EQ(coarse.mean.size(), 40u);
    EXPECT_EQ(coarse.gap[0], 1);
    EXPECT_FLOAT_EQ(coarse.mean[0], 4.0f - 4.0f / 24);
    EXPECT_EQ(coarse.gap[1], 0);
    // A short gene keeps one bin per position.
    EXPECT_EQ(computeFigures("g", std::vector<uint64_t>{1, 2, 3}, 0.5, scratch).profile.mean.size(),
              3u);
}

// The block rule: (gene, rows) per block, from a file's text.
struct BlockCase {
    const char* name;
    std::string text;
    // One inner list per expected block, in file order. A list holding one empty list means a
    // single block without genes, which is what an empty file and a lone header give.
    std::vector<std::vector<std::pair<std::string, uint64_t>>> blocks;
};

void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

class BlockRule : public testing::TestWithParam<BlockCase> {};

TEST_P(BlockRule, SplitsWhereOrderBreaks) {
    const BlockCase& c = GetParam();
    const std::vector<SampleRun> blocks = read(c.text);
    ASSERT_EQ(blocks.size(), c.blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].number, static_cast<int>(i) + 1);
        // The number is added to the sample name when the file splits into several blocks, to tell
        // them apart: two blocks are r #1 and r #2, while a single one stays plain r.
        EXPECT_EQ(blocks[i].sample, blocks.size() > 1 ? "r #" + std::to_string(i + 1) : "r");
        std::vector<std::pair<std::string, uint64_t>> got;
        for (const GeneFigures& g : blocks[i].genes) got.emplace_back(g.gene, g.length);
        EXPECT_EQ(got, c.blocks[i]) << "block " << i + 1;
    }
}

// The zero in the middle checks that an uncovered position neither ends a gene nor shortens it:
// the length stays 3.
const std::vector<uint64_t> k3{1, 0, 2};

// A new block starts at a header row after rows, at a gene name lower than the one before, or at
// the same name starting again at position 0. Names compare as unsigned bytes: a is a prefix of
// a-1 and comes first, and '-' (0x2D) sorts before 'a' (0x61). The byte 0xC3 must sort after 'z'
// (0x7A); compared as signed chars it would be negative and split the file.
INSTANTIATE_TEST_SUITE_P(
    Report, BlockRule,
    testing::Values(
        BlockCase{"one_block",
                  kHeader + rows("r", "a", k3) + rows("r", "b", {1, 1}),
                  {{{"a", 3}, {"b", 2}}}},
        BlockCase{"no_header", rows("r", "a", k3) + rows("r", "b", {1, 1}), {{{"a", 3}, {"b", 2}}}},
        // Two raw files sharing a result name: the second starts again at a lower name.
        BlockCase{
            "lower_name", rows("r", "b", k3) + rows("r", "a", {1, 1}), {{{"b", 3}}, {{"a", 2}}}},
        // The same gene list twice: the same name again at position 0.
        BlockCase{
            "same_gene_again", rows("r", "a", k3) + rows("r", "a", k3), {{{"a", 3}}, {{"a", 3}}}},
        BlockCase{"equal_then_higher",
                  rows("r", "a", k3) + rows("r", "b", k3) + rows("r", "b", k3),
                  {{{"a", 3}, {"b", 3}}, {{"b", 3}}}},
        // A second run appended: header row again, even where the names would follow on.
        BlockCase{"header_again",
                  kHeader + rows("r", "a", k3) + kHeader + rows("r", "b", k3),
                  {{{"a", 3}}, {{"b", 3}}}},
        BlockCase{"rows_then_header",
                  rows("r", "a", k3) + kHeader + rows("r", "a", k3),
                  {{{"a", 3}}, {{"a", 3}}}},
        // Byte order: upper case before lower case, '-' before letters.
        BlockCase{
            "byte_order",
            rows("r", "B", k3) + rows("r", "a", k3) + rows("r", "a-1", k3) + rows("r", "aa", k3),
            {{{"B", 3}, {"a", 3}, {"a-1", 3}, {"aa", 3}}}},
        BlockCase{"high_bytes_last",
                  rows("r", "z", k3) + rows("r", "\xc3\xa9", k3),
                  {{{"z", 3}, {"\xc3\xa9", 3}}}},
        BlockCase{"empty_file", "", {{}}}, BlockCase{"header_only", kHeader, {{}}},
        BlockCase{"crlf", "r\ta\t0\t1\r\nr\ta\t1\t0\r\n", {{{"a", 2}}}}),
    [](const auto& p) { return std::string(p.param.name); });

// Added together, the two blocks would give the depths {3, 3, 1, 1}, with breadth 1.0 and maximum
// 3. Kept apart, the first has breadth 2 / 4 and mean 4 / 4, and the second a maximum of 1.
TEST(ReportBlocks, FiguresPerBlockNeverSummed) {
    const std::vector<SampleRun> blocks =
        read(kHeader + rows("r", "a", {2, 2, 0, 0}) + kHeader + rows("r", "a", {1, 1, 1, 1}));
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_DOUBLE_EQ(blocks[0].genes[0].breadth, 0.5);
    EXPECT_DOUBLE_EQ(blocks[0].genes[0].meanDepth, 1.0);
    EXPECT_DOUBLE_EQ(blocks[1].genes[0].breadth, 1.0);
    EXPECT_EQ(blocks[1].genes[0].maxDepth, 1u);
}

// Faults of a result file: each names the line, and the report writes nothing.
struct FaultCase {
    const char* name;
    std::string text;
    // Just the part between the file name and the closing "; no report written"; the test puts the
    // fixed text around it.
    std::string message;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class Faults : public testing::TestWithParam<FaultCase> {};

TEST_P(Faults, NamedByFileAndLineNothingWritten) {
    const FaultCase& c = GetParam();
    TempDir dir;
    // A good file beside the faulty one shows that one bad file stops the whole report, not just
    // its own part of it.
    writeFile(dir.file("a.txt"), kHeader + rows("a", "g", k3));
    writeFile(dir.file("b.txt"), c.text);
    std::ostringstream out, err;
    EXPECT_EQ(writeReport({dir.path(), "", "", 0.9}, out, err), 1);
    EXPECT_EQ(err.str(), "orvalis: error: b.txt " + c.message + "; no report written\n");
    // With no output folder given the report would go into the result folder itself, so two
    // entries, the two inputs, mean that nothing was written.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Report, Faults,
    testing::Values(
        FaultCase{"truncated_row", kHeader + "b\tg\t0\t1\nb\tg\t1\n",
                  "line 3: truncated row (3 of 4 fields)"},
        FaultCase{"no_line_end", kHeader + "b\tg\t0\t1\nb\tg\t1\t3",
                  "line 3: truncated row (no line end after the last field)"},
        FaultCase{"not_a_number", "b\tg\t0\t1\nb\tg\t1\tx2\n",
                  "line 2: count 'x2' is not a whole number"},
        FaultCase{"position_not_a_number", "b\tg\t0\t1\nb\tg\t1.5\t2\n",
                  "line 2: position '1.5' is not a whole number"},
        FaultCase{"negative_count", "b\tg\t0\t1\nb\tg\t1\t-4\n", "line 2: negative count '-4'"},
        FaultCase{"empty_count", "b\tg\t0\t1\nb\tg\t1\t\n",
                  "line 2: count '' is not a whole number"},
        FaultCase{"out_of_range", "b\tg\t0\t1\nb\tg\t1\t99999999999999999999\n",
                  "line 2: count '99999999999999999999' is out of range"},
        FaultCase{"too_many_fields", "b\tg\t0\t1\nb\tg\t1\t2\t3\n",
                  "line 2: more than 4 tab-separated fields"},
        FaultCase{"empty_line", "b\tg\t0\t1\n\nb\tg\t1\t2\n",
                  "line 2: truncated row (1 of 4 fields)"},
        FaultCase{"empty_gene", "b\tg\t0\t1\nb\t\t1\t2\n", "line 2: empty gene name"},
        FaultCase{"gene_name_past_the_cap",
                  "b\tg\t0\t1\nb\t" + std::string(size_t(2) << 20, 'x') + "\t1\t2\n",
                  "line 2: longer than 1052672 bytes (gene names are capped at 1 MiB)"},
        FaultCase{"line_past_the_cap_without_end",
                  "b\tg\t0\t1\nb\tg\t1\t2\n" + std::string(size_t(3) << 20, '7'),
                  "line 3: longer than 1052672 bytes (gene names are capped at 1 MiB)"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ReportFolder, OtherTextFilesWarnedAndLeftAlone) {
    TempDir dir;
    writeFile(dir.file("a.txt"), kHeader + rows("a", "g", {1, 1}));
    writeFile(dir.file("notes.txt"), "some notes\n");
    writeFile(dir.file("other.tsv"), "x\n");
    // A folder whose name ends in .txt must be passed over without a warning, as must other.tsv,
    // which has another ending. The exact match on err below checks both.
    dir.sub("sub.txt");
    std::ostringstream out, err;
    ASSERT_EQ(writeReport({dir.path(), "", "", 0.9}, out, err), 0) << err.str();
    EXPECT_EQ(err.str(),
              "orvalis: warning: notes.txt is not a result file (its first line is neither a "
              "header nor a result "
              "row); left alone\n");
    EXPECT_EQ(readFile(dir.file("notes.txt")), "some notes\n");
    // Without a gene database the six columns after sample are still written, but empty, so the
    // row has the same 17 columns as the header.
    EXPECT_EQ(
        readFile(dir.file(kSummaryFile)),
        "file\tblock\tgene\tlength\tcovered\tbreadth\tmean_depth\tmedian_depth\tmax_depth\tpresent"
        "\tsample\twindows\twindows_hit\twindow_breadth\tzero_depth\tcall\tcalled_as\n"
        "a.txt\t1\tg\t2\t2\t1.0000\t1.00\t1.0\t1\tyes\ta\t\t\t\t\t\t\n");
    for (const char* f : {kGeneralStatsFile, kHeatmapFile, kHtmlFile})
        EXPECT_TRUE(fs::exists(dir.file(f))) << f;
}

// The blocks a run kept of the files it created are taken instead of the files (here
// they differ from the files, to tell which was read); a kept block that does not fit the
// database as the rows would (a gene of another length, one not in it) is left for the
// file. Files without a kept block are read as ever. (In a run, kept block and file agree.)
TEST(ReportFolder, KeptBlocksTakenWhereTheyFitTheDatabase) {
    TempDir dir;
    writeFile(dir.file("db.fa"), ">g\nACGT\n>h\nACG\n");
    writeFile(dir.file("a.txt"), kHeader + rows("a", "g", {1, 1, 1, 1}));
    writeFile(dir.file("b.txt"), rows("b", "g", {2, 2, 2, 2}));
    writeFile(dir.file("c.txt"), rows("c", "h", {3, 3, 3}));
    writeFile(dir.file("d.txt"), rows("d", "g", {4, 4, 4, 4}));
    KeptRows kept;
    // The database gives g four letters, so four counts fit. They are all 5 where the file has 1,
    // and the mean in the summary tells which source was used.
    kept.files["a.txt"].genes.push_back({"g", {5, 5, 5, 5}});  // fits: taken
    kept.files["b.txt"].genes.push_back({"g", {6, 6, 6}});     // another length: the file
    kept.files["c.txt"].genes.push_back({"x", {7, 7, 7}});     // not in the database
    ReportOptions options{dir.path(), dir.file("rep"), dir.file("db.fa"), 0.9};
    options.fromReads = false;
    options.treeLength = 1;  // any counts are windows of length 1
    // A plain pointer, so kept has to outlive the call to writeReport.
    options.kept = &kept;
    std::ostringstream out, err;
    ASSERT_EQ(writeReport(options, out, err), 0) << err.str();
    const std::string summary = readFile(dir.file("rep/" + std::string(kSummaryFile)));
    // Gives the mean_depth text of one gene in block 1 of one file, or "none" when there is no
    // such row, so that a missing row shows up as a failed comparison.
    const auto meanOf = [&](const std::string& file, const std::string& gene) {
        for (const std::string& line : testutil::splitLines(summary)) {
            // The tab at the end of the prefix makes the whole gene name match; without it g would
            // also match a longer name that starts with g.
            if (line.rfind(file + "\t1\t" + gene + "\t", 0) != 0) continue;
            std::vector<std::string> f;
            std::stringstream in(line);
            for (std::string x; std::getline(in, x, '\t');) f.push_back(x);
            // Counting from 0, mean_depth is field 6, after file, block, gene, length, covered and
            // breadth. at() throws on a shorter row instead of reading past the end.
            return f.at(6);
        }
        return std::string("none");
    };
    EXPECT_EQ(meanOf("a.txt", "g"), "5.00") << summary;
    EXPECT_EQ(meanOf("b.txt", "g"), "2.00") << summary;
    EXPECT_EQ(meanOf("c.txt", "h"), "3.00") << summary;
    EXPECT_EQ(meanOf("d.txt", "g"), "4.00") << summary;
}

TEST(ReportFolder, MissingOrEmptyFolderIsAnError) {
    TempDir dir;
    std::ostringstream out, err;
    EXPECT_EQ(writeReport({dir.file("none"), "", "", 0.9}, out, err), 1);
    EXPECT_NE(err.str().find("orvalis: error: result folder " + dir.file("none")),
              std::string::npos)
        << err.str();
    // Fresh streams, since the first message would otherwise still be in err and break the exact
    // comparison. The folder exists this time but holds no files.
    std::ostringstream out2, err2;
    EXPECT_EQ(writeReport({dir.path(), "", "", 0.9}, out2, err2), 1);
    EXPECT_EQ(err2.str(), "orvalis: error: no result files in " + dir.path() + "\n");
}

// Neither x nor x/y exists beforehand, so parent folders have to be made too. With an output
// folder given, the result folder must stay free of report files.
TEST(ReportFolder, OutFolderCreated) {
    TempDir dir;
    writeFile(dir.file("a.txt"), rows("a", "g", {1}));
    std::ostringstream out, err;
    ASSERT_EQ(writeReport({dir.path(), dir.file("x/y"), "", 0.9}, out, err), 0) << err.str();
    EXPECT_TRUE(fs::exists(dir.file("x/y/") + kHtmlFile));
    EXPECT_FALSE(fs::exists(dir.file(kSummaryFile)));
}

TEST(ReportDatabase, LengthsFromDatabaseAndUncoveredGenesListed) {
    TempDir dir;
    writeFile(dir.file("db.fa"), ">a\nACGTACGTAC\n>m\nAAAA\n>z\nCCCCCC\n");
    // Gene a: rows only for positions 0-4 of its 10; gene q is not in the database; gene z
    // has a row beyond its length.
    writeFile(dir.file("s.txt"), rows("s", "a", {1, 1, 1, 1, 1}) + rows("s", "q", {2, 2}) +
                                     rows("s", "z", {3, 3, 3, 3, 3, 3, 3}));
    std::ostringstream out, err;
    ReportOptions options{dir.path(), "", dir.file("db.fa"), 0.9};
    options.treeLength = 1;  // any counts are those of windows of one letter
    ASSERT_EQ(writeReport(options, out, err), 0) << err.str();
    EXPECT_EQ(err.str(),
              "orvalis: warning: s.txt line 6: gene q is not in the database; its length is taken "
              "from its rows\n"
              "orvalis: warning: s.txt line 14: position 6 of gene z lies beyond its length in the "
              "database (6); "
              "such positions are left out\n");
    // The figures; presence is the calls' (see the caller's tests).
    std::istringstream summary(readFile(dir.file(kSummaryFile)));
    std::string figures;
    for (std::string line; std::getline(summary, line);) {
        size_t cut = 0;
        // Each turn moves cut just past the next tab, so after nine turns cut - 1 is the end of
        // the ninth column, max_depth. A line needs nine tabs: for a missing one find returns
        // npos, and npos + 1 wraps to 0 and starts over.
        for (int i = 0; i < 9; ++i) cut = line.find('\t', cut) + 1;
        figures += line.substr(0, cut - 1) + "\n";
    }
    // Gene a has 5 covered positions of 10; half its depths are 0 and half 1, so the median is
    // 0.5. Gene m has no rows and is listed with zeros. q takes its length of 2 from its rows, and
    // z counts 6 of its 7 rows.
    EXPECT_EQ(figures,
              "file\tblock\tgene\tlength\tcovered\tbreadth\tmean_depth\tmedian_depth\tmax_depth\n"
              "s.txt\t1\ta\t10\t5\t0.5000\t0.50\t0.5\t1\n"
              "s.txt\t1\tm\t4\t0\t0.0000\t0.00\t0.0\t0\n"
              "s.txt\t1\tq\t2\t2\t1.0000\t2.00\t2.0\t2\n"
              "s.txt\t1\tz\t6\t6\t1.0000\t3.00\t3.0\t3\n");
}

TEST(ReportDatabase, UnreadableDatabaseIsAnError) {
    TempDir dir;
    writeFile(dir.file("s.txt"), rows("s", "a", {1}));
    std::ostringstream out, err;
    EXPECT_EQ(writeReport({dir.path(), "", dir.file("none.fa"), 0.9}, out, err), 1);
    // Just the start of the message is compared, as the reason after the colon is not fixed by
    // this test.
    EXPECT_EQ(err.str().rfind("orvalis: error: gene database " + dir.file("none.fa") + ": ", 0), 0u)
        << err.str();
    EXPECT_FALSE(fs::exists(dir.file(kSummaryFile)));
}

// Each sample has one gene covered in full and one covered at 1 of 3 positions, so one is present
// and two are hit. b<x> occurs in both, a and c in one each, and its name holds characters that
// HTML must escape.
ReportData twoSamples() {
    ReportData d;
    d.resultDir = "res/";
    d.minBreadth = 0.9;
    d.samples = read(rows("s1", "a", {1, 1, 1}) + rows("s1", "b<x>", {0, 0, 1}));
    // read() names everything after r.txt; without new names the two samples could not be told
    // apart in the outputs.
    for (SampleRun& b : d.samples) b.file = "s1.txt", b.sample = "s1";
    std::vector<SampleRun> more = read(rows("s2", "b<x>", {5, 5, 5}) + rows("s2", "c", {1, 0, 0}));
    for (SampleRun& b : more) b.file = "s2.txt", b.sample = "s2";
    d.samples.insert(d.samples.end(), more.begin(), more.end());
    return d;
}

TEST(ReportMultiqc, GeneralStatsJson) {
    std::ostringstream out;
    writeGeneralStats(twoSamples(), out);
    const auto j = nlohmann::json::parse(out.str());
    EXPECT_EQ(j["plot_type"], "generalstats");
    EXPECT_EQ(j["data"]["s1"]["genes_present"], 1);
    // A hit needs one covered position, whatever the breadth: b<x> counts with 1 of 3, though it
    // is not present.
    EXPECT_EQ(j["data"]["s1"]["genes_hit"], 2);
    EXPECT_EQ(j["data"]["s2"]["genes_present"], 1);
    EXPECT_EQ(j["pconfig"][0].begin().key(), "genes_present");
}

TEST(ReportMultiqc, HeatmapTsvGenesBySamples) {
    std::ostringstream out;
    writeBreadthHeatmap(twoSamples(), out);
    std::istringstream in(out.str());
    std::string line;
    std::getline(in, line);
    // The settings are one line of JSON behind "# ", and substr(2) below drops those two
    // characters before parsing.
    ASSERT_EQ(line.rfind("# {", 0), 0u);
    const auto conf = nlohmann::json::parse(line.substr(2));
    EXPECT_EQ(conf["plot_type"], "heatmap");
    EXPECT_EQ(conf["id"], "orvalis_breadth");
    std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The rows are the genes of both samples together, and a gene that a sample lacks is written
    // as 0.0000 rather than left blank.
    EXPECT_EQ(rest, "gene\ts1\ts2\na\t1.0000\t0.0000\nb<x>\t0.3333\t1.0000\nc\t0.0000\t0.3333\n");
}

TEST(ReportHtml, SelfContainedWithEveryPresentGene) {
    std::ostringstream out;
    writeHtml(twoSamples(), out);
    const std::string html = out.str();
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
    // Any of these would make the page load something from outside, and it has to work as a single
    // file.
    for (const char* external : {"http://", "https://", "src=", "href=", "@import", "url("}) {
        EXPECT_EQ(html.find(external), std::string::npos) << external;
    }
    // Present genes in the samples table, escaped; names inside the data cannot close the script.
    EXPECT_NE(html.find("<td class=\"genes\"><div>a</div></td>"), std::string::npos);
    EXPECT_NE(html.find("<td class=\"genes\"><div>b&lt;x&gt;</div></td>"), std::string::npos);
    EXPECT_NE(html.find("\"b\\u003cx>\""), std::string::npos);
    EXPECT_EQ(html.find("b<x>"), std::string::npos);
    EXPECT_NE(html.find("<details class=\"sample\" data-s=\"1\" open>"), std::string::npos);
}

// 100 samples x 1,000 genes, every gene of 1,000 positions present in every sample with a
// gap: the most the page holds at that size.
TEST(ReportHtml, HundredSamplesThousandGenesUnderTenMegabytes) {
    ReportData d;
    d.minBreadth = 0.9;
    // A fixed seed gives the same depths on each run, so the size does not vary by chance.
    std::mt19937 rng(7);
    std::vector<uint64_t> depth(1000), scratch;
    std::vector<GeneFigures> genes;
    for (int g = 0; g < 1000; ++g) {
        for (auto& v : depth) v = rng() % 500;
        // Thirty zeros in a row leave about 97% covered, above the 0.9 needed. The start moves by
        // 7 with each gene, and the modulo wraps the gap round the end: for g = 142 it covers
        // 994-999 and then 0-23.
        for (int i = 0; i < 30; ++i) depth[(g * 7 + i) % 1000] = 0;
        char name[32];
        std::snprintf(name, sizeof name, "bla_%04d_variant", g);
        genes.push_back(computeFigures(name, depth, 0.9, scratch));
        // An absent gene has no profile and would make the page smaller than the case this test is
        // meant to measure.
        ASSERT_TRUE(genes.back().present);
    }
    for (int s = 0; s < 100; ++s) {
        SampleRun b;
        b.file = "sample_" + std::to_string(s) + ".fastq.gz.txt";
        b.sample = "sample_" + std::to_string(s) + ".fastq.gz";
        b.genes = genes;
        d.samples.push_back(std::move(b));
    }
    std::ostringstream out;
    writeHtml(d, out);
    const size_t size = out.str().size();
    std::cout << "[ size ] 100 samples x 1,000 present genes: " << size << " bytes\n";
    EXPECT_LT(size, 10'000'000u);
    EXPECT_GT(size, 5'000'000u);  // the plots are there, at the fewest bins
}

}  // namespace

// Two files of one sample whose counts at a position pass 2^64 - 1 together: an error
// naming the files and the gene, nothing written (never a wrapped count).
TEST(ReportSamples, SummedCountsOverflowIsAnError) {
    TempDir dir;
    // 2^63 fits in 64 bits, but twice that is 2^64, one past the largest value, and would wrap to
    // 0. Position 1 adds up to 2 and is fine, so the error has to name position 0.
    const uint64_t half = uint64_t(1) << 63;
    writeFile(dir.file("s_R1.fastq.txt"), kHeader + rows("s_R1.fastq", "g", {half, 1}));
    writeFile(dir.file("s_R2.fastq.txt"), rows("s_R2.fastq", "g", {half, 1}));
    std::ostringstream out, err;
    EXPECT_EQ(writeReport({dir.path(), "", "", 0.9}, out, err), 1);
    EXPECT_NE(err.str().find("the counts of gene g at position 0 in s_R1.fastq.txt,s_R2.fastq.txt "
                             "add up to more than 18446744073709551615"),
              std::string::npos)
        << err.str();
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

struct AddCase {
    const char* name;
    std::vector<uint64_t> sum, more, expected;  // expected empty: overflow
};

class AddDepths : public testing::TestWithParam<AddCase> {};

TEST_P(AddDepths, SumsOrRefuses) {
    // A copy, because addDepths changes its first argument and the parameter is const. The
    // original is needed again below.
    std::vector<uint64_t> sum = GetParam().sum;
    std::string error;
    const bool ok = addDepths(sum, GetParam().more, "a.txt,b.txt", "g", error);
    EXPECT_EQ(ok, !GetParam().expected.empty()) << error;
    // A refused addition leaves sum as it was. In PastTheTop position 0 could become 6, but
    // position 1 overflows, so {5, UINT64_MAX} must come back untouched.
    EXPECT_EQ(sum, ok ? GetParam().expected : GetParam().sum);
}

// In Longer the sum grows to the length of the second list, with the missing position counted as
// 0: {1} and {1, 5} give {2, 5}. ToTheTop reaches the largest value exactly, which is still
// allowed.
INSTANTIATE_TEST_SUITE_P(Cases, AddDepths,
                         testing::Values(AddCase{"Plain", {1, 2}, {3, 4}, {4, 6}},
                                         AddCase{"Longer", {1}, {1, 5}, {2, 5}},
                                         AddCase{"ToTheTop", {UINT64_MAX - 1}, {1}, {UINT64_MAX}},
                                         AddCase{"PastTheTop", {5, UINT64_MAX}, {1, 1}, {}}),
                         [](const auto& p) { return std::string(p.param.name); });
