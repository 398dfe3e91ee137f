// The described tree's numbers against an independent count: the node count is 1 plus,
// over the distinct windows in sorted order, the tree length minus each one's common
// prefix with the one before.
#include "index/TreeNumbers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "TestUtil.h"
#include "index/BuiltTable.h"
#include "index/SortedWindows.h"
#include "index/TableBuild.h"

namespace {

// A name of prefix and number (built in two steps: GCC 12 warns wrongly on "x" + string).
std::string named(const char* prefix, uint64_t n) {
    std::string s = prefix;
    s += std::to_string(n);
    return s;
}

struct Counted {
    std::set<std::string> windows;  // sorted by the codes' order: A < G < C < T
    int64_t nodes = 1;
};

std::string codeOrder(std::string s) {
    for (char& c : s) c = static_cast<char>('a' + (dna::kCode[static_cast<unsigned char>(c)] & 3));
    return s;
}

Counted countBySorting(const SequenceMap& genes, int32_t L) {
    Counted c;
    for (const auto& [name, seq] : genes) {
        for (size_t p = 0; p + static_cast<size_t>(L) <= seq.size(); ++p) {
            const std::string w = seq.substr(p, static_cast<size_t>(L));
            c.windows.insert(codeOrder(w));
            c.windows.insert(codeOrder(testutil::reverseComplement(w)));
        }
    }
    const std::string* before = nullptr;
    for (const std::string& w : c.windows) {
        size_t lcp = 0;
        if (before)
            while (lcp < w.size() && w[lcp] == (*before)[lcp]) ++lcp;
        c.nodes += L - static_cast<int64_t>(lcp);
        before = &w;
    }
    return c;
}

}  // namespace

TEST(TreeNumbers, NodeCountAndEndNodesAgreeWithASortBasedCount) {
    std::mt19937 rng(31);
    for (int32_t L : {1, 2, 5, 31, 32, 33, 64, 65, 100}) {
        SequenceMap genes;
        const std::string base = testutil::randomDna(rng, 400, "ACGT");
        for (int g = 0; g < 6; ++g) {
            std::string allele = base;
            for (int k = 0; k < 5; ++k) allele[rng() % allele.size()] = "ACGT"[rng() % 4];
            genes[named("a", g)] = allele;
        }
        genes["other"] = testutil::randomDna(rng, 300, "AC");
        WindowTable table;
        ASSERT_TRUE(buildTableOf(table, genes, L).ok);
        TreeNumbers numbers;
        numbers.number(table);
        const Counted expected = countBySorting(genes, L);
        ASSERT_EQ(table.size(), expected.windows.size()) << "L=" << L;
        EXPECT_EQ(numbers.nodeCount(), expected.nodes) << "L=" << L;
        // End nodes ascend with the window number, the last one the last node.
        for (size_t w = 1; w < table.size(); ++w)
            ASSERT_LT(numbers.endNodeOf(static_cast<int64_t>(w) - 1),
                      numbers.endNodeOf(static_cast<int64_t>(w)));
        EXPECT_EQ(numbers.endNodeOf(static_cast<int64_t>(table.size()) - 1),
                  numbers.nodeCount() - 1);
        for (size_t w = 0; w < table.size(); w += 7)
            EXPECT_EQ(numbers.windowAt(numbers.endNodeOf(static_cast<int64_t>(w))),
                      static_cast<int64_t>(w));
        EXPECT_EQ(numbers.windowAt(0), -1);
        EXPECT_EQ(numbers.windowAt(numbers.nodeCount()), -1);
    }
}

TEST(TreeNumbers, SortedWindowsAndTheirCommonPrefixes) {
    std::mt19937 rng(9);
    for (int32_t L : {3, 40, 70}) {
        SequenceMap genes{{"g", testutil::randomDna(rng, 500, "AGC")}};
        WindowTable table;
        ASSERT_TRUE(buildTableOf(table, genes, L).ok);
        std::vector<int32_t> adjacent;
        const std::vector<uint32_t> order = sortWindows(table, &adjacent);
        ASSERT_EQ(order.size(), table.size());
        EXPECT_EQ(sortWindows(table, nullptr), order);
        const size_t W = table.words();
        for (size_t i = 1; i < order.size(); ++i) {
            const uint64_t* a = table.key(order[i - 1]);
            const uint64_t* b = table.key(order[i]);
            ASSERT_TRUE(std::lexicographical_compare(a, a + W, b, b + W)) << i;
            ASSERT_EQ(adjacent[i], windowkey::commonPrefix(a, b, W, L)) << i;
        }
    }
}

TEST(TreeNumbers, HistogramCountsWindowsByPairs) {
    WindowTable table;
    ASSERT_TRUE(buildTableOf(table, {{"g", "AAAAAC"}}, 3).ok);  // AAA x3 (+TTT x3), AAC, GTT
    const auto h = pairCountHistogram(table);
    EXPECT_EQ(h, (std::map<int64_t, int64_t>{{1, 2}, {3, 2}}));
}
