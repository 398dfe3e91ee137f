/*
 * Reduces one gene's per-position depths to summary numbers and, if enough of the gene is covered,
 * a binned depth curve. One averaging routine serves both steps: it builds the curve from the
 * depths and later merges the stored bins into fewer.
 */
#include "report/Figures.h"

#include <algorithm>

namespace {

// A breadth of exactly the threshold counts as present whatever the division rounds to;
// a gene without any covered position is never present, even at a threshold of 0.
bool atLeast(uint64_t covered, uint64_t length, double minBreadth) {
    // The slack absorbs rounding in the product: 0.07 * 100 comes out just above 7, yet 7 covered
    // of 100 must pass.
    return covered > 0 &&
           static_cast<double>(covered) >= minBreadth * static_cast<double>(length) - 1e-9;
}

// n values into bins of near-equal width: each bin's mean, and whether any value in it is a gap.
template <class Value, class Gap>
Profile binned(size_t n, size_t bins, Value value, Gap isGap) {
    Profile p;
    p.mean.resize(bins);
    p.gap.resize(bins);
    for (size_t b = 0; b < bins; ++b) {
        // Integer bounds leave no hole or overlap: 10 values in 4 bins split at 0, 2, 5, 7, 10.
        // Callers keep bins <= n, since an empty bin would divide by zero below.
        const size_t from = b * n / bins, to = (b + 1) * n / bins;
        double sum = 0;
        uint8_t gap = 0;
        for (size_t i = from; i < to; ++i) {
            sum += value(i);
            gap |= isGap(i);
        }
        p.mean[b] = static_cast<float>(sum / static_cast<double>(to - from));
        p.gap[b] = gap;
    }
    return p;
}

Profile profileOf(std::span<const uint64_t> depth) {
    const size_t n = depth.size();
    return binned(
        n, std::min(n, Profile::kFineBins), [&](size_t i) { return static_cast<double>(depth[i]); },
        [&](size_t i) -> uint8_t { return depth[i] == 0; });
}

}  // namespace

GeneFigures computeFigures(std::string gene, std::span<const uint64_t> depth, double minBreadth,
                           std::vector<uint64_t>& scratch) {
    GeneFigures f;
    f.gene = std::move(gene);
    f.length = depth.size();
    if (depth.empty()) return f;
    double sum = 0;
    for (const uint64_t d : depth) {
        f.covered += d > 0;
        sum += static_cast<double>(d);
        f.maxDepth = std::max(f.maxDepth, d);
    }
    const double n = static_cast<double>(f.length);
    f.breadth = static_cast<double>(f.covered) / n;
    f.meanDepth = sum / n;
    // Works on a copy because nth_element reorders it, while the profile needs depth in position
    // order.
    scratch.assign(depth.begin(), depth.end());
    const size_t mid = scratch.size() / 2;
    std::nth_element(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(mid),
                     scratch.end());
    const double upper = static_cast<double>(scratch[mid]);
    if (scratch.size() % 2 == 1) {
        f.medianDepth = upper;
    } else {
        // Everything before mid is now at most upper, so the largest there is the lower middle
        // value: 4, 1, 3, 2 gives 2 and 3, median 2.5.
        const uint64_t lower =
            *std::max_element(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(mid));
        f.medianDepth = (static_cast<double>(lower) + upper) / 2;
    }
    f.present = atLeast(f.covered, f.length, minBreadth);
    if (f.present) f.profile = profileOf(depth);
    return f;
}

GeneFigures uncoveredFigures(std::string gene, uint64_t length) {
    GeneFigures f;
    f.gene = std::move(gene);
    f.length = length;
    return f;
}

Profile coarsen(const Profile& fine, size_t bins) {
    const size_t n = fine.mean.size();
    if (bins == 0 || n <= bins) return fine;
    // Fine bins weigh equally though their widths can differ by one position, so merged means are
    // approximate; a gap in one fine bin marks the whole merged bin.
    return binned(
        n, bins, [&](size_t i) { return static_cast<double>(fine.mean[i]); },
        [&](size_t i) { return fine.gap[i]; });
}
