// The scanner against plain lookups of each window, for every filter strategy: no filter
// (short windows), every position (speed 1) and windows apart (closer than the word
// length, or further).
#include "index/ReadScanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "TestUtil.h"
#include "index/DNATree.h"
#include "index/TreeInternals.h"

namespace {

// A name of prefix and number (built in two steps: GCC 12 warns wrongly on "x" + string).
std::string named(const char* prefix, uint64_t n) {
    std::string s = prefix;
    s += std::to_string(n);
    return s;
}

void build(DNATree& tree, const SequenceMap& genes, int32_t L) {
    std::ostringstream out;
    ASSERT_TRUE(tree.CreateTreeFile(genes, L, out)) << tree.error();
}

SequenceMap someGenes(std::mt19937& rng) {
    SequenceMap genes;
    for (int g = 0; g < 5; ++g) genes[named("g", g)] = testutil::randomDna(rng, 200, "ACGT");
    return genes;
}

// A read cut from a gene, with a few letters without a code and wrong letters.
std::string readFrom(std::mt19937& rng, const SequenceMap& genes) {
    std::string r = genes.at(named("g", rng() % 5)).substr(rng() % 50, 150);
    for (int k = 0; k < 3; ++k) r[rng() % r.size()] = "ACGTNa"[rng() % 6];
    return r;
}

}  // namespace

// The rolling search of the run gives what a plain search of each window gives, whatever
// the step, letters without a code, and changes of read.
TEST(ReadScanner, CursorAgreesWithPlainSearch) {
    std::mt19937 rng(41);
    for (int32_t L : {1, 3, 17, 32, 33, 60, 64, 65, 90}) {
        SequenceMap genes;
        for (int g = 0; g < 5; ++g) {
            std::string name = "g";
            name += std::to_string(g);
            genes[name] = testutil::randomDna(rng, 200, "ACGT");
        }
        DNATree tree;
        build(tree, genes, L);
        ReadScanner cursor(tree);
        for (uint64_t read = 1; read <= 40; ++read) {
            std::string r = genes[named("g", rng() % 5)].substr(rng() % 50, 150);
            for (int k = 0; k < 3; ++k) r[rng() % r.size()] = "ACGTNa"[rng() % 6];
            const int64_t speed = 1 + static_cast<int64_t>(rng() % (read % 3 == 0 ? 70 : 3));
            for (int64_t p = 0; p + L <= static_cast<int64_t>(r.size()); p += speed) {
                if (read % 4 == 1 && p % 2 == 1) continue;  // a start passed over
                const std::string_view rest = std::string_view(r).substr(static_cast<size_t>(p));
                ASSERT_EQ(cursor.find(r, read, p, static_cast<int32_t>(speed)),
                          tree.findWindow(rest))
                    << "L=" << L << " p=" << p << " speed=" << speed;
            }
        }
    }
}

struct Strategy {
    const char* name;
    int32_t treeLength;
    int32_t speed;
};

class ScannerStrategy : public testing::TestWithParam<Strategy> {};

// Each strategy on its own, with skipMisses as the run uses it: the windows it skips are
// all absent, and the scanner's answers equal plain lookups.
TEST_P(ScannerStrategy, AgreesWithPlainSearchAndSkipsOnlyMisses) {
    const Strategy s = GetParam();
    std::mt19937 rng(static_cast<uint32_t>(s.treeLength * 100 + s.speed));
    const SequenceMap genes = someGenes(rng);
    DNATree tree;
    build(tree, genes, s.treeLength);
    ReadScanner scanner(tree);
    int64_t found = 0;
    for (uint64_t read = 1; read <= 60; ++read) {
        const std::string r =
            read % 3 == 0 ? testutil::randomDna(rng, 150, "ACGT") : readFrom(rng, genes);
        for (int64_t p = 0; p + s.treeLength <= static_cast<int64_t>(r.size()); p += s.speed) {
            const std::string_view rest = std::string_view(r).substr(static_cast<size_t>(p));
            const int64_t got = scanner.find(r, read, p, s.speed);
            ASSERT_EQ(got, tree.findWindow(rest)) << "p=" << p;
            found += got >= 0;
            if (got >= 0) continue;
            for (size_t m = scanner.skipMisses(); m > 0; --m) {
                p += s.speed;
                ASSERT_EQ(tree.findWindow(std::string_view(r).substr(static_cast<size_t>(p))), -1)
                    << "skipped p=" << p;
            }
        }
    }
    EXPECT_GT(found, 0);
}

// The search of whole reads: the windows forEachHit visits are the stored ones among 0,
// speed, 2 speed, ... in order (with stopIfHit the first only), their pairs the tree's.
TEST_P(ScannerStrategy, ForEachHitVisitsTheStoredWindowsInOrder) {
    const Strategy s = GetParam();
    std::mt19937 rng(static_cast<uint32_t>(s.treeLength * 31 + s.speed));
    const SequenceMap genes = someGenes(rng);
    DNATree tree;
    build(tree, genes, s.treeLength);
    ReadScanner scanner(tree);
    size_t hits = 0;
    for (uint64_t read = 1; read <= 60; ++read) {
        const std::string r =
            read % 3 == 0 ? testutil::randomDna(rng, 150, "ACGT") : readFrom(rng, genes);
        for (const bool stopIfHit : {false, true}) {
            std::vector<int64_t> want;
            for (int64_t p = 0; p + s.treeLength <= static_cast<int64_t>(r.size()); p += s.speed) {
                const int64_t w =
                    tree.findWindow(std::string_view(r).substr(static_cast<size_t>(p)));
                if (w < 0) continue;
                want.push_back(w);
                if (stopIfHit) break;
            }
            std::vector<int64_t> got;
            scanner.forEachHit(r, 2 * read + stopIfHit, s.speed, stopIfHit, [&](int64_t w) {
                got.push_back(w);
                const auto pairs = scanner.pairsOf(w), stored = tree.windowHits(w);
                EXPECT_TRUE(std::equal(pairs.begin(), pairs.end(), stored.begin(), stored.end()));
            });
            ASSERT_EQ(got, want) << "read " << read << " stopIfHit " << stopIfHit;
            hits += got.size();
        }
    }
    EXPECT_GT(hits, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Strategies, ScannerStrategy,
    testing::Values(Strategy{"NoFilter", 8, 1}, Strategy{"NoFilterApart", 11, 4},
                    Strategy{"EveryPosition", 60, 1}, Strategy{"ApartOverlapping", 60, 5},
                    Strategy{"ApartByWordLength", 60, 12}, Strategy{"ApartLong", 100, 40}),
    [](const testing::TestParamInfo<Strategy>& p) { return std::string(p.param.name); });

TEST(ReadScanner, ScannersOverOneTreeAreIndependent) {
    std::mt19937 rng(77);
    const SequenceMap genes = someGenes(rng);
    DNATree tree;
    build(tree, genes, 40);
    ReadScanner a(tree), b(tree);
    const std::string r1 = readFrom(rng, genes), r2 = readFrom(rng, genes);
    for (int64_t p = 0; p + 40 <= 150; ++p) {
        // Interleaved over two reads: neither scanner sees the other's read.
        ASSERT_EQ(a.find(r1, 1, p, 1),
                  tree.findWindow(std::string_view(r1).substr(static_cast<size_t>(p))));
        ASSERT_EQ(b.find(r2, 1, p, 1),
                  tree.findWindow(std::string_view(r2).substr(static_cast<size_t>(p))));
    }
}

// Word lengths a build chooses for many stored windows (13 and 14 letters: odd, and not a
// multiple of four) over the same table, with a filter of exactly the stored windows' words
// and one that lets every word pass (so only the letters without a code, at every place of
// a word, keep windows from the table), at speeds closer and further than a word.
TEST(ReadScanner, LongerFilterWordsAgreeWithPlainSearch) {
    std::mt19937 rng(13);
    const SequenceMap genes = someGenes(rng);
    constexpr int32_t L = 60;
    DNATree tree;
    build(tree, genes, L);
    const WindowTable& table = TreeInternals::table(tree);
    for (const auto& [K, every] : {std::pair{13, false}, {13, true}, {14, false}}) {
        std::vector<int32_t> offsets;
        for (int32_t o = 0; o + K < L; o += K) offsets.push_back(o);
        offsets.push_back(L - K);
        std::vector<uint64_t> bits(ShortWordFilter::wordsFor(K), every ? ~uint64_t(0) : 0);
        for (size_t i = 0; i < table.size(); ++i) {
            for (const int32_t o : offsets) {
                const uint64_t w = windowkey::wordAt(table.key(i), table.words(), o, K);
                bits[w >> 6] |= uint64_t(1) << (w & 63);
            }
        }
        ShortWordFilter filter;
        ASSERT_TRUE(filter.view(L, K, bits));
        ReadScanner scanner(table, filter);
        int64_t found = 0;
        for (uint64_t read = 1; read <= 200; ++read) {
            std::string r = readFrom(rng, genes);
            for (int k = 0; k < 4; ++k) r[rng() % r.size()] = "NnaX"[rng() % 4];
            const int32_t speed = std::array{2, 5, 13, 40}[read % 4];
            for (int64_t p = 0; p + L <= static_cast<int64_t>(r.size()); p += speed) {
                const int64_t got = scanner.find(r, read, p, speed);
                ASSERT_EQ(got, tree.findWindow(std::string_view(r).substr(static_cast<size_t>(p))))
                    << "K=" << K << (every ? " every word" : "") << " p=" << p
                    << " speed=" << speed;
                found += got >= 0;
            }
        }
        EXPECT_GT(found, 0) << "K=" << K;
    }
}
