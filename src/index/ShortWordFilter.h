// The short-word filter: a bit for every word of wordLength() letters that a stored window
// holds at one of the checked offsets (0, k, 2k, ..., window length - k). A window can only
// be stored when all its checked words are present; windows of reads that come from no
// gene almost never pass, and never touch the hash table. No filter (wordLength() 0) for
// windows shorter than 12 letters. Built once from a finished table, then read-only; or a
// view of the bits in a mapped index file (IndexFile.h).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "index/WindowTable.h"

class ShortWordFilter {
  public:
    // Words long enough that few of all possible words occur (2, 8 or 32 MiB), chosen by
    // the number of windows (distinct keys: the tree passes its table's size). On the
    // threads of the caller's task arena.
    void build(const WindowTable& table, uint64_t storedWindows);

    int32_t wordLength() const { return k_; }
    const std::vector<int32_t>& offsets() const { return offsets_; }

    // The bits as lookups of words (2 bits a letter, the first letter highest), for hot
    // loops: a copy held in a local, which stores elsewhere do not make the compiler reload.
    class Words {
      public:
        // Words have at most 28 bits: 32-bit arithmetic, as the loops hold them.
        bool has(uint32_t word) const { return (bits_[word >> 6] >> (word & 63)) & 1; }
        // Starts fetching the bit of word, for a has() soon after.
        void prefetch(uint32_t word) const { __builtin_prefetch(bits_ + (word >> 6)); }

      private:
        friend class ShortWordFilter;
        explicit Words(const uint64_t* bits) : bits_(bits) {}
        const uint64_t* bits_;
    };
    Words words() const { return Words(bits_.data()); }
    bool has(uint64_t word) const { return words().has(static_cast<uint32_t>(word)); }
    size_t bytes() const { return bits_.bytes(); }

    // 64-bit words of bits for words of k letters (k 0: none).
    static size_t wordsFor(int32_t k) { return k == 0 ? 0 : size_t(1) << (2 * k - 6); }
    std::span<const uint64_t> bitWords() const { return bits_.span(); }
    // Becomes a view of the bits of words of k letters (wordsFor(k) words, memory the
    // caller keeps mapped) for windows of length letters; false for a k that no build
    // chooses (0, or 12 to 14 and at most length).
    bool view(int32_t length, int32_t k, std::span<const uint64_t> bits);

  private:
    void setOffsets(int32_t length);

    int32_t k_ = 0;
    std::vector<int32_t> offsets_;
    IndexArray<uint64_t> bits_;
};
