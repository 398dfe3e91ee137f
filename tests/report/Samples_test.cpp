// Which result files make a sample: Illumina's names, archive mate numbers, a sheet.
#include "report/Samples.h"

#include <gtest/gtest.h>

#include "TestUtil.h"

namespace {

// Checks how result files are put together into samples, first by the name rule alone and then
// through groupSamples in its three modes. Auto joins files whose names reduce to the same sample,
// Files keeps each file apart, and Sheet follows a table written to a TempDir. groupSamples
// returns whether it worked and fills groups, error and warnings, and flat() turns the groups into
// plain pairs for comparison. The tables at the end cover name clashes in Auto mode and the forms
// a sheet may take.
TEST(SampleNames, ByTheirFileNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"NAME_S1_L001_R1_001.fastq.gz.txt", "NAME"},
        {"NAME_S1_L002_R2_001.fastq.gz.txt", "NAME"},
        {"NAME_S12_R1_001.fastq.txt", "NAME"},
        {"NAME_L003_R2.fq.txt", "NAME"},
        {"NAME_R1.fastq.txt", "NAME"},
        {"NAME_2.fastq.gz.txt", "NAME"},
        {"NAME_S1_L001_001.fastq.txt", "NAME"},  // a lane without a read number
        {"sample1.fastq.txt", "sample1"},
        {"run.reads.txt", "run"},
        {"my_sample_R3.fastq.txt", "my_sample_R3"},  // not a read of a pair
        {"a_R1_b.fastq.txt", "a_R1_b"},
        {"_R1.fastq.txt", "_R1"},  // no name left before the read
        {"x.txt", "x"},
    };
    for (const auto& [file, sample] : cases) EXPECT_EQ(sampleNameOf(file), sample) << file;
}

// Pairs of strings and vectors already have == and are printed by GoogleTest, so a whole grouping
// can be compared at once. The order of groups and of their files is kept and is thus part of what
// the tests check.
std::vector<std::pair<std::string, std::vector<std::string>>> flat(
    const std::vector<SampleGroup>& g) {
    std::vector<std::pair<std::string, std::vector<std::string>>> r;
    for (const SampleGroup& s : g) r.emplace_back(s.name, s.files);
    return r;
}

TEST(SampleGroups, AutoFilesAndSheet) {
    const std::vector<std::string> files{"a_R1.fastq.txt", "a_R2.fastq.txt", "b.fastq.txt",
                                         "c_S1_L001_R1_001.fastq.gz.txt",
                                         "c_S1_L002_R1_001.fastq.gz.txt"};
    std::vector<SampleGroup> groups;
    std::string error;
    std::vector<std::string> warnings;
    ASSERT_TRUE(groupSamples(files, SampleMode::Auto, "", groups, error, warnings));
    using G = std::vector<std::pair<std::string, std::vector<std::string>>>;
    // The extra parentheses are needed: the preprocessor does not see braces as grouping, so the
    // commas inside would split the macro's arguments.
    EXPECT_EQ(flat(groups),
              (G{{"a", {"a_R1.fastq.txt", "a_R2.fastq.txt"}},
                 {"b", {"b.fastq.txt"}},
                 {"c", {"c_S1_L001_R1_001.fastq.gz.txt", "c_S1_L002_R1_001.fastq.gz.txt"}}}));
    ASSERT_TRUE(groupSamples(files, SampleMode::Files, "", groups, error, warnings));
    // The same vector is passed again and holds five groups, not eight, so groupSamples replaces
    // earlier contents rather than adding to them.
    EXPECT_EQ(groups.size(), 5u);
    EXPECT_EQ(groups[0].name, "a_R1.fastq");

    testutil::TempDir dir;
    // The sheet mixes the forms it may hold: a header, a result file name, a raw name without .txt
    // and a line ending in CR LF. It lists b before a_R1, yet the group comes out in the order of
    // the files list.
    testutil::writeFile(dir.file("sheet.tsv"),
                        "sample\tfile\nx\tb.fastq.txt\nx\ta_R1.fastq\ny\ta_R2.fastq.txt\r\n");
    // Emptied so that the count below covers the sheet's warnings alone.
    warnings.clear();
    ASSERT_TRUE(
        groupSamples(files, SampleMode::Sheet, dir.file("sheet.tsv"), groups, error, warnings))
        << error;
    EXPECT_EQ(flat(groups),
              (G{{"x", {"a_R1.fastq.txt", "b.fastq.txt"}}, {"y", {"a_R2.fastq.txt"}}}));
    EXPECT_EQ(warnings.size(), 2u);  // the c files are not in the sheet
}

TEST(SampleGroups, FaultySheets) {
    const std::vector<std::string> files{"a.fastq.txt", "b.fastq.txt"};
    const std::pair<const char*, const char*> cases[] = {
        {"x\tnothere.txt\n", "line 1: no result file nothere.txt"},
        {"x\ta.fastq.txt\ny\ta.fastq.txt\n", "line 2: a.fastq.txt is given twice"},
        {"x a.fastq.txt\n", "line 1: expected two tab-separated fields"},
        {"\ta.fastq.txt\n", "line 1: empty sample name"},
    };
    testutil::TempDir dir;
    for (const auto& [text, message] : cases) {
        testutil::writeFile(dir.file("s.tsv"), text);
        std::vector<SampleGroup> groups;
        std::string error;
        std::vector<std::string> warnings;
        EXPECT_FALSE(
            groupSamples(files, SampleMode::Sheet, dir.file("s.tsv"), groups, error, warnings));
        EXPECT_NE(error.find(message), std::string::npos) << error;
    }
    std::vector<SampleGroup> groups;
    std::string error;
    std::vector<std::string> warnings;
    // A sheet that cannot be opened is an error of its own, without a line number.
    EXPECT_FALSE(
        groupSamples(files, SampleMode::Sheet, dir.file("none.tsv"), groups, error, warnings));
    EXPECT_EQ(error, "cannot read sample sheet " + dir.file("none.tsv"));
}

using Groups = std::vector<std::pair<std::string, std::vector<std::string>>>;

struct AutoCase {
    const char* name;
    std::vector<std::string> files;
    Groups groups;
    // How many warnings are expected in all: a clash gives one for the whole sample, not one per
    // file.
    size_t warnings;
};

class AutoSamples : public testing::TestWithParam<AutoCase> {};

// One file per (lane, read) slot and one S number per sample; otherwise apart, warned.
TEST_P(AutoSamples, OneFilePerSlotAndOneNumber) {
    std::vector<SampleGroup> groups;
    std::string error;
    std::vector<std::string> warnings;
    ASSERT_TRUE(groupSamples(GetParam().files, SampleMode::Auto, "", groups, error, warnings));
    EXPECT_EQ(flat(groups), GetParam().groups);
    ASSERT_EQ(warnings.size(), GetParam().warnings);
    for (const std::string& w : warnings) {
        // The warning has to name the first file of the clash and the option that settles it, so
        // that the user can act on it.
        EXPECT_NE(w.find(GetParam().files.front()), std::string::npos) << w;
        EXPECT_NE(w.find("--samples SHEET"), std::string::npos) << w;
    }
}

// Files with no lane or read number share one slot, so q.fastq and q.fq clash. y_1 and y_R1 are
// both read 1; the clash then splits the whole sample, y_2 included, and each file becomes a
// sample named after itself without .txt. TwoSNumbers has S1 and S2 under one name, which may be
// two different samples, so they stay apart even though the rest of the names agrees.
INSTANTIATE_TEST_SUITE_P(
    Cases, AutoSamples,
    testing::Values(
        AutoCase{"PairJoined",
                 {"a_R1.fastq.txt", "a_R2.fastq.txt"},
                 {{"a", {"a_R1.fastq.txt", "a_R2.fastq.txt"}}},
                 0},
        AutoCase{"LanesJoined",
                 {"c_S1_L001_R1_001.fastq.gz.txt", "c_S1_L002_R1_001.fastq.gz.txt"},
                 {{"c", {"c_S1_L001_R1_001.fastq.gz.txt", "c_S1_L002_R1_001.fastq.gz.txt"}}},
                 0},
        AutoCase{"SameReadTwiceInTwoForms",
                 {"x_R1.fastq.gz.txt", "x_R1.fastq.txt"},
                 {{"x_R1.fastq.gz", {"x_R1.fastq.gz.txt"}}, {"x_R1.fastq", {"x_R1.fastq.txt"}}},
                 1},
        AutoCase{"TwoSNumbers",
                 {"S_S1_L001_R1_001.fastq.txt", "S_S2_L001_R1_001.fastq.txt"},
                 {{"S_S1_L001_R1_001.fastq", {"S_S1_L001_R1_001.fastq.txt"}},
                  {"S_S2_L001_R1_001.fastq", {"S_S2_L001_R1_001.fastq.txt"}}},
                 1},
        AutoCase{"ReadOneInTwoSpellings",
                 {"y_1.fastq.txt", "y_2.fastq.txt", "y_R1.fastq.txt"},
                 {{"y_1.fastq", {"y_1.fastq.txt"}},
                  {"y_2.fastq", {"y_2.fastq.txt"}},
                  {"y_R1.fastq", {"y_R1.fastq.txt"}}},
                 1},
        AutoCase{"WholeLibraryBesideItsMates",
                 {"z.fastq.txt", "z_1.fastq.txt", "z_2.fastq.txt"},
                 {{"z.fastq", {"z.fastq.txt"}},
                  {"z_1.fastq", {"z_1.fastq.txt"}},
                  {"z_2.fastq", {"z_2.fastq.txt"}}},
                 1},
        AutoCase{"FastqAndFq",
                 {"q.fastq.txt", "q.fq.txt"},
                 {{"q.fastq", {"q.fastq.txt"}}, {"q.fq", {"q.fq.txt"}}},
                 1}),
    [](const testing::TestParamInfo<AutoCase>& p) { return std::string(p.param.name); });

struct SheetCase {
    const char* name;
    std::string sheet;
    Groups groups;  // empty: refused with error
    // The text that follows the sheet's path in the message, with its leading space. Empty means
    // that the sheet is accepted.
    std::string error;
};

class SheetForms : public testing::TestWithParam<SheetCase> {};

TEST_P(SheetForms, ReadAsTheLabWritesThem) {
    const std::vector<std::string> files{"a.fastq.txt", "s1.txt"};
    testutil::TempDir dir;
    testutil::writeFile(dir.file("s.tsv"), GetParam().sheet);
    std::vector<SampleGroup> groups;
    std::string error;
    std::vector<std::string> warnings;
    const bool ok =
        groupSamples(files, SampleMode::Sheet, dir.file("s.tsv"), groups, error, warnings);
    // Success and an expected error exclude each other, so the error text alone decides which
    // branch a case must take.
    EXPECT_EQ(ok, GetParam().error.empty()) << error;
    if (ok) {
        EXPECT_EQ(flat(groups), GetParam().groups);
    } else {
        EXPECT_EQ(error, "sample sheet " + dir.file("s.tsv") + GetParam().error);
    }
}

// The three bytes of the byte order mark have to go before the header is recognised, or the header
// would be taken for a row. A raw name is turned into its result name: s1.reads loses .reads and
// becomes s1.txt, while a.fastq keeps its ending and becomes a.fastq.txt. Blank lines are skipped,
// and a sheet with nothing else is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, SheetForms,
    testing::Values(SheetCase{"ByteOrderMark",
                              "\xEF\xBB\xBFsample\tfile\nx\ta.fastq.txt\n",
                              {{"x", {"a.fastq.txt"}}},
                              ""},
                    SheetCase{"HeaderInOtherCase",
                              "Sample\tFile\nx\ta.fastq.txt\n",
                              {{"x", {"a.fastq.txt"}}},
                              ""},
                    SheetCase{"RawNameByTheRunsRule", "x\ts1.reads.txt\n", {{"x", {"s1.txt"}}}, ""},
                    SheetCase{"RawFastqName", "x\ta.fastq\n", {{"x", {"a.fastq.txt"}}}, ""},
                    SheetCase{"OnlyBlankLines", "\n\n\r\n", {}, " names no sample"},
                    SheetCase{"HeaderAlone", "sample\tfile\n", {}, " names no sample"}),
    [](const testing::TestParamInfo<SheetCase>& p) { return std::string(p.param.name); });

}  // namespace
