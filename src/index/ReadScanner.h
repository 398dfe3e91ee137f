// The read scanner: which windows of a read (at start, start + speed, ...) are stored, as
// window numbers. It packs the windows of a read ahead in batches, first asking the
// short-word filter which may be stored at all (no filter for short windows; at speed 1
// every position's word once; further apart only the words the windows check),
// then rolling the packed letters from one window to the next, and starts fetching the
// hash slots their lookups will touch, since lookups are bound by memory latency.
// One scanner per thread (or raw file) over one finished, shared, read-only index: all
// state it changes is its own. No allocation per window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "index/ShortWordFilter.h"
#include "index/WindowTable.h"

class DNATree;

class ReadScanner {
  public:
    explicit ReadScanner(const DNATree& tree);
    ReadScanner(const WindowTable& table, const ShortWordFilter& filter);

    // The stored window at start in the read (all of the current read); readNumber tells
    // reads apart. -1 when none.
    int64_t find(std::string_view read, uint64_t readNumber, int64_t start, int32_t speed);
    // After a find: how many of the windows that follow in the same read are already known
    // to be absent; they count as looked up. The caller moves its reader past them.
    size_t skipMisses();

    // The search of one read: its windows at 0, speed, 2 speed, ... in order, visit(window)
    // for each stored one (with stopIfHit only the first). readNumber tells reads apart,
    // as for find. Inline, so the caller's visit is too: this runs per window.
    template <class Visit>
    void forEachHit(std::string_view read, uint64_t readNumber, int32_t speed, bool stopIfHit,
                    Visit&& visit) {
        forEachHitAt(read, readNumber, speed, stopIfHit,
                     [&visit](int64_t window, int64_t) { visit(window); });
    }
    // The same, visit(window, start) with the window's start in the read.
    template <class Visit>
    void forEachHitAt(std::string_view read, uint64_t readNumber, int32_t speed, bool stopIfHit,
                      Visit&& visit) {
        if (empty_ || speed < 1) return;
        const int64_t last = static_cast<int64_t>(read.size()) - table_.length();
        for (int64_t p = 0; p <= last; p += speed) {
            const int64_t found = find(read, readNumber, p, speed);
            if (found >= 0) {
                visit(found, p);
                if (stopIfHit) return;
            } else if (const size_t misses = skipMisses()) {
                p += static_cast<int64_t>(misses) * speed;  // windows the filter turned away
            }
        }
    }
    // The window table of a finished tree (the read evidence reads its pairs and genes).
    static const WindowTable& tableOf(const DNATree& tree);
    // The (gene, position) pairs of a window forEachHit gave.
    std::span<const GeneHit> pairsOf(int64_t window) const { return table_.hits(window); }

  private:
    static constexpr size_t kBatch = 96;
    static constexpr uint32_t kNoWord = ~uint32_t(0);

    void prepare(std::string_view read, int64_t start, int32_t speed);
    // The filter strategies: each sets pass_[i] for the n windows i * speed letters on.
    void passWithoutFilter(const unsigned char* letters, size_t n, int32_t speed);
    // Filter word at each position of the batch's span into codes_; kNoWord where a
    // letter has no code. True when every letter of the span has one (no kNoWord).
    bool rollWords(const unsigned char* letters, int64_t span);
    void passEveryPosition(size_t n, int64_t span, bool allCoded);
    void passWordsApart(const unsigned char* letters, size_t n, int32_t speed);
    // passBits_ from pass_ for the n windows.
    void bitsFromPass(size_t n);
    bool passes(size_t i) const { return (passBits_[i >> 6] >> (i & 63)) & 1; }
    // Keys, hashes and slot fetches of the windows that passed.
    void packPassed(const unsigned char* letters, size_t n, int32_t speed);

    const WindowTable& table_;
    const ShortWordFilter& filter_;
    const bool empty_;               // the table stores no window
    std::vector<uint64_t> keys_;     // kBatch packed windows
    std::vector<uint64_t> hashes_;   // their hashes
    std::vector<uint8_t> pass_;      // 1 for a window that may be stored (filter passed)
    uint64_t passBits_[2] = {0, 0};  // the same as bits, of the batch's windows only
    static_assert(kBatch <= 128);
    std::vector<uint32_t> codes_;    // filter word at each position of the batch's span, or
                                     // the first checked word of each window
    std::vector<uint64_t> present_;  // bit per position: its word is in the filter
    std::vector<uint64_t> allPass_;  // bit per position: all checked words of a window there are
    std::vector<uint64_t> rolling_;  // the key being rolled along the read
    uint64_t read_ = ~uint64_t(0);
    int64_t first_ = 0;  // start of the batch's first window
    int64_t count_ = 0;
    size_t next_ = 0;  // index of the window expected next
    int32_t speed_ = 0;
};
