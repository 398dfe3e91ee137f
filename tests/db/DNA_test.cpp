/*
 * Checks the nucleotide codes A=0, G=1, C=2, T=3, their complements (3 minus the code) and the
 * tests for letters outside ACGT. The expected values are written out by hand here, so a slip in
 * the code under test cannot hide in them.
 */
#include "db/DNA.h"

#include <gtest/gtest.h>

TEST(NucleotideCodes, EveryByteAgainstIndependentPredicate) {
    // The counter is an int because a char could not reach 256 and the loop would not end.
    for (int b = 0; b < 256; ++b) {
        // Where char is signed, bytes from 128 up turn negative here, which would catch a table
        // lookup that uses the char directly as its index.
        const char c = static_cast<char>(b);
        int expected = -1, expectedCompl = -1;
        if (c == 'A') expected = 0, expectedCompl = 3;
        if (c == 'G') expected = 1, expectedCompl = 2;
        if (c == 'C') expected = 2, expectedCompl = 1;
        if (c == 'T') expected = 3, expectedCompl = 0;
        EXPECT_EQ(N2int(c), expected) << "byte " << b;
        EXPECT_EQ(N2intCompl(c), expectedCompl) << "byte " << b;
        EXPECT_EQ(checkNoIUPAC(std::string_view(&c, 1)), expected >= 0) << "byte " << b;
    }
}

TEST(NucleotideCodes, Int2NIsInverseAndMarksTheRest) {
    for (char c : std::string("AGCT")) EXPECT_EQ(Int2N(N2int(c)), c);
    EXPECT_EQ(Int2N(2), 'C');
    EXPECT_EQ(Int2N(4), '?');
    EXPECT_EQ(Int2N(-1), '?');
}

TEST(NucleotideCodes, CheckNoIUPAC) {
    struct Case {
        const char* text;
        bool expected;
    };
    const Case cases[] = {
        {"", true}, {"ACGT", true}, {"ACGN", false}, {"acgt", false}, {"ACGU", false}};
    for (const auto& c : cases) EXPECT_EQ(checkNoIUPAC(c.text), c.expected) << c.text;
    // The length is given because a plain C string would end at the NUL and pass as "AC".
    EXPECT_FALSE(checkNoIUPAC(std::string_view("AC\0G", 4)));
}

TEST(NucleotideCodes, CheckIUPACTable) {
    using V = std::vector<int32_t>;
    // Vectors compare in order, so S must give 2 before 1. Plain bases, U and lower case give an
    // empty list.
    const std::pair<char, V> cases[] = {
        {'B', {1, 2, 3}},    {'D', {0, 1, 3}}, {'H', {0, 2, 3}}, {'K', {1, 3}},    {'M', {0, 2}},
        {'N', {0, 1, 2, 3}}, {'R', {0, 1}},    {'S', {2, 1}},    {'V', {0, 1, 2}}, {'W', {0, 3}},
        {'X', {0, 1, 2, 3}}, {'Y', {2, 3}},    {'A', {}},        {'C', {}},        {'G', {}},
        {'T', {}},           {'U', {}},        {'Z', {}},        {'n', {}},        {'-', {}},
    };
    for (const auto& [c, codes] : cases) EXPECT_EQ(checkIUPAC(c), codes) << c;
}
