// Evidence by window: what a gene's per-position counts say about each of its windows.
//
// A result row counts, for one position of a gene, the hit windows that cover it; each
// window of tree length L covers L positions from its 0-based start. So the counts c of
// a gene of n positions are the running sums of its windows' hits h over L starts, and
// h comes back exactly: h[p] = c[p] - c[p-1] + h[p-L], zero before the start. Windows
// start at 0 to n-L; the recovery also checks that nothing starts later.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// Hits per window start, n - L + 1 of them (none when the gene is shorter than L), into
// hits. False when the counts are not those of windows of length L: a start that would
// need a negative number of hits, or hits that would start past n - L.
bool recoverWindowHits(std::span<const uint64_t> depth, int32_t treeLength,
                       std::vector<uint64_t>& hits);

// The counts that the window hits give back (the inverse, for tests and checks).
std::vector<uint64_t> countsFromWindowHits(std::span<const uint64_t> hits, int32_t treeLength,
                                           size_t length);

// Maximal runs of positions at depth 0, as [first, last] pairs, 0-based, ascending.
struct ZeroRun {
    uint32_t first = 0;
    uint32_t last = 0;
};
std::vector<ZeroRun> zeroRuns(std::span<const uint64_t> depth);
