// The window table: every distinct stored window, numbered in the order first stored,
// found by its packed key through an open-addressing hash table, with its (gene, position)
// pairs in one array in the order they were stored, and the gene names by index.
// Filled through its Writer (below: the build, TableBuild.h, or direct adds), then only
// read: every member may be called from any number of threads at once. A table loaded from an index
// file (IndexFile.h) is a view of the mapped file and is never changed.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "index/HitPair.h"
#include "index/IndexArray.h"
#include "index/WindowKey.h"

class WindowTable {
  public:
    WindowTable() : offsets_(1, 0) {}

    // The stored parts of a finished table, as an index file keeps them: keys of all
    // windows in window order (distinct x words() words), the hash slots, the bits of a
    // slot that hold the window number, the pair offsets and pairs, the gene names.
    struct Parts {
        int32_t length = 0;
        std::span<const uint64_t> keys;
        std::span<const uint32_t> slots;
        unsigned idBits = 32;
        std::span<const uint32_t> offsets;
        std::span<const GeneHit> pairs;
    };
    // This table's parts (a finished table: no pairs waiting for merge()); keys only
    // where they are one run of memory (mapped), else see keyRun().
    Parts parts() const;
    // Owned keys lie in blocks of keyBlock() windows, each one run of memory.
    static constexpr size_t keyBlock() { return size_t(1) << 16; }
    bool mapped() const { return slots_.mapped(); }
    size_t geneCount() const { return names_.size(); }
    int32_t length() const { return length_; }
    size_t words() const { return words_; }
    // Distinct windows.
    size_t size() const { return store_.size(); }
    const uint64_t* key(size_t window) const { return store_.at(window); }
    // Windows [from, from + n) of one key block (see keyBlock()).
    std::span<const uint64_t> keyRun(size_t from, size_t n) const {
        return {store_.at(from), n * words_};
    }
    uint64_t hashOf(const uint64_t* key) const { return windowkey::hash(key, words_); }

    // Window number of the key, or -1; hash is hashOf(key).
    int64_t probe(const uint64_t* key, uint64_t hash) const {
        const uint64_t tag = slotTag(hash);
        for (uint64_t i = hash & slotMask_;; i = (i + 1) & slotMask_) {
            const uint64_t s = slots_.data()[i];
            if (s == 0) return -1;
            if ((s >> idBits_) != tag) continue;
            const auto id = static_cast<uint32_t>((s & idMask_) - 1);
            if (windowkey::equal(key, store_.at(id), words_)) return id;
        }
    }
    int64_t probe(const uint64_t* key) const { return probe(key, hashOf(key)); }
    void prefetch(uint64_t hash) const { __builtin_prefetch(slots_.data() + (hash & slotMask_)); }

    // Pairs of a window, in the order stored.
    std::span<const GeneHit> hits(int64_t window) const {
        const uint32_t* offsets = offsets_.data();
        return {hits_.data() + offsets[static_cast<size_t>(window)],
                hits_.data() + offsets[static_cast<size_t>(window) + 1]};
    }
    // Windows whose pairs are in place (all of them unless direct adds wait for merge()).
    size_t listedWindows() const { return offsets_.size() - 1; }
    uint32_t pairCount(size_t window) const { return offsets_[window + 1] - offsets_[window]; }
    std::span<const uint32_t> offsets() const { return offsets_.span(); }
    std::span<const GeneHit> pairs() const { return hits_.span(); }

    const std::string& geneName(int32_t gene) const { return names_[static_cast<size_t>(gene)]; }

    // Bytes held by keys, hash table and pairs.
    size_t bytes() const;

    // What fills the table (below).
    class Writer;

  private:
    // The build side, for Writer only.
    void viewParts(const Parts& parts, std::vector<std::string> names);
    bool setLength(int32_t length);
    uint32_t findOrInsert(const uint64_t* key, uint64_t hash);
    void reserve(uint64_t distinct, uint64_t ids);
    void prepareDistinct(size_t distinct);
    void insertDistinct(uint32_t window, uint64_t hash);
    void setPairs(BigVector<uint32_t> offsets, BigVector<GeneHit> hits);
    void addPending(uint32_t window, GeneHit hit);
    void merge();
    int32_t geneIndex(const std::string& gene);

    uint64_t slotTag(uint64_t hash) const {
        return (hash >> 32) & (~idMask_ & 0xFFFFFFFFULL) >> idBits_;
    }
    void rehash(size_t slots, unsigned idBits);

    // Packed windows by window number, in blocks that never move.
    class KeyStore {
      public:
        void reset(size_t words) {
            words_ = words;
            owned_.clear();
            blocks_.clear();
            size_ = 0;
            mapped_ = false;
        }
        size_t size() const { return size_; }
        const uint64_t* at(size_t i) const { return blocks_[i >> kShift] + (i & kMask) * words_; }
        // Owned keys only.
        uint64_t* mutableAt(size_t i) { return owned_[i >> kShift].get() + (i & kMask) * words_; }
        // Exactly n keys, all blocks present, contents to be written.
        void resize(size_t n) {
            reset(words_);
            for (size_t b = 0; b < (n + kMask) >> kShift; ++b)
                addBlock(std::make_unique_for_overwrite<uint64_t[]>((kMask + 1) * words_));
            size_ = n;
        }
        void push(const uint64_t* key) {
            if ((size_ >> kShift) == blocks_.size())
                addBlock(std::make_unique<uint64_t[]>((kMask + 1) * words_));
            uint64_t* to = mutableAt(size_);
            for (size_t w = 0; w < words_; ++w) to[w] = key[w];
            ++size_;
        }
        // All keys in one run of memory that the caller keeps (a mapped file).
        void view(const uint64_t* keys, size_t n) {
            reset(words_);
            for (size_t b = 0; b < (n + kMask) >> kShift; ++b)
                blocks_.push_back(keys + (b << kShift) * words_);
            size_ = n;
            mapped_ = true;
        }
        size_t bytes() const {
            return mapped_ ? size_ * words_ * 8 : blocks_.size() * (kMask + 1) * words_ * 8;
        }

      private:
        static constexpr unsigned kShift = 16;
        static constexpr size_t kMask = (size_t(1) << kShift) - 1;
        void addBlock(std::unique_ptr<uint64_t[]> block) {
            blocks_.push_back(block.get());
            owned_.push_back(std::move(block));
        }
        size_t words_ = 0;
        size_t size_ = 0;
        bool mapped_ = false;
        std::vector<const uint64_t*> blocks_;  // owned_ or the mapped keys
        std::vector<std::unique_ptr<uint64_t[]>> owned_;
    };

    int32_t length_ = 0;  // 0 until the first window is stored
    size_t words_ = 0;    // 64-bit words per packed window
    KeyStore store_;
    // Slots hold the window number + 1 in their low idBits_ bits and, above, as many bits
    // of the hash as are left: most slots of other windows are passed over without a visit
    // to their key. 0 for empty.
    IndexArray<uint32_t> slots_;
    unsigned idBits_ = 32;
    uint64_t idMask_ = 0xFFFFFFFFULL;
    uint64_t slotMask_ = 0;
    IndexArray<uint32_t> offsets_;  // pairs of window w: hits_[offsets_[w] .. offsets_[w+1])
    IndexArray<GeneHit> hits_;
    std::vector<uint32_t> pendingWindow_;
    std::vector<GeneHit> pendingHits_;
    std::vector<std::string> names_;
    std::unordered_map<std::string, int32_t> nameIndex_;
};

// The build side of a window table: what fills it (TableBuild.h, ParallelBuild.h, the
// tree's direct adds) or makes it a view of an index file, over the table it is made for.
// The table itself, as the search and the statistics see it, is only read.
class WindowTable::Writer {
  public:
    explicit Writer(WindowTable& table) : table_(table) {}
    const WindowTable& table() const { return table_; }

    // Fixes the window length on first use; false for another length once fixed, or < 1.
    bool setLength(int32_t length) { return table_.setLength(length); }
    // The gene's index, given the next one when new.
    int32_t geneIndex(const std::string& gene) { return table_.geneIndex(gene); }

    // The window's number, stored as a new one when absent.
    uint32_t findOrInsert(const uint64_t* key, uint64_t hash) {
        return table_.findOrInsert(key, hash);
    }
    // Room for distinct more windows without growing, ids for up to ids of them.
    void reserve(uint64_t distinct, uint64_t ids) { table_.reserve(distinct, ids); }

    // For the two-pass build (ParallelBuild.h), into an empty table: room for exactly distinct
    // windows, whose keys are then written in place and entered by number, each once, from any
    // thread (insertDistinct after the window's key is written).
    void prepareDistinct(size_t distinct) { table_.prepareDistinct(distinct); }
    uint64_t* keyToWrite(size_t window) { return table_.store_.mutableAt(window); }
    void insertDistinct(uint32_t window, uint64_t hash) { table_.insertDistinct(window, hash); }

    // Pair lists from the build: offsets (one more than windows) and pairs, replacing any.
    void setPairs(BigVector<uint32_t> offsets, BigVector<GeneHit> hits) {
        table_.setPairs(std::move(offsets), std::move(hits));
    }

    // A pair stored one window at a time; it shows in hits() after merge().
    void addPending(uint32_t window, GeneHit hit) { table_.addPending(window, hit); }
    bool hasPending() const { return !table_.pendingWindow_.empty(); }
    void merge() { table_.merge(); }

    // Becomes a view of parts (memory the caller keeps mapped), with the given gene names.
    // The parts must be consistent (IndexFile checks them): slots a power of two in number,
    // each 0 or a window number + 1 in its low idBits bits, at least one 0; offsets
    // non-decreasing from 0 to the number of pairs; every pair's gene a name.
    void viewParts(const Parts& parts, std::vector<std::string> names) {
        table_.viewParts(parts, std::move(names));
    }

  private:
    WindowTable& table_;
};
