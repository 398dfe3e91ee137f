/*
 * Keeps a gene's counts in two stores that must not share a position: a difference array for 0 to
 * denseSize() - 1 and a sorted map for the rest. A hit inside the array changes two differences,
 * and the count of a position appears only when they are summed from the start. Edits of single
 * positions therefore go through counts() and setCounts(), while printing and depths() keep a
 * running sum. registerZeros() sizes the array, so a hit added before it lands in the map.
 */
#include "hits/HitEntry.h"

#include <iostream>

#include "hits/ResultFile.h"
#include "hits/ResultFormat.h"

HitEntry::HitEntry(const HitPair& pair) : gene_(pair.gene) {}

std::vector<int64_t> HitEntry::counts() const {
    std::vector<int64_t> c(denseSize());
    int64_t run = 0;
    for (size_t i = 0; i < c.size(); ++i) c[i] = run += diff_[i];
    return c;
}

// The inverse of counts(): each slot takes the step from the position before, and the extra last
// slot brings the sum back to 0. Counts 2, 2, 5 become 2, 0, 3, -5.
void HitEntry::setCounts(const std::vector<int64_t>& c) {
    diff_.assign(c.size() + 1, 0);
    int64_t previous = 0;
    for (size_t i = 0; i < c.size(); ++i) {
        diff_[i] = c[i] - previous;
        previous = c[i];
    }
    diff_[c.size()] = -previous;
}

// A window reaching past the registered positions (direct calls only): those go to sparse_.
void HitEntry::addHitOutside(int64_t start, int32_t length, int64_t times) {
    if (length <= 0) return;
    const int64_t end = start + length;
    const auto denseEnd = static_cast<int64_t>(denseSize());
    // The part a to b - 1 lies in the array: with 10 positions, start 8 and length 4, slots 8 and
    // 10 change, and positions 10 and 11 go to the map.
    const int64_t a = std::max<int64_t>(start, 0);
    const int64_t b = std::min<int64_t>(end, denseEnd);
    if (a < b) {
        diff_[static_cast<size_t>(a)] += times;
        diff_[static_cast<size_t>(b)] -= times;
    }
    if (start < a || end > b || a >= b) {
        for (int64_t i = start; i < end; ++i) {
            if (i >= 0 && i < denseEnd) continue;
            if (i > INT32_MAX) break;
            sparse_[static_cast<int32_t>(i)] += times;
        }
    }
}

bool HitEntry::addHit(const HitPair& pair, int32_t length) {
    addHitAt(pair.position, length);
    return true;
}

bool HitEntry::addHitNull(const HitPair& pair, int32_t) {
    const int32_t p = pair.position;
    if (p >= 0 && static_cast<size_t>(p) < denseSize()) {
        // Zeroing one difference would shift the counts of later positions too, so the array is
        // expanded and rebuilt.
        std::vector<int64_t> c = counts();
        c[static_cast<size_t>(p)] = 0;
        setCounts(c);
    } else {
        sparse_[p] = 0;
    }
    return true;
}

void HitEntry::registerZeros(int64_t length) {
    if (length <= 0) return;
    const auto n = static_cast<size_t>(std::min<int64_t>(length, int64_t(INT32_MAX) + 1));
    if (n >= denseSize()) {
        diff_.assign(n + 1, 0);
    } else {
        std::vector<int64_t> c = counts();
        std::fill(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(n), 0);
        setCounts(c);
    }
    // Drops map entries the array now covers, which would otherwise print twice. The last goes
    // separately because n itself may be 2^31, too large for an int32_t bound.
    sparse_.erase(sparse_.lower_bound(0), sparse_.lower_bound(static_cast<int32_t>(n - 1)));
    sparse_.erase(static_cast<int32_t>(n - 1));
}

void HitEntry::addFrom(const HitEntry& other) {
    if (diff_.size() == other.diff_.size()) {
        for (size_t i = 0; i < diff_.size(); ++i) diff_[i] += other.diff_[i];
        for (const auto& [at, count] : other.sparse_) sparse_[at] += count;
        return;
    }
    // Arrays of different sizes cannot be added slot by slot, so each count is replayed as a
    // window of length 1.
    for (const auto& [at, count] : other.positionHits()) addHitAt(at, 1, count);
}

std::map<int32_t, int64_t> HitEntry::positionHits() const {
    std::map<int32_t, int64_t> all(sparse_);
    const std::vector<int64_t> c = counts();
    for (size_t i = 0; i < c.size(); ++i) all[static_cast<int32_t>(i)] = c[i];
    return all;
}

bool HitEntry::print(const std::string& base, const std::string& folder) const {
    return print(base, folder, std::cout);
}

bool HitEntry::print(const std::string& base, const std::string& folder, std::ostream& out) const {
    ResultFile file(resultPath(folder, base));
    if (!file.ok()) {
        out << "hits for gene: " << gene_ << std::endl;
        return false;
    }
    print(base, file, out);
    return file.commit();
}

bool HitEntry::print(const std::string& base, ResultFile& file, std::ostream& out) const {
    out << "hits for gene: " << gene_ << std::endl;
    appendRows(base, file.rows(), &file);
    return file.ok();
}

void HitEntry::appendRows(const std::string& base, std::string& rows, ResultFile* spillTo) const {
    const std::string prefix = resultRowPrefix(base, gene_);
    // Rows in ascending position: sparse negatives, the dense array, sparse beyond it.
    auto sp = sparse_.begin();
    // The map is sorted, so sp stops at the first key past the array and the last loop resumes
    // there.
    for (; sp != sparse_.end() && sp->first < 0; ++sp)
        appendResultRow(rows, prefix, sp->first, sp->second);
    int64_t count = 0;
    for (size_t i = 0; i < denseSize(); ++i) {
        appendResultRow(rows, prefix, static_cast<int64_t>(i), count += diff_[i]);
        if (spillTo) spillTo->spill();
    }
    for (; sp != sparse_.end(); ++sp) appendResultRow(rows, prefix, sp->first, sp->second);
    if (spillTo) spillTo->spill();
}

bool HitEntry::depths(std::vector<uint64_t>& depth) const {
    depth.clear();
    if (!sparse_.empty()) return false;
    depth.resize(denseSize());
    int64_t count = 0;
    for (size_t i = 0; i < depth.size(); ++i) {
        count += diff_[i];
        if (count < 0) {
            depth.clear();
            return false;
        }
        depth[i] = static_cast<uint64_t>(count);
    }
    return true;
}
