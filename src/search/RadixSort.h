// A stable sort by a 64-bit key for the search's hits.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

// Sorts v by the 64-bit key key(x), a byte at a time from the lowest (stable), passing over
// bytes all keys share (the high bytes of gene numbers and positions, mostly): a few passes
// over a block's hits instead of a comparison sort's many. scratch: room it reuses.
template <typename T, typename Key>
void radixSort(std::vector<T>& v, std::vector<T>& scratch, Key key) {
    const size_t n = v.size();
    if (n < 256) {
        std::sort(v.begin(), v.end(), [&](const T& x, const T& y) { return key(x) < key(y); });
        return;
    }
    static thread_local uint32_t counts[8][256];
    std::memset(counts, 0, sizeof counts);
    for (const T& x : v) {
        const uint64_t k = key(x);
        for (int d = 0; d < 8; ++d) ++counts[d][(k >> (8 * d)) & 0xFF];
    }
    scratch.resize(n);
    T* from = v.data();
    T* to = scratch.data();
    const uint64_t first = key(v[0]);
    for (int d = 0; d < 8; ++d) {
        uint32_t* c = counts[d];
        if (c[(first >> (8 * d)) & 0xFF] == n) continue;
        uint32_t sum = 0;
        for (int b = 0; b < 256; ++b) sum += std::exchange(c[b], sum);
        for (size_t i = 0; i < n; ++i) to[c[(key(from[i]) >> (8 * d)) & 0xFF]++] = from[i];
        std::swap(from, to);
    }
    if (from != v.data()) std::copy(from, from + n, v.data());
}
