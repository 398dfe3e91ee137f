// Calls on small hand-made families. The counts are made the plain way: every window of
// the sample's carried sequences is compared letter by letter with every window of every
// gene on both strands, and each match adds its hits to the positions it covers.
#include "call/AlleleCaller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "TestUtil.h"
#include "call/WindowEvidence.h"

namespace {

constexpr int32_t kL = 20;

std::string reverseComplement(const std::string& s) {
    std::string r(s.rbegin(), s.rend());
    for (char& c : r) c = c == 'A' ? 'T' : c == 'T' ? 'A' : c == 'C' ? 'G' : 'C';
    return r;
}

struct Sample {
    std::vector<std::vector<uint64_t>> depth, hits;
    std::vector<GeneEvidence> evidence;
};

// Each window of each carried sequence hit `depth` times, as reads of every start would.
Sample sampleOf(const Panel& panel, const SequenceMap& genes,
                const std::vector<std::string>& carried, uint64_t depth) {
    Sample s;
    const size_t n = panel.genes();
    s.depth.resize(n);
    s.hits.resize(n);
    size_t g = 0;
    for (const auto& [name, seq] : genes) {
        std::vector<uint64_t>& d = s.depth[g];
        d.assign(seq.size(), 0);
        for (const std::string& c : carried) {
            for (size_t r = 0; r + kL <= c.size(); ++r) {
                const std::string w = c.substr(r, kL), rw = reverseComplement(w);
                for (size_t p = 0; p + kL <= seq.size(); ++p) {
                    const std::string_view gw(seq.data() + p, kL);
                    if (gw == w || gw == rw) {
                        for (size_t q = p; q < p + kL; ++q) d[q] += depth;
                    }
                }
            }
        }
        ++g;
    }
    for (g = 0; g < n; ++g) {
        if (std::all_of(s.depth[g].begin(), s.depth[g].end(), [](uint64_t v) { return v == 0; }))
            continue;
        EXPECT_TRUE(recoverWindowHits(s.depth[g], kL, s.hits[g]));
        s.evidence.push_back({static_cast<uint32_t>(g), s.depth[g], s.hits[g]});
    }
    return s;
}

using testutil::Called;
using testutil::randomDna;
using testutil::withChanges;

std::vector<Called> callsOf(const SequenceMap& genes, const std::vector<std::string>& carried,
                            uint64_t depth = 3) {
    Panel panel;
    std::string error;
    EXPECT_TRUE(panel.build(genes, kL, 2, error)) << error;
    const Sample s = sampleOf(panel, genes, carried, depth);
    std::vector<Called> out;
    for (const AlleleCall& c : callAlleles(panel, s.evidence, CallSettings{})) {
        Called k{c.kind == CallKind::Exact       ? "exact"
                 : c.kind == CallKind::Ambiguous ? "ambiguous"
                                                 : "variant",
                 {}};
        for (const uint32_t a : c.alleles) k.alleles.push_back(panel.name(a));
        out.push_back(k);
    }
    return out;
}

class Calls : public testing::Test {
  protected:
    std::mt19937_64 rng{5};
    const std::string root = randomDna(rng, 300);
    const std::string flankA = randomDna(rng, 40), flankB = randomDna(rng, 40);
    // Carried with flanks, as in a genome, so that the gene's ends are read too.
    std::string inGenome(const std::string& gene) { return flankA + gene + flankB; }
};

TEST_F(Calls, ExactAlleleBesideAOneLetterRelative) {
    const SequenceMap genes{{"blaX-1", root}, {"blaX-2", withChanges(root, {150})}};
    EXPECT_EQ(callsOf(genes, {inGenome(root)}), (std::vector<Called>{{"exact", {"blaX-1"}}}));
    EXPECT_EQ(callsOf(genes, {inGenome(genes.at("blaX-2"))}),
              (std::vector<Called>{{"exact", {"blaX-2"}}}));
}

TEST_F(Calls, IdenticalAllelesAreOneAmbiguousCall) {
    const SequenceMap genes{{"a-1", root}, {"a-2", root}, {"a-3", withChanges(root, {100})}};
    EXPECT_EQ(callsOf(genes, {inGenome(root)}),
              (std::vector<Called>{{"ambiguous", {"a-1", "a-2"}}}));
}

TEST_F(Calls, PrefixAlleleAndItsExtension) {
    const std::string longer = root + randomDna(rng, 60);
    const SequenceMap genes{{"p-long", longer}, {"p-short", root}};
    EXPECT_EQ(callsOf(genes, {inGenome(root)}), (std::vector<Called>{{"exact", {"p-short"}}}));
    EXPECT_EQ(callsOf(genes, {inGenome(longer)}), (std::vector<Called>{{"exact", {"p-long"}}}));
}

TEST_F(Calls, NovelVariantCalledAsItsClosestAlleleWithTheDifferences) {
    const SequenceMap genes{{"v-1", root}, {"v-2", withChanges(root, {40, 200})}};
    Panel panel;
    std::string error;
    ASSERT_TRUE(panel.build(genes, kL, 1, error));
    const Sample s = sampleOf(panel, genes, {inGenome(withChanges(root, {90, 250}))}, 3);
    const std::vector<AlleleCall> calls = callAlleles(panel, s.evidence, CallSettings{});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, CallKind::Variant);
    EXPECT_EQ(panel.name(calls[0].alleles.front()), "v-1");
    EXPECT_EQ(calls[0].differences, 2u);
    EXPECT_EQ(calls[0].diffPositions, (std::vector<uint32_t>{90, 250}));
    ASSERT_EQ(calls[0].close.size(), 1u);
    EXPECT_EQ(panel.name(calls[0].close[0].gene), "v-2");
}

TEST_F(Calls, TwoCopiesOfOneFamilyAreTwoCalls) {
    const std::string other = withChanges(root, {60, 180});
    const SequenceMap genes{{"c-1", root}, {"c-2", other}, {"c-3", withChanges(root, {250})}};
    EXPECT_EQ(callsOf(genes, {inGenome(root), inGenome(other)}),
              (std::vector<Called>{{"exact", {"c-1"}}, {"exact", {"c-2"}}}));
}

TEST_F(Calls, ReverseComplementGeneFoundOnTheOtherStrand) {
    const SequenceMap genes{{"r-1", reverseComplement(root)},
                            {"r-2", reverseComplement(withChanges(root, {120}))}};
    EXPECT_EQ(callsOf(genes, {inGenome(root)}), (std::vector<Called>{{"exact", {"r-1"}}}));
}

TEST_F(Calls, AStretchSharedWithAnUnrelatedGeneChainsNoFamilies) {
    const std::string unrelated = randomDna(rng, 150) + root.substr(100, 30) + randomDna(rng, 150);
    const SequenceMap genes{{"f-1", root}, {"f-2", withChanges(root, {10})}, {"u-1", unrelated}};
    Panel panel;
    std::string error;
    ASSERT_TRUE(panel.build(genes, kL, 1, error));
    EXPECT_EQ(panel.family(0), panel.family(1));
    EXPECT_NE(panel.family(0), panel.family(2));
    EXPECT_EQ(panel.component(0), panel.component(2));  // they do share windows
    // The unrelated gene's shared stretch is explained by the carried allele.
    EXPECT_EQ(callsOf(genes, {inGenome(root)}), (std::vector<Called>{{"exact", {"f-1"}}}));
    EXPECT_EQ(callsOf(genes, {inGenome(root), inGenome(unrelated)}),
              (std::vector<Called>{{"exact", {"f-1"}}, {"exact", {"u-1"}}}));
}

TEST_F(Calls, ARelativeIsNeverCalledPresentWhateverTheDepth) {
    SequenceMap genes{{"fam-00", root}};
    for (int i = 1; i < 12; ++i) {
        genes.emplace(
            "fam-" + std::string(i < 10 ? "0" : "") + std::to_string(i),
            withChanges(root, {static_cast<size_t>(20 * i), static_cast<size_t>(25 * i)}));
    }
    for (const uint64_t depth : {1u, 2u, 30u}) {
        EXPECT_EQ(callsOf(genes, {inGenome(genes.at("fam-07"))}, depth),
                  (std::vector<Called>{{"exact", {"fam-07"}}}))
            << "depth " << depth;
    }
}

TEST(EstimateDifferences, RunsOfZeroDepth) {
    struct Case {
        std::vector<uint64_t> depth;
        uint64_t differences;
        std::vector<uint32_t> positions;
    };
    const std::vector<Case> cases{
        {{1, 1, 0, 1, 1}, 1, {2}},     // one letter
        {{1, 0, 0, 0, 1}, 2, {1, 3}},  // a stretch ends in a difference on each side
        {{0, 0, 1, 1, 1}, 1, {1}},     // at the gene's start: the inner end
        {{1, 1, 1, 0, 0}, 1, {3}},     // at its end
        {{1, 1, 1, 1, 1}, 0, {}},
    };
    for (const Case& c : cases) {
        uint64_t differences = 0;
        std::vector<uint32_t> positions;
        estimateDifferences(c.depth, 20, differences, positions);
        EXPECT_EQ(differences, c.differences);
        EXPECT_EQ(positions, c.positions);
    }
}

}  // namespace
