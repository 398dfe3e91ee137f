/*
 * Checks DNATree on genes small enough to work out by hand: node numbers, pairs, totals and the
 * text it prints. Each test builds its own tree from a map of genes and a tree length, then
 * searches it for a window and reads the pairs at the node found. Every accepted window is stored
 * twice, as spelt and as its reverse complement, both under the forward position, which is why the
 * sizes expected are even. The two stats file tests also set the global StatsFolder and put it
 * back.
 */
#include "index/DNATree.h"

#include <gtest/gtest.h>

#include <sstream>

#include "TestUtil.h"

namespace {

// Returns what the build printed, mostly nothing, so that a test can compare the messages too. A
// failed build is reported here but does not stop the calling test.
std::string build(DNATree& tree, const SequenceMap& genes, int32_t L) {
    std::ostringstream out;
    EXPECT_TRUE(tree.CreateTreeFile(genes, L, out)) << tree.error();
    return out.str();
}

std::string stats(const DNATree& tree) {
    std::ostringstream out;
    tree.printStats(out);
    return out.str();
}

// The lists are compared element by element, so the order given here is the order the tree must
// keep.
HitPairList pairs(std::initializer_list<std::pair<const char*, int32_t>> list) {
    HitPairList l;
    for (const auto& [g, p] : list) l.push_back(HitPair{g, p});
    return l;
}

}  // namespace

TEST(WindowTree, WorkedExampleNodeByNode) {
    DNATree tree;
    EXPECT_EQ(build(tree, {{"g1", "ACGTA"}}, 3), "");
    struct Row {
        int64_t count;
        std::array<int64_t, 4> slots;
        HitPairList hits;
    };
    // Row i is node i: windows passing through, children in the order A, G, C, T (0 for none, as
    // the root is nobody's child), pairs. Position 0 adds ACG as nodes 1 to 3, then its reverse
    // complement CGT as 4 to 6. Position 1 adds CGT and ACG again, making no node. Position 2 adds
    // GTA as 7 to 9 and TAC as 10 to 12.
    const Row rows[] = {
        {6, {1, 7, 4, 10}, {}},
        {2, {0, 0, 2, 0}, {}},
        {2, {0, 3, 0, 0}, {}},
        {0, {0, 0, 0, 0}, pairs({{"g1", 0}, {"g1", 1}})},
        {2, {0, 5, 0, 0}, {}},
        {2, {0, 0, 0, 6}, {}},
        {0, {0, 0, 0, 0}, pairs({{"g1", 0}, {"g1", 1}})},
        {1, {0, 0, 0, 8}, {}},
        {1, {9, 0, 0, 0}, {}},
        {0, {0, 0, 0, 0}, pairs({{"g1", 2}})},
        {1, {11, 0, 0, 0}, {}},
        {1, {0, 0, 12, 0}, {}},
        {0, {0, 0, 0, 0}, pairs({{"g1", 2}})},
    };
    // Stops the test on another count, since the loop reads nodes 0 to 12 by number.
    ASSERT_EQ(tree.countNodes(), 13);
    for (int64_t i = 0; i < 13; ++i) {
        const Row& r = rows[i];
        EXPECT_EQ(tree.node(i).getNumBranches(), r.count) << "node " << i;
        EXPECT_EQ(tree.node(i).branches, r.slots) << "node " << i;
        EXPECT_EQ(tree.returnHitPairList(i), r.hits) << "node " << i;
        EXPECT_EQ(tree.ReturnIdsEndnodeSize(i), static_cast<int32_t>(r.hits.size()))
            << "node " << i;
    }
    EXPECT_EQ(tree.getTreeSize(), 6);
    EXPECT_EQ(tree.countEndNodes(), 4);
    // The lines after the totals are pairs per end node and how many end nodes have that many: 1 x
    // 2 + 2 x 2 gives the 6 windows stored.
    EXPECT_EQ(stats(tree),
              "Tree size = 6\nNumber of nodes = 13\nNumber of end nodes = 4\n1 --> 2\n2 --> 2\n");
}

TEST(WindowTree, WorkedExampleSearches) {
    DNATree tree;
    build(tree, {{"g1", "ACGTA"}}, 3);
    // Only the first three letters decide, so ACGTT ends where ACG does. Text shorter than the
    // tree length, lower case and any letter but A, C, G and T find nothing.
    const std::pair<const char*, int64_t> searches[] = {
        {"ACG", 3}, {"GTA", 9},  {"TAC", 12}, {"ACGTT", 3}, {"CGT", 6},    {"GTT", -1},
        {"GT", -1}, {"ANG", -1}, {"acg", -1}, {"", -1},     {"AC\nG", -1},
    };
    for (const auto& [w, node] : searches) EXPECT_EQ(tree.SearchTree(w, 0), node) << w;
    // The second argument is the node to start from, not a place in the text: from node 1, reached
    // by A, the letters C and G lead to node 3. A number that is no node gives -1.
    EXPECT_EQ(tree.SearchTree("CG", 1), 3);
    EXPECT_EQ(tree.SearchTree("ACG", 99), -1);
    EXPECT_EQ(tree.SearchTree("ACG", -1), -1);
    EXPECT_EQ(tree.returnHitPair(9), (HitPair{"g1", 2}));
    EXPECT_EQ(tree.returnHitPair(12), (HitPair{"g1", 2}));
    // Node 3 holds two pairs and the first is returned; an inner node gives an empty name and -1.
    EXPECT_EQ(tree.returnHitPair(3), (HitPair{"g1", 0}));
    EXPECT_EQ(tree.returnHitPair(1), (HitPair{"", -1}));
    EXPECT_EQ(tree.ReturnIdsEndnodeSize(1), 0);
    EXPECT_TRUE(tree.returnHitPairList(1).empty());
    EXPECT_EQ(tree.countEndNodes(), 4);
}

TEST(WindowTree, EmptyTree) {
    DNATree tree;
    EXPECT_EQ(tree.SearchTree("ACG", 0), -1);
    // The root counts as a node even before anything is added, and without end nodes no histogram
    // line follows.
    EXPECT_EQ(stats(tree), "Tree size = 0\nNumber of nodes = 1\nNumber of end nodes = 0\n");
}

TEST(WindowTree, GeneOfTreeLengthAndShorter) {
    DNATree exact;
    EXPECT_EQ(build(exact, {{"g", "AACG"}}, 4), "");
    EXPECT_EQ(exact.getTreeSize(), 2);
    EXPECT_EQ(exact.returnHitPairList(exact.SearchTree("AACG", 0)), pairs({{"g", 0}}));
    EXPECT_EQ(exact.returnHitPairList(exact.SearchTree("CGTT", 0)), pairs({{"g", 0}}));

    // ACGT is its own reverse complement, so both strands end at one node, which lists the same
    // pair twice.
    DNATree palindrome;
    build(palindrome, {{"g", "ACGT"}}, 4);
    EXPECT_EQ(palindrome.getTreeSize(), 2);
    EXPECT_EQ(palindrome.countEndNodes(), 1);
    EXPECT_EQ(palindrome.returnHitPairList(palindrome.SearchTree("ACGT", 0)),
              pairs({{"g", 0}, {"g", 0}}));

    // Gene a has 3 letters, fewer than the tree length of 4: it is skipped with a message, and the
    // build goes on with b.
    DNATree shorter;
    EXPECT_EQ(build(shorter, {{"a", "ACG"}, {"b", "ACGT"}}, 4),
              "Readlength < GeneSize; Skip it !!!!\n");
    EXPECT_EQ(shorter.getTreeSize(), 2);
    EXPECT_EQ(shorter.returnHitPair(shorter.SearchTree("ACGT", 0)), (HitPair{"b", 0}));
}

TEST(WindowTree, RefusedWindowsOnBothStrands) {
    DNATree tree;
    build(tree, {{"n", "ACNGT"}}, 2);
    // Of the windows AC, CN, NG and GT the two with an N are refused. AC at 0 also stores GT, and
    // GT at 3 also stores AC, so each has positions 0 and 3. Refusals count once per position, not
    // per strand.
    EXPECT_EQ(tree.getTreeSize(), 4);
    EXPECT_EQ(tree.returnHitPairList(tree.SearchTree("AC", 0)), pairs({{"n", 0}, {"n", 3}}));
    EXPECT_EQ(tree.returnHitPairList(tree.SearchTree("GT", 0)), pairs({{"n", 0}, {"n", 3}}));
    EXPECT_EQ(tree.SearchTree("CN", 0), -1);
    EXPECT_EQ(tree.refusedWindows(), 2u);
    EXPECT_EQ(tree.refusedGenes(), 1u);
    EXPECT_EQ(tree.emptyGenes(), 0u);

    DNATree lower;
    EXPECT_EQ(build(lower, {{"soft", "acgtacgt"}, {"x", "ACGT"}}, 3), "");
    EXPECT_EQ(lower.getTreeSize(), 4);
    // A gene long enough but without one accepted window is named here and prints no message,
    // unlike a gene that is too short.
    EXPECT_EQ(lower.emptyGeneNames(), std::vector<std::string>{"soft"});
}

TEST(WindowTree, SharedWindowListsGenesInNameOrder) {
    DNATree tree;
    // The genes are given as b, then a, but the pairs come out by name. CCGT is the reverse
    // complement of ACGG and so carries the same pairs.
    build(tree, {{"b", "TTTACGGA"}, {"a", "CCACGGC"}}, 4);
    EXPECT_EQ(tree.returnHitPairList(tree.SearchTree("ACGG", 0)), pairs({{"a", 2}, {"b", 3}}));
    EXPECT_EQ(tree.returnHitPairList(tree.SearchTree("CCGT", 0)), pairs({{"a", 2}, {"b", 3}}));
}

TEST(WindowTree, TreeLengthZeroAndNegative) {
    DNATree zero;
    EXPECT_EQ(build(zero, {{"g", "ACGT"}}, 0), "");
    EXPECT_EQ(zero.getTreeSize(), 0);
    EXPECT_EQ(zero.countNodes(), 1);
    // A negative length prints the message once for each gene, yet the build still succeeds;
    // length 0 prints nothing. Both store no window.
    DNATree negative;
    EXPECT_EQ(build(negative, {{"g", "ACGT"}, {"h", "AC"}}, -3),
              "Readlength < GeneSize; Skip it !!!!\nReadlength < GeneSize; Skip it !!!!\n");
    EXPECT_EQ(negative.getTreeSize(), 0);
}

TEST(WindowTree, DirectAddsMatchTheBuild) {
    DNATree tree;
    EXPECT_TRUE(tree.addSequence("ACG", "g1", 0, 3));
    tree.addSequenceRevCompl("ACG", "g1", 0, 3);
    EXPECT_FALSE(tree.addSequence("ANG", "g1", 1, 3));
    tree.addSequenceRevCompl("ANG", "g1", 1, 3);
    // Only ACG and its reverse complement are in, giving the root and two paths of three nodes,
    // numbered as in the worked example.
    EXPECT_EQ(tree.getTreeSize(), 2);
    EXPECT_EQ(tree.countNodes(), 7);
    EXPECT_EQ(tree.SearchTree("CGT", 0), 6);
}

TEST(WindowTree, HistogramSumsAndStatsFile) {
    std::mt19937 rng(3);
    SequenceMap genes;
    for (int i = 0; i < 20; ++i) {
        std::string name = "g";
        name += std::to_string(i);
        // Two letters give at most 32 different windows of 5 on each strand for 1440 stored ones,
        // so many end nodes hold several pairs.
        genes[name] = testutil::randomDna(rng, 40, "AC");
    }
    DNATree tree;
    build(tree, genes, 5);
    testutil::TempDir dir;
    // A global that outStats reads for where to write; it is put back right after the call, so
    // that later tests do not write into a removed folder.
    StatsFolder = dir.path();
    std::ostringstream out;
    tree.outStats(60, out);
    StatsFolder = "./";
    EXPECT_EQ(out.str(), stats(tree).substr(0, out.str().size()));
    std::istringstream file(testutil::readFile(dir.file("60.txt")));
    // Each line is a number of pairs and the end nodes holding that many, so the products sum to
    // the windows stored and the counts to the end nodes.
    int64_t length, count, windows = 0, ends = 0;
    while (file >> length >> count) windows += length * count, ends += count;
    EXPECT_EQ(windows, tree.getTreeSize());
    EXPECT_EQ(ends, tree.countEndNodes());
}

TEST(WindowTree, StatsFileOfEmptyTreeIsEmpty) {
    testutil::TempDir dir;
    StatsFolder = dir.path();
    DNATree tree;
    std::ostringstream out;
    tree.outStats(7, out);
    StatsFolder = "./";
    // The file holds just the histogram, empty here, while the three totals still go to the
    // stream.
    EXPECT_EQ(testutil::readFile(dir.file("7.txt")), "");
    EXPECT_EQ(out.str(), "Tree size = 0\nNumber of nodes = 1\nNumber of end nodes = 0\n");
}
