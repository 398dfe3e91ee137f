/*
 * Checks which words of a window the filter looks at, and that it passes the words of stored
 * windows but few random ones. Both tests fill a WindowTable, build the filter from it and query
 * the result.
 */
#include "index/ShortWordFilter.h"

#include <gtest/gtest.h>

#include <sstream>

#include "TestUtil.h"
#include "index/BuiltTable.h"
#include "index/TableBuild.h"

namespace {

// Packs two bits per letter with the first letter highest, the form in which has() is asked.
uint64_t wordOf(std::string_view s) {
    uint64_t w = 0;
    for (char c : s)
        w = (w << 2) | static_cast<uint64_t>(dna::kCode[static_cast<unsigned char>(c)] & 3);
    return w;
}

}  // namespace

TEST(ShortWordFilter, OffsetsCoverTheWindowAndWordLengthFollowsSize) {
    const struct {
        int32_t L;
        uint64_t stored;
        int32_t k;
        std::vector<int32_t> offsets;
    } cases[] = {
        {11, 100, 0, {}},
        {12, 100, 12, {0}},
        {30, 100, 12, {0, 12, 18}},
        {36, 100, 12, {0, 12, 24}},
        {60, 7'000'000, 13, {0, 13, 26, 39, 47}},
        {60, 30'000'000, 14, {0, 14, 28, 42, 46}},
    };
    // The table gets only a length; the number of windows is passed separately, so large sizes
    // need no data. The last offset is L - k and may overlap the one before: 30 - 12 = 18.
    for (const auto& c : cases) {
        WindowTable table;
        WindowTable::Writer(table).setLength(c.L);
        ShortWordFilter filter;
        filter.build(table, c.stored);
        EXPECT_EQ(filter.wordLength(), c.k) << c.L;
        EXPECT_EQ(filter.offsets(), c.offsets) << c.L;
    }
}

TEST(ShortWordFilter, HoldsTheCheckedWordsOfEveryStoredWindowAndFewOthers) {
    std::mt19937 rng(21);
    SequenceMap genes{{"g", testutil::randomDna(rng, 2000, "ACGT")}};
    WindowTable table;
    const BuiltTable built = buildTableOf(table, genes, 30);
    ASSERT_TRUE(built.ok) << built.error;
    ShortWordFilter filter;
    filter.build(table, static_cast<uint64_t>(built.stored));
    const std::string& g = genes["g"];
    for (size_t p = 0; p + 30 <= g.size(); ++p) {
        for (int32_t o : filter.offsets())
            ASSERT_TRUE(filter.has(wordOf(std::string_view(g).substr(p + o, 12))));
    }
    // About 7 hits are expected, 12000 / 16.7 M of 10000 tries, so the limit of 100 leaves wide
    // room.
    int present = 0;
    for (int i = 0; i < 10000; ++i)
        present += filter.has(wordOf(testutil::randomDna(rng, 12, "ACGT")));
    EXPECT_LT(present, 100);  // about 3 windows x 2 strands x 2000 of 16.7 M words
}
