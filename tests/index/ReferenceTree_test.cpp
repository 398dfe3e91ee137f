// The compact index against the literal node-array tree, on random databases made to
// collide: small alphabets and short tree lengths, palindromes, duplicates, refused letters.
#include "ReferenceTree.h"

#include <gtest/gtest.h>

#include <sstream>

#include "TestUtil.h"
#include "index/DNATree.h"

namespace {

// The messages of a build and the statistics after it, kept as text so that two different tree
// classes can be compared by string.
struct Built {
    std::string out;
    std::string stats;
};

// Works for both classes because they share these two calls. EXPECT is used since ASSERT cannot
// stand in a function that returns a value.
template <typename Tree>
Built build(Tree& tree, const SequenceMap& genes, int32_t L) {
    std::ostringstream out, stats;
    EXPECT_TRUE(tree.CreateTreeFile(genes, L, out));
    tree.printStats(stats);
    return {out.str(), stats.str()};
}

// Lengths start at 1, so some genes can be shorter than the window and take the skip path.
SequenceMap randomGenes(std::mt19937& rng, int count, size_t maxLen, const char* alphabet) {
    SequenceMap genes;
    for (int g = 0; g < count; ++g) {
        std::string seq = testutil::randomDna(rng, 1 + rng() % maxLen, alphabet);
        if (g % 5 == 1 && !genes.empty()) seq = genes.begin()->second;  // duplicate gene
        // A sequence followed by its reverse complement is its own reverse complement: AAC becomes
        // AACGTT. Windows centred on the joint then store both strands at one end node.
        if (g % 5 == 2) seq += testutil::reverseComplement(seq);        // palindrome
        std::string name = "g";
        name += std::to_string(g);
        genes[name] = seq;
    }
    return genes;
}

// Compares node by node under the same index, so the compact tree must also number its nodes in
// the order the reference creates them. A failed ASSERT leaves only this helper, not the calling
// test.
void expectSame(const DNATree& compact, const ReferenceTree& ref, int32_t L, std::mt19937& rng,
                const char* alphabet) {
    ASSERT_EQ(compact.countNodes(), ref.countNodes());
    EXPECT_EQ(compact.getTreeSize(), ref.getTreeSize());
    EXPECT_EQ(compact.countEndNodes(), ref.countEndNodes());
    for (int64_t i = 0; i < ref.countNodes(); ++i) {
        const Node a = compact.node(i);
        const Node& b = ref.node(i);
        ASSERT_EQ(a.numBranches, b.numBranches) << "node " << i;
        ASSERT_EQ(a.branches, b.branches) << "node " << i;
        ASSERT_EQ(compact.returnHitPairList(i), ref.returnHitPairList(i)) << "node " << i;
        EXPECT_EQ(compact.ReturnIdsEndnodeSize(i), ref.ReturnIdsEndnodeSize(i));
        EXPECT_EQ(compact.returnHitPair(i), ref.returnHitPair(i));
    }
    for (int q = 0; q < 300; ++q) {
        // Lengths L - 1, L and L + 1: a window that ends early, an exact one and one with a letter
        // past the end node. For L = 1 the shortest is empty.
        const std::string w =
            testutil::randomDna(rng, static_cast<size_t>(L) + rng() % 3 - 1, alphabet);
        // Ranges from 0 to countNodes() inclusive, so inner nodes, end nodes and the first index
        // outside the tree all occur as starts.
        const int64_t start =
            static_cast<int64_t>(rng() % static_cast<uint64_t>(ref.countNodes() + 1));
        ASSERT_EQ(compact.SearchTree(w, 0), ref.SearchTree(w, 0)) << w;
        ASSERT_EQ(compact.SearchTree(w, start), ref.SearchTree(w, start)) << w << " from " << start;
    }
}

}  // namespace

TEST(CompactIndex, AgreesWithReferenceTreeOnRandomDatabases) {
    std::mt19937 rng(99);
    const char* alphabets[] = {"AC", "ACGT", "ACGTN", "AT", "ACGTa"};
    for (int round = 0; round < 60; ++round) {
        // Seven lengths and five alphabets have no common factor, so the first 35 rounds already
        // pair each length with each alphabet.
        const int32_t L = 1 + round % 7;
        const char* alphabet = alphabets[round % 5];
        const SequenceMap genes = randomGenes(rng, 1 + round % 9, 12 + round % 20, alphabet);
        DNATree compact;
        ReferenceTree ref;
        const Built a = build(compact, genes, L);
        const Built b = build(ref, genes, L);
        EXPECT_EQ(a.out, b.out);
        // Stops here on a difference, before the much longer comparison of nodes.
        ASSERT_EQ(a.stats, b.stats) << "round " << round;
        expectSame(compact, ref, L, rng, alphabet);
    }
}

// At two bits a letter, 32 letters fill a 64-bit word and 64 fill two, so lengths on both sides of
// these bounds are tried.
TEST(CompactIndex, AgreesForLongTreeLengths) {
    std::mt19937 rng(5);
    for (int32_t L : {31, 32, 33, 60, 64, 65, 100, 130}) {
        SequenceMap genes;
        const std::string base = testutil::randomDna(rng, 300, "ACGT");
        for (int g = 0; g < 6; ++g) {
            std::string allele = base;
            // Up to four changes per copy leave long shared stretches, so paths run together
            // before they branch. An N makes the build refuse the windows that cover it.
            for (int k = 0; k < 4; ++k) allele[rng() % allele.size()] = "ACGTN"[rng() % 5];
            genes["allele" + std::to_string(g)] = allele;
        }
        DNATree compact;
        ReferenceTree ref;
        const Built a = build(compact, genes, L);
        const Built b = build(ref, genes, L);
        ASSERT_EQ(a.stats, b.stats) << "L=" << L;
        for (const auto& [name, seq] : genes) {
            for (size_t p = 0; p + static_cast<size_t>(L) <= seq.size(); p += 3) {
                // One letter more than the window where the gene has one, to show that it is
                // ignored. For L = 60, p = 237 gives 61 letters and p = 240, at the end of the
                // gene, gives 60.
                const std::string_view w(seq.data() + p,
                                         static_cast<size_t>(L) + (p + L < seq.size()));
                ASSERT_EQ(compact.SearchTree(w, 0), ref.SearchTree(w, 0))
                    << "L=" << L << " p=" << p;
                // This is -1 for a window holding an N, and both trees must then return an empty
                // list.
                const int64_t node = ref.SearchTree(w, 0);
                ASSERT_EQ(compact.returnHitPairList(node), ref.returnHitPairList(node));
            }
        }
        // Takes one node in 17, as the tree can need up to a node per letter of each stored
        // window. Equal statistics above make the index valid in both trees.
        for (int64_t i = 0; i < ref.countNodes(); i += 17) {
            ASSERT_EQ(compact.node(i).branches, ref.node(i).branches) << "L=" << L << " node " << i;
            ASSERT_EQ(compact.node(i).numBranches, ref.node(i).numBranches);
        }
    }
}

// Mixes direct adds with two builds into the same trees, all with length 3. The second build
// reuses names such as g0 for other sequences, so its hits join those of the first under the same
// gene.
TEST(CompactIndex, DirectAddsAndSecondBuildAgree) {
    std::mt19937 rng(17);
    const SequenceMap first = randomGenes(rng, 4, 20, "ACG");
    const SequenceMap second = randomGenes(rng, 3, 20, "ACG");
    DNATree compact;
    ReferenceTree ref;
    // ACG comes twice to give a repeated pair; positions 7 and 8 tell the strands apart.
    for (auto* w : {"ACG", "CGA", "ACG", "GGG"}) {
        EXPECT_EQ(compact.addSequence(w, "direct", 7, 3), ref.addSequence(w, "direct", 7, 3));
        compact.addSequenceRevCompl(w, "direct", 8, 3);
        ref.addSequenceRevCompl(w, "direct", 8, 3);
    }
    EXPECT_EQ(build(compact, first, 3).stats, build(ref, first, 3).stats);
    // An add after a build must still be taken in, and must survive the next build.
    compact.addSequence("CCC", "late", 1, 3);
    ref.addSequence("CCC", "late", 1, 3);
    EXPECT_EQ(build(compact, second, 3).stats, build(ref, second, 3).stats);
    expectSame(compact, ref, 3, rng, "ACG");
}
