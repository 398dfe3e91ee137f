// One node of the window tree: how many stored windows pass below it, and its four
// children by nucleotide code (A, G, C, T); 0 means no child, as the root is never one.
// Node indices are 64-bit: a big database's tree has more than 2^31 nodes.
#pragma once

#include <array>
#include <cstdint>

class Node {
  public:
    int64_t getNumBranches() const { return numBranches; }

    int64_t numBranches = 0;
    std::array<int64_t, 4> branches{0, 0, 0, 0};
};
