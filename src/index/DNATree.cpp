#include "index/DNATree.h"

#include <algorithm>
#include <bit>
#include <fstream>
#include <iostream>
#include <limits>
#include <new>
#include <numeric>

#include "db/DNA.h"

std::string StatsFolder = "./";

namespace {

constexpr int64_t kMaxIndex = std::numeric_limits<int32_t>::max();
constexpr int kBasesPerWord = 32;

// Bit shift of base j within its word: the first base of a word in the top two bits.
inline unsigned shiftOf(size_t j) { return 62u - 2u * static_cast<unsigned>(j % kBasesPerWord); }

inline uint32_t baseAt(const uint64_t* key, size_t j) {
    return static_cast<uint32_t>((key[j / kBasesPerWord] >> shiftOf(j)) & 3u);
}

inline void setBase(uint64_t* key, size_t j, uint64_t code) {
    uint64_t& w = key[j / kBasesPerWord];
    w = (w & ~(uint64_t(3) << shiftOf(j))) | (code << shiftOf(j));
}

// Letters the two keys share from the start, at most length.
inline int32_t commonPrefix(const uint64_t* a, const uint64_t* b, size_t words, int32_t length) {
    for (size_t w = 0; w < words; ++w) {
        const uint64_t x = a[w] ^ b[w];
        if (x != 0) {
            const int64_t lcp = static_cast<int64_t>(w) * kBasesPerWord + std::countl_zero(x) / 2;
            return static_cast<int32_t>(std::min<int64_t>(lcp, length));
        }
    }
    return length;
}

// Keeps the first depth letters of the key, clears the rest.
inline void truncate(uint64_t* key, size_t words, int32_t depth) {
    for (size_t w = 0; w < words; ++w) {
        const int64_t first = static_cast<int64_t>(w) * kBasesPerWord;
        const int64_t keep = std::clamp<int64_t>(depth - first, 0, kBasesPerWord);
        if (keep == 0) key[w] = 0;
        else if (keep < kBasesPerWord) key[w] &= ~uint64_t(0) << (64 - 2 * keep);
    }
}

}  // namespace

DNATree::DNATree() : offsets_(1, 0) {}

bool DNATree::setLength(int32_t treeLength) {
    if (length_ == treeLength) return true;
    if (length_ != 0 || treeLength < 1) return false;
    length_ = treeLength;
    words_ = (static_cast<size_t>(treeLength) + kBasesPerWord - 1) / kBasesPerWord;
    scratch_.assign(words_ * 2, 0);
    store_.reset(words_);
    rehash(1024, 32);
    return true;
}

int32_t DNATree::geneIndex(const std::string& gene) {
    auto [it, inserted] = nameIndex_.try_emplace(gene, static_cast<int32_t>(names_.size()));
    if (inserted) names_.push_back(gene);
    return it->second;
}

// Packs the first length_ letters; false when one of them has no code.
bool DNATree::pack(const char* letters, uint64_t* key) const {
    int8_t bad = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(letters);
    size_t left = static_cast<size_t>(length_);
    for (size_t w = 0; w < words_; ++w) {
        const size_t n = std::min<size_t>(left, kBasesPerWord);
        uint64_t acc = 0;
        for (size_t k = 0; k < n; ++k) {
            const int8_t c = dna::kCode[p[k]];
            bad |= c;
            acc = (acc << 2) | static_cast<uint64_t>(c & 3);
        }
        if (n < kBasesPerWord) acc <<= 2 * (kBasesPerWord - n);
        key[w] = acc;
        p += n;
        left -= n;
    }
    return bad >= 0;
}

uint64_t DNATree::hashOf(const uint64_t* key) const {
    // A full avalanche per word: packed windows share long runs of bits, and linear
    // probing punishes any clustering.
    uint64_t h = 0x9E3779B97F4A7C15ULL;
    for (size_t w = 0; w < words_; ++w) {
        h ^= key[w];
        h *= 0xBF58476D1CE4E5B9ULL;
        h ^= h >> 31;
        h *= 0x94D049BB133111EBULL;
        h ^= h >> 29;
    }
    return h;
}

// Slots hold the window number + 1 in their low idBits_ bits and, above, as many bits of
// the hash as are left: most slots of other windows are passed over without a visit to
// their key.
int64_t DNATree::probe(const uint64_t* key, uint64_t h) const {
    const uint64_t tag = slotTag(h);
    for (uint64_t i = h & slotMask_;; i = (i + 1) & slotMask_) {
        const uint64_t s = slots_[i];
        if (s == 0) return -1;
        if ((s >> idBits_) != tag) continue;
        const auto id = static_cast<uint32_t>((s & idMask_) - 1);
        const uint64_t* k = keyOf(id);
        size_t w = 0;
        while (w < words_ && k[w] == key[w]) ++w;
        if (w == words_) return id;
    }
}

void DNATree::rehash(size_t slots, unsigned idBits) {
    idBits_ = std::clamp(idBits, 1u, 32u);
    idMask_ = (uint64_t(1) << idBits_) - 1;
    slots_.assign(slots, 0);
    slotMask_ = slots - 1;
    for (size_t id = 0; id < store_.size(); ++id) {
        const uint64_t h = hashOf(keyOf(id));
        uint64_t i = h & slotMask_;
        while (slots_[i] != 0) i = (i + 1) & slotMask_;
        slots_[i] = static_cast<uint32_t>((slotTag(h) << idBits_) | (id + 1));
    }
}

uint32_t DNATree::findOrInsert(const uint64_t* key) { return findOrInsert(key, hashOf(key)); }

uint32_t DNATree::findOrInsert(const uint64_t* key, uint64_t h) {
    const int64_t found = probe(key, h);
    if (found >= 0) return static_cast<uint32_t>(found);
    const auto id = static_cast<uint32_t>(store_.size());
    if (uint64_t(id) + 1 > idMask_) rehash(slots_.size(), idBits_ + 1);  // fewer tag bits
    store_.push(key);
    uint64_t i = h & slotMask_;
    while (slots_[i] != 0) i = (i + 1) & slotMask_;
    slots_[i] = static_cast<uint32_t>((slotTag(h) << idBits_) | (uint64_t(id) + 1));
    if ((static_cast<size_t>(id) + 1) * 2 > slots_.size()) rehash(slots_.size() * 2, idBits_);
    return id;
}

void DNATree::storeDirect(const uint64_t* key, int32_t gene, int32_t position) {
    pendingWindow_.push_back(findOrInsert(key));
    pendingHits_.push_back(GeneHit{gene, position});
    ++treeSize;
    dirty_ = true;
}

bool DNATree::addSequence(std::string_view window, const std::string& gene, int32_t position,
                          int32_t) {
    if (!checkNoIUPAC(window)) return false;
    if (window.empty()) return true;
    if (window.size() > static_cast<size_t>(kMaxIndex) ||
        !setLength(static_cast<int32_t>(window.size())) || treeSize == kMaxIndex) {
        return false;
    }
    uint64_t* key = scratch_.data();
    pack(window.data(), key);
    storeDirect(key, geneIndex(gene), position);
    return true;
}

void DNATree::addSequenceRevCompl(std::string_view window, const std::string& gene,
                                  int32_t position, int32_t) {
    if (!checkNoIUPAC(window) || window.empty()) return;
    if (window.size() > static_cast<size_t>(kMaxIndex) ||
        !setLength(static_cast<int32_t>(window.size())) || treeSize == kMaxIndex) {
        return;
    }
    uint64_t* key = scratch_.data();
    std::fill(key, key + words_, 0);
    const size_t n = window.size();
    for (size_t i = 0; i < n; ++i) {
        setBase(key, i, static_cast<uint64_t>(N2intCompl(window[n - 1 - i])));
    }
    storeDirect(key, geneIndex(gene), position);
}

// Calls f(forward key, reverse-complement key, gene, position) for every stored window in
// the order of the described build; with report, prints the skip lines and counts refusals.
template <typename F>
void DNATree::forEachWindow(const SequenceMap& genes, bool report, std::ostream& out, F&& f) {
    const size_t L = static_cast<size_t>(length_);
    const size_t W = words_;
    std::vector<uint64_t> fwd(W), rev(W);
    const size_t lastWord = (L - 1) / kBasesPerWord;
    const unsigned lastShift = shiftOf(L - 1);
    // Mask of the letters of the last word, to drop what slides past position L - 1.
    const size_t lastCount = L - lastWord * kBasesPerWord;
    const uint64_t lastMask =
        lastCount == kBasesPerWord ? ~uint64_t(0) : ~uint64_t(0) << (64 - 2 * lastCount);
    for (const auto& [name, seq] : genes) {
        if (seq.size() < L) {
            if (report) out << "Readlength < GeneSize; Skip it !!!!" << std::endl;
            continue;
        }
        const int32_t gene = geneIndex(name);
        std::fill(fwd.begin(), fwd.end(), 0);
        std::fill(rev.begin(), rev.end(), 0);
        const auto* s = reinterpret_cast<const unsigned char*>(seq.data());
        size_t run = 0;  // letters with a code ending at the current one
        uint64_t refused = 0;
        const size_t last = seq.size() - L;
        for (size_t i = 0; i < seq.size(); ++i) {
            const int8_t c = dna::kCode[s[i]];
            run = c < 0 ? 0 : run + 1;
            const uint64_t code = static_cast<uint64_t>(c & 3);
            // Forward: shift one letter towards the front, the new letter at L - 1.
            for (size_t w = 0; w + 1 < W; ++w) fwd[w] = (fwd[w] << 2) | (fwd[w + 1] >> 62);
            fwd[W - 1] <<= 2;
            fwd[lastWord] |= code << lastShift;
            // Reverse complement: shift one letter back, the complement in front.
            for (size_t w = W - 1; w > 0; --w) rev[w] = (rev[w] >> 2) | (rev[w - 1] << 62);
            rev[0] >>= 2;
            rev[lastWord] &= lastMask;
            rev[0] |= (3 - code) << 62;
            if (i + 1 < L) continue;
            const size_t p = i + 1 - L;
            if (run < L) {
                ++refused;
                continue;
            }
            f(fwd.data(), rev.data(), gene, static_cast<int32_t>(p));
        }
        if (!report) continue;
        consideredWindows_ += last + 1;
        if (refused > 0) {
            refusedWindows_ += refused;
            ++refusedGenes_;
            if (refused == last + 1) {
                if (emptyGeneNames_.size() < 10) emptyGeneNames_.push_back(name);
                ++emptyGenes_;
            }
        }
    }
}

// forEachWindow in batches: both keys of each window, their hashes, their slots fetched
// ahead; f(key, hash, gene, position) in the same order.
template <typename F>
void DNATree::forEachKeyBatched(const SequenceMap& genes, bool report, std::ostream& out, F&& f) {
    constexpr size_t kBatch = 64;
    std::vector<uint64_t> keys(2 * kBatch * words_);
    uint64_t hashes[2 * kBatch];
    int32_t geneOf[kBatch], positionOf[kBatch];
    size_t n = 0;
    const auto flush = [&] {
        for (size_t k = 0; k < 2 * n; ++k) {
            hashes[k] = hashOf(keys.data() + k * words_);
            __builtin_prefetch(&slots_[hashes[k] & slotMask_]);
        }
        for (size_t k = 0; k < 2 * n; ++k) f(keys.data() + k * words_, hashes[k], geneOf[k / 2], positionOf[k / 2]);
        n = 0;
    };
    forEachWindow(genes, report, out, [&](const uint64_t* fw, const uint64_t* rc, int32_t gene, int32_t pos) {
        std::copy(fw, fw + words_, keys.data() + 2 * n * words_);
        std::copy(rc, rc + words_, keys.data() + (2 * n + 1) * words_);
        geneOf[n] = gene;
        positionOf[n] = pos;
        if (++n == kBatch) flush();
    });
    flush();
}

bool DNATree::CreateTreeFile(const SequenceMap& genes, int32_t treeLength) {
    return CreateTreeFile(genes, treeLength, std::cout);
}

bool DNATree::CreateTreeFile(const SequenceMap& genes, int32_t treeLength, std::ostream& out) {
    try {
        // Unsigned, so a negative tree length counts as longer than every gene.
        const size_t L = static_cast<size_t>(static_cast<int64_t>(treeLength));
        if (treeLength <= 0) {
            for (const auto& [name, seq] : genes) {
                if (seq.size() < L) out << "Readlength < GeneSize; Skip it !!!!" << std::endl;
            }
            return true;
        }
        if (!setLength(treeLength)) {
            error_ = "the tree already holds windows of length " + std::to_string(length_);
            return false;
        }
        for (const auto& [name, seq] : genes) {
            if (seq.size() >= L && seq.size() - L > static_cast<size_t>(kMaxIndex)) {
                error_ = "gene '" + name + "' is longer than 2147483647 letters";
                return false;
            }
        }
        if (!finalize()) return false;
        // Room up front for about half of the windows as distinct ones (load at most 0.5),
        // so that the table seldom grows during the pass.
        uint64_t expected = 0;
        for (const auto& [name, seq] : genes) {
            if (seq.size() >= L) expected += 2 * (seq.size() - L + 1);
        }
        const uint64_t want = std::bit_ceil(std::max<uint64_t>(
            1024, (store_.size() + std::min<uint64_t>(expected, uint64_t(1) << 32) / 2) * 2));
        const unsigned idBits = static_cast<unsigned>(std::bit_width(store_.size() + expected + 1));
        if (want > slots_.size() || idBits < idBits_) rehash(static_cast<size_t>(std::max<uint64_t>(want, slots_.size())), idBits);

        // First pass: number the distinct windows in the order they are met, count the
        // pairs of each, two places on: counts[w + 2] (see the second pass).
        Big<uint32_t> counts(store_.size() + 2, 0);
        for (size_t id = 0; id + 1 < offsets_.size(); ++id) counts[id + 2] = offsets_[id + 1] - offsets_[id];
        int64_t total = treeSize;
        bool full = false;
        forEachKeyBatched(genes, true, out, [&](const uint64_t* key, uint64_t hash, int32_t, int32_t) {
            if (full) return;
            const uint32_t id = findOrInsert(key, hash);
            if (id + 2 >= counts.size()) counts.push_back(0);
            ++counts[id + 2];
            if (++total > kMaxIndex) full = true;
        });
        if (full) {
            error_ = "more than 2147483647 windows to store (tree length " +
                     std::to_string(treeLength) + ")";
            return false;
        }

        // Second pass: pairs in place, after those stored earlier. After the prefix sums
        // counts[w + 1] is where window w's pairs start; placing a pair moves it on, so in
        // the end counts[w] is where they start: the offsets, in one array.
        for (size_t i = 2; i < counts.size(); ++i) counts[i] += counts[i - 1];
        Big<GeneHit> hits(counts.back());
        for (size_t id = 0; id + 1 < offsets_.size(); ++id) {
            for (uint32_t k = offsets_[id]; k < offsets_[id + 1]; ++k) hits[counts[id + 1]++] = hits_[k];
        }
        hits_ = Big<GeneHit>();
        offsets_ = Big<uint32_t>();
        forEachKeyBatched(genes, false, out, [&](const uint64_t* key, uint64_t hash, int32_t gene, int32_t pos) {
            hits[counts[static_cast<size_t>(probe(key, hash)) + 1]++] = GeneHit{gene, pos};
        });
        counts.pop_back();
        offsets_ = std::move(counts);
        hits_ = std::move(hits);
        treeSize = static_cast<int32_t>(total);
        dirty_ = true;
        return finalize();
    } catch (const std::bad_alloc&) {
        error_ = "out of memory while building the tree (" + std::to_string(store_.size()) +
                 " distinct windows, tree length " + std::to_string(treeLength) + ")";
        return false;
    }
}

// Merges windows stored one by one into the pair lists and numbers the nodes.
bool DNATree::finalize() {
    if (!dirty_) return true;
    dirty_ = false;
    keyOrder_.clear();
    keyOrder_.shrink_to_fit();
    const size_t D = store_.size();
    if (!pendingWindow_.empty() || offsets_.size() != D + 1) {
        Big<uint32_t> offsets(D + 1, 0);
        for (size_t id = 0; id < D; ++id) {
            offsets[id + 1] = id + 1 < offsets_.size() ? offsets_[id + 1] - offsets_[id] : 0;
        }
        for (uint32_t id : pendingWindow_) ++offsets[id + 1];
        for (size_t id = 0; id < D; ++id) offsets[id + 1] += offsets[id];
        Big<GeneHit> hits(offsets[D]);
        std::vector<uint32_t> cursor(offsets.begin(), offsets.end() - 1);
        for (size_t id = 0; id + 1 < offsets_.size(); ++id) {
            for (uint32_t k = offsets_[id]; k < offsets_[id + 1]; ++k) hits[cursor[id]++] = hits_[k];
        }
        for (size_t k = 0; k < pendingWindow_.size(); ++k) {
            hits[cursor[pendingWindow_[k]]++] = pendingHits_[k];
        }
        offsets_ = std::move(offsets);
        hits_ = std::move(hits);
        pendingWindow_.clear();
        pendingWindow_.shrink_to_fit();
        pendingHits_.clear();
        pendingHits_.shrink_to_fit();
    }

    // Each new window creates the nodes below its longest common prefix with the windows
    // stored before it. That prefix is the longer of those shared with the nearest earlier
    // window on either side in key order (common prefixes shrink with distance), found for
    // all windows at once with a stack per direction.
    std::vector<int32_t> adjacent;
    const std::vector<uint32_t>& order = keyOrder(&adjacent);
    const auto L = length_;
    // First the longest common prefix of each window with those before it, then, in the
    // same array, the index of its end node.
    endNode_.assign(D, 0);
    Big<uint32_t>& best = endNode_;
    std::vector<std::pair<uint32_t, int32_t>> stack;  // window, common prefix with the one below
    for (int dir = 0; dir < 2; ++dir) {
        stack.clear();
        for (size_t k = 0; k < D; ++k) {
            const size_t i = dir == 0 ? k : D - 1 - k;
            const uint32_t id = order[i];
            int32_t run = 0;
            if (k > 0) {
                run = adjacent[dir == 0 ? i : i + 1];
                while (!stack.empty() && stack.back().first > id) {
                    run = std::min(run, stack.back().second);
                    stack.pop_back();
                }
                if (!stack.empty()) best[id] = std::max(best[id], static_cast<uint32_t>(run));
            }
            stack.emplace_back(id, run);
        }
    }
    adjacent = std::vector<int32_t>();
    keyOrder_ = std::vector<uint32_t>();
    int64_t nodes = 1;
    for (size_t id = 0; id < D; ++id) {
        nodes += L - static_cast<int64_t>(best[id]);
        if (nodes > kMaxIndex) {
            error_ = "more than 2147483647 tree nodes needed (tree length " + std::to_string(L) + ")";
            endNode_.clear();
            return false;
        }
        endNode_[id] = static_cast<uint32_t>(nodes - 1);
    }
    nodeCount_ = nodes;
    buildFilter();
    keyOrder_.clear();
    keyOrder_.shrink_to_fit();
    return true;
}

void DNATree::ensureFinal() const {
    // Only a tree changed by addSequence is ever out of date; a const tree never is.
    if (dirty_) const_cast<DNATree*>(this)->finalize();
}

const std::vector<uint32_t>& DNATree::keyOrder(std::vector<int32_t>* adjacent) const {
    const size_t D = store_.size();
    if (keyOrder_.size() == D && !adjacent) return keyOrder_;
    keyOrder_.resize(D);
    if (adjacent) adjacent->assign(D, 0);
    const int32_t L = length_;
    // Windows of one or two words: dealt into buckets by their first 16 bits, then each
    // bucket sorted on copies of its keys, which stay small and sequential in memory.
    if (words_ <= 2) {
        constexpr unsigned kBits = 16;
        std::vector<uint32_t> start((size_t(1) << kBits) + 1, 0);
        for (size_t id = 0; id < D; ++id) ++start[(keyOf(id)[0] >> (64 - kBits)) + 1];
        for (size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
        {
            std::vector<uint32_t> cursor(start.begin(), start.end() - 1);
            for (size_t id = 0; id < D; ++id) keyOrder_[cursor[keyOf(id)[0] >> (64 - kBits)]++] = static_cast<uint32_t>(id);
        }
        struct K { uint64_t w[2]; uint32_t id; };
        std::vector<K> v;
        const size_t W = words_;
        for (size_t b = 0; b + 1 < start.size(); ++b) {
            const size_t lo = start[b], hi = start[b + 1];
            if (lo == hi) continue;
            v.resize(hi - lo);
            for (size_t i = lo; i < hi; ++i) {
                const uint64_t* k = keyOf(keyOrder_[i]);
                v[i - lo] = {{k[0], W > 1 ? k[1] : 0}, keyOrder_[i]};
            }
            std::sort(v.begin(), v.end(), [](const K& x, const K& y) {
                return x.w[0] != y.w[0] ? x.w[0] < y.w[0] : x.w[1] < y.w[1];
            });
            for (size_t i = lo; i < hi; ++i) {
                keyOrder_[i] = v[i - lo].id;
                if (adjacent && i > lo) (*adjacent)[i] = commonPrefix(v[i - lo - 1].w, v[i - lo].w, W, L);
            }
            if (adjacent && lo > 0) {
                (*adjacent)[lo] = commonPrefix(keyOf(keyOrder_[lo - 1]), keyOf(keyOrder_[lo]), W, L);
            }
        }
    } else {
        std::iota(keyOrder_.begin(), keyOrder_.end(), 0u);
        std::sort(keyOrder_.begin(), keyOrder_.end(), [this](uint32_t x, uint32_t y) {
            return std::lexicographical_compare(keyOf(x), keyOf(x) + words_, keyOf(y), keyOf(y) + words_);
        });
        if (adjacent) {
            for (size_t i = 1; i < D; ++i) {
                (*adjacent)[i] = commonPrefix(keyOf(keyOrder_[i - 1]), keyOf(keyOrder_[i]), words_, L);
            }
        }
    }
    return keyOrder_;
}

int64_t DNATree::findWindow(std::string_view window) const {
    ensureFinal();
    if (length_ == 0 || window.size() < static_cast<size_t>(length_)) return -1;
    uint64_t local[4];
    uint64_t* key = words_ <= 4 ? local : scratch_.data();
    if (!pack(window.data(), key)) return -1;
    return probe(key);
}

uint64_t DNATree::kmerAt(const uint64_t* key, int32_t offset) const {
    const size_t w = static_cast<size_t>(offset) / kBasesPerWord;
    const unsigned b = 2u * static_cast<unsigned>(offset % kBasesPerWord);
    uint64_t top = key[w] << b;
    if (b > 0 && w + 1 < words_) top |= key[w + 1] >> (64 - b);
    return top >> (64 - 2 * kmer_);
}

void DNATree::buildFilter() {
    kmerBits_.clear();
    kmerOffsets_.clear();
    kmer_ = 0;
    if (length_ < 12) return;
    // Words long enough that about a fifth of all possible words occur: 2, 8 or 32 MiB.
    const auto n = static_cast<uint64_t>(treeSize);
    kmer_ = std::min<int32_t>(length_, n <= 6'000'000 ? 12 : n <= 24'000'000 ? 13 : 14);
    for (int32_t o = 0; o + kmer_ < length_; o += kmer_) kmerOffsets_.push_back(o);
    kmerOffsets_.push_back(length_ - kmer_);
    kmerBits_.assign(size_t(1) << (2 * kmer_ - 6), 0);
    for (size_t id = 0; id < store_.size(); ++id) {
        for (int32_t o : kmerOffsets_) {
            const uint64_t code = kmerAt(keyOf(id), o);
            kmerBits_[code >> 6] |= uint64_t(1) << (code & 63);
        }
    }
}

DNATree::Cursor::Cursor(const DNATree& tree)
    : tree_(tree),
      keys_(kBatch * std::max<size_t>(tree.words_, 1), 0),
      hashes_(kBatch, 0),
      pass_(kBatch, 0),
      rolling_(std::max<size_t>(tree.words_, 1), 0) {
    tree.ensureFinal();
    if (tree.kmer_ > 0) {
        const size_t span = (kBatch - 1) * static_cast<size_t>(tree.kmer_) + static_cast<size_t>(tree.length_);
        codes_.assign(span, 0);
        present_.assign(span / 64 + 2, 0);
        allPass_.assign(span / 64 + 2, 0);
    }
}

// Marks which of the windows at start, start + speed, ... (at most kBatch, within the read)
// the filter lets pass, packs those, and starts fetching their hash slots.
void DNATree::Cursor::prepare(std::string_view read, int64_t start, int32_t speed) {
    const DNATree& t = tree_;
    const int64_t L = t.length_;
    const size_t W = t.words_;
    read_ = ~uint64_t(0);
    count_ = 0;
    if (L == 0 || start < 0 || speed < 1) return;
    const int64_t last = static_cast<int64_t>(read.size()) - L;  // last start that fits
    if (start > last) return;
    first_ = start;
    speed_ = speed;
    count_ = std::min<int64_t>(kBatch, (last - start) / speed + 1);
    const auto n = static_cast<size_t>(count_);
    const auto* letters = reinterpret_cast<const unsigned char*>(read.data()) + start;
    uint8_t* pass = pass_.data();
    const int32_t K = t.kmer_;

    if (K == 0) {
        // No filter: a window passes when every letter has a code.
        int64_t run = 0, end = 0;
        for (size_t i = 0; i < n; ++i) {
            const int64_t s = static_cast<int64_t>(i) * speed;
            if (s > end) run = 0, end = s;
            for (; end < s + L; ++end) run = dna::kCode[letters[end]] < 0 ? 0 : run + 1;
            pass[i] = run >= L;
        }
    } else if (speed < K) {
        // Windows close together share their words: look each position's word up once,
        // as a bit per position, then a window passes when its checked words all do.
        const uint64_t mask = (uint64_t(1) << (2 * K)) - 1;
        const int64_t span = static_cast<int64_t>(n - 1) * speed + L;
        const int64_t words = span - K + 1;
        uint32_t* codes = codes_.data();
        const uint64_t* bits = t.kmerBits_.data();
        uint64_t code = 0;
        int64_t valid = 0;
        for (int64_t j = 0; j < span; ++j) {
            const int8_t c = dna::kCode[letters[j]];
            valid = c < 0 ? 0 : valid + 1;
            code = ((code << 2) | static_cast<uint64_t>(c & 3)) & mask;
            if (j + 1 >= K) codes[j + 1 - K] = valid >= K ? static_cast<uint32_t>(code) : kNoWord;
        }
        if (speed > 1) {
            // Windows apart: most fail on their first word, so look words up one window
            // at a time and stop at the first that is missing.
            const int32_t* offsets = t.kmerOffsets_.data();
            const size_t checks = t.kmerOffsets_.size();
            for (size_t i = 0; i < n; ++i) {
                const uint32_t* at = codes + i * static_cast<size_t>(speed);
                uint8_t ok = 1;
                for (size_t c = 0; c < checks && ok; ++c) {
                    const uint32_t w = at[offsets[c]];
                    ok = w != kNoWord && ((bits[w >> 6] >> (w & 63)) & 1);
                }
                pass[i] = ok;
            }
        } else {
        constexpr int64_t kAhead = 16;
        for (int64_t j = 0; j < std::min(words, kAhead); ++j) {
            if (codes[j] != kNoWord) __builtin_prefetch(bits + (codes[j] >> 6));
        }
        uint64_t* present = present_.data();
        const size_t presentWords = static_cast<size_t>(span + 63) / 64 + 1;
        std::fill(present, present + presentWords, 0);  // words past the last position stay 0
        for (int64_t base = 0; base < words; base += 64) {
            const int64_t stop = std::min<int64_t>(words, base + 64);
            uint64_t acc = 0;  // in a register: the bits of 64 positions
            for (int64_t j = base; j < stop; ++j) {
                if (j + kAhead < words && codes[j + kAhead] != kNoWord) {
                    __builtin_prefetch(bits + (codes[j + kAhead] >> 6));
                }
                const uint32_t w = codes[j];
                const uint64_t hit = w != kNoWord ? (bits[w >> 6] >> (w & 63)) & 1 : 0;
                acc |= hit << (j - base);
            }
            present[base >> 6] = acc;
        }
        // pass at p = present at p + o for every checked offset o (shifted bit sets).
        uint64_t* all = allPass_.data();
        std::copy(present, present + presentWords, all);
        for (int32_t o : t.kmerOffsets_) {
            if (o == 0) continue;
            const size_t q = static_cast<size_t>(o) >> 6;
            const unsigned r = static_cast<unsigned>(o) & 63;
            for (size_t w = 0; w < presentWords; ++w) {
                const uint64_t lo = w + q < presentWords ? present[w + q] : 0;
                const uint64_t hi = w + q + 1 < presentWords ? present[w + q + 1] : 0;
                all[w] &= r == 0 ? lo : (lo >> r) | (hi << (64 - r));
            }
        }
        for (size_t i = 0; i < n; ++i) {
            const size_t p = i * static_cast<size_t>(speed);
            pass[i] = (all[p >> 6] >> (p & 63)) & 1;
        }
        }
    } else {
        // Windows far apart: their checked words one by one.
        const uint64_t mask = (uint64_t(1) << (2 * K)) - 1;
        for (size_t i = 0; i < n; ++i) {
            const unsigned char* w = letters + i * static_cast<size_t>(speed);
            uint8_t ok = 1;
            for (int32_t o : t.kmerOffsets_) {
                uint64_t code = 0;
                int8_t bad = 0;
                for (int32_t j = 0; j < K; ++j) {
                    const int8_t c = dna::kCode[w[o + j]];
                    bad |= c;
                    code = (code << 2) | static_cast<uint64_t>(c & 3);
                }
                if (bad < 0 || !t.kmerPresent(code & mask)) {
                    ok = 0;
                    break;
                }
            }
            pass[i] = ok;
        }
    }

    // Keys of the windows that passed: rolled from the previous one when it is close,
    // packed afresh otherwise; then their hash slots are fetched.
    const unsigned lastShift = shiftOf(static_cast<size_t>(L - 1));
    uint64_t* k = rolling_.data();
    int64_t end = -1;  // one past the last letter rolled into k; -1 for none
    for (size_t i = 0; i < n; ++i) {
        if (!pass[i]) continue;
        const int64_t s = static_cast<int64_t>(i) * speed;
        if (end < 0 || end < s) end = s;  // nothing of this window rolled in yet
        for (; end < s + L; ++end) {
            const uint64_t c = static_cast<uint64_t>(dna::kCode[letters[end]] & 3);
            for (size_t w = 0; w + 1 < W; ++w) k[w] = (k[w] << 2) | (k[w + 1] >> 62);
            k[W - 1] = (k[W - 1] << 2) | (c << lastShift);
        }
        uint64_t* slot = keys_.data() + i * W;
        for (size_t w = 0; w < W; ++w) slot[w] = k[w];
        hashes_[i] = t.hashOf(slot);
        __builtin_prefetch(&t.slots_[hashes_[i] & t.slotMask_]);
    }
}

size_t DNATree::Cursor::skipMisses() {
    size_t n = 0;
    while (next_ + n < static_cast<size_t>(count_) && !pass_[next_ + n]) ++n;
    next_ += n;
    return n;
}

int64_t DNATree::Cursor::find(std::string_view read, uint64_t readNumber, int64_t start,
                              int32_t speed) {
    // The run asks for the windows of a read in order: the next one is the expected one.
    size_t i = next_;
    if (readNumber != read_ || speed != speed_ || start != first_ + static_cast<int64_t>(next_) * speed ||
        next_ >= static_cast<size_t>(count_)) {
        const int64_t offset = start - first_;
        if (readNumber == read_ && speed == speed_ && offset >= 0 && offset % speed == 0 &&
            offset / speed < count_) {
            i = static_cast<size_t>(offset / speed);
        } else {
            prepare(read, start, speed);
            read_ = readNumber;
            if (count_ == 0) return -1;
            i = 0;
        }
    }
    next_ = i + 1;
    if (!pass_[i]) return -1;
    return tree_.probe(keys_.data() + i * tree_.words_, hashes_[i]);
}

int64_t DNATree::countEndNodes() const {
    ensureFinal();
    return static_cast<int64_t>(offsets_.size() - 1);
}

int64_t DNATree::countNodes() const {
    ensureFinal();
    return nodeCount_;
}

// The window whose insertion created node index, and the node's depth.
DNATree::Place DNATree::locate(int64_t index) const {
    if (index == 0) return Place{-1, 0};
    if (index < 0 || index >= nodeCount_) return Place{-1, -1};
    const auto it = std::lower_bound(endNode_.begin(), endNode_.end(), static_cast<uint32_t>(index));
    const auto window = static_cast<int64_t>(it - endNode_.begin());
    return Place{window, static_cast<int32_t>(length_ - (static_cast<int64_t>(*it) - index))};
}

int64_t DNATree::SearchTree(std::string_view window, int64_t start) const {
    ensureFinal();
    if (start == 0) {
        const int64_t id = findWindow(window);
        return id < 0 ? int64_t(-1) : static_cast<int64_t>(endNode_[static_cast<size_t>(id)]);
    }
    const Place at = locate(start);
    if (at.depth < 0 || at.depth == length_) return -1;  // not a node, or an end node
    const auto rest = static_cast<size_t>(length_ - at.depth);
    if (window.size() < rest || !checkNoIUPAC(window.substr(0, rest))) return -1;
    uint64_t* key = scratch_.data();
    std::copy(keyOf(static_cast<size_t>(at.window)), keyOf(static_cast<size_t>(at.window)) + words_, key);
    for (size_t i = 0; i < rest; ++i) {
        setBase(key, static_cast<size_t>(at.depth) + i, static_cast<uint64_t>(N2int(window[i])));
    }
    const int64_t id = probe(key);
    return id < 0 ? int64_t(-1) : static_cast<int64_t>(endNode_[static_cast<size_t>(id)]);
}

std::pair<size_t, size_t> DNATree::prefixRange(const uint64_t* prefix, int32_t depth) const {
    const auto& order = keyOrder();
    const auto below = [&](uint32_t id, int) {
        const uint64_t* k = keyOf(id);
        const int32_t lcp = commonPrefix(k, prefix, words_, depth);
        return lcp < depth && baseAt(k, static_cast<size_t>(lcp)) < baseAt(prefix, static_cast<size_t>(lcp));
    };
    const auto above = [&](int, uint32_t id) {
        const uint64_t* k = keyOf(id);
        const int32_t lcp = commonPrefix(k, prefix, words_, depth);
        return lcp < depth && baseAt(k, static_cast<size_t>(lcp)) > baseAt(prefix, static_cast<size_t>(lcp));
    };
    const auto lo = std::lower_bound(order.begin(), order.end(), 0, below);
    const auto hi = std::upper_bound(lo, order.end(), 0, above);
    return {static_cast<size_t>(lo - order.begin()), static_cast<size_t>(hi - order.begin())};
}

// Index of the node that spells the prefix, or 0 when no stored window has it.
int64_t DNATree::nodeIndexOf(const uint64_t* prefix, int32_t depth) const {
    const auto [lo, hi] = prefixRange(prefix, depth);
    if (lo == hi) return 0;
    uint32_t first = std::numeric_limits<uint32_t>::max();
    for (size_t i = lo; i < hi; ++i) first = std::min(first, keyOrder_[i]);
    return static_cast<int64_t>(endNode_[first]) - (length_ - depth);
}

Node DNATree::node(int64_t index) const {
    ensureFinal();
    Node n;
    const Place at = locate(index);
    if (at.depth < 0 || at.depth == length_ || length_ == 0) return n;
    std::vector<uint64_t> prefix(words_, 0);
    if (at.window >= 0) {
        std::copy(keyOf(static_cast<size_t>(at.window)), keyOf(static_cast<size_t>(at.window)) + words_,
                  prefix.begin());
    }
    truncate(prefix.data(), words_, at.depth);
    const auto [lo, hi] = prefixRange(prefix.data(), at.depth);
    for (size_t i = lo; i < hi; ++i) {
        const uint32_t id = keyOrder_[i];
        n.numBranches += offsets_[id + 1] - offsets_[id];
    }
    for (uint64_t c = 0; c < 4; ++c) {
        setBase(prefix.data(), static_cast<size_t>(at.depth), c);
        n.branches[c] = static_cast<int32_t>(nodeIndexOf(prefix.data(), at.depth + 1));
    }
    return n;
}

std::span<const GeneHit> DNATree::endNodeHits(int64_t node) const {
    ensureFinal();
    if (node <= 0 || node >= nodeCount_) return {};
    const auto it = std::lower_bound(endNode_.begin(), endNode_.end(), static_cast<uint32_t>(node));
    if (it == endNode_.end() || *it != static_cast<uint32_t>(node)) return {};
    return windowHits(it - endNode_.begin());
}

int32_t DNATree::ReturnIdsEndnodeSize(int64_t node) const {
    return static_cast<int32_t>(endNodeHits(node).size());
}

HitPair DNATree::returnHitPair(int64_t node) const {
    auto hits = endNodeHits(node);
    if (hits.empty()) return HitPair{};
    return HitPair{geneName(hits.front().gene), hits.front().position};
}

HitPairList DNATree::returnHitPairList(int64_t node) const {
    HitPairList list;
    for (const GeneHit& h : endNodeHits(node)) list.push_back(HitPair{geneName(h.gene), h.position});
    return list;
}

std::map<int32_t, int32_t> DNATree::histogram() const {
    ensureFinal();
    std::map<int32_t, int32_t> h;
    for (size_t id = 0; id + 1 < offsets_.size(); ++id) {
        ++h[static_cast<int32_t>(offsets_[id + 1] - offsets_[id])];
    }
    return h;
}

size_t DNATree::memoryBytes() const {
    return store_.bytes() + slots_.capacity() * 4 + offsets_.capacity() * 4 +
           hits_.capacity() * sizeof(GeneHit) + endNode_.capacity() * 4;
}

void DNATree::printStats() const { printStats(std::cout); }

void DNATree::printStats(std::ostream& out) const {
    out << "Tree size = " << treeSize << std::endl;
    out << "Number of nodes = " << countNodes() << std::endl;
    out << "Number of end nodes = " << countEndNodes() << std::endl;
    for (const auto& [length, count] : histogram()) {
        out << length << " --> " << count << std::endl;
    }
}

void DNATree::outStats(int32_t label) const { outStats(label, std::cout); }

void DNATree::outStats(int32_t label, std::ostream& out) const {
    std::ofstream file(StatsFolder + std::to_string(label) + ".txt", std::ios::trunc);
    out << "Tree size = " << treeSize << std::endl;
    out << "Number of nodes = " << countNodes() << std::endl;
    out << "Number of end nodes = " << countEndNodes() << std::endl;
    if (!file) return;
    for (const auto& [length, count] : histogram()) file << length << '\t' << count << '\n';
}
