/*
 * Turns per-position counts into hits per window start, and back, in passes that look L positions
 * behind, and lists the stretches at depth 0. The functions share no state and go by ascending
 * position, since each step builds on earlier ones.
 */
#include "call/WindowEvidence.h"

bool recoverWindowHits(std::span<const uint64_t> depth, int32_t treeLength,
                       std::vector<uint64_t>& hits) {
    const size_t n = depth.size();
    const size_t L = treeLength > 0 ? static_cast<size_t>(treeLength) : 1;
    const size_t starts = n >= L ? n - L + 1 : 0;
    hits.assign(n, 0);
    uint64_t previous = 0;
    for (size_t p = 0; p < n; ++p) {
        // h[p] = c[p] + h[p-L] - c[p-1]; counts near 2^64 are no run's, so an overflow fails too.
        uint64_t plus = 0;
        if (__builtin_add_overflow(depth[p], p >= L ? hits[p - L] : 0, &plus) || plus < previous)
            return false;
        // With L = 2, counts 1, 2, 1 give hits 1, 1 and then 1 + 1 - 2 = 0, as no window can start
        // at the last position.
        hits[p] = plus - previous;
        if (p >= starts && hits[p] != 0) return false;
        previous = depth[p];
    }
    hits.resize(starts);
    return true;
}

std::vector<uint64_t> countsFromWindowHits(std::span<const uint64_t> hits, int32_t treeLength,
                                           size_t length) {
    std::vector<uint64_t> counts(length, 0);
    const size_t L = static_cast<size_t>(treeLength);
    uint64_t running = 0;
    for (size_t p = 0; p < length; ++p) {
        if (p < hits.size()) running += hits[p];
        // The window from p - L covered p - 1 last, so its hits leave the sum here.
        if (p >= L && p - L < hits.size()) running -= hits[p - L];
        counts[p] = running;
    }
    return counts;
}

std::vector<ZeroRun> zeroRuns(std::span<const uint64_t> depth) {
    std::vector<ZeroRun> runs;
    for (size_t p = 0; p < depth.size(); ++p) {
        if (depth[p] != 0) continue;
        if (!runs.empty() && runs.back().last + 1 == p) {
            runs.back().last = static_cast<uint32_t>(p);
        } else {
            runs.push_back({static_cast<uint32_t>(p), static_cast<uint32_t>(p)});
        }
    }
    return runs;
}
