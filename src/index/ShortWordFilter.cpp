/*
 * Turns the keys of a finished table into a bit set that can rule a window out, though a window
 * that passes may still be absent. build picks the word length, clears the bits and sets them in
 * parallel, while view adopts bits already made. Both assign k_ before calling setOffsets, which
 * reads it.
 */
#include "index/ShortWordFilter.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>

void ShortWordFilter::build(const WindowTable& table, uint64_t storedWindows) {
    bits_.clear();
    offsets_.clear();
    k_ = 0;
    const int32_t L = table.length();
    if (L < 12) return;
    const uint64_t n = storedWindows;
    // The window length caps the choice: 30,000,000 windows of 13 letters get k_ 13, not 14.
    k_ = std::min<int32_t>(L, n <= 6'000'000 ? 12 : n <= 24'000'000 ? 13 : 14);
    setOffsets(L);
    {
        // Cleared on every thread: up to 32 MiB of fresh pages.
        BigVector<uint64_t> zeros;
        zeros.resize(wordsFor(k_));  // not yet written (HugeAlloc)
        tbb::parallel_for(
            tbb::blocked_range<size_t>(0, zeros.size(), size_t(1) << 15), [&](const auto& r) {
                std::fill(zeros.begin() + static_cast<std::ptrdiff_t>(r.begin()),
                          zeros.begin() + static_cast<std::ptrdiff_t>(r.end()), uint64_t(0));
            });
        bits_.replace(std::move(zeros));
    }
    uint64_t* bits = bits_.mutableData();
    const size_t W = table.words();
    const size_t checks = offsets_.size();
    tbb::parallel_for(
        tbb::blocked_range<size_t>(0, table.size(), size_t(1) << 14), [&](const auto& r) {
            // A batch of windows' words at a time, their bits fetched ahead.
            constexpr size_t kBatch = 32;
            std::vector<uint64_t> words(kBatch * checks);
            for (size_t from = r.begin(); from < r.end(); from += kBatch) {
                const size_t batch = std::min(kBatch, r.end() - from);
                for (size_t i = 0; i < batch; ++i) {
                    for (size_t c = 0; c < checks; ++c) {
                        const uint64_t code =
                            windowkey::wordAt(table.key(from + i), W, offsets_[c], k_);
                        words[i * checks + c] = code;
                        __builtin_prefetch(&bits[code >> 6]);
                    }
                }
                for (size_t j = 0; j < batch * checks; ++j) {
                    const uint64_t code = words[j];
                    const uint64_t bit = uint64_t(1) << (code & 63);
                    std::atomic_ref<uint64_t> word(bits[code >> 6]);
                    // Threads share these words, so the bit is set atomically; loading first
                    // spares a write when it is already there. Relaxed order is enough because
                    // parallel_for returns only after all its tasks finish.
                    if (!(word.load(std::memory_order_relaxed) & bit))
                        word.fetch_or(bit, std::memory_order_relaxed);
                }
            }
        });
}

void ShortWordFilter::setOffsets(int32_t length) {
    offsets_.clear();
    // The strict comparison keeps the last offset from being added twice: with k_ 12, length 30
    // gives 0, 12, 18 and length 24 gives 0, 12.
    for (int32_t o = 0; o + k_ < length; o += k_) offsets_.push_back(o);
    offsets_.push_back(length - k_);
}

bool ShortWordFilter::view(int32_t length, int32_t k, std::span<const uint64_t> bits) {
    const bool none = k == 0;  // windows under 12 letters, or none stored (the loader checks which)
    const bool chosen = k >= 12 && k <= 14 && k <= length;
    // k is checked first, so wordsFor never shifts by a negative amount; a refusal leaves the
    // filter unchanged.
    if ((!none && !chosen) || bits.size() != wordsFor(k)) return false;
    k_ = k;
    offsets_.clear();
    if (k_ > 0) setOffsets(length);
    bits_.view(bits);
    return true;
}
