// Calls from read evidence on small hand-made families. The evidence is made the plain
// way: reads cut from the carried sequences (in flanks, as in a genome) are laid on every
// allele along the diagonal of their first window found in it, compared letter by
// letter, an end whose letters stop matching clipped (+1 a match, -4 a mismatch).
#include "call/ReadCaller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <tuple>

#include "TestUtil.h"

namespace {

constexpr int32_t kWindow = 20;
constexpr int32_t kReadLength = 50;

struct Reads {
    std::string genome;                // reads are cut from it
    int32_t step = 2;                  // a read at every step-th start: depth kReadLength / step
    int32_t skipFrom = 1, skipTo = 0;  // reads overlapping [skipFrom, skipTo] left out
};

// The evidence of the reads on the alleles (no strands: every read forward).
FileEvidence evidenceOf(const SequenceMap& alleles, const std::vector<Reads>& sample) {
    FileEvidence ev;
    ev.treeLength = kWindow;
    for (const auto& [name, seq] : alleles) {
        AlleleEvidence& a = ev.alleles.emplace_back();
        a.name = name;
        a.length = static_cast<uint32_t>(seq.size());
        a.readDepth.assign(seq.size(), 0);
        a.fullDepth.assign(seq.size(), 0);
    }
    std::map<std::vector<std::pair<uint32_t, uint16_t>>, uint64_t> classes;
    std::vector<std::map<int32_t, uint64_t>> starts(alleles.size()), ends(alleles.size());
    std::vector<std::map<AlleleEdit, uint64_t>> edits(alleles.size());
    for (const Reads& r : sample) {
        for (int32_t s = 0; s + kReadLength <= static_cast<int32_t>(r.genome.size()); s += r.step) {
            if (s <= r.skipTo && s + kReadLength - 1 >= r.skipFrom) continue;
            const std::string_view read(r.genome.data() + s, kReadLength);
            ++ev.reads;
            bool hit = false;
            std::vector<std::pair<uint32_t, uint16_t>> members;
            uint32_t k = 0;
            for (const auto& [name, seq] : alleles) {
                AlleleEvidence& a = ev.alleles[k];
                // The diagonal of the read's first window found in the allele.
                int64_t diagonal = INT64_MIN;
                for (int32_t i = 0; i + kWindow <= kReadLength && diagonal == INT64_MIN; ++i) {
                    const size_t at = seq.find(read.substr(static_cast<size_t>(i), kWindow));
                    if (at != std::string::npos) diagonal = static_cast<int64_t>(at) - i;
                }
                if (diagonal == INT64_MIN) {
                    ++k;
                    continue;
                }
                hit = true;
                ++a.readsHit;
                const int64_t lo = std::max<int64_t>(0, diagonal);
                const int64_t hi =
                    std::min<int64_t>(static_cast<int64_t>(seq.size()), diagonal + kReadLength);
                // The best-scoring stretch of the overlap.
                int64_t bestScore = 0, bestFrom = lo, bestTo = lo - 1, score = 0, from = lo;
                for (int64_t p = lo; p < hi; ++p) {
                    score += seq[static_cast<size_t>(p)] == read[static_cast<size_t>(p - diagonal)]
                                 ? 1
                                 : -4;
                    if (score <= 0) {
                        score = 0;
                        from = p + 1;
                    } else if (score > bestScore) {
                        bestScore = score, bestFrom = from, bestTo = p;
                    }
                }
                uint16_t count = 0;
                std::vector<AlleleEdit> found;
                for (int64_t p = bestFrom; p <= bestTo; ++p) {
                    const char letter = read[static_cast<size_t>(p - diagonal)];
                    if (seq[static_cast<size_t>(p)] != letter) {
                        ++count;
                        found.push_back({static_cast<int32_t>(p), AlleleEdit::Substitution,
                                         std::string(1, letter), 1, 1});
                    }
                }
                if (bestTo - bestFrom + 1 < kWindow || count > FileEvidence::kMaxEdits) {
                    ++k;
                    continue;
                }
                const bool clippedFirst = bestFrom > lo, clippedLast = bestTo < hi - 1;
                ++a.readsPlaced;
                const bool full = count == 0 && !clippedFirst && !clippedLast;
                a.readsFull += full;
                for (int64_t p = bestFrom; p <= bestTo; ++p) {
                    ++a.readDepth[static_cast<size_t>(p)];
                    if (full) ++a.fullDepth[static_cast<size_t>(p)];
                }
                if (clippedFirst) ++starts[k][static_cast<int32_t>(bestFrom)];
                if (clippedLast) ++ends[k][static_cast<int32_t>(bestTo)];
                for (const AlleleEdit& e : found) ++edits[k][e];
                members.emplace_back(k, count);
                ++k;
            }
            ev.readsWithHits += hit;
            if (!members.empty()) {
                ++ev.readsPlaced;
                ++classes[members];
            }
        }
    }
    for (size_t k = 0; k < ev.alleles.size(); ++k) {
        AlleleEvidence& a = ev.alleles[k];
        a.clipStarts.assign(starts[k].begin(), starts[k].end());
        a.clipEnds.assign(ends[k].begin(), ends[k].end());
        for (const auto& [e, n] : edits[k]) {
            a.edits.push_back(e);
            a.edits.back().reads = n;
        }
    }
    for (const auto& [m, n] : classes) ev.classes.push_back({m, n});
    return ev;
}

using testutil::Called;
using testutil::randomDna;
using testutil::withChanges;

const char* kind(CallKind k) {
    switch (k) {
        case CallKind::Exact:
            return "exact";
        case CallKind::Partial:
            return "partial";
        case CallKind::Variant:
            return "variant";
        case CallKind::Uncertain:
            return "uncertain";
        case CallKind::Ambiguous:
            return "ambiguous";
    }
    return "";
}

std::vector<ReadCall> readCalls(const SequenceMap& alleles, const std::vector<Reads>& sample) {
    ReadCallSettings settings;
    settings.sequenceOf = [&](const std::string& name) -> std::string_view {
        return alleles.at(name);
    };
    return callFromReads(evidenceOf(alleles, sample), settings);
}

// An allele's evidence made by hand in ev: length letters, placed reads, every position
// read depth deep and full of them.
AlleleEvidence& handAllele(FileEvidence& ev, std::string name, size_t length, uint64_t placed,
                           uint32_t depth, uint32_t full) {
    AlleleEvidence& a = ev.alleles.emplace_back();
    a.name = std::move(name);
    a.length = static_cast<uint32_t>(length);
    a.readsHit = a.readsPlaced = placed;
    a.readDepth.assign(length, depth);
    a.fullDepth.assign(length, full);
    return a;
}

// Settings naming each allele's letters from genes (which must outlive them), all alleles
// one family when family is given.
ReadCallSettings settingsOf(const SequenceMap& genes, const char* family = nullptr) {
    ReadCallSettings settings;
    settings.sequenceOf = [&genes](const std::string& name) -> std::string_view {
        return genes.at(name);
    };
    if (family) settings.familyOf = [family](const std::string&) { return std::string(family); };
    return settings;
}

std::vector<Called> called(const std::vector<ReadCall>& calls) {
    std::vector<Called> out;
    for (const ReadCall& c : calls) out.push_back({kind(c.kind), c.alleles});
    return out;
}

class ReadCalls : public testing::Test {
  protected:
    std::mt19937_64 rng{11};
    const std::string root = randomDna(rng, 300);
    const std::string flankA = randomDna(rng, 60), flankB = randomDna(rng, 60);
    std::string inGenome(const std::string& gene) { return flankA + gene + flankB; }
    int32_t at(int32_t genePosition) const {
        return static_cast<int32_t>(flankA.size()) + genePosition;
    }
};

TEST_F(ReadCalls, ExactAlleleBesideAOneLetterRelative) {
    const SequenceMap genes{{"blaX-1", root}, {"blaX-2", withChanges(root, {150})}};
    for (const int32_t step : {1, 5, 10}) {
        const std::vector<ReadCall> calls = readCalls(genes, {{inGenome(root), step}});
        EXPECT_EQ(called(calls), (std::vector<Called>{{"exact", {"blaX-1"}}})) << step;
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].identity, 1.0);
        EXPECT_EQ(calls[0].coveredFirst, 0);
        EXPECT_EQ(calls[0].coveredLast, 299);
        EXPECT_DOUBLE_EQ(calls[0].share, 1.0);
        ASSERT_EQ(calls[0].close.size(), 1u);
        EXPECT_EQ(calls[0].close[0].first, "blaX-2");
    }
    EXPECT_EQ(called(readCalls(genes, {{inGenome(genes.at("blaX-2")), 2}})),
              (std::vector<Called>{{"exact", {"blaX-2"}}}));
}

// Two carried alleles whose union spells a third: the third has no read of its own.
TEST_F(ReadCalls, MosaicOfTwoCarriedAllelesIsNeverCalled) {
    const std::string a = root, b = withChanges(root, {50, 250});
    const std::string c = a.substr(0, 150) + b.substr(150);  // a's 50, b's 250
    const SequenceMap genes{{"tem-a", a}, {"tem-b", b}, {"tem-c", c}};
    for (const int32_t step : {2, 5}) {
        EXPECT_EQ(called(readCalls(genes, {{inGenome(a), step}, {inGenome(b), step}})),
                  (std::vector<Called>{{"exact", {"tem-a"}}, {"exact", {"tem-b"}}}))
            << step;
    }
    // And the third, when carried, is called alone.
    EXPECT_EQ(called(readCalls(genes, {{inGenome(c), 2}})),
              (std::vector<Called>{{"exact", {"tem-c"}}}));
}

// A carried allele and a second copy of its family a letter from another known allele,
// that letter the first one's: the copy is a variant call of its own, not folded into
// the first as its "differences".
TEST_F(ReadCalls, SecondCopyANovelVariantIsCalledBesideTheFirst) {
    const std::string a = root, b = withChanges(root, {100, 170, 200});
    std::string y = b;
    y[170] = a[170];
    const SequenceMap genes{{"shv-a", a}, {"shv-b", b}};
    for (const int32_t step : {2, 5}) {
        const std::vector<ReadCall> calls =
            readCalls(genes, {{inGenome(a), step}, {inGenome(y), step}});
        ASSERT_EQ(called(calls),
                  (std::vector<Called>{{"exact", {"shv-a"}}, {"variant", {"shv-b"}}}))
            << step;
        EXPECT_EQ(calls[1].editNames,
                  (std::vector<std::string>{"170" + std::string(1, b[170]) + ">" + y[170]}));
    }
}

// One novel copy between two known alleles (a letter from each): the reads spell one
// sequence through both, so it is one call, never two.
TEST_F(ReadCalls, OneNovelCopySeenThroughTwoRelativesIsOneCall) {
    const std::string p = root, q = withChanges(root, {100, 200});
    std::string x = p;
    x[100] = q[100];  // p with q's letter at 100: q with p's letter at 200
    const SequenceMap genes{{"shv-p", p}, {"shv-q", q}};
    for (const int32_t step : {2, 5}) {
        const std::vector<ReadCall> calls = readCalls(genes, {{inGenome(x), step}});
        ASSERT_EQ(calls.size(), 1u) << step;
        EXPECT_EQ(calls[0].kind, CallKind::Variant) << step;
        EXPECT_EQ(calls[0].differences, 1u) << step;
    }
}

TEST_F(ReadCalls, TruncationAtEitherEndIsPartialWithItsRange) {
    const SequenceMap genes{{"sul-1", root}, {"sul-2", withChanges(root, {30, 280})}};
    {
        const std::vector<ReadCall> calls =
            readCalls(genes, {{flankA + root.substr(0, 190) + flankB, 2}});
        ASSERT_EQ(called(calls), (std::vector<Called>{{"partial", {"sul-1"}}}));
        EXPECT_EQ(calls[0].coveredFirst, 0);
        EXPECT_NEAR(calls[0].coveredLast, 189, 3);
        EXPECT_EQ(calls[0].identity, 1.0);
        EXPECT_TRUE(calls[0].edits.empty());
    }
    {
        const std::vector<ReadCall> calls =
            readCalls(genes, {{flankA + root.substr(120) + flankB, 2}});
        ASSERT_EQ(called(calls), (std::vector<Called>{{"partial", {"sul-1"}}}));
        EXPECT_NEAR(calls[0].coveredFirst, 120, 3);
        EXPECT_EQ(calls[0].coveredLast, 299);
        EXPECT_EQ(calls[0].identity, 1.0);
    }
}

// A copy cut inside the gene (its reads run on into what follows the cut) beside a whole
// copy at a fifth of its depth: two calls, the whole copy exact and the cut one partial
// to the cut; a whole copy too shallow to tell its letters is uncertain.
TEST_F(ReadCalls, CutCopyBesideAWholeCopyIsTwoCalls) {
    const SequenceMap genes{{"sul-1", root}, {"sul-2", withChanges(root, {30, 280})}};
    for (const auto& [step, whole] : {std::pair{10, "exact"}, {40, "uncertain"}}) {
        const std::vector<ReadCall> calls =
            readCalls(genes, {{inGenome(root), step}, {flankA + root.substr(0, 190) + flankB, 2}});
        ASSERT_EQ(called(calls), (std::vector<Called>{{whole, {"sul-1"}}, {"partial", {"sul-1"}}}))
            << step;
        EXPECT_EQ(calls[0].coveredFirst, 0);
        EXPECT_EQ(calls[0].coveredLast, 299);
        EXPECT_EQ(calls[1].coveredFirst, 0);
        EXPECT_NEAR(calls[1].coveredLast, 189, 3);
        EXPECT_GT(calls[1].reads, calls[0].reads);
        EXPECT_NEAR(calls[0].share + calls[1].share, 1.0, 1e-9);
    }
}

// At 5x, a stretch without reads is a sampling gap: uncertain, never a variant.
// A cut gene with a letter of its own: partial over its range, the letter named.
TEST_F(ReadCalls, CutGeneWithAnEditIsPartialNamingIt) {
    const SequenceMap genes{{"aac-1", root}, {"aac-2", withChanges(root, {30, 280})}};
    const std::string carried = withChanges(root, {150}).substr(60);
    for (const int32_t step : {2, 5}) {
        const std::vector<ReadCall> calls = readCalls(genes, {{flankA + carried + flankB, step}});
        ASSERT_EQ(called(calls), (std::vector<Called>{{"partial", {"aac-1"}}})) << step;
        EXPECT_NEAR(calls[0].coveredFirst, 60, 3) << step;
        EXPECT_EQ(calls[0].coveredLast, 299) << step;
        EXPECT_EQ(calls[0].editNames,
                  (std::vector<std::string>{"150" + std::string(1, root[150]) + ">" + carried[90]}))
            << step;
    }
}

TEST_F(ReadCalls, SamplingGapAtLowDepthIsUncertain) {
    const SequenceMap genes{{"oxa-1", root}, {"oxa-2", withChanges(root, {200})}};
    Reads r{inGenome(root), 10};
    r.skipFrom = at(140), r.skipTo = at(150);
    const std::vector<ReadCall> calls = readCalls(genes, {r});
    EXPECT_EQ(called(calls), (std::vector<Called>{{"uncertain", {"oxa-1"}}}));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].edits.empty());
    EXPECT_EQ(calls[0].identity, 1.0);
}

TEST_F(ReadCalls, SnpNamedWithBothLetters) {
    const SequenceMap genes{{"ctx-1", root}, {"ctx-2", withChanges(root, {40, 90})}};
    const std::string sample = withChanges(root, {120});
    const std::vector<ReadCall> calls = readCalls(genes, {{inGenome(sample), 2}});
    ASSERT_EQ(called(calls), (std::vector<Called>{{"variant", {"ctx-1"}}}));
    ASSERT_EQ(calls[0].editNames.size(), 1u);
    EXPECT_EQ(calls[0].editNames[0],
              std::to_string(120) + root[120] + ">" + std::string(1, sample[120]));
    EXPECT_EQ(calls[0].differences, 1u);
    EXPECT_DOUBLE_EQ(calls[0].identity, 1.0 - 1.0 / 300);
}

// One read whose error spells a relative's letter, against 25 that spell the carried
// allele's: neither a further call nor a variant.
TEST_F(ReadCalls, OneReadDecidesNothing) {
    const SequenceMap genes{{"shv-1", root}, {"shv-2", withChanges(root, {150})}};
    Reads error{inGenome(genes.at("shv-2")), 1};
    error.skipFrom = 0, error.skipTo = at(130);  // only the reads from 131 on ...
    Reads one = error;
    one.genome = one.genome.substr(0, static_cast<size_t>(at(131) + kReadLength));  // ... one
    EXPECT_EQ(called(readCalls(genes, {{inGenome(root), 2}, one})),
              (std::vector<Called>{{"exact", {"shv-1"}}}));
}

// Two strains at 25x and 5x: both alleles, each with its own depth and share.
TEST_F(ReadCalls, TwoStrainsAtUnequalDepth) {
    const std::string major = root, minor = withChanges(root, {30, 100, 170, 240});
    const SequenceMap genes{
        {"aad-1", major}, {"aad-2", minor}, {"aad-3", withChanges(root, {100, 170})}};
    const std::vector<ReadCall> calls =
        readCalls(genes, {{inGenome(major), 2}, {inGenome(minor), 10}});
    ASSERT_EQ(called(calls), (std::vector<Called>{{"exact", {"aad-1"}}, {"exact", {"aad-2"}}}));
    EXPECT_NEAR(calls[0].share, 25.0 / 30, 0.05);
    EXPECT_NEAR(calls[1].share, 5.0 / 30, 0.05);
    EXPECT_NEAR(calls[0].readDepth, 25, 3);
    EXPECT_NEAR(calls[1].readDepth, 5, 1.5);
    EXPECT_NEAR(calls[0].reads + calls[1].reads, static_cast<double>(calls[0].readsPlaced), 2);
}

// One strain carries a variant of an allele, the other (at a fifth of its depth) the
// allele itself: the allele's own letters at each edit, on a steady fifth of the reads,
// are its second copy, called beside the variant (uncertain: only the edits' places tell
// the two apart), the reads shared between them.
// The minor strain's copy is exact when it is deep enough everywhere that a letter of
// its own would show; shallower, only the edits' places tell it, and it is uncertain.
TEST_F(ReadCalls, AlleleCarriedAsItIsBesideItsVariantInAMinorStrain) {
    const std::string major = withChanges(root, {90, 210});
    const SequenceMap genes{{"str-a", root}, {"str-b", withChanges(root, {150})}};
    for (const auto& [step, kind, share] :
         {std::tuple{10, "exact", 5.0 / 30}, {16, "uncertain", 3.1 / 28.1}}) {
        const std::vector<ReadCall> calls =
            readCalls(genes, {{inGenome(major), 2}, {inGenome(root), step}});
        ASSERT_EQ(called(calls), (std::vector<Called>{{"variant", {"str-a"}}, {kind, {"str-a"}}}))
            << step;
        EXPECT_EQ(calls[0].differences, 2u);
        EXPECT_EQ(calls[1].differences, 0u);
        EXPECT_NEAR(calls[1].share, share, 0.07) << step;
        EXPECT_NEAR(calls[0].share + calls[1].share, 1.0, 1e-9);
    }
    // Alone, the variant is one call.
    EXPECT_EQ(called(readCalls(genes, {{inGenome(major), 2}})),
              (std::vector<Called>{{"variant", {"str-a"}}}));
    // A letter of the minor copy's own where it is deep enough to show: it is no copy of
    // the allele as it is, and not exact.
    const std::vector<ReadCall> calls =
        readCalls(genes, {{inGenome(major), 2}, {inGenome(withChanges(root, {40})), 10}});
    for (const ReadCall& c : calls) EXPECT_NE(c.kind, CallKind::Exact);
}

// Two copies of a family at a low depth: one an allele as it is, the other a novel copy
// nearer its relative, with a letter of its own where both alleles spell the same one.
// Reads over that letter fit both alleles alike, so it is never the first copy's edit:
// the first copy is called as itself or uncertain, never a variant.
TEST_F(ReadCalls, ALetterOfASecondCopyIsNoEditOfTheFirst) {
    const std::string x = root, y = withChanges(root, {150});
    const std::string z = withChanges(y, {50, 200, 210, 240});
    const SequenceMap genes{{"shv-x", x}, {"shv-y", y}};
    // The first copy's reads over that letter few (a sampling dip), the second's many.
    for (const int32_t step : {5, 8, 10}) {
        const std::vector<ReadCall> calls = readCalls(
            genes, {{inGenome(x), 5, at(50), at(50)}, {inGenome(x), 25}, {inGenome(z), step}});
        for (const ReadCall& c : calls) {
            if (c.alleles.front() != "shv-x") continue;
            EXPECT_NE(c.kind, CallKind::Variant) << step;
        }
    }
}

// A major copy of one allele and a minor copy a letter from another: the major copy's
// reads spell the other allele's letter where the minor copy differs, so that allele looks
// tiled letter for letter (a mosaic). Its own reads show a letter no call spells: it is
// not called exact.
TEST_F(ReadCalls, LesserCopyTiledByAnotherCopysReadsIsNotExact) {
    const std::string t = root, k = withChanges(root, {50, 120, 250});
    const std::string minor = withChanges(root, {200});
    const SequenceMap genes{{"tem-k", k}, {"tem-t", t}};
    for (const int32_t step : {5, 8}) {
        const std::vector<ReadCall> calls =
            readCalls(genes, {{inGenome(k), 1}, {inGenome(minor), step}});
        ASSERT_EQ(calls.size(), 2u) << step;
        EXPECT_EQ(called(calls)[0], (Called{"exact", {"tem-k"}})) << step;
        EXPECT_EQ(calls[1].alleles.front(), "tem-t") << step;
        EXPECT_NE(calls[1].kind, CallKind::Exact) << step;
    }
}

// Two copies: one allele as it is, the other (deeper) a novel copy with the other allele's
// letters in a cluster and two letters of its own where both alleles agree. The copies'
// reads lie on both alleles, so the novel copy's own letters are split on either and no
// call spells them; the lesser allele shows them, but reads spell its own cluster letter
// for letter, which no other call spells: it is carried, called exact, not taken for a
// mosaic.
TEST_F(ReadCalls, LesserCopyWithLettersOfItsOwnInOneReadStaysExact) {
    const std::string a = root, b = withChanges(root, {150, 153, 155});
    std::string y = withChanges(a, {100, 220});
    for (const size_t p : {150, 153, 155}) y[p] = b[p];
    const SequenceMap genes{{"shv-a", a}, {"shv-b", b}};
    for (const int32_t step : {2, 3}) {
        const std::vector<ReadCall> calls =
            readCalls(genes, {{inGenome(a), step + 2}, {inGenome(y), step}});
        const std::vector<Called> got = called(calls);
        EXPECT_NE(std::find(got.begin(), got.end(), Called{"exact", {"shv-a"}}), got.end()) << step;
    }
}

// Two novel copies, each a letter from its own relative, toward a third allele: one copy
// spells its letters at one place, the other at the rest, so the third is tiled letter
// for letter with no letter of its own. It is no call, exact or other.
TEST_F(ReadCalls, MosaicOfTwoNovelCopiesIsNoThirdCall) {
    const std::string t = root, p = withChanges(root, {20, 60, 110}),
                      q = withChanges(root, {200, 270});
    std::string x = t, y = t;
    x[20] = p[20];
    x[110] = p[110];
    y[200] = q[200];
    const SequenceMap genes{{"tem-p", p}, {"tem-q", q}, {"tem-t", t}};
    for (const int32_t step : {1, 2}) {
        const std::vector<ReadCall> calls =
            readCalls(genes, {{inGenome(x), step + 1}, {inGenome(y), step}});
        for (const ReadCall& c : calls) EXPECT_NE(c.alleles.front(), "tem-t") << step;
    }
}

// Two genes of two families side by side (a cassette): a read across their junction lies
// on both, and is a read of each, not shared between them.
TEST_F(ReadCalls, AReadAcrossTwoNeighbouringGenesCountsForEach) {
    const std::string strA = root.substr(0, 150), strB = root.substr(150);
    const SequenceMap genes{{"strA-1", strA}, {"strB-1", strB}};
    for (const int32_t step : {1, 3}) {
        const FileEvidence ev = evidenceOf(genes, {{inGenome(strA + strB), step}});
        ReadCallSettings settings = settingsOf(genes);
        settings.familyOf = [](const std::string& name) { return name.substr(0, 4); };
        const std::vector<ReadCall> calls = callFromReads(ev, settings);
        ASSERT_EQ(called(calls),
                  (std::vector<Called>{{"exact", {"strA-1"}}, {"exact", {"strB-1"}}}))
            << step;
        for (size_t k = 0; k < 2; ++k) {
            EXPECT_GT(ev.alleles[k].readsPlaced, 0u);
            EXPECT_DOUBLE_EQ(calls[k].reads, static_cast<double>(ev.alleles[k].readsPlaced))
                << calls[k].alleles[0] << " at step " << step;
            EXPECT_DOUBLE_EQ(calls[k].share, 1.0);
        }
    }
}

// Two copies of like depth, each a letter from a known allele, differing at three places
// further apart than a read: no read links their letters, and relatives that spell some of
// each copy's (a mosaic) fit the reads as well. Paired as the alleles near them pair them,
// the calls are the two copies, each a variant naming its letter, and no third.
TEST_F(ReadCalls, TwoCopiesWithUnlinkedLettersAreCalledAsTheAllelesPairThem) {
    const std::string one = withChanges(root, {270});      // tem-1 with its own letter at 270
    const std::string two = withChanges(root, {20, 120});  // tem-156 without its 200
    const std::string tem156 = withChanges(two, {200});
    const std::string tem79 = withChanges(root, {120, 270, 240});  // a mosaic with a letter more
    // Each copy a letter from two alleles, as TEM copies are from many.
    const SequenceMap genes{{"tem-1", root},
                            {"tem-1b", withChanges(one, {30})},
                            {"tem-156", tem156},
                            {"tem-150", withChanges(two, {180})},
                            {"tem-79", tem79}};
    for (const int32_t step : {2, 3, 5}) {
        const std::vector<ReadCall> calls =
            readCalls(genes, {{inGenome(one), step}, {inGenome(two), step}});
        ASSERT_EQ(calls.size(), 2u) << step << testing::PrintToString(called(calls));
        EXPECT_EQ(called(calls)[0], (Called{"variant", {"tem-1"}})) << step;
        EXPECT_EQ(calls[0].editNames,
                  (std::vector<std::string>{"270" + std::string(1, root[270]) + ">" + one[270]}))
            << step;
        // The other copy: a letter from tem-156 and from tem-150 alike.
        const std::string& other = calls[1].alleles.front();
        EXPECT_TRUE(other == "tem-150" || other == "tem-156") << step << other;
        EXPECT_EQ(calls[1].kind, CallKind::Variant) << step;
        EXPECT_EQ(calls[1].differences, 1u) << step;
        EXPECT_NEAR(calls[0].share + calls[1].share, 1.0, 1e-9) << step;
    }
}

// A gene the panel joins to a deeper one through fusion alleles (one family of several
// genes), beside a longer allele that is it with a stretch before it that another genome's
// reads cover: its share of the family's reads is a sliver, but of the reads of the calls
// it shares reads with it is not, and it is called as itself.
TEST_F(ReadCalls, AGeneInAFamilyJoinedToADeeperOneIsJudgedOnTheReadsItShares) {
    const std::string aad = root, ib = randomDna(rng, 200), head = randomDna(rng, 100);
    const std::string junk = randomDna(rng, 80);
    const SequenceMap genes{{"aad", aad}, {"ib-l", head + withChanges(ib, {150})}, {"ib-s", ib}};
    const ReadCallSettings settings = settingsOf(genes, "joined");
    const std::vector<ReadCall> calls = callFromReads(
        evidenceOf(
            genes,
            {{inGenome(aad), 1}, {inGenome(aad), 1}, {inGenome(ib), 4}, {flankA + head + junk, 4}}),
        settings);
    const std::vector<Called> got = called(calls);
    EXPECT_NE(std::find(got.begin(), got.end(), Called{"exact", {"ib-s"}}), got.end())
        << testing::PrintToString(got);
}

TEST_F(ReadCalls, IdenticalAllelesAreOneCallNamingBoth) {
    const SequenceMap genes{{"kpc-2", root}, {"kpc-11", root}, {"kpc-3", withChanges(root, {77})}};
    EXPECT_EQ(called(readCalls(genes, {{inGenome(root), 2}})),
              (std::vector<Called>{{"exact", {"kpc-11", "kpc-2"}}}));
}

// Alleles that differ only where no read is: a tie, one call naming both.
TEST_F(ReadCalls, AllelesTheReadsCannotTellApartAreOneCall) {
    const SequenceMap genes{{"t-1", root}, {"t-2", withChanges(root, {145})}};
    Reads r{inGenome(root), 10};
    r.skipFrom = at(140), r.skipTo = at(150);
    EXPECT_EQ(called(readCalls(genes, {r})), (std::vector<Called>{{"uncertain", {"t-1", "t-2"}}}));
}

// A novel allele 3 letters from each of five known ones, 6 apart from one another: one
// variant call of the closest, the five tied.
TEST_F(ReadCalls, NovelAlleleBetweenFiveKnownOnesIsOneVariantCall) {
    SequenceMap genes;
    std::vector<std::string> names;
    for (size_t i = 0; i < 5; ++i) {
        const size_t base = 20 + 55 * i;
        names.push_back("nov-" + std::to_string(i + 1));
        genes.emplace(names.back(), withChanges(root, {base, base + 17, base + 34}));
    }
    const std::vector<ReadCall> calls = readCalls(genes, {{inGenome(root), 2}});
    ASSERT_EQ(called(calls), (std::vector<Called>{{"variant", names}}));
    EXPECT_EQ(calls[0].differences, 3u);
    EXPECT_EQ(calls[0].edits.size(), 3u);
}

// The files of a sample summed: the same calls as one file of all the reads.
TEST_F(ReadCalls, FilesOfOneSampleAreSummedByName) {
    const std::string other = withChanges(root, {60, 180});
    const SequenceMap genes{{"c-1", root}, {"c-2", other}, {"c-3", withChanges(root, {250})}};
    const SequenceMap firstOnly{{"c-1", root}, {"c-3", genes.at("c-3")}};
    const FileEvidence whole = evidenceOf(genes, {{inGenome(root), 2}, {inGenome(other), 2}});
    const std::vector<FileEvidence> parts{evidenceOf(firstOnly, {{inGenome(root), 2}}),
                                          evidenceOf(genes, {{inGenome(other), 2}})};
    const FileEvidence sum = sumEvidence(parts);
    ASSERT_EQ(sum.alleles.size(), 3u);
    EXPECT_EQ(sum.reads, parts[0].reads + parts[1].reads);
    EXPECT_EQ(sum.alleles[0].readsPlaced,
              parts[0].alleles[0].readsPlaced + parts[1].alleles[0].readsPlaced);
    EXPECT_EQ(sum.alleles[1].readDepth, parts[1].alleles[1].readDepth);
    EXPECT_EQ(called(callFromReads(sum, {})), called(callFromReads(whole, {})));
    EXPECT_EQ(called(callFromReads(sum, {})),
              (std::vector<Called>{{"exact", {"c-1"}}, {"exact", {"c-2"}}}));
}

TEST(ReadCallsByHand, InsertionAndDeletionNamed) {
    // One allele of 100 letters at 10x; the reads show an insertion after 40 and a
    // deletion of 3 letters from 70.
    FileEvidence ev;
    AlleleEvidence& a = handAllele(ev, "aph-1", 100, 20, 10, 0);
    for (size_t p = 0; p < 30; ++p) a.fullDepth[p] = 4;
    a.edits = {{40, AlleleEdit::Insertion, "GT", 2, 9}, {70, AlleleEdit::Deletion, "", 3, 10}};
    ev.classes = {{{{0, 5}}, 20}};
    const std::vector<ReadCall> calls = callFromReads(ev, {});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, CallKind::Variant);
    EXPECT_EQ(calls[0].editNames, (std::vector<std::string>{"40insGT", "70del3"}));
    EXPECT_EQ(calls[0].differences, 5u);
    EXPECT_DOUBLE_EQ(calls[0].identity, 0.95);
    EXPECT_DOUBLE_EQ(calls[0].reads, 20);
    EXPECT_DOUBLE_EQ(calls[0].readDepth, 10);
}

TEST(ReadCallsByHand, AnEditOfOneReadOrOfAFewIsNoConsensus) {
    FileEvidence ev;
    AlleleEvidence& a = handAllele(ev, "x", 50, 4, 4, 3);
    a.edits = {{10, AlleleEdit::Substitution, "G", 1, 1},
               {20, AlleleEdit::Substitution, "T", 1, 2}};
    a.fullDepth[10] = 0;
    ev.classes = {{{{0, 1}}, 3}, {{{0, 0}}, 1}};
    const std::vector<ReadCall> calls = callFromReads(ev, {});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, CallKind::Exact);  // 3 reads spell the allele's letter at 10
    EXPECT_TRUE(calls[0].edits.empty());
}

// A relative whose tail the reads past a carried allele's end fit with many edits: a
// further variant that far from its allele is no second copy. One that close is.
TEST(ReadCallsByHand, FurtherVariantFarFromItsAlleleIsNoCopy) {
    // cut: the relative's reads stop halfway, so it would be a partial call.
    for (const auto& [far, cut] : {std::pair{true, false}, {false, false}, {true, true}}) {
        FileEvidence ev;
        handAllele(ev, "aad-1", 200, 70, 30, 30);
        AlleleEvidence& b = handAllele(ev, "aad-8", 200, 80, 30, 0);
        for (size_t p = 160; p < 200; ++p) b.readDepth[p] = 20;
        if (cut)
            for (size_t p = 60; p < 200; ++p) b.readDepth[p] = p < 100 ? 20 : 0;
        const uint16_t edits = far ? 7 : 1;
        for (int32_t p = far ? (cut ? 65 : 165) : 180, n = 0; n < edits; p += 5, ++n)
            b.edits.push_back({p, AlleleEdit::Substitution, "A", 1, 20});
        ev.classes = {{{{0, 0}, {1, 0}}, 50}, {{{0, 0}, {1, edits}}, 20}, {{{1, edits}}, 10}};
        const std::vector<ReadCall> calls = callFromReads(ev, {});
        if (far) {
            EXPECT_EQ(called(calls), (std::vector<Called>{{"exact", {"aad-1"}}})) << cut;
        } else {
            EXPECT_EQ(called(calls),
                      (std::vector<Called>{{"exact", {"aad-1"}}, {"variant", {"aad-8"}}}));
        }
    }
}

// A homolog sharing stretches with an allele: its reads are placed only on those, with
// edits, and between them deep reads leave a hole longer than a read. Read over less than
// half its letters, it is no copy of the allele; a shorter hole is a gap of a variant's.
TEST(ReadCallsByHand, RelativeSharingStretchesIsNoVariant) {
    struct Case {
        size_t readTo, holeFrom, holeTo;  // reads over [0, readTo) but [holeFrom, holeTo)
        bool called;
    };
    for (const Case& k : {Case{700, 150, 400, false}, Case{450, 200, 300, true}}) {
        FileEvidence ev;
        AlleleEvidence& a = ev.alleles.emplace_back();
        a.name = "flo-1";
        a.length = 1000;
        a.readDepth.assign(1000, 0);
        a.fullDepth.assign(1000, 0);
        for (size_t p = 0; p < k.readTo; ++p)
            a.readDepth[p] = p >= k.holeFrom && p < k.holeTo ? 0 : 20;
        uint64_t letters = 0;
        for (const uint32_t d : a.readDepth) letters += d;
        a.readsHit = a.readsPlaced = letters / 150;  // reads of 150 letters
        a.edits = {{40, AlleleEdit::Substitution, "C", 1, 20},
                   {90, AlleleEdit::Substitution, "G", 1, 20},
                   {420, AlleleEdit::Substitution, "T", 1, 20}};
        ev.classes = {{{{0, 3}}, a.readsPlaced}};
        const std::vector<ReadCall> calls = callFromReads(ev, {});
        if (k.called) {
            EXPECT_EQ(called(calls), (std::vector<Called>{{"variant", {"flo-1"}}}));
        } else {
            EXPECT_TRUE(calls.empty()) << calls.size();
        }
    }
}

// A relative with an insertion the reads lack: they are clipped there, which hides the
// letters past the clip, sequencing errors too. The reads with an error there must not
// make the relative the better fit: a clip pile counts as an edit against it.
TEST(ReadCallsByHand, ClipHidingAnErrorDoesNotWinTheRead) {
    FileEvidence ev;
    AlleleEvidence& a = handAllele(ev, "kpc-2", 300, 85, 40, 38);
    a.edits = {{262, AlleleEdit::Substitution, "A", 1, 2},
               {270, AlleleEdit::Substitution, "C", 1, 3}};
    AlleleEvidence& b = handAllele(ev, "kpc-34", 324, 85, 40, 30);
    for (size_t p = 250; p < 274; ++p) b.readDepth[p] = 0, b.fullDepth[p] = 0;
    b.clipEnds = {{249, 12}};
    b.clipStarts = {{274, 12}};
    ev.classes = {{{{0, 0}, {1, 0}}, 80}, {{{0, 1}, {1, 0}}, 5}};
    EXPECT_EQ(called(callFromReads(ev, {})), (std::vector<Called>{{"exact", {"kpc-2"}}}));
}

// Two genes the panel joins into one family (through a fusion allele) but whose reads
// are their own: the second, however few its reads, is no further copy of the first.
TEST(ReadCallsByHand, GeneOfItsOwnInAJoinedFamilyIsCalled) {
    for (const bool own : {true, false}) {
        FileEvidence ev;
        for (const char* name : {"aac-1", "aad-1"}) {
            AlleleEvidence& a = ev.alleles.emplace_back();
            a.name = name;
            a.length = 200;
            a.readDepth.assign(200, 0);
            a.fullDepth.assign(200, 0);
        }
        AlleleEvidence &aac = ev.alleles[0], &aad = ev.alleles[1];
        aad.readsHit = aad.readsPlaced = 100;
        std::fill(aad.readDepth.begin(), aad.readDepth.end(), 50);
        std::fill(aad.fullDepth.begin(), aad.fullDepth.end(), 50);
        aac.readsHit = aac.readsPlaced = own ? 6 : 106;
        std::fill(aac.readDepth.begin(), aac.readDepth.end(), 3);
        std::fill(aac.fullDepth.begin(), aac.fullDepth.end(), 3);
        if (own) {
            ev.classes = {{{{0, 0}}, 6}, {{{1, 0}}, 100}};
        } else {
            // The same reads, all of them aad-1's too: a sliver of the family.
            for (size_t p = 0; p < 200; ++p) aac.readDepth[p] = 53;
            aac.edits = {{60, AlleleEdit::Substitution, "A", 1, 50}};
            ev.classes = {{{{0, 0}, {1, 1}}, 6}, {{{0, 1}, {1, 0}}, 100}};
        }
        ReadCallSettings settings;
        settings.familyOf = [](const std::string&) { return std::string("joined"); };
        const std::vector<ReadCall> calls = callFromReads(ev, settings);
        if (own) {
            EXPECT_EQ(called(calls),
                      (std::vector<Called>{{"exact", {"aac-1"}}, {"exact", {"aad-1"}}}));
        } else {
            EXPECT_EQ(called(calls), (std::vector<Called>{{"exact", {"aad-1"}}}));
        }
    }
}

// One novel copy that an allele and its relative fifteen letters shorter at the start both
// spell with one edit (OXA-9.v1 and OXA-9.v2), some reads fitting each a little better: the
// shorter one's letters are a stretch of the longer one's, read whole, so it is one call,
// never a second row for the same copy.
TEST(ReadCallsByHand, AShorterRelativeSpellingAStretchOfTheCallIsNoSecondCopy) {
    std::mt19937_64 rng(5);
    const std::string oxa1 = randomDna(rng, 215), oxa2 = oxa1.substr(15);
    std::string letter(1, oxa1[150] == 'A' ? 'C' : 'A');
    FileEvidence ev;
    for (const auto& [name, seq, at] :
         {std::tuple{"oxa-1", oxa1, 150}, std::tuple{"oxa-2", oxa2, 135}}) {
        AlleleEvidence& a = handAllele(ev, name, seq.size(), 80, 30, 0);
        a.edits = {{at, AlleleEdit::Substitution, letter, 1, 30}};
    }
    ev.classes = {{{{0, 1}, {1, 1}}, 60}, {{{0, 1}, {1, 2}}, 10}, {{{0, 2}, {1, 1}}, 10}};
    const SequenceMap genes{{"oxa-1", oxa1}, {"oxa-2", oxa2}};
    const ReadCallSettings settings = settingsOf(genes);
    const std::vector<ReadCall> calls = callFromReads(ev, settings);
    ASSERT_EQ(called(calls), (std::vector<Called>{{"variant", {"oxa-1"}}}))
        << testing::PrintToString(called(calls));
    EXPECT_EQ(calls[0].editNames,
              (std::vector<std::string>{"150" + std::string(1, oxa1[150]) + ">" + letter}));
}

// A long allele whose head one locus spells (its reads run on past it into other letters)
// and whose tail is a shorter relative's copy elsewhere (whose own head differs): the reads
// break at the join both ways, over letters both share. The long allele is no gene of the
// sample, the short one is; with the reads crossing the join, the long one is carried too.
TEST(ReadCallsByHand, TwoLociJoinedOnSharedLettersAreNoThirdGene) {
    std::mt19937_64 rng(11);
    const std::string longer = randomDna(rng, 400);
    std::string shorter = randomDna(rng, 20) + longer.substr(120);  // longer[120..] from 20
    const int32_t edit = 380;                                       // the shorter copy's letter
    const std::string letter(1, longer[edit] == 'A' ? 'C' : 'A');
    shorter[static_cast<size_t>(edit - 100)] = letter[0];
    // Both piles, or only the head's reads' ends (at a low depth few reads start inside the
    // short copy's own head), or the reads crossing the join.
    for (const int piles : {2, 1, 0}) {
        const bool crossed = piles == 0;
        FileEvidence ev;
        AlleleEvidence& l = handAllele(ev, "aac-7", 400, 120, 30, 20);
        l.edits = {{edit, AlleleEdit::Substitution, letter, 1, 30}};
        if (piles == 2) l.clipStarts = {{120, 12}};  // the short copy's reads over its own head
        if (piles >= 1) l.clipEnds = {{133, 12}};    // the head's locus runs on into other letters
        handAllele(ev, "aac-ib", shorter.size(), 60, 30, 30);
        ev.classes = {{{{0, 1}, {1, 0}}, 50}, {{{0, 0}}, 70}, {{{1, 0}}, 10}};
        const SequenceMap genes{{"aac-7", longer}, {"aac-ib", shorter}};
        const ReadCallSettings settings = settingsOf(genes, "aac");
        const std::vector<ReadCall> calls = callFromReads(ev, settings);
        if (crossed) {
            EXPECT_EQ(called(calls),
                      (std::vector<Called>{{"variant", {"aac-7"}}, {"exact", {"aac-ib"}}}));
        } else {
            EXPECT_EQ(called(calls), (std::vector<Called>{{"exact", {"aac-ib"}}}))
                << piles << testing::PrintToString(called(calls));
        }
    }
}

// A relative with a longer start (aadA8b, twelve letters before aadA2) over a carried
// variant of the shorter allele: its reads spell the flank before the gene and the carried
// letters, and stop where the relative's own letters begin. Those letters are the carried
// copy's, so the relative is no second call; reads on into its own letters make it one.
TEST(ReadCallsByHand, ALongerRelativeReadOnlyOverTheCarriedLettersIsNoSecondCopy) {
    std::mt19937_64 rng(17);
    const std::string flank = randomDna(rng, 12), aad2 = randomDna(rng, 900);
    std::string aad8 = flank + aad2.substr(0, 700) + randomDna(rng, 100);
    aad8[150] = aad8[150] == 'A' ? 'C' : 'A';
    // The sample's letter at 50, which the relative has too: it draws reads to the relative.
    const std::string carried(1, aad2[50] == 'G' ? 'T' : 'G');
    aad8[62] = carried[0];
    for (const bool ownTail : {false, true}) {
        FileEvidence ev;
        AlleleEvidence& a = handAllele(ev, "aad-2", 900, 120, 20, 10);
        a.edits = {{50, AlleleEdit::Substitution, carried, 1, 20}};
        AlleleEvidence& b = ev.alleles.emplace_back();
        b.name = "aad-8";
        b.length = 812;
        b.readsHit = b.readsPlaced = 94;
        b.readDepth.assign(812, 0);
        for (size_t p = 0; p < (ownTail ? 812 : 706); ++p) b.readDepth[p] = 20;
        b.fullDepth.assign(812, 0);
        b.edits = {{150, AlleleEdit::Substitution, std::string(1, aad2[138]), 1, 20}};
        // Reads over 50 fit the relative better, those over its own letter at 150 the
        // carried allele, those past the relative's end only the carried allele.
        ev.classes = {
            {{{0, 1}, {1, 0}}, 40}, {{{0, 0}, {1, 0}}, 30}, {{{0, 0}, {1, 1}}, 14}, {{{0, 0}}, 36}};
        if (ownTail) ev.classes.push_back({{{1, 0}}, 25});
        const SequenceMap genes{{"aad-2", aad2}, {"aad-8", aad8}};
        const ReadCallSettings settings = settingsOf(genes, "aad");
        const std::vector<ReadCall> calls = callFromReads(ev, settings);
        if (ownTail) {
            EXPECT_EQ(called(calls),
                      (std::vector<Called>{{"variant", {"aad-2"}}, {"variant", {"aad-8"}}}))
                << testing::PrintToString(called(calls));
        } else {
            EXPECT_EQ(called(calls), (std::vector<Called>{{"variant", {"aad-2"}}}))
                << testing::PrintToString(called(calls));
        }
    }
}

// A novel allele whose reads fit a relative a little better (they are clipped near its end
// on the allele it came from, and those clips count against it): the letters they spell are
// nearer the allele, which is named, though its clips would make it partial on its own.
TEST(ReadCallsByHand, ClosestAlleleNamedThoughItsClipsWouldCutIt) {
    std::mt19937_64 rng(23);
    const std::string v1 = randomDna(rng, 300);
    std::string v2 = v1;
    v2[150] = v1[150] == 'A' ? 'G' : 'A';
    v2[290] = v1[290] == 'T' ? 'C' : 'T';
    const auto other = [](char c) { return std::string(1, c == 'C' ? 'G' : 'C'); };
    FileEvidence ev;
    for (const auto& [name, seq] : {std::pair{"shv-11.v1", v1}, {"shv-11.v2", v2}}) {
        AlleleEvidence& a = handAllele(ev, name, 300, 50, 0, 0);
        for (size_t p = 0; p < 280; ++p) a.readDepth[p] = a.fullDepth[p] = 25;
        a.edits = {{50, AlleleEdit::Substitution, other(v1[50]), 1, 25},
                   {100, AlleleEdit::Substitution, other(v1[100]), 1, 25}};
    }
    ev.alleles[0].clipEnds = {{279, 4}};  // the sample's letters past 280 clip the reads
    ev.alleles[1].edits.push_back({150, AlleleEdit::Substitution, std::string(1, v1[150]), 1, 25});
    ev.classes = {{{{0, 3}, {1, 2}}, 50}};
    const SequenceMap genes{{"shv-11.v1", v1}, {"shv-11.v2", v2}};
    const ReadCallSettings settings = settingsOf(genes, "shv");
    const std::vector<ReadCall> calls = callFromReads(ev, settings);
    EXPECT_EQ(called(calls), (std::vector<Called>{{"variant", {"shv-11.v1"}}}))
        << testing::PrintToString(called(calls));
}

// One copy of an allele with two letters of its own, each also a relative's: the reads over
// the first fit one relative best and stop where its letters part, those over the second
// fit another from where its letters join. The two relatives' reads are the allele's: one
// variant of it, never two calls that each cover half a gene.
TEST(ReadCallsByHand, TwoRelativesEachOverHalfOfOneCopyAreThatAllele) {
    std::mt19937_64 rng(29);
    const std::string aad2 = randomDna(rng, 300);
    const auto other = [](char c) { return c == 'C' ? 'G' : 'C'; };
    std::string aad8 = aad2.substr(0, 200) + randomDna(rng, 100),
                aad17 = randomDna(rng, 100) + aad2.substr(100);
    aad8[50] = other(aad2[50]);
    aad17[250] = other(aad2[250]);
    FileEvidence ev;
    const auto allele = [&](const char* name, size_t first, size_t end, uint64_t placed) {
        AlleleEvidence& a = handAllele(ev, name, 300, placed, 0, 0);
        for (size_t p = first; p < end; ++p) a.readDepth[p] = 20;
        return &a;
    };
    allele("aad-17", 100, 300, 40);
    allele("aad-2", 0, 300, 60)->edits = {
        {50, AlleleEdit::Substitution, std::string(1, aad8[50]), 1, 20},
        {250, AlleleEdit::Substitution, std::string(1, aad17[250]), 1, 20}};
    allele("aad-8", 0, 200, 40);
    ev.classes = {{{{1, 1}, {2, 0}}, 20}, {{{0, 0}, {1, 0}, {2, 0}}, 20}, {{{0, 0}, {1, 1}}, 20}};
    const SequenceMap genes{{"aad-17", aad17}, {"aad-2", aad2}, {"aad-8", aad8}};
    const ReadCallSettings settings = settingsOf(genes, "aad");
    const std::vector<ReadCall> calls = callFromReads(ev, settings);
    ASSERT_EQ(called(calls), (std::vector<Called>{{"variant", {"aad-2"}}}))
        << testing::PrintToString(called(calls));
    EXPECT_EQ(calls[0].differences, 2u);
}

// A variant call whose edits spell another allele of its group letter for letter (the
// reads kept the relative, the allele itself lost its reads to it) names that allele,
// exact when its own reads confirm it.
TEST(ReadCallsByHand, VariantSpellingAnotherAlleleNamesIt) {
    const std::string one(100, 'A');
    std::string x = one;
    x[20] = 'C', x[60] = 'G';
    FileEvidence ev;
    handAllele(ev, "tem-1", 100, 50, 30, 30);
    AlleleEvidence& b = handAllele(ev, "tem-135", 100, 60, 30, 0);
    b.edits = {{20, AlleleEdit::Substitution, "A", 1, 30},
               {60, AlleleEdit::Substitution, "A", 1, 30}};
    ev.classes = {{{{0, 0}, {1, 0}}, 50}, {{{1, 0}}, 10}};
    for (const bool sequences : {true, false}) {
        ReadCallSettings settings;
        if (sequences) {
            settings.sequenceOf = [&](const std::string& name) -> std::string_view {
                return name == "tem-1" ? one : x;
            };
        }
        const std::vector<ReadCall> calls = callFromReads(ev, settings);
        if (sequences) {
            ASSERT_EQ(called(calls), (std::vector<Called>{{"exact", {"tem-1"}}}));
            ASSERT_FALSE(calls[0].close.empty());
            EXPECT_EQ(calls[0].close[0].first, "tem-135");
        } else {
            EXPECT_EQ(called(calls), (std::vector<Called>{{"variant", {"tem-135"}}}));
        }
    }
}

// A divergent gene whose reads fit two alleles alike, one of them placed on a few more
// (kpc-55, which differs at 60 where the sample has kpc-2's letter): the reads spell the
// sample one letter from kpc-2 and two from kpc-55, so kpc-2 is named.
TEST(ReadCallsByHand, DivergentGeneNamesTheAlleleClosestToItsLetters) {
    std::string two(100, 'A');
    for (size_t p = 0; p < two.size(); p += 3) two[p] = 'T';
    std::string fiftyFive = two;
    fiftyFive[60] = 'G';
    FileEvidence ev;
    const auto allele = [&](const char* name, uint64_t placed, std::vector<AlleleEdit> edits) {
        AlleleEvidence& a = handAllele(ev, name, 100, placed, 30, 0);
        a.edits = std::move(edits);
    };
    allele("kpc-2", 30, {{20, AlleleEdit::Substitution, "C", 1, 30}});
    allele(
        "kpc-55", 40,
        {{20, AlleleEdit::Substitution, "C", 1, 30}, {60, AlleleEdit::Substitution, "T", 1, 30}});
    ev.classes = {{{{0, 1}, {1, 1}}, 30}, {{{1, 1}}, 10}};
    for (const bool sequences : {true, false}) {
        ReadCallSettings settings;
        if (sequences) {
            settings.sequenceOf = [&](const std::string& name) -> std::string_view {
                return name == "kpc-2" ? two : fiftyFive;
            };
        }
        const std::vector<ReadCall> calls = callFromReads(ev, settings);
        if (sequences) {
            ASSERT_EQ(called(calls), (std::vector<Called>{{"variant", {"kpc-2"}}}));
            EXPECT_EQ(calls[0].editNames, (std::vector<std::string>{"20A>C"}));
            EXPECT_DOUBLE_EQ(calls[0].reads, 40.0);
            ASSERT_EQ(calls[0].close.size(), 1u);
            EXPECT_EQ(calls[0].close[0].first, "kpc-55");
        } else {
            EXPECT_EQ(called(calls), (std::vector<Called>{{"variant", {"kpc-55"}}}));
        }
    }
}

// A divergent gene's reads named after an allele with four letters more where no read
// spells the sample's letters (the reads stop there): how many letters are there is not
// told, so an allele without them is as close to the reads' letters, and the call names
// both as a tie rather than the one parsimony happened to keep.
TEST(ReadCallsByHand, AllelesAsCloseWhereTheReadsTellNothingAreATie) {
    std::string two(100, 'A');
    for (size_t p = 0; p < two.size(); p += 3) two[p] = 'T';
    const std::string longer = two.substr(0, 50) + "GGGG" + two.substr(50);
    FileEvidence ev;
    const auto allele = [&](const char* name, const std::string& seq, uint64_t placed) {
        AlleleEvidence& a = ev.alleles.emplace_back();
        a.name = name;
        a.length = static_cast<uint32_t>(seq.size());
        a.readsHit = a.readsPlaced = placed;
        a.readDepth.assign(seq.size(), 30);
        for (size_t p = 44; p < 60; ++p) a.readDepth[p] = 0;
        a.fullDepth.assign(seq.size(), 0);
        a.clipEnds = {{43, 12}};
        a.clipStarts = {{60, 12}};
        a.edits = {{20, AlleleEdit::Substitution, "C", 1, 30}};
    };
    allele("kpc-2", two, 30);
    allele("kpc-25", longer, 40);
    ev.classes = {{{{0, 1}, {1, 1}}, 30}, {{{1, 1}}, 10}};
    ReadCallSettings settings;
    settings.sequenceOf = [&](const std::string& name) -> std::string_view {
        return name == "kpc-2" ? two : longer;
    };
    const std::vector<ReadCall> calls = callFromReads(ev, settings);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].alleles, (std::vector<std::string>{"kpc-25", "kpc-2"}));
    EXPECT_EQ(calls[0].kind, CallKind::Variant);
    for (const auto& [name, reads] : calls[0].close) EXPECT_NE(name, "kpc-2");
}

// A divergent gene whose reads leave a stretch untold where a rare allele of the family
// has letters of its own: on the letters the reads spell, the rare one is a letter nearer
// (a changed place of the gene happens to be its letter), but the untold letters let
// every allele of the family be as close, too many to name. They are taken as most of
// the family spells them, which names the common allele.
TEST(ReadCallsByHand, ManyPossibleWhereTheReadsTellNothingNamesTheAlleleMostOfTheFamilyIs) {
    std::string common(100, 'A');
    for (size_t p = 0; p < common.size(); p += 3) common[p] = 'T';
    std::map<std::string, std::string> seq{{"shv-11", common}};
    std::string rare = common;
    rare[20] = 'G';
    for (const size_t p : {80, 85, 90}) rare[p] = 'C';
    seq["shv-212"] = rare;
    for (const size_t p : {71, 73, 76, 79, 82, 88, 94}) {
        std::string one = common;
        one[p] = 'G';
        seq["shv-" + std::to_string(p)] = one;
    }
    FileEvidence ev;
    std::vector<std::pair<uint32_t, uint16_t>> fits;
    for (const auto& [name, letters] : seq) {
        AlleleEvidence& a = ev.alleles.emplace_back();
        a.name = name;
        a.length = 100;
        a.readsHit = a.readsPlaced = 40;
        a.readDepth.assign(100, 30);
        for (size_t p = 70; p < 96; ++p) a.readDepth[p] = 1;
        a.fullDepth.assign(100, 0);
        for (const int32_t p : {10, 20, 30, 40}) {
            if (letters[static_cast<size_t>(p)] != 'G')
                a.edits.push_back({p, AlleleEdit::Substitution, "G", 1, 30});
        }
        fits.emplace_back(static_cast<uint32_t>(fits.size()),
                          static_cast<uint16_t>(a.edits.size()));
    }
    ev.classes = {{fits, 40}};
    ReadCallSettings settings;
    settings.sequenceOf = [&](const std::string& name) -> std::string_view { return seq.at(name); };
    const std::vector<ReadCall> calls = callFromReads(ev, settings);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].alleles, (std::vector<std::string>{"shv-11"}));
    EXPECT_EQ(calls[0].kind, CallKind::Variant);
}

TEST(EditName, EachKind) {
    EXPECT_EQ(editName({3, AlleleEdit::Substitution, "G", 1, 5}, "ACGTA"), "3T>G");
    EXPECT_EQ(editName({9, AlleleEdit::Substitution, "G", 1, 5}, "ACGTA"), "9N>G");
    EXPECT_EQ(editName({2, AlleleEdit::Insertion, "TT", 2, 5}, "ACGTA"), "2insTT");
    EXPECT_EQ(editName({1, AlleleEdit::Deletion, "", 2, 5}, ""), "1del2");
}

}  // namespace
