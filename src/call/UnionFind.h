// Disjoint sets of numbered things (genes, alleles), joined pair by pair: families and
// groups of the calls.
#pragma once

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

struct UnionFind {
    std::vector<uint32_t> parent;
    explicit UnionFind(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0u); }
    uint32_t root(uint32_t x) {
        while (parent[x] != x) x = parent[x] = parent[parent[x]];
        return x;
    }
    // The smaller number stays the root, so a set is named by its first member.
    void join(uint32_t a, uint32_t b) {
        a = root(a), b = root(b);
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
    }
};
