/*
 * Compares the memory estimated for a window index with what a built tree reports, and checks the
 * refusal when a need exceeds the limit. The estimate works from the stored and distinct window
 * counts and the tree length. The last test lowers the process's own address-space limit around
 * one build.
 */
#include "index/MemoryBudget.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <sstream>

#include "TestUtil.h"
#include "index/DNATree.h"

TEST(MemoryBudget, LimitAndUseAreSane) {
    const MemoryLimit limit = memoryLimit();
    EXPECT_GT(limit.bytes, uint64_t(64) << 20);
    EXPECT_FALSE(limit.source.empty());
    EXPECT_GT(residentBytes(), 0u);
    EXPECT_GE(residentBytes(true), residentBytes());
}

// The estimate covers what a finished index holds, for short and long windows and for
// redundant and unrelated genes.
TEST(MemoryBudget, EstimateCoversTheIndex) {
    std::mt19937 rng(6);
    for (int32_t L : {8, 60, 100}) {
        for (bool families : {false, true}) {
            SequenceMap genes;
            const std::string base = testutil::randomDna(rng, 20000, "ACGT");
            for (int g = 0; g < 20; ++g) {
                std::string s = families ? base : testutil::randomDna(rng, 20000, "ACGT");
                // Draws may repeat a place or a letter, so a gene gets at most 40 changes. In a
                // family at L = 60 they touch at most 40 * 60 = 2400 of a strand's 19941 windows,
                // leaving most shared.
                for (int k = 0; k < 40; ++k) s[rng() % s.size()] = "ACGT"[rng() % 4];
                std::string name = "g";
                name += std::to_string(g);
                genes[name] = s;
            }
            DNATree tree;
            std::ostringstream out;
            ASSERT_TRUE(tree.CreateTreeFile(genes, L, out, 4));
            const auto stored = static_cast<uint64_t>(tree.getTreeSize());
            const auto distinct = static_cast<uint64_t>(tree.countEndNodes());
            EXPECT_GE(indexBytes(stored, distinct, L), tree.memoryBytes()) << "L=" << L;
            EXPECT_LE(indexBytes(stored, distinct, L), indexBytes(stored, stored, L));
        }
    }
}

TEST(MemoryBudget, CheckNamesEstimateAndLimit) {
    EXPECT_EQ(checkMemory(1 << 20, "a small thing"), "");
    const std::string e = checkMemory(uint64_t(1) << 62, "a huge thing");
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(e.rfind("not enough memory: a huge thing needs about ", 0), 0u) << e;
    EXPECT_NE(e.find(" MB in use, more than the "), std::string::npos) << e;
}

TEST(MemoryBudget, TooBigForTheAddressSpaceLimitLeavesTheTreeEmpty) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
#endif
    std::mt19937 rng(7);
    SequenceMap genes{{"big", testutil::randomDna(rng, 8'000'000, "ACGT")}};
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &before), 0);
    rlimit tight = before;
    // Only the soft limit drops, so the process may raise it again afterwards.
    tight.rlim_cur = residentBytes(true) + (uint64_t(100) << 20);  // 16 M windows need more
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    DNATree tree;
    std::ostringstream out;
    const bool built = tree.CreateTreeFile(genes, 60, out, 2);
    // Put back before the expectations: the limit binds the whole process, and a failing
    // expectation allocates its message.
    setrlimit(RLIMIT_AS, &before);
    EXPECT_FALSE(built);
    // 8000000 - 60 + 1 = 7999941 windows a strand, times two strands.
    EXPECT_EQ(tree.error().rfind("not enough memory: the window tree (15999882 stored windows", 0),
              0u)
        << tree.error();
    EXPECT_NE(tree.error().find("address-space limit"), std::string::npos);
    EXPECT_EQ(tree.countNodes(), 1);
    EXPECT_EQ(tree.getTreeSize(), 0);
}
