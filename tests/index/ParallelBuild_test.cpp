// The build on many threads against the one-thread build: the same window numbers, keys,
// pairs in the same order, node numbers, statistics and output, whatever the thread count.
#include "index/ParallelBuild.h"

#include <gtest/gtest.h>

#include <sstream>

#include "TestUtil.h"
#include "index/DNATree.h"
#include "index/TreeInternals.h"

namespace {

std::string named(const char* prefix, uint64_t n) {
    std::string s = prefix;
    s += std::to_string(n);
    return s;
}

struct Built {
    std::string out, stats, error;
    bool ok = false;
};

// The caller owns the tree, so it can look inside it afterwards or build into it again. Statistics
// and error are collected even when the build fails.
Built build(DNATree& tree, const SequenceMap& genes, int32_t L, unsigned threads) {
    std::ostringstream out, stats;
    Built b;
    b.ok = tree.CreateTreeFile(genes, L, out, threads);
    tree.printStats(stats);
    b.out = out.str();
    b.stats = stats.str();
    b.error = tree.error();
    return b;
}

// Allele families with refused letters, palindromes, duplicates, alleles on the other
// strand, genes shorter than the tree length and genes longer than one piece of the build.
SequenceMap quirkyGenes(std::mt19937& rng, int32_t L) {
    SequenceMap genes;
    const std::string base = testutil::randomDna(rng, 300 + rng() % 200, "ACGT");
    for (int g = 0; g < 12; ++g) {
        std::string allele = base;
        for (int k = 0; k < 6; ++k) allele[rng() % allele.size()] = "ACGTNa"[rng() % 6];
        genes[named("fam", static_cast<uint64_t>(g))] = allele;
    }
    // Half holds only A and C, so its reverse complement holds only G and T, and the 80 joined
    // letters are their own reverse complement. For an even L up to 80 the centred window is too:
    // at L = 60 it starts at 10. At L = 150 the gene is shorter than a window.
    const std::string half = testutil::randomDna(rng, 40, "AC");
    genes["palindrome"] = half + testutil::reverseComplement(half);
    genes["duplicate"] = base;
    // Stored windows met again on the other strand, and again with a letter changed: runs of
    // window numbers that go down, broken by new windows.
    std::string turned = testutil::reverseComplement(base);
    genes["reversed"] = turned;
    // Swapping A for C and anything else for A guarantees a real change, which touches at most L
    // windows.
    turned[turned.size() / 2] = turned[turned.size() / 2] == 'A' ? 'C' : 'A';
    genes["reversedSnp"] = turned;
    // One letter short of a window; at L = 1 this is an empty gene.
    genes["short"] = std::string(static_cast<size_t>(std::max(L - 1, 0)), 'A');
    // Long enough for 11 windows a strand, so its letters are put to the test and not its length.
    genes["allN"] = std::string(static_cast<size_t>(L) + 10, 'N');
    genes["long"] = testutil::randomDna(rng, 70000, "ACGT") + base;  // more than two pieces
    return genes;
}

// Must return void, because a failed ASSERT leaves by a plain return. That ends only this
// function, and the calling test goes on.
void expectSameTrees(const DNATree& a, const DNATree& b) {
    const WindowTable& x = TreeInternals::table(a);
    const WindowTable& y = TreeInternals::table(b);
    // Equal sizes come first, since the loop below uses the window numbers of x to index y as
    // well.
    ASSERT_EQ(x.size(), y.size());
    const size_t W = x.words();
    for (size_t w = 0; w < x.size(); ++w) {
        ASSERT_TRUE(windowkey::equal(x.key(w), y.key(w), W)) << "window " << w;
        const auto hx = x.hits(static_cast<int64_t>(w));
        const auto hy = y.hits(static_cast<int64_t>(w));
        ASSERT_EQ(std::vector<GeneHit>(hx.begin(), hx.end()),
                  std::vector<GeneHit>(hy.begin(), hy.end()))
            << "window " << w;
        // Looking up the key of x in y must give the same number, which tests the lookup itself
        // and not just the stored keys.
        ASSERT_EQ(y.probe(x.key(w)), static_cast<int64_t>(w));
    }
    EXPECT_EQ(a.countNodes(), b.countNodes());
    // Takes windows 0, 97, 194 and so on, a sample of the search by letters. Key codes 0 to 3
    // stand for A, G, C, T in that order, not alphabetically.
    for (size_t w = 0; w < x.size(); w += 97) {
        std::string letters;
        for (int32_t j = 0; j < x.length(); ++j)
            letters += "AGCT"[windowkey::baseAt(x.key(w), static_cast<size_t>(j))];
        ASSERT_EQ(a.SearchTree(letters, 0), b.SearchTree(letters, 0)) << letters;
    }
    EXPECT_EQ(a.refusedWindows(), b.refusedWindows());
    EXPECT_EQ(a.consideredWindows(), b.consideredWindows());
    EXPECT_EQ(a.refusedGenes(), b.refusedGenes());
    EXPECT_EQ(a.emptyGenes(), b.emptyGenes());
    EXPECT_EQ(a.emptyGeneNames(), b.emptyGeneNames());
}

}  // namespace

struct ThreadCase {
    int32_t treeLength;
    unsigned threads;
};

class ParallelBuild : public testing::TestWithParam<ThreadCase> {};

TEST_P(ParallelBuild, GivesWhatOneThreadGives) {
    const ThreadCase c = GetParam();
    // The seed depends on both values, so a failing case repeats exactly, while length 60 gets
    // other genes for 2 threads (1862) than for 16 (1876).
    std::mt19937 rng(static_cast<uint32_t>(c.treeLength * 31 + c.threads));
    const SequenceMap genes = quirkyGenes(rng, c.treeLength);
    DNATree one, many;
    const Built a = build(one, genes, c.treeLength, 1);
    const Built b = build(many, genes, c.treeLength, c.threads);
    // Without these two checks, builds that both failed in the same way could pass as equal.
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_TRUE(b.ok) << b.error;
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.stats, b.stats);
    expectSameTrees(one, many);
}

// Lengths sit on both sides of 32 and 64, where letters of two bits fill 64 and 128 bits.
INSTANTIATE_TEST_SUITE_P(Threads, ParallelBuild,
                         testing::Values(ThreadCase{1, 2}, ThreadCase{4, 3}, ThreadCase{12, 16},
                                         ThreadCase{31, 2}, ThreadCase{32, 3}, ThreadCase{33, 16},
                                         ThreadCase{60, 2}, ThreadCase{60, 16}, ThreadCase{64, 3},
                                         ThreadCase{65, 16}, ThreadCase{150, 3}),
                         [](const testing::TestParamInfo<ThreadCase>& p) {
                             // Test names must be unique, and length 60 occurs twice, so the
                             // thread count goes in too, as in L60_t2.
                             std::string name =
                                 named("L", static_cast<uint64_t>(p.param.treeLength));
                             name += named("_t", p.param.threads);
                             return name;
                         });

TEST(ParallelBuild, EmptyAndTinyDatabases) {
    // At tree length 3: no genes, a gene too short, one of N alone, one with three windows a
    // strand, and ACGT, whose windows ACG and CGT are each other's reverse complement. Four
    // threads outnumber the window positions of a strand in most of these.
    const SequenceMap cases[] = {
        {}, {{"a", "AC"}}, {{"n", "NNNNNN"}}, {{"g", "ACGTA"}}, {{"p", "ACGT"}}};
    for (const SequenceMap& genes : cases) {
        DNATree one, many;
        const Built a = build(one, genes, 3, 1);
        const Built b = build(many, genes, 3, 4);
        EXPECT_EQ(a.out, b.out);
        EXPECT_EQ(a.stats, b.stats);
        expectSameTrees(one, many);
    }
}

TEST(ParallelBuild, SecondBuildGoesTheOneThreadWay) {
    std::mt19937 rng(3);
    // The second set draws on from the same generator, so the gene names come back with different
    // letters.
    const SequenceMap first = quirkyGenes(rng, 20), second = quirkyGenes(rng, 20);
    DNATree one, many;
    build(one, first, 20, 1);
    build(many, first, 20, 8);
    // Both trees already hold the first set here, so this build adds to a filled tree, and asking
    // for 8 threads must not change the result.
    const Built a = build(one, second, 20, 1);
    const Built b = build(many, second, 20, 8);
    EXPECT_EQ(a.stats, b.stats);
    expectSameTrees(one, many);
}

// Thousands of genes a few windows long, sharing them: many genes to a stretch of
// positions, where a window met before is looked up in its gene.
TEST(ParallelBuild, ManyShortGenesSharingWindows) {
    std::mt19937 rng(7);
    const int32_t L = 31;
    const std::string base = testutil::randomDna(rng, 400, "ACGT");
    SequenceMap genes;
    // Starts run from 0 to 96 and lengths from 33 to 37, giving 3 to 7 windows a strand and ending
    // well inside the 400 letters. There are 97 * 5 = 485 such pairs, so each gene text comes up
    // about six times. Counting from 10000 keeps the names equally long, so their text order is
    // their number order.
    for (uint64_t g = 0; g < 3000; ++g)
        genes[named("g", 10000 + g)] = base.substr(g % 97, static_cast<size_t>(L) + 2 + g % 5);
    DNATree one, many;
    const Built a = build(one, genes, L, 1);
    const Built b = build(many, genes, L, 8);
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_TRUE(b.ok) << b.error;
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.stats, b.stats);
    expectSameTrees(one, many);
}
