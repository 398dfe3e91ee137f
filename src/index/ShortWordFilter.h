// The short-word filter: a bit for every word of wordLength() letters that a stored window
// holds at one of the checked offsets (0, k, 2k, ..., window length - k). A window can only
// be stored when all its checked words are present; windows of reads that come from no
// gene almost never pass, and never touch the hash table. No filter (wordLength() 0) for
// windows shorter than 12 letters. Built once from a finished table, then read-only.
#pragma once

#include <cstdint>
#include <vector>

#include "index/WindowTable.h"

class ShortWordFilter {
public:
    // Words long enough that about a fifth of all possible words occur (2, 8 or 32 MiB),
    // chosen by the number of stored windows. On the threads of the caller's task arena.
    void build(const WindowTable& table, uint64_t storedWindows);

    int32_t wordLength() const { return k_; }
    const std::vector<int32_t>& offsets() const { return offsets_; }
    const uint64_t* bits() const { return bits_.data(); }
    bool has(uint64_t word) const { return (bits_[word >> 6] >> (word & 63)) & 1; }
    size_t bytes() const { return bits_.capacity() * 8; }

private:
    int32_t k_ = 0;
    std::vector<int32_t> offsets_;
    BigVector<uint64_t> bits_;
};
