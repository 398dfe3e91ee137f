// The merge record's text: what it keeps, and which texts are refused as not a record.
#include <gtest/gtest.h>

#include <string>

#include "TestUtil.h"
#include "merge/MergeRecord.h"

using testutil::TempDir;
using testutil::writeFile;

namespace {

TEST(MergeRecordText, ReadBackAsWritten) {
    MergeRecord r;
    r.sources = {{"s0/a.txt", 12}, {"s1/b c.txt", 0}};
    r.targets = {{"res/a.txt", MergeTarget{true, 40, true}}, {"res/b c.txt", MergeTarget{}}};
    TempDir dir;
    writeFile(dir.file("rec"), recordText(r) + "complete\n");
    MergeRecord back;
    std::string why;
    ASSERT_TRUE(readRecord(dir.file("rec"), back, why)) << why;
    EXPECT_EQ(back.sources, r.sources);
    ASSERT_EQ(back.targets.size(), 2u);
    EXPECT_EQ(back.targets[0].first, "res/a.txt");
    EXPECT_TRUE(back.targets[0].second.existed);
    EXPECT_EQ(back.targets[0].second.length, 40u);
    EXPECT_EQ(back.targets[1].first, "res/b c.txt");
    EXPECT_FALSE(back.targets[1].second.existed);
    EXPECT_TRUE(back.begun);
    EXPECT_TRUE(back.complete);
}

struct RecordCase {
    const char* name;
    const char* text;
    bool valid;
    bool begun;
    bool complete;
};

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
        EXPECT_NE(why.find(dir.file("rec")), std::string::npos) << why;
        return;
    }
    EXPECT_EQ(r.begun, c.begun);
    EXPECT_EQ(r.complete, c.complete);
}

const RecordCase kRecords[] = {
    {"KilledBeforeBegin", "orvalis merge record 1\nsource\t3\ta\ntarg", true, false, false},
    {"KilledAfterBegin", "orvalis merge record 1\nsource\t3\ta\nbegin\n", true, true, false},
    {"CompleteCutShort", "orvalis merge record 1\nbegin\ncompl", true, true, false},
    {"Empty", "", false, false, false},
    {"OtherFile", "File\tGene\tNucl Position\tHit Occurence\n", false, false, false},
    {"CompleteBeforeBegin", "orvalis merge record 1\ncomplete\n", false, false, false},
    {"SourceAfterBegin", "orvalis merge record 1\nbegin\nsource\t3\ta\n", false, false, false},
    {"SizeNotANumber", "orvalis merge record 1\nsource\t3x\ta\nbegin\n", false, false, false},
    {"ExistedNotABit", "orvalis merge record 1\ntarget\t2\t0\ta\nbegin\n", false, false, false},
    {"UnknownLine", "orvalis merge record 1\nremove\t0\ta\nbegin\n", false, false, false},
};

INSTANTIATE_TEST_SUITE_P(Texts, MergeRecordRead, testing::ValuesIn(kRecords),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
