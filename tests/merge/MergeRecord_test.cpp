// The merge record's text: what it keeps, and which texts are refused as not a record.
#include "merge/MergeRecord.h"

#include <gtest/gtest.h>

#include <string>

#include "TestUtil.h"
#include "hits/ResultFormat.h"

using testutil::TempDir;
using testutil::writeFile;

namespace {

TEST(MergeRecordText, ReadBackAsWritten) {
    MergeRecord r;
    r.sources = {{"s0/a.txt", 12}, {"s1/b c.txt", 0}};
    r.targets = {{"res/a.txt", MergeTarget{true, 40, true}}, {"res/b c.txt", MergeTarget{}}};
    TempDir dir;
    // recordText ends with the "begin" line. The "complete" line is added by hand here, as a
    // finished merge would have it, so both flags must read back as true.
    writeFile(dir.file("rec"), recordText(r) + "complete\n");
    MergeRecord back;
    std::string why;
    ASSERT_TRUE(readRecord(dir.file("rec"), back, why)) << why;
    EXPECT_EQ(back.sources, r.sources);
    ASSERT_EQ(back.targets.size(), 2u);
    // Order is part of what is kept: targets come back in the order they were written, and the
    // name with a space in it is not split, since fields are parted by tabs.
    EXPECT_EQ(back.targets[0].first, "res/a.txt");
    EXPECT_TRUE(back.targets[0].second.existed);
    EXPECT_EQ(back.targets[0].second.length, 40u);
    EXPECT_EQ(back.targets[1].first, "res/b c.txt");
    EXPECT_FALSE(back.targets[1].second.existed);
    EXPECT_TRUE(back.begun);
    EXPECT_TRUE(back.complete);
}

// Paths with a line break escaped (and only then: a record without one reads as before, by
// any version), so every name a file system allows can be merged with a record.
TEST(MergeRecordText, LineBreaksInPathsEscaped) {
    MergeRecord r;
    r.sources = {{"s0/new\nline.txt", 12}, {"s0/back\\slash.txt", 3}};
    r.targets = {{"res/new\nline.txt", MergeTarget{true, 40, true}}};
    const std::string text = recordText(r);
    // One path with a line break turns the whole record into version 2. From then on backslashes
    // are doubled in all its paths, also in "s0/back\slash.txt", which has no line break itself;
    // otherwise a reader could not tell a real backslash from an escape.
    EXPECT_EQ(
        text,
        "orvalis merge record 2\nsource\t12\ts0/new\\nline.txt\nsource\t3\ts0/back\\\\slash.txt\n"
        "target\t1\t40\tres/new\\nline.txt\nbegin\n");
    TempDir dir;
    writeFile(dir.file("rec"), text);
    MergeRecord back;
    std::string why;
    ASSERT_TRUE(readRecord(dir.file("rec"), back, why)) << why;
    EXPECT_EQ(back.sources, r.sources);
    ASSERT_EQ(back.targets.size(), 1u);
    EXPECT_EQ(back.targets[0].first, "res/new\nline.txt");
    // The next lines leave just the backslash path as a source and no targets. With no line break
    // left, the record must fall back to version 1, where the backslash stands single.
    r.sources.pop_back();
    r.sources.emplace_back("s0/back\\slash.txt", 3);
    r.targets = {};
    r.sources.erase(r.sources.begin());
    EXPECT_EQ(recordText(r), "orvalis merge record 1\nsource\t3\ts0/back\\slash.txt\nbegin\n");
}

struct RecordCase {
    const char* name;
    // Handed over as a C string, so its length comes from the first NUL; text put here has to end
    // with one.
    const char* text;
    bool valid;
    bool begun;
    bool complete;
};

// Found by GoogleTest through argument-dependent lookup; without it a failing case would be shown
// as raw bytes of the struct.
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class MergeRecordRead : public testing::TestWithParam<RecordCase> {};

TEST_P(MergeRecordRead, Outcome) {
    const RecordCase& c = GetParam();
    TempDir dir;
    writeFile(dir.file("rec"), c.text);
    MergeRecord r;
    std::string why;
    ASSERT_EQ(readRecord(dir.file("rec"), r, why), c.valid) << why;
    if (!c.valid) {
        // A refused record must be named in the error. Its flags are not looked at, as a failed
        // read promises nothing about them.
        EXPECT_NE(why.find(dir.file("rec")), std::string::npos) << why;
        return;
    }
    EXPECT_EQ(r.begun, c.begun);
    EXPECT_EQ(r.complete, c.complete);
}

// A last line without its line break is taken as cut off by a kill and passed over: "targ" still
// gives a valid record that has not begun, and "compl" one that has begun but is not complete. A
// line that does end in a line break gets no such leniency: an unknown word, a size such as "3x",
// an existed field of 2, or a line in the wrong order makes the whole text no record.
const RecordCase kRecords[] = {
    {"KilledBeforeBegin", "orvalis merge record 1\nsource\t3\ta\ntarg", true, false, false},
    {"KilledAfterBegin", "orvalis merge record 1\nsource\t3\ta\nbegin\n", true, true, false},
    {"CompleteCutShort", "orvalis merge record 1\nbegin\ncompl", true, true, false},
    {"Empty", "", false, false, false},
    {"OtherFile", kResultHeader.data(), false, false, false},
    {"CompleteBeforeBegin", "orvalis merge record 1\ncomplete\n", false, false, false},
    {"SourceAfterBegin", "orvalis merge record 1\nbegin\nsource\t3\ta\n", false, false, false},
    {"SizeNotANumber", "orvalis merge record 1\nsource\t3x\ta\nbegin\n", false, false, false},
    {"ExistedNotABit", "orvalis merge record 1\ntarget\t2\t0\ta\nbegin\n", false, false, false},
    {"UnknownLine", "orvalis merge record 1\nremove\t0\ta\nbegin\n", false, false, false},
    {"EscapedPaths", "orvalis merge record 2\nsource\t3\ta\\nb\\\\c\ntarget\t0\t0\td\\n\nbegin\n",
     true, true, false},
    {"UnknownEscape", "orvalis merge record 2\nsource\t3\ta\\tb\nbegin\n", false, false, false},
    {"EscapeCutShort", "orvalis merge record 2\nsource\t3\ta\\\nbegin\n", false, false, false},
};

// The case's name becomes the test's name, so it must be unique in the table and hold only letters
// and digits (GoogleTest does not accept spaces or dashes).
INSTANTIATE_TEST_SUITE_P(Texts, MergeRecordRead, testing::ValuesIn(kRecords),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
