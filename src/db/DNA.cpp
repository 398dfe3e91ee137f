/*
 * Maps between nucleotide letters and codes 0 to 3, and expands ambiguity letters into the codes
 * they cover.
 */
#include "db/DNA.h"

char Int2N(int32_t code) {
    switch (code) {
        case 0:
            return 'A';
        case 1:
            return 'G';
        case 2:
            return 'C';
        case 3:
            return 'T';
        default:
            return '?';
    }
}

bool checkNoIUPAC(std::string_view text) {
    for (char c : text) {
        if (N2int(c) < 0) return false;
    }
    return true;
}

// A, C, G and T give an empty list too, so an empty result does not mean that the letter has no
// code; N2int settles that. Only upper-case letters match. 'Y' gives {2, 3}, which is C or T.
std::vector<int32_t> checkIUPAC(char c) {
    switch (c) {
        case 'B':
            return {1, 2, 3};
        case 'D':
            return {0, 1, 3};
        case 'H':
            return {0, 2, 3};
        case 'K':
            return {1, 3};
        case 'M':
            return {0, 2};
        case 'N':
            return {0, 1, 2, 3};
        case 'R':
            return {0, 1};
        case 'S':
            return {2, 1};
        case 'V':
            return {0, 1, 2};
        case 'W':
            return {0, 3};
        case 'X':
            return {0, 1, 2, 3};
        case 'Y':
            return {2, 3};
        default:
            return {};
    }
}
