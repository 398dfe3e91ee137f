// A stored window's gene and 0-based start on the gene as read (also for the reverse strand).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct HitPair {
    std::string gene;
    int32_t position = -1;

    bool operator==(const HitPair&) const = default;
};

using HitPairList = std::vector<HitPair>;

// The tree's own form of a HitPair: the gene by its index in the tree's name table.
struct GeneHit {
    int32_t gene = 0;
    int32_t position = 0;

    bool operator==(const GeneHit&) const = default;
};
