// hits/: a raw file's hits counted per gene and position (HitEntry, FileHits, DoubtList)
// and written out as result rows (ResultFormat: the rows' format; ResultFile: a raw
// file's block of rows appended whole or not at all).
//
// Hits of one gene within one raw read file: per 0-based nucleotide position, how many
// matched windows covered it. Positions 0 .. gene length - 1 live in a difference array
// once the gene is registered (a hit costs two additions, whatever the window length);
// any other position (only reachable by direct calls) in a map.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "index/HitPair.h"

class ResultFile;

class HitEntry {
  public:
    // The entry takes the pair's gene name; its position is not used.
    explicit HitEntry(const HitPair& pair);

    // One more hit on each of the positions start .. start + length - 1. Always true.
    bool addHit(const HitPair& pair, int32_t length);
    // Sets the pair's position to count 0, adding it when absent. Always true.
    bool addHitNull(const HitPair& pair, int32_t unused);
    // Same as addHitNull for every position 0 .. length - 1.
    void registerZeros(int64_t length);
    // times hits on each of the positions start .. start + length - 1. Inline for the
    // common case, a window within the gene: once per hit pair of a run.
    void addHitAt(int64_t start, int32_t length, int64_t times = 1) {
        if (length > 0 && start >= 0 && start + length <= static_cast<int64_t>(denseSize())) {
            diff_[static_cast<size_t>(start)] += times;
            diff_[static_cast<size_t>(start + length)] -= times;
            return;
        }
        addHitOutside(start, length, times);
    }

    // "hits for gene: <gene>" to out, then one row per position appended to
    // folder + base + ".txt" (whole or not at all). False when the rows could not be written.
    bool print(const std::string& base, const std::string& folder, std::ostream& out) const;
    // The same rows into file's block, which its owner commits; false once the file failed.
    bool print(const std::string& base, ResultFile& file, std::ostream& out) const;
    bool print(const std::string& base, const std::string& folder) const;
    // The rows alone, appended to rows; with spillTo, written out in pieces as they grow.
    void appendRows(const std::string& base, std::string& rows,
                    ResultFile* spillTo = nullptr) const;
    // How many rows print writes.
    size_t rowCount() const { return denseSize() + sparse_.size(); }
    // The counts of positions 0 .. length - 1 into depth, as the rows give them; false
    // (depth left empty) for an entry with positions outside the gene, which only rows show.
    bool depths(std::vector<uint64_t>& depth) const;

    const std::string& gene() const { return gene_; }
    // Positions in ascending order with their counts (for tests and tools).
    std::map<int32_t, int64_t> positionHits() const;
    // Every count of other (an entry of the same gene) added to this one's.
    void addFrom(const HitEntry& other);

  private:
    std::string gene_;
    size_t denseSize() const { return diff_.empty() ? 0 : diff_.size() - 1; }
    std::vector<int64_t> counts() const;
    void addHitOutside(int64_t start, int32_t length, int64_t times);
    void setCounts(const std::vector<int64_t>& counts);

    std::vector<int64_t> diff_;  // count of position i = diff_[0] + ... + diff_[i]
    std::map<int32_t, int64_t> sparse_;
};
