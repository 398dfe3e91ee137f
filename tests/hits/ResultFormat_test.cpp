// The result row's write and parse: a row written reads back as the same fields, and every
// kind of line that is no row is refused with what is wrong with it.
#include "hits/ResultFormat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct RowCase {
    const char* name;
    const char* file;
    const char* gene;
    int64_t position;
    int64_t count;
};

class ResultRowWrite : public testing::TestWithParam<RowCase> {};

TEST_P(ResultRowWrite, ReadsBackAsWritten) {
    const RowCase& c = GetParam();
    // The text already there shows that a row is added at the end and leaves what stands before it
    // alone.
    std::string rows = "before\n";
    const std::string prefix = resultRowPrefix(c.file, c.gene);
    appendResultRow(rows, prefix, c.position, c.count);
    const std::string want = std::string("before\n") + c.file + '\t' + c.gene + '\t' +
                             std::to_string(c.position) + '\t' + std::to_string(c.count) + '\n';
    ASSERT_EQ(rows, want);
    // The parse takes a line without its line end, so the view skips the 7 bytes of "before\n" and
    // is 8 shorter than the text. For Zeros the text has 32 bytes and the view the 24 of the row.
    // It points into rows, which must not change while the view is in use.
    const std::string_view line(rows.data() + 7, rows.size() - 8);
    ResultRow row;
    // An empty string means the row was accepted; the fields are compared only after that.
    ASSERT_EQ(parseResultRow(line, false, row), "");
    EXPECT_EQ(row.file, c.file);
    EXPECT_EQ(row.gene, c.gene);
    EXPECT_EQ(row.position, static_cast<uint64_t>(c.position));
    EXPECT_EQ(row.count, static_cast<uint64_t>(c.count));
}

// No case is negative, so the casts to unsigned in the test keep each value. An empty file name is
// a valid field, its row starting with a tab, while an empty gene is refused further down.
INSTANTIATE_TEST_SUITE_P(
    Rows, ResultRowWrite,
    testing::Values(RowCase{"Zeros", "reads.fastq", "blaTEM-1", 0, 0},
                    RowCase{"EmptyFileName", "", "g", 7, 3},
                    RowCase{"LargestCount", "r", "g", INT32_MAX, INT64_MAX},
                    RowCase{"GeneWithSpaces", "r.fq", "gene one (partial)", 12, 1}),
    [](const testing::TestParamInfo<RowCase>& p) { return std::string(p.param.name); });

// A raw file's name with a tab, line break or carriage return would split its rows: the
// File column spells them as \t, \n, \r; a backslash and every other name stay as they are.
TEST(ResultRowWrite, FileNamesThatWouldSplitTheRowAreEscaped) {
    const struct {
        const char* file;
        const char* written;
    } cases[] = {{"a.fastq\tb.fastq", "a.fastq\\tb.fastq"},
                 {"new\nline.fastq", "new\\nline.fastq"},
                 {"cr\r.fastq", "cr\\r.fastq"},
                 {"back\\slash.fastq", "back\\slash.fastq"},
                 {"plain.fastq", "plain.fastq"}};
    for (const auto& c : cases) {
        std::string rows;
        appendResultRow(rows, resultRowPrefix(c.file, "g"), 4, 2);
        EXPECT_EQ(rows, std::string(c.written) + "\tg\t4\t2\n") << c.file;
        ResultRow row;
        EXPECT_EQ(parseResultRow(std::string_view(rows.data(), rows.size() - 1), false, row), "");
        // The parse does not turn the escapes back: for the first case the field holds a backslash
        // and a t, not a tab.
        EXPECT_EQ(row.file, c.written);
    }
}

struct FaultCase {
    const char* name;
    const char* line;
    bool lastWithoutEnd;
    const char* fault;
};

class ResultRowParse : public testing::TestWithParam<FaultCase> {};

TEST_P(ResultRowParse, RefusedWithItsFault) {
    const FaultCase& c = GetParam();
    ResultRow row;
    // The whole message is compared, and both functions must give the same one for the same line.
    EXPECT_EQ(parseResultRow(c.line, c.lastWithoutEnd, row), c.fault);
    EXPECT_EQ(resultRowFault(c.line, c.lastWithoutEnd), c.fault);
}

// The field count is the number of tabs plus one, so an empty line has 1 field. NoLineEnd has all
// four fields, and only its flag makes it a fault. A minus sign gets a message of its own, a plus
// sign does not. 18446744073709551616 is 2^64, one more than a uint64_t holds.
INSTANTIATE_TEST_SUITE_P(
    Lines, ResultRowParse,
    testing::Values(
        FaultCase{"Empty", "", false, "truncated row (1 of 4 fields)"},
        FaultCase{"ThreeFields", "r\tg\t1", false, "truncated row (3 of 4 fields)"},
        FaultCase{"FiveFields", "r\tg\t1\t2\t3", false, "more than 4 tab-separated fields"},
        FaultCase{"NoLineEnd", "r\tg\t1\t2", true,
                  "truncated row (no line end after the last field)"},
        FaultCase{"EmptyGene", "r\t\t1\t2", false, "empty gene name"},
        FaultCase{"NegativePosition", "r\tg\t-3\t2", false, "negative position '-3'"},
        FaultCase{"LetterInCount", "r\tg\t1\t2x", false, "count '2x' is not a whole number"},
        FaultCase{"EmptyPosition", "r\tg\t\t2", false, "position '' is not a whole number"},
        FaultCase{"PlusSign", "r\tg\t+1\t2", false, "position '+1' is not a whole number"},
        FaultCase{"CountOutOfRange", "r\tg\t1\t18446744073709551616", false,
                  "count '18446744073709551616' is out of range"}),
    [](const testing::TestParamInfo<FaultCase>& p) { return std::string(p.param.name); });

// The header row's bytes, pinned here once: every other test takes kResultHeader.
TEST(ResultHeader, BytesAsEveryResultFileHasThem) {
    // The spelling "Occurence" is part of the pinned bytes. The second constant is the same text
    // without the line end, the form the parse takes.
    EXPECT_EQ(kResultHeader, "File\tGene\tNucl Position\tHit Occurence\n");
    EXPECT_EQ(kResultHeaderLine, "File\tGene\tNucl Position\tHit Occurence");
}

TEST(ResultRowParse, HeaderIsNoRow) {
    ResultRow row;
    // The header has four fields and a gene that is not empty, so the position is the first thing
    // wrong with it.
    EXPECT_EQ(parseResultRow(kResultHeaderLine, false, row),
              "position 'Nucl Position' is not a whole number");
}

}  // namespace
