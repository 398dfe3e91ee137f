// The packed window key: a window's letters as 2-bit codes (A 0, G 1, C 2, T 3), 32 to a
// 64-bit word, the first letter in the top bits of the first word, the bits past the
// window's end 0. Plain functions on arrays of `words` words, so that callers keep keys
// wherever suits them (a batch, a store block, the stack); everything here is inline
// because the build and the read scanner call it per window.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "db/DNA.h"

namespace windowkey {

constexpr int kBasesPerWord = 32;

inline size_t wordsFor(int32_t length) {
    return (static_cast<size_t>(length) + kBasesPerWord - 1) / kBasesPerWord;
}

// Bit shift of base j within its word: the first base of a word in the top two bits.
inline unsigned shiftOf(size_t j) { return 62u - 2u * static_cast<unsigned>(j % kBasesPerWord); }

inline uint32_t baseAt(const uint64_t* key, size_t j) {
    return static_cast<uint32_t>((key[j / kBasesPerWord] >> shiftOf(j)) & 3u);
}

inline void setBase(uint64_t* key, size_t j, uint64_t code) {
    uint64_t& w = key[j / kBasesPerWord];
    w = (w & ~(uint64_t(3) << shiftOf(j))) | (code << shiftOf(j));
}

// Letters the two keys share from the start, at most length.
inline int32_t commonPrefix(const uint64_t* a, const uint64_t* b, size_t words, int32_t length) {
    for (size_t w = 0; w < words; ++w) {
        const uint64_t x = a[w] ^ b[w];
        if (x != 0) {
            const int64_t lcp = static_cast<int64_t>(w) * kBasesPerWord + std::countl_zero(x) / 2;
            return static_cast<int32_t>(std::min<int64_t>(lcp, length));
        }
    }
    return length;
}

// Keeps the first depth letters of the key, clears the rest.
inline void truncate(uint64_t* key, size_t words, int32_t depth) {
    for (size_t w = 0; w < words; ++w) {
        const int64_t first = static_cast<int64_t>(w) * kBasesPerWord;
        const int64_t keep = std::clamp<int64_t>(depth - first, 0, kBasesPerWord);
        if (keep == 0)
            key[w] = 0;
        else if (keep < kBasesPerWord)
            key[w] &= ~uint64_t(0) << (64 - 2 * keep);
    }
}

inline bool equal(const uint64_t* a, const uint64_t* b, size_t words) {
    size_t w = 0;
    while (w < words && a[w] == b[w]) ++w;
    return w == words;
}

// Packs the first length letters; false when one of them has no code.
inline bool pack(const char* letters, int32_t length, size_t words, uint64_t* key) {
    int8_t bad = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(letters);
    size_t left = static_cast<size_t>(length);
    for (size_t w = 0; w < words; ++w) {
        const size_t n = std::min<size_t>(left, kBasesPerWord);
        uint64_t acc = 0;
        size_t k = 0;
        // Four letters a step: their lookups do not wait for each other.
        for (; k + 4 <= n; k += 4) {
            const int8_t c0 = dna::kCode[p[k]], c1 = dna::kCode[p[k + 1]];
            const int8_t c2 = dna::kCode[p[k + 2]], c3 = dna::kCode[p[k + 3]];
            bad |= static_cast<int8_t>(c0 | c1 | c2 | c3);
            acc = (acc << 8) |
                  static_cast<uint64_t>((c0 & 3) << 6 | (c1 & 3) << 4 | (c2 & 3) << 2 | (c3 & 3));
        }
        for (; k < n; ++k) {
            const int8_t c = dna::kCode[p[k]];
            bad |= c;
            acc = (acc << 2) | static_cast<uint64_t>(c & 3);
        }
        if (n < kBasesPerWord) acc <<= 2 * (kBasesPerWord - n);
        key[w] = acc;
        p += n;
        left -= n;
    }
    return bad >= 0;
}

// The reverse complement of a packed key of length letters.
inline void reverseComplement(const uint64_t* key, int32_t length, size_t words, uint64_t* out) {
    const auto reverseWord = [](uint64_t x) {
        x = ~x;  // complement: A 0 <-> T 3, G 1 <-> C 2
        x = ((x >> 2) & 0x3333333333333333ULL) | ((x & 0x3333333333333333ULL) << 2);
        x = ((x >> 4) & 0x0F0F0F0F0F0F0F0FULL) | ((x & 0x0F0F0F0F0F0F0F0FULL) << 4);
        return __builtin_bswap64(x);
    };
    // Word w of the result is the reversal of word words - 1 - w; then all moves towards
    // the front by the letters of padding, which the reversal put in front.
    const unsigned pad =
        2u * static_cast<unsigned>(words * kBasesPerWord - static_cast<size_t>(length));
    for (size_t w = 0; w < words; ++w) out[w] = reverseWord(key[words - 1 - w]);
    if (pad > 0) {
        for (size_t w = 0; w < words; ++w) {
            out[w] = (out[w] << pad) | (w + 1 < words ? out[w + 1] >> (64 - pad) : 0);
        }
    }
}

// Packs the reverse complement of the first length letters, which all have a code.
inline void packReverse(const char* letters, int32_t length, size_t words, uint64_t* key) {
    const auto* p = reinterpret_cast<const unsigned char*>(letters) + length;
    size_t left = static_cast<size_t>(length);
    for (size_t w = 0; w < words; ++w) {
        const size_t n = std::min<size_t>(left, kBasesPerWord);
        uint64_t acc = 0;
        for (size_t k = 0; k < n; ++k)
            acc = (acc << 2) | (3 - static_cast<uint64_t>(dna::kCode[*--p] & 3));
        if (n < kBasesPerWord) acc <<= 2 * (kBasesPerWord - n);
        key[w] = acc;
        left -= n;
    }
}

// The reverse complement of a window whose letters all have a code.
inline void packReverseComplement(std::string_view window, size_t words, uint64_t* key) {
    std::fill(key, key + words, 0);
    const size_t n = window.size();
    for (size_t i = 0; i < n; ++i) {
        setBase(key, i, static_cast<uint64_t>(N2intCompl(window[n - 1 - i])));
    }
}

// A full avalanche per word: packed windows share long runs of bits, and linear probing
// punishes any clustering.
inline uint64_t hash(const uint64_t* key, size_t words) {
    uint64_t h = 0x9E3779B97F4A7C15ULL;
    for (size_t w = 0; w < words; ++w) {
        h ^= key[w];
        h *= 0xBF58476D1CE4E5B9ULL;
        h ^= h >> 31;
        h *= 0x94D049BB133111EBULL;
        h ^= h >> 29;
    }
    return h;
}

// The k letters at offset as one number (first letter in the top bits); k at most 32.
inline uint64_t wordAt(const uint64_t* key, size_t words, int32_t offset, int32_t k) {
    const size_t w = static_cast<size_t>(offset) / kBasesPerWord;
    const unsigned b = 2u * static_cast<unsigned>(offset % kBasesPerWord);
    uint64_t top = key[w] << b;
    if (b > 0 && w + 1 < words) top |= key[w + 1] >> (64 - b);
    return top >> (64 - 2 * k);
}

// Shifts one letter into the back of a key of length letters (the front letter drops out).
inline void pushBack(uint64_t* key, size_t words, unsigned lastShift, uint64_t code) {
    for (size_t w = 0; w + 1 < words; ++w) key[w] = (key[w] << 2) | (key[w + 1] >> 62);
    key[words - 1] = (key[words - 1] << 2) | (code << lastShift);
}

// A gene's windows on both strands at once, one letter at a time: after the window's last
// letter, forward() is the window and reverse() its reverse complement.
class StrandRoller {
  public:
    StrandRoller(int32_t length, size_t words, uint64_t* forward, uint64_t* reverse)
        : words_(words), fwd_(forward), rev_(reverse) {
        const size_t L = static_cast<size_t>(length);
        lastWord_ = (L - 1) / kBasesPerWord;
        lastShift_ = shiftOf(L - 1);
        // Mask of the letters of the last word, to drop what slides past position L - 1.
        const size_t lastCount = L - lastWord_ * kBasesPerWord;
        lastMask_ =
            lastCount == kBasesPerWord ? ~uint64_t(0) : ~uint64_t(0) << (64 - 2 * lastCount);
    }
    void clear() {
        std::fill(fwd_, fwd_ + words_, 0);
        std::fill(rev_, rev_ + words_, 0);
    }
    void push(uint64_t code) {
        const size_t W = words_;
        uint64_t* fwd = fwd_;
        uint64_t* rev = rev_;
        // Forward: shift one letter towards the front, the new letter at L - 1.
        for (size_t w = 0; w + 1 < W; ++w) fwd[w] = (fwd[w] << 2) | (fwd[w + 1] >> 62);
        fwd[W - 1] <<= 2;
        fwd[lastWord_] |= code << lastShift_;
        // Reverse complement: shift one letter back, the complement in front.
        for (size_t w = W - 1; w > 0; --w) rev[w] = (rev[w] >> 2) | (rev[w - 1] << 62);
        rev[0] >>= 2;
        rev[lastWord_] &= lastMask_;
        rev[0] |= (3 - code) << 62;
    }
    const uint64_t* forward() const { return fwd_; }
    const uint64_t* reverse() const { return rev_; }

  private:
    size_t words_;
    uint64_t* fwd_;
    uint64_t* rev_;
    size_t lastWord_ = 0;
    unsigned lastShift_ = 0;
    uint64_t lastMask_ = 0;
};

}  // namespace windowkey
