// Window hits recovered from per-position counts: against counts summed the plain way on
// seeded random genes, and the counts that no windows of the tree length can give.
#include "call/WindowEvidence.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Every window start's hits spread over the positions it covers, one position at a time.
std::vector<uint64_t> plainCounts(const std::vector<uint64_t>& hits, size_t length, size_t L) {
    std::vector<uint64_t> c(length, 0);
    for (size_t p = 0; p < hits.size(); ++p) {
        for (size_t q = p; q < p + L; ++q) c[q] += hits[p];
    }
    return c;
}

TEST(WindowEvidence, RecoversRandomHitsAtEveryTreeLength) {
    std::mt19937_64 rng(17);
    for (int round = 0; round < 400; ++round) {
        const size_t L = 1 + rng() % 70, length = L + rng() % 300;
        std::vector<uint64_t> hits(length - L + 1);
        const int sparse = static_cast<int>(rng() % 4);  // some genes hit at few starts
        for (uint64_t& h : hits) h = (rng() % 4 < static_cast<uint64_t>(sparse)) ? 0 : rng() % 9;
        const std::vector<uint64_t> counts = plainCounts(hits, length, L);
        std::vector<uint64_t> back;
        ASSERT_TRUE(recoverWindowHits(counts, static_cast<int32_t>(L), back)) << "round " << round;
        EXPECT_EQ(back, hits) << "round " << round;
        EXPECT_EQ(countsFromWindowHits(back, static_cast<int32_t>(L), length), counts);
    }
}

struct BadCase {
    const char* name;
    std::vector<uint64_t> depth;
    int32_t treeLength;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class NotWindows : public testing::TestWithParam<BadCase> {};

TEST_P(NotWindows, Refused) {
    std::vector<uint64_t> hits;
    EXPECT_FALSE(recoverWindowHits(GetParam().depth, GetParam().treeLength, hits));
}

INSTANTIATE_TEST_SUITE_P(
    WindowEvidence, NotWindows,
    testing::Values(
        BadCase{"DropInsideAWindow", {2, 1, 2, 2}, 3},       // a start would need -1 hits
        BadCase{"CountPastTheLastWindow", {1, 1, 1, 2}, 3},  // a window would start at 3 of 4
        BadCase{"GeneShorterThanTheWindow", {1, 1}, 3},
        BadCase{"OtherTreeLength", {1, 2, 1}, 3},  // windows of 2 letters wrote these
        BadCase{"CountsNearTwoToTheSixtyFour", {UINT64_MAX, UINT64_MAX, 1, 0}, 2}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(WindowEvidence, ZeroRunsAreMaximalAndOrdered) {
    const std::vector<uint64_t> depth{0, 0, 3, 0, 1, 1, 0, 0, 0};
    const std::vector<ZeroRun> runs = zeroRuns(depth);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].first, 0u);
    EXPECT_EQ(runs[0].last, 1u);
    EXPECT_EQ(runs[1].first, 3u);
    EXPECT_EQ(runs[1].last, 3u);
    EXPECT_EQ(runs[2].first, 6u);
    EXPECT_EQ(runs[2].last, 8u);
}

}  // namespace
