// Nucleotide codes: the branch slots of the window tree.
// A 0, G 1, C 2, T 3 (not alphabetical); every other byte, lowercase included, is -1.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace dna {

constexpr std::array<int8_t, 256> makeCodeTable(bool complement) {
    std::array<int8_t, 256> t{};
    for (auto& v : t) v = -1;
    t[static_cast<unsigned char>('A')] = complement ? 3 : 0;
    t[static_cast<unsigned char>('G')] = complement ? 2 : 1;
    t[static_cast<unsigned char>('C')] = complement ? 1 : 2;
    t[static_cast<unsigned char>('T')] = complement ? 0 : 3;
    return t;
}

inline constexpr std::array<int8_t, 256> kCode = makeCodeTable(false);
inline constexpr std::array<int8_t, 256> kComplCode = makeCodeTable(true);

}  // namespace dna

// Code of the letter, -1 when it has none.
inline int32_t N2int(char c) { return dna::kCode[static_cast<unsigned char>(c)]; }
// Code of the complementary base of the letter, -1 when it has none.
inline int32_t N2intCompl(char c) { return dna::kComplCode[static_cast<unsigned char>(c)]; }
// Letter of a code; '?' outside 0..3.
char Int2N(int32_t code);
// True when every character is one of A, C, G, T (the empty text included).
bool checkNoIUPAC(std::string_view text);
// Codes an IUPAC ambiguity letter stands for; empty for any other character.
std::vector<int32_t> checkIUPAC(char c);
