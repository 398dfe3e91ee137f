// A raw file's block in its result file: kept by commit, otherwise cut back to the bytes
// from before (a file the block created is removed).
#include "hits/ResultFile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "TestUtil.h"

using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;

namespace {

struct Block {
    const char* name;
    bool existed;   // the file was there with "old\n"
    size_t bytes;   // block size: several pieces when above 1 MiB
    bool commit;
};

class ResultFileBlocks : public testing::TestWithParam<Block> {};

TEST_P(ResultFileBlocks, WholeOrAsBefore) {
    const Block& b = GetParam();
    TempDir dir;
    const std::string path = dir.file("r.txt");
    if (b.existed) writeFile(path, "old\n");
    std::string block;
    for (size_t i = 0; block.size() < b.bytes; ++i) block += "r\tg\t" + std::to_string(i) + "\t1\n";
    {
        ResultFile file(path);
        ASSERT_TRUE(file.ok()) << file.error();
        EXPECT_EQ(file.lengthBefore(), b.existed ? 4 : 0);
        for (size_t at = 0; at < block.size(); at += 1000) {
            file.rows() += block.substr(at, 1000);
            file.spill();
        }
        if (b.commit) {
            EXPECT_TRUE(file.commit());
        }
    }
    const std::string before = b.existed ? "old\n" : "";
    if (b.commit) {
        EXPECT_EQ(readFile(path), before + block);
    } else if (b.existed) {
        EXPECT_EQ(readFile(path), before);
    } else {
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ResultFileBlocks,
                         testing::Values(Block{"NewKept", false, 100, true}, Block{"NewDropped", false, 100, false},
                                         Block{"OldKept", true, 100, true}, Block{"OldDropped", true, 100, false},
                                         Block{"LargeOldDropped", true, 3 << 20, false},
                                         Block{"LargeNewDropped", false, 3 << 20, false},
                                         Block{"LargeOldKept", true, 3 << 20, true},
                                         Block{"EmptyNewKept", false, 0, true}),
                         [](const testing::TestParamInfo<Block>& info) { return std::string(info.param.name); });

TEST(ResultFile, OpenFailureNamedAndNothingCreated) {
    TempDir dir;
    ResultFile file(dir.file("missing/r.txt"));
    EXPECT_FALSE(file.ok());
    file.append("rows\n");
    EXPECT_FALSE(file.commit());
    EXPECT_EQ(file.error(), "No such file or directory");
    EXPECT_EQ(file.path(), dir.file("missing/r.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

// Two blocks one after another into one file (two raw files sharing a result name): the
// second cut back leaves the first.
TEST(ResultFile, SecondBlockDroppedKeepsTheFirst) {
    TempDir dir;
    const std::string path = dir.file("s1.txt");
    {
        ResultFile first(path);
        first.append("first\n");
        ASSERT_TRUE(first.commit());
    }
    {
        ResultFile second(path);
        second.append("second\n");
        second.discard();
        EXPECT_TRUE(second.ok());
    }
    EXPECT_EQ(readFile(path), "first\n");
}

}  // namespace
