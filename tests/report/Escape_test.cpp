// The report's one escaping of names in its TSV cells: controls and bytes that are not
// UTF-8 escaped, everything else kept byte for byte.
#include "report/Escape.h"

#include <gtest/gtest.h>

#include "report/Writers.h"

namespace {

struct EscapeCase {
    const char* name;
    std::string in, out;
};

class Escaping : public testing::TestWithParam<EscapeCase> {};

// Both functions must agree on every case, so a name looks the same whichever of them wrote it.
TEST_P(Escaping, OneFormForEveryWriter) {
    EXPECT_EQ(escapeCell(GetParam().in), GetParam().out);
    EXPECT_EQ(tsvCell(GetParam().in), GetParam().out);  // the writers' cell function
}

// A backslash is doubled so that a literal \t in a name cannot be mistaken for an escaped tab. Nul
// passes its length because a plain literal would end at the zero byte, and StrayByte is split
// because the b would otherwise be read as a hex digit. The last three are not valid UTF-8, so
// each of their bytes is escaped singly.
INSTANTIATE_TEST_SUITE_P(
    Cases, Escaping,
    testing::Values(EscapeCase{"Plain", "blaTEM-1_(ABC)", "blaTEM-1_(ABC)"},
                    EscapeCase{"TabsAndBreaks", "a\tb\nc\rd\\e", "a\\tb\\nc\\rd\\\\e"},
                    EscapeCase{"Nul", std::string("a\0b", 3), "a\\x00b"},
                    EscapeCase{"Escape", "\x1b[31mred", "\\x1b[31mred"},
                    EscapeCase{"Delete", "a\x7f", "a\\x7f"},
                    EscapeCase{"Utf8Kept", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\xa7\xac",
                               "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\xa7\xac"},
                    EscapeCase{"StrayByte",
                               "a\xff"
                               "b",
                               "a\\xffb"},
                    EscapeCase{"CutSequence", "a\xe2\x82", "a\\xe2\\x82"},
                    EscapeCase{"Overlong", "\xc0\xaf", "\\xc0\\xaf"},
                    EscapeCase{"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"}),
    [](const testing::TestParamInfo<EscapeCase>& p) { return std::string(p.param.name); });

// The slash becomes an underscore and the folder stays in the name; keeping only S1 would merge
// the samples of two labs.
TEST(MultiqcNames, SlashesKeptApart) {
    EXPECT_EQ(multiqcSampleName("lab1/S1"), "lab1_S1");
    EXPECT_NE(multiqcSampleName("lab1/S1"), multiqcSampleName("lab2/S1"));
}

}  // namespace
