// A block of a raw file's content as the search passes it on: read (or a piece of the
// file filled) by one thread, scanned by a worker, counted into the file's table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "index/HitPair.h"
#include "reads/BlockLayout.h"

// Room past a piece's content for the head of the next piece, which ends its block.
constexpr size_t kHeadRoom = size_t(64) << 10;

struct Block {
    std::vector<char> data;
    size_t begin = 0;  // the content is data[begin, begin + size)
    size_t size = 0;
    // As a piece of the file (see PieceReader): where it starts (in the file for plain
    // input, its first member's offset for BGZF), its content's size, its members, and
    // whether it was filled whole.
    uint64_t at = 0;
    size_t want = 0;
    std::vector<unsigned char> packed;
    bool filled = false;
    uint64_t seq = 0;  // its place among the file's blocks, while counted
    uint64_t reads = 0;
    std::vector<int64_t> found;  // window numbers of the hits
    // The hits' pairs with how often each was hit, by gene and position: counting them
    // then walks each gene's counts in order, which the one thread that counts a file
    // does much faster than jumping about.
    struct PairHits {
        GeneHit pair;
        int64_t times;
    };
    std::vector<PairHits> pairs;
    BlockLayout layout;  // FASTQ: its lines, judged for the file's layout check
};
