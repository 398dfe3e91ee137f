// Result rows as BGZF members: gzip that any reader inflates back to the text, cut at fixed
// offsets so the bytes do not depend on the threads; and a compressed block kept whole or
// cut back whole like a plain one.
#include "hits/BgzfWrite.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <random>

#include "TestUtil.h"
#include "hits/Inflated.h"
#include "hits/ResultFile.h"
#include "io/Bgzf.h"

using testutil::inflated;
using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;

namespace {

std::string rowsOf(size_t bytes) {
    std::string rows;
    for (size_t i = 0; rows.size() < bytes; ++i)
        rows += "s.fastq\tgene" + std::to_string(i / 700) + "\t" + std::to_string(i % 700) + "\t" +
                std::to_string(i * 7 % 90) + "\n";
    return rows;
}

std::string noise(size_t bytes) {
    std::mt19937 rng(3);
    std::string text(bytes, '\0');
    for (char& c : text) c = static_cast<char>(rng());
    return text;
}

// Every member in bgzip's form, at most 64 KiB, its content at most kBgzfContent.
void expectMembers(const std::string& bytes, size_t wantMembers) {
    size_t at = 0, members = 0;
    while (at < bytes.size()) {
        size_t size = 0;
        ASSERT_TRUE(bgzf::memberAt(reinterpret_cast<const unsigned char*>(bytes.data() + at),
                                   bytes.size() - at, size))
            << "at " << at;
        ASSERT_LE(size, size_t(65536));
        at += size;
        ++members;
    }
    EXPECT_EQ(at, bytes.size());
    EXPECT_EQ(members, wantMembers);
}

struct Text {
    const char* name;
    std::string text;
};

class BgzfMembers : public testing::TestWithParam<Text> {};

TEST_P(BgzfMembers, InflateBackAndDoNotDependOnThreads) {
    const std::string& text = GetParam().text;
    std::string one;
    bgzf::Deflater().members(text, one);
    EXPECT_EQ(inflated(one), text);
    expectMembers(one, (text.size() + bgzf::kBgzfContent - 1) / bgzf::kBgzfContent);
    for (const unsigned threads : {2u, 5u, 16u}) {
        std::string many = "before";
        bgzf::deflateMembers(text, many, threads);
        EXPECT_EQ(many, "before" + one) << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BgzfMembers,
    testing::Values(Text{"Empty", ""}, Text{"OneRow", "a\tg\t0\t1\n"},
                    Text{"OneMemberExactly",
                         rowsOf(bgzf::kBgzfContent).substr(0, bgzf::kBgzfContent)},
                    Text{"ManyMembers", rowsOf(5 << 20)},
                    // Bytes that do not shrink: stored, still under 64 KiB a member.
                    Text{"Incompressible", noise(3 * bgzf::kBgzfContent + 17)}),
    [](const testing::TestParamInfo<Text>& p) { return std::string(p.param.name); });

TEST(BgzfMembers, EndMemberIsBgzipsEmptyOne) {
    const std::string end(bgzf::endMember());
    EXPECT_EQ(end.size(), 28u);
    EXPECT_EQ(inflated(end), "");
    expectMembers(end, 1);
}

// A compressed block: its text whatever the pieces it came in, members at the same offsets
// of its text, the end member last; cut back whole.
struct Block {
    const char* name;
    bool existed;
    size_t bytes;
    bool commit;
    unsigned threads;
};

class CompressedBlocks : public testing::TestWithParam<Block> {};

TEST_P(CompressedBlocks, WholeOrAsBefore) {
    const Block& b = GetParam();
    TempDir dir;
    const std::string path = dir.file("r.txt.gz");
    std::string old;
    bgzf::Deflater().members("old\n", old);
    old += bgzf::endMember();
    if (b.existed) writeFile(path, old);
    const std::string block = rowsOf(b.bytes);
    {
        ResultFile file(path);
        ASSERT_TRUE(file.ok()) << file.error();
        file.compress(b.threads);
        // Small pieces, a large write, small pieces again.
        const size_t third = block.size() / 3;
        for (size_t at = 0; at < third; at += 1000) {
            file.rows() += block.substr(at, std::min<size_t>(1000, third - at));
            file.spill();
        }
        file.write(std::string_view(block).substr(third, third));
        file.append(std::string_view(block).substr(2 * third));
        if (b.commit) {
            EXPECT_TRUE(file.commit());
        }
    }
    const std::string before = b.existed ? old : "";
    if (!b.commit) {
        if (b.existed) {
            EXPECT_EQ(readFile(path), before);
        } else {
            EXPECT_FALSE(std::filesystem::exists(path));
        }
        return;
    }
    std::string want;
    bgzf::Deflater().members(block, want);
    EXPECT_EQ(readFile(path), before + want + std::string(bgzf::endMember()));
    EXPECT_EQ(inflated(readFile(path)), (b.existed ? "old\n" : "") + block);
}

INSTANTIATE_TEST_SUITE_P(Cases, CompressedBlocks,
                         testing::Values(Block{"NewKept", false, 100, true, 1},
                                         Block{"NewDropped", false, 100, false, 1},
                                         Block{"OldKept", true, 100, true, 1},
                                         Block{"OldDropped", true, 100, false, 1},
                                         Block{"LargeOldKept", true, 9 << 20, true, 1},
                                         Block{"LargeOldKeptThreads", true, 9 << 20, true, 4},
                                         Block{"LargeOldDroppedThreads", true, 9 << 20, false, 4},
                                         Block{"LargeNewDropped", false, 3 << 20, false, 1},
                                         Block{"EmptyNewKept", false, 0, true, 1}),
                         [](const testing::TestParamInfo<Block>& p) {
                             return std::string(p.param.name);
                         });

// A full disk part way (here the file size limit): the file as it was, a whole BGZF file.
TEST(CompressedBlocks, FailedWriteCutBackWhole) {
    TempDir dir;
    const std::string path = dir.file("r.txt.gz");
    std::string old;
    bgzf::Deflater().members("old\n", old);
    old += bgzf::endMember();
    writeFile(path, old);
    const std::string block = noise(4 << 20);  // stored: about 4 MiB written
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = before;
    limit.rlim_cur = 2 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    bool committed = true;
    std::string error;
    {
        ResultFile file(path);
        file.compress(3);
        file.write(block);
        committed = file.commit();
        error = file.error();
    }
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(committed);
    EXPECT_EQ(error, "File too large");
    EXPECT_EQ(readFile(path), old);
}

}  // namespace
