// A raw file's block in its result file: kept by commit, otherwise cut back to the bytes
// from before (a file the block created is removed).
#include "hits/ResultFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "TestUtil.h"
#include "hits/ResultFormat.h"

using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;

namespace {

struct Block {
    const char* name;
    bool existed;  // the file was there with "old\n"
    size_t bytes;  // block size: several pieces when above 1 MiB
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

INSTANTIATE_TEST_SUITE_P(
    Cases, ResultFileBlocks,
    testing::Values(Block{"NewKept", false, 100, true}, Block{"NewDropped", false, 100, false},
                    Block{"OldKept", true, 100, true}, Block{"OldDropped", true, 100, false},
                    Block{"LargeOldDropped", true, 3 << 20, false},
                    Block{"LargeNewDropped", false, 3 << 20, false},
                    Block{"LargeOldKept", true, 3 << 20, true},
                    Block{"EmptyNewKept", false, 0, true}),
    [](const testing::TestParamInfo<Block>& p) { return std::string(p.param.name); });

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

// The lock is held from the length measured to the commit: another run's block on the
// same file cannot measure its length in between.
TEST(ResultFile, LockedUntilCommitted) {
    TempDir dir;
    const std::string path = dir.file("shared.txt");
    writeFile(path, "old\n");
    ResultFile a(path);
    ASSERT_TRUE(a.ok());
    const int probe = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    a.append("rows\n");
    EXPECT_TRUE(a.commit());
    EXPECT_EQ(::flock(probe, LOCK_EX | LOCK_NB), 0);
    ::close(probe);
}

// A second block on the same file from another thread (as from another run) waits its
// turn: its length before includes the first block, its cut back leaves that block whole.
TEST(ResultFile, ConcurrentBlocksTakeTurns) {
    TempDir dir;
    const std::string path = dir.file("shared.txt");
    writeFile(path, "old\n");
    std::string first;
    for (int i = 0; i < 150000; ++i) first += "a\tg\t" + std::to_string(i) + "\t1\n";
    off_t secondBefore = -1;
    {
        ResultFile a(path);
        ASSERT_TRUE(a.ok());
        a.append(first);  // more than one piece: part of it is in the file already
        std::thread other([&] {
            ResultFile b(path);
            secondBefore = b.lengthBefore();
            b.append("b\n");
            b.discard();
        });
        EXPECT_TRUE(a.commit());
        other.join();
    }
    EXPECT_EQ(secondBefore, static_cast<off_t>(4 + first.size()));
    EXPECT_EQ(readFile(path), "old\n" + first);
}

}  // namespace

// A block written in a file of its own takes the result file's name only where there is
// no result file yet; otherwise it is removed and the result file left as it was.
TEST(ResultFile, PublishedBlockBecomesTheResultFileOnlyWhereNoneExists) {
    TempDir dir;
    std::string rows;
    for (int i = 0; i < 300000; ++i) rows += "r\tg\t" + std::to_string(i) + "\t1\n";  // > 1 MiB
    for (const bool existed : {false, true}) {
        const std::string target = dir.file(existed ? "old.txt" : "new.txt");
        const std::string stage = dir.file(existed ? ".old.stage" : ".new.stage");
        if (existed) writeFile(target, "old\n");
        {
            ResultFile file(stage);
            file.append(kResultHeader);
            file.write(rows);
            EXPECT_EQ(file.publishAs(target), !existed);
        }
        EXPECT_FALSE(std::filesystem::exists(stage)) << existed;
        EXPECT_EQ(readFile(target), existed ? "old\n" : std::string(kResultHeader) + rows);
    }
    // A file that was there before this block is never renamed.
    writeFile(dir.file("there.stage"), "x\n");
    ResultFile there(dir.file("there.stage"));
    there.append("y\n");
    EXPECT_FALSE(there.publishAs(dir.file("gone.txt")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("gone.txt")));
    EXPECT_EQ(readFile(dir.file("there.stage")), "x\n");
}

namespace {

// Emptied by another program while the block was open: cutting "back" to the length
// before would pad the file with NUL bytes. It is left as it is, and the block fails.
TEST(ResultFileCutBack, NeverExtendsAFileChangedMeanwhile) {
    TempDir dir;
    const std::string path = dir.file("r.txt");
    writeFile(path, "old rows\n");
    ResultFile file(path);
    ASSERT_TRUE(file.ok()) << file.error();
    file.append("new\trow\t0\t1\n");
    file.flush();
    ASSERT_EQ(::truncate(path.c_str(), 2), 0);
    file.discard();
    EXPECT_EQ(readFile(path), "ol");
    EXPECT_EQ(file.error(),
              "it holds 2 bytes, fewer than the 9 it held before: changed by another program "
              "meanwhile, left as it is");
}

}  // namespace
