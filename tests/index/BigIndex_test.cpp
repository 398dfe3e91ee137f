// Databases whose described tree has just fewer and just more than 2^31 nodes: tree length
// 500 over a few megabases of random sequence. The statistics against an independent
// count (the node count is 1 plus, over the distinct windows in sorted order, the tree
// length minus each one's common prefix with the one before), and searches against plain
// string comparison, for the tree as built and as saved and mapped again. Heavy (about a gigabyte
// each): a test binary of its own, labelled "heavy" and left out of sanitizer builds.
#include <gtest/gtest.h>
#include <tbb/parallel_sort.h>

#include <sstream>
#include <string_view>

#include "TestUtil.h"
#include "index/DNATree.h"
#include "index/IndexFile.h"
#include "index/ReadScanner.h"

namespace {

constexpr int32_t kLength = 500;
constexpr int64_t kLimit = int64_t(1) << 31;

struct Count {
    int64_t stored = 0;
    int64_t distinct = 0;
    int64_t nodes = 1;
};

// Every window of the gene on both strands, sorted as text.
Count countBySorting(const std::string& gene, const std::string& reverse) {
    std::vector<std::string_view> windows;
    const size_t L = kLength;
    for (size_t p = 0; p + L <= gene.size(); ++p) {
        windows.emplace_back(gene.data() + p, L);
        windows.emplace_back(reverse.data() + p, L);
    }
    Count c;
    c.stored = static_cast<int64_t>(windows.size());
    tbb::parallel_sort(windows.begin(), windows.end());
    for (size_t i = 0; i < windows.size(); ++i) {
        if (i > 0 && windows[i] == windows[i - 1]) continue;
        size_t lcp = 0;
        if (i > 0)
            while (windows[i][lcp] == windows[i - 1][lcp]) ++lcp;
        c.nodes += kLength - static_cast<int64_t>(lcp);
        ++c.distinct;
    }
    return c;
}

// Positions where the window is spelt, forward or as reverse complement, found by plain
// string comparison.
std::vector<int32_t> occurrences(const std::string& gene, const std::string& window) {
    std::vector<int32_t> at;
    const std::string rc = testutil::reverseComplement(window);
    for (size_t p = 0; p + kLength <= gene.size(); ++p) {
        const std::string_view w(gene.data() + p, kLength);
        if (w == window) at.push_back(static_cast<int32_t>(p));
        if (w == rc) at.push_back(static_cast<int32_t>(p));
    }
    return at;
}

struct Case {
    const char* name;
    size_t letters;
    bool above;
};

class BigIndex : public testing::TestWithParam<Case> {};

TEST_P(BigIndex, StatisticsAndSearchesPastTheLimit) {
    const Case c = GetParam();
    std::mt19937 rng(static_cast<uint32_t>(c.letters));
    SequenceMap genes{{"big", testutil::randomDna(rng, c.letters, "ACGT")}};
    const std::string& gene = genes["big"];
    const Count expected = countBySorting(gene, testutil::reverseComplement(gene));
    ASSERT_EQ(expected.nodes > kLimit, c.above) << expected.nodes;

    DNATree tree;
    std::ostringstream out, stats;
    ASSERT_TRUE(tree.CreateTreeFile(genes, kLength, out)) << tree.error();
    tree.printStats(stats);
    EXPECT_EQ(tree.getTreeSize(), expected.stored);
    EXPECT_EQ(tree.countNodes(), expected.nodes);
    EXPECT_EQ(tree.countEndNodes(), expected.distinct);
    std::ostringstream want;
    want << "Tree size = " << expected.stored << "\nNumber of nodes = " << expected.nodes
         << "\nNumber of end nodes = " << expected.distinct << "\n";
    EXPECT_EQ(stats.str().substr(0, want.str().size()), want.str());

    // The same tree saved and mapped again: the same statistics and finds below.
    testutil::TempDir dir;
    Sequencelist db;
    db.InsertPairToList(">big", gene);
    std::string error;
    ASSERT_TRUE(indexfile::write(dir.file("big.orvi"), tree, db,
                                 indexfile::Source{"big.fa", 0, 0, {}}, error))
        << error;
    DNATree loaded;
    Sequencelist loadedGenes;
    indexfile::IndexInfo info;
    std::vector<std::string> warnings;
    ASSERT_TRUE(
        indexfile::load(dir.file("big.orvi"), 4, loaded, loadedGenes, info, warnings, error))
        << error;
    std::ostringstream loadedStats;
    loaded.printStats(loadedStats);
    EXPECT_EQ(loadedStats.str(), stats.str());
    ReadScanner loadedCursor(loaded);

    // Windows of the gene on both strands and changed ones, as the run looks them up.
    ReadScanner cursor(tree);
    uint64_t readNumber = 0;
    for (int k = 0; k < 60; ++k) {
        std::string w = gene.substr(rng() % (gene.size() - kLength + 1), kLength);
        if (k % 3 == 1) w = testutil::reverseComplement(w);
        if (k % 3 == 2) w[rng() % w.size()] = "ACGT"[rng() % 4];
        const std::vector<int32_t> at = occurrences(gene, w);
        const int64_t found = cursor.find(w, ++readNumber, 0, 1);
        ASSERT_EQ(found >= 0, !at.empty()) << "window " << k;
        ASSERT_EQ(loadedCursor.find(w, readNumber, 0, 1), found) << "window " << k;
        if (found < 0) continue;
        std::vector<int32_t> positions;
        for (const GeneHit& h : tree.windowHits(found)) positions.push_back(h.position);
        ASSERT_EQ(positions, at) << "window " << k;
        positions.clear();
        for (const GeneHit& h : loaded.windowHits(found)) positions.push_back(h.position);
        ASSERT_EQ(positions, at) << "window " << k << " (loaded)";
        if (k < 6) {
            // The described search, its end node past 2^31 where the tree is that big.
            const int64_t node = tree.SearchTree(w, 0);
            ASSERT_GT(node, 0);
            ASSERT_LT(node, tree.countNodes());
            ASSERT_EQ(tree.ReturnIdsEndnodeSize(node), static_cast<int32_t>(at.size()));
            ASSERT_EQ(loaded.SearchTree(w, 0), node);
        }
    }
}

// About 2 x letters x (500 - 11.5) nodes: 2.14 G and 2.16 G.
INSTANTIATE_TEST_SUITE_P(AroundTwoToThe31, BigIndex,
                         testing::Values(Case{"Below", 2'190'000, false},
                                         Case{"Above", 2'210'000, true}),
                         [](const testing::TestParamInfo<Case>& p) {
                             return std::string(p.param.name);
                         });

}  // namespace
