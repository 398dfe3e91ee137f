/*
 * Checks DNA windows packed two bits a letter into 64-bit words against the same work done on
 * plain strings. packed turns text into a key and unpacked turns it back, so an expected key is
 * made by packing the expected text. The rolling keys of both strands are compared with the
 * packing of the substring at each full window.
 */
#include "index/WindowKey.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "TestUtil.h"

namespace {

std::vector<uint64_t> packed(const std::string& s) {
    std::vector<uint64_t> key(windowkey::wordsFor(static_cast<int32_t>(s.size())));
    EXPECT_TRUE(windowkey::pack(s.data(), static_cast<int32_t>(s.size()), key.size(), key.data()));
    return key;
}

// A key does not hold its length: unused low bits are zero and read as A, so the caller says how
// many letters to take. The string is indexed by code: A 0, G 1, C 2, T 3.
std::string unpacked(const std::vector<uint64_t>& key, size_t length) {
    std::string s;
    for (size_t j = 0; j < length; ++j) s += "AGCT"[windowkey::baseAt(key.data(), j)];
    return s;
}

}  // namespace

TEST(WindowKey, PacksLettersInTheTopBitsFirst) {
    // GC is 01 then 10, so 6 in the top four bits; T and TA share a word because A adds zero bits.
    const struct {
        const char* letters;
        uint64_t word;
    } cases[] = {
        {"A", 0},
        {"G", uint64_t(1) << 62},
        {"C", uint64_t(2) << 62},
        {"T", uint64_t(3) << 62},
        {"TA", uint64_t(3) << 62},
        {"AT", uint64_t(3) << 60},
        {"GC", uint64_t(6) << 60},
    };
    for (const auto& c : cases) EXPECT_EQ(packed(c.letters)[0], c.word) << c.letters;
    uint64_t key[1];
    EXPECT_FALSE(windowkey::pack("ACNG", 4, 1, key));
    EXPECT_FALSE(windowkey::pack("AC\nG", 4, 1, key));
}

TEST(WindowKey, RoundTripsAcrossWordBoundaries) {
    std::mt19937 rng(2);
    // 32 letters fill one word, so 33 and 65 put a single letter into a new one.
    for (size_t n : {1u, 31u, 32u, 33u, 64u, 65u, 130u}) {
        const std::string s = testutil::randomDna(rng, n, "ACGT");
        EXPECT_EQ(unpacked(packed(s), n), s) << n;
    }
}

TEST(WindowKey, ReverseComplementAndRollerAgreeWithPacking) {
    std::mt19937 rng(4);
    for (int32_t L : {1, 5, 31, 32, 33, 63, 64, 65, 70, 128}) {
        const std::string gene = testutil::randomDna(rng, 200, "ACGT");
        const size_t W = windowkey::wordsFor(L);
        std::vector<uint64_t> fwd(W), rev(W), rc(W);
        windowkey::StrandRoller roller(L, W, fwd.data(), rev.data());
        roller.clear();
        for (size_t i = 0; i < gene.size(); ++i) {
            roller.push(static_cast<uint64_t>(dna::kCode[static_cast<unsigned char>(gene[i])] & 3));
            // The first full window ends at i = L - 1; for L = 5 that is i = 4, starting at 0.
            if (i + 1 < static_cast<size_t>(L)) continue;
            const std::string w =
                gene.substr(i + 1 - static_cast<size_t>(L), static_cast<size_t>(L));
            ASSERT_EQ(fwd, packed(w)) << "L=" << L << " i=" << i;
            ASSERT_EQ(rev, packed(testutil::reverseComplement(w))) << "L=" << L << " i=" << i;
            windowkey::packReverseComplement(w, W, rc.data());
            ASSERT_EQ(rc, rev);
            // Takes the forward letters and is expected to give the complemented strand too, not
            // just the letters reversed.
            windowkey::packReverse(w.data(), L, W, rc.data());
            ASSERT_EQ(rc, rev);
            windowkey::reverseComplement(fwd.data(), L, W, rc.data());
            ASSERT_EQ(rc, rev) << "L=" << L;
        }
    }
}

TEST(WindowKey, CommonPrefixTruncateAndWords) {
    const struct {
        const char* a;
        const char* b;
        int32_t lcp;
    } cases[] = {
        {"ACGT", "ACGT", 4},
        {"ACGT", "ACGA", 3},
        {"TCGT", "ACGT", 0},
        {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAC", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAG", 33},
    };
    for (const auto& c : cases) {
        const auto a = packed(c.a), b = packed(c.b);
        // The length caps the answer: equal keys of four letters give 4, not the 32 a whole equal
        // word would suggest.
        EXPECT_EQ(windowkey::commonPrefix(a.data(), b.data(), a.size(),
                                          static_cast<int32_t>(std::string(c.a).size())),
                  c.lcp)
            << c.a;
    }
    auto key = packed("ACGTACGTACGTACGTACGTACGTACGTACGTACGT");
    // Keeps one letter of the second word and zeroes the three after it, which then read as A.
    windowkey::truncate(key.data(), key.size(), 33);
    EXPECT_EQ(unpacked(key, 36), "ACGTACGTACGTACGTACGTACGTACGTACGTAAAA");
    const auto w = packed("ACGTTGCAACGTTGCAACGTTGCAACGTTGCAGGCC");
    // The four letters straddle the words (30 and 31, then 32 and 33) and come right-aligned: 8
    // bits, hence the shift by 64 - 8 = 56.
    EXPECT_EQ(windowkey::wordAt(w.data(), w.size(), 30, 4), packed("CAGG")[0] >> 56);
    EXPECT_EQ(windowkey::wordAt(w.data(), w.size(), 0, 12), packed("ACGTTGCAACGT")[0] >> 40);
}
