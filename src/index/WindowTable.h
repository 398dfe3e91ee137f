// The window table: every distinct stored window, numbered in the order first stored,
// found by its packed key through an open-addressing hash table, with its (gene, position)
// pairs in one array in the order they were stored, and the gene names by index.
// Filled by the build (TableBuild.h) or by direct adds, then only read: every const member
// may be called from any number of threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "index/HitPair.h"
#include "index/HugeAlloc.h"
#include "index/WindowKey.h"

template <typename T>
using BigVector = std::vector<T, HugeAlloc<T>>;

class WindowTable {
public:
    WindowTable() : offsets_(1, 0) {}

    // Fixes the window length on first use; false for another length once fixed, or < 1.
    bool setLength(int32_t length);
    int32_t length() const { return length_; }
    size_t words() const { return words_; }
    // Distinct windows.
    size_t size() const { return store_.size(); }
    const uint64_t* key(size_t window) const { return store_.at(window); }
    uint64_t hashOf(const uint64_t* key) const { return windowkey::hash(key, words_); }

    // Window number of the key, or -1; hash is hashOf(key).
    int64_t probe(const uint64_t* key, uint64_t hash) const {
        const uint64_t tag = slotTag(hash);
        for (uint64_t i = hash & slotMask_;; i = (i + 1) & slotMask_) {
            const uint64_t s = slots_[i];
            if (s == 0) return -1;
            if ((s >> idBits_) != tag) continue;
            const auto id = static_cast<uint32_t>((s & idMask_) - 1);
            if (windowkey::equal(key, store_.at(id), words_)) return id;
        }
    }
    int64_t probe(const uint64_t* key) const { return probe(key, hashOf(key)); }
    void prefetch(uint64_t hash) const { __builtin_prefetch(&slots_[hash & slotMask_]); }

    // The window's number, stored as a new one when absent.
    uint32_t findOrInsert(const uint64_t* key, uint64_t hash);
    // Room for distinct more windows without growing, ids for up to ids of them.
    void reserve(uint64_t distinct, uint64_t ids);

    // For a build on many threads into an empty table: room for exactly distinct windows,
    // whose keys are then written in place and entered by number, each once, from any
    // thread (insertDistinct after the window's key is written).
    void prepareDistinct(size_t distinct);
    uint64_t* keyToWrite(size_t window) { return store_.mutableAt(window); }
    void insertDistinct(uint32_t window, uint64_t hash);

    // Pairs of a window, in the order stored.
    std::span<const GeneHit> hits(int64_t window) const {
        return {hits_.data() + offsets_[static_cast<size_t>(window)],
                hits_.data() + offsets_[static_cast<size_t>(window) + 1]};
    }
    // Windows whose pairs are in place (all of them unless direct adds wait for merge()).
    size_t listedWindows() const { return offsets_.size() - 1; }
    uint32_t pairCount(size_t window) const { return offsets_[window + 1] - offsets_[window]; }
    // Pair lists from the build: offsets (one more than windows) and pairs, replacing any.
    void setPairs(BigVector<uint32_t> offsets, BigVector<GeneHit> hits);
    BigVector<uint32_t>& offsets() { return offsets_; }
    BigVector<GeneHit>& pairs() { return hits_; }

    // A pair stored one window at a time; it shows in hits() after merge().
    void addPending(uint32_t window, GeneHit hit);
    bool hasPending() const { return !pendingWindow_.empty(); }
    void merge();

    int32_t geneIndex(const std::string& gene);
    const std::string& geneName(int32_t gene) const { return names_[static_cast<size_t>(gene)]; }

    // Bytes held by keys, hash table and pairs.
    size_t bytes() const;

private:
    uint64_t slotTag(uint64_t hash) const { return (hash >> 32) & (~idMask_ & 0xFFFFFFFFULL) >> idBits_; }
    void rehash(size_t slots, unsigned idBits);

    // Packed windows by window number, in blocks that never move.
    class KeyStore {
    public:
        void reset(size_t words) {
            words_ = words;
            blocks_.clear();
            size_ = 0;
        }
        size_t size() const { return size_; }
        const uint64_t* at(size_t i) const { return blocks_[i >> kShift].get() + (i & kMask) * words_; }
        uint64_t* mutableAt(size_t i) { return blocks_[i >> kShift].get() + (i & kMask) * words_; }
        // Exactly n keys, all blocks present, contents to be written.
        void resize(size_t n) {
            blocks_.clear();
            for (size_t b = 0; b < (n + kMask) >> kShift; ++b) blocks_.push_back(std::make_unique_for_overwrite<uint64_t[]>((kMask + 1) * words_));
            size_ = n;
        }
        void push(const uint64_t* key) {
            if ((size_ >> kShift) == blocks_.size()) blocks_.push_back(std::make_unique<uint64_t[]>((kMask + 1) * words_));
            uint64_t* to = blocks_[size_ >> kShift].get() + (size_ & kMask) * words_;
            for (size_t w = 0; w < words_; ++w) to[w] = key[w];
            ++size_;
        }
        size_t bytes() const { return blocks_.size() * (kMask + 1) * words_ * 8; }

    private:
        static constexpr unsigned kShift = 16;
        static constexpr size_t kMask = (size_t(1) << kShift) - 1;
        size_t words_ = 0;
        size_t size_ = 0;
        std::vector<std::unique_ptr<uint64_t[]>> blocks_;
    };

    int32_t length_ = 0;  // 0 until the first window is stored
    size_t words_ = 0;    // 64-bit words per packed window
    KeyStore store_;
    // Slots hold the window number + 1 in their low idBits_ bits and, above, as many bits
    // of the hash as are left: most slots of other windows are passed over without a visit
    // to their key. 0 for empty.
    BigVector<uint32_t> slots_;
    unsigned idBits_ = 32;
    uint64_t idMask_ = 0xFFFFFFFFULL;
    uint64_t slotMask_ = 0;
    BigVector<uint32_t> offsets_;  // pairs of window w: hits_[offsets_[w] .. offsets_[w+1])
    BigVector<GeneHit> hits_;
    std::vector<uint32_t> pendingWindow_;
    std::vector<GeneHit> pendingHits_;
    std::vector<std::string> names_;
    std::unordered_map<std::string, int32_t> nameIndex_;
};
