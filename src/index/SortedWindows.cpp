#include "index/SortedWindows.h"

#include <algorithm>
#include <numeric>

using windowkey::commonPrefix;

std::vector<uint32_t> sortWindows(const WindowTable& table, std::vector<int32_t>* adjacent) {
    const size_t D = table.size();
    const size_t W = table.words();
    const int32_t L = table.length();
    std::vector<uint32_t> order(D);
    if (adjacent) adjacent->assign(D, 0);
    if (W > 2) {
        std::iota(order.begin(), order.end(), 0u);
        std::sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
            return std::lexicographical_compare(table.key(x), table.key(x) + W, table.key(y), table.key(y) + W);
        });
        if (adjacent) {
            for (size_t i = 1; i < D; ++i) (*adjacent)[i] = commonPrefix(table.key(order[i - 1]), table.key(order[i]), W, L);
        }
        return order;
    }
    // Windows of one or two words: dealt into buckets by their first 16 bits, then each
    // bucket sorted on copies of its keys, which stay small and sequential in memory.
    constexpr unsigned kBits = 16;
    std::vector<uint32_t> start((size_t(1) << kBits) + 1, 0);
    for (size_t id = 0; id < D; ++id) ++start[(table.key(id)[0] >> (64 - kBits)) + 1];
    for (size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
    {
        std::vector<uint32_t> cursor(start.begin(), start.end() - 1);
        for (size_t id = 0; id < D; ++id) order[cursor[table.key(id)[0] >> (64 - kBits)]++] = static_cast<uint32_t>(id);
    }
    struct K { uint64_t w[2]; uint32_t id; };
    std::vector<K> v;
    for (size_t b = 0; b + 1 < start.size(); ++b) {
        const size_t lo = start[b], hi = start[b + 1];
        if (lo == hi) continue;
        v.resize(hi - lo);
        for (size_t i = lo; i < hi; ++i) {
            const uint64_t* k = table.key(order[i]);
            v[i - lo] = {{k[0], W > 1 ? k[1] : 0}, order[i]};
        }
        std::sort(v.begin(), v.end(), [](const K& x, const K& y) {
            return x.w[0] != y.w[0] ? x.w[0] < y.w[0] : x.w[1] < y.w[1];
        });
        for (size_t i = lo; i < hi; ++i) {
            order[i] = v[i - lo].id;
            if (adjacent && i > lo) (*adjacent)[i] = commonPrefix(v[i - lo - 1].w, v[i - lo].w, W, L);
        }
        if (adjacent && lo > 0) {
            (*adjacent)[lo] = commonPrefix(table.key(order[lo - 1]), table.key(order[lo]), W, L);
        }
    }
    return order;
}
