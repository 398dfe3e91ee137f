// A block of a raw file's content as the search passes it on: read (or a piece of the
// file filled) by one thread, scanned by a worker, counted into the file's table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "evidence/ReadAligner.h"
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
    // While scanned: the window numbers of the hits. Scanned: each window hit once, in
    // ascending order, with how often (windowTimes); the pairs are looked up as they are
    // counted, so a block holds 8 bytes per window hit, not 16 per pair of it (a window
    // shared by hundreds of alleles made blocks of megabytes, kept by every block).
    std::vector<int64_t> found;
    // Window numbers and counts fit 32 bits each (index/TableBuild.h, kMaxStoredWindows).
    static int64_t windowTimes(int64_t window, uint64_t times) {
        return static_cast<int64_t>(static_cast<uint64_t>(window) << 32 | times);
    }
    static int64_t windowOf(int64_t wt) {
        return static_cast<int64_t>(static_cast<uint64_t>(wt) >> 32);
    }
    static int64_t timesOf(int64_t wt) { return wt & 0xFFFFFFFF; }
    BlockLayout layout;      // FASTQ: its lines, judged for the file's layout check
    BlockEvidence evidence;  // its reads' evidence, with SearchSettings::readEvidence
};
