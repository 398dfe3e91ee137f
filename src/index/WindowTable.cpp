/*
 * Fills a table of distinct packed windows and keeps three structures in step: the key store, the
 * hash slots that point into it by number, and the offsets and pairs listed per window. The length
 * must be fixed first, since it sets the words per key. Windows then arrive either one by one
 * through findOrInsert(), which grows the slots as needed, or in bulk through prepareDistinct()
 * and insertDistinct(). Single pairs wait in pending arrays until merge() folds them into the
 * lists.
 */
#include "index/WindowTable.h"

#include <algorithm>
#include <atomic>
#include <bit>

bool WindowTable::setLength(int32_t length) {
    if (length_ == length) return true;
    if (length_ != 0 || length < 1) return false;
    length_ = length;
    words_ = windowkey::wordsFor(length);
    store_.reset(words_);
    rehash(1024, 32);
    return true;
}

// Slots are rebuilt from the stored keys, because an old slot holds too few hash bits to be moved.
// The slot count must be a power of two for slotMask_ to work.
void WindowTable::rehash(size_t slots, unsigned idBits) {
    idBits_ = std::clamp(idBits, 1u, 32u);
    idMask_ = (uint64_t(1) << idBits_) - 1;
    slots_.assign(slots, 0);
    slotMask_ = slots - 1;
    uint32_t* to = slots_.mutableData();
    for (size_t id = 0; id < store_.size(); ++id) {
        const uint64_t h = hashOf(key(id));
        // Stored keys are distinct, so looking for an empty slot is enough.
        uint64_t i = h & slotMask_;
        while (to[i] != 0) i = (i + 1) & slotMask_;
        to[i] = static_cast<uint32_t>((slotTag(h) << idBits_) | (id + 1));
    }
}

void WindowTable::reserve(uint64_t distinct, uint64_t ids) {
    // Load at most 0.5, so that the table seldom grows while it fills.
    const uint64_t want = std::bit_ceil(std::max<uint64_t>(1024, (store_.size() + distinct) * 2));
    const auto idBits = static_cast<unsigned>(std::bit_width(store_.size() + ids + 1));
    // Fewer number bits also justify a rehash, as they leave more for the tag: 1000 ids in an
    // empty table need 10 bits, leaving 22.
    if (want > slots_.size() || idBits < idBits_) {
        rehash(static_cast<size_t>(std::max<uint64_t>(want, slots_.size())), idBits);
    }
}

void WindowTable::prepareDistinct(size_t distinct) {
    store_.reset(words_);
    store_.resize(distinct);
    // Load at most 0.5 as the one-thread build leaves it, but big tables may go up to 0.7:
    // there a probe costs a cache miss whatever the load, and memory counts more.
    size_t slots = std::bit_ceil(std::max<size_t>(1024, distinct * 2));
    // For 11,000,000 windows, 33,554,432 slots are halved to 16,777,216, a load of about 0.66;
    // 12,000,000 would exceed 0.7 and keep the larger table.
    if (slots > (size_t(1) << 24) && distinct * 10 <= slots / 2 * 7) slots /= 2;
    idBits_ = std::clamp(static_cast<unsigned>(std::bit_width(distinct + 1)), 1u, 32u);
    idMask_ = (uint64_t(1) << idBits_) - 1;
    slots_.assign(slots, 0);
    slotMask_ = slots - 1;
}

// Compares no keys, so a window entered twice would take two slots. Relaxed order suffices to
// claim a slot but does not publish the key to other threads.
void WindowTable::insertDistinct(uint32_t window, uint64_t h) {
    const auto value = static_cast<uint32_t>((slotTag(h) << idBits_) | (uint64_t(window) + 1));
    for (uint64_t i = h & slotMask_;; i = (i + 1) & slotMask_) {
        std::atomic_ref<uint32_t> slot(slots_.mutableData()[i]);
        // Reset for each slot, since a failed exchange overwrites it with the value found.
        uint32_t empty = 0;
        if (slot.load(std::memory_order_relaxed) == 0 &&
            slot.compare_exchange_strong(empty, value, std::memory_order_relaxed)) {
            return;
        }
    }
}

uint32_t WindowTable::findOrInsert(const uint64_t* key, uint64_t h) {
    const int64_t found = probe(key, h);
    if (found >= 0) return static_cast<uint32_t>(found);
    const auto id = static_cast<uint32_t>(store_.size());
    // Must come before the push, or the rehash would enter the new key too and the loop below
    // would enter it again.
    if (uint64_t(id) + 1 > idMask_) rehash(slots_.size(), idBits_ + 1);  // fewer tag bits
    store_.push(key);
    uint32_t* slots = slots_.mutableData();
    uint64_t i = h & slotMask_;
    while (slots[i] != 0) i = (i + 1) & slotMask_;
    slots[i] = static_cast<uint32_t>((slotTag(h) << idBits_) | (uint64_t(id) + 1));
    // Keeps at least half the slots empty, so that every probe ends: the 513th window turns 1024
    // slots into 2048.
    if ((static_cast<size_t>(id) + 1) * 2 > slots_.size()) rehash(slots_.size() * 2, idBits_);
    return id;
}

void WindowTable::setPairs(BigVector<uint32_t> offsets, BigVector<GeneHit> hits) {
    offsets_.replace(std::move(offsets));
    hits_.replace(std::move(hits));
}

WindowTable::Parts WindowTable::parts() const {
    Parts p;
    p.length = length_;
    if (mapped() && store_.size() > 0) p.keys = {store_.at(0), store_.size() * words_};
    p.slots = slots_.span();
    p.idBits = idBits_;
    p.offsets = offsets_.span();
    p.pairs = hits_.span();
    return p;
}

void WindowTable::viewParts(const Parts& parts, std::vector<std::string> names) {
    length_ = parts.length;
    words_ = windowkey::wordsFor(parts.length);
    store_.reset(words_);
    store_.view(parts.keys.data(), parts.keys.size() / words_);
    slots_.view(parts.slots);
    idBits_ = parts.idBits;
    idMask_ = (uint64_t(1) << idBits_) - 1;
    slotMask_ = parts.slots.size() - 1;
    offsets_.view(parts.offsets);
    hits_.view(parts.pairs);
    pendingWindow_.clear();
    pendingHits_.clear();
    nameIndex_.clear();
    names_ = std::move(names);
    // For a repeated name, emplace keeps the lowest index.
    for (size_t g = 0; g < names_.size(); ++g)
        nameIndex_.emplace(names_[g], static_cast<int32_t>(g));
}

void WindowTable::addPending(uint32_t window, GeneHit hit) {
    pendingWindow_.push_back(window);
    pendingHits_.push_back(hit);
}

// Pairs stored one by one go after those already listed for their window.
void WindowTable::merge() {
    // With old offsets {0, 2}, two windows and pending windows {1, 0}, the new offsets are {0, 3,
    // 4}: the old pairs keep places 0 and 1, and the pending ones go to 3 and 2.
    const size_t D = store_.size();
    if (pendingWindow_.empty() && offsets_.size() == D + 1) return;
    BigVector<uint32_t> offsets(D + 1, 0);
    for (size_t id = 0; id < D; ++id) {
        // Windows stored since the last merge have no old offsets and start from zero pairs.
        offsets[id + 1] = id + 1 < offsets_.size() ? offsets_[id + 1] - offsets_[id] : 0;
    }
    for (uint32_t id : pendingWindow_) ++offsets[id + 1];
    for (size_t id = 0; id < D; ++id) offsets[id + 1] += offsets[id];
    BigVector<GeneHit> hits(offsets[D]);
    std::vector<uint32_t> cursor(offsets.begin(), offsets.end() - 1);
    for (size_t id = 0; id + 1 < offsets_.size(); ++id) {
        for (uint32_t k = offsets_[id]; k < offsets_[id + 1]; ++k) hits[cursor[id]++] = hits_[k];
    }
    for (size_t k = 0; k < pendingWindow_.size(); ++k) {
        hits[cursor[pendingWindow_[k]]++] = pendingHits_[k];
    }
    offsets_.replace(std::move(offsets));
    hits_.replace(std::move(hits));
    pendingWindow_.clear();
    pendingWindow_.shrink_to_fit();
    pendingHits_.clear();
    pendingHits_.shrink_to_fit();
}

int32_t WindowTable::geneIndex(const std::string& gene) {
    auto [it, inserted] = nameIndex_.try_emplace(gene, static_cast<int32_t>(names_.size()));
    if (inserted) names_.push_back(gene);
    return it->second;
}

size_t WindowTable::bytes() const {
    return store_.bytes() + slots_.bytes() + offsets_.bytes() + hits_.bytes();
}
