#include "index/ParallelBuild.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>
#include <vector>

#include "index/MemoryBudget.h"
#include "index/SkipLine.h"

namespace {

__extension__ using Wide = unsigned __int128;

constexpr int64_t kMaxIndex = std::numeric_limits<int32_t>::max();
constexpr size_t kPieceWindows = size_t(1) << 15;

// n zeros, written on every thread: the kernel clears each fresh page where it is first
// touched, which assign() would do on one thread for hundreds of megabytes.
template <typename T>
void assignZeros(BigVector<T>& v, size_t n) {
    v = BigVector<T>();
    v.resize(n);  // not yet written (HugeAlloc)
    constexpr size_t kChunk = (size_t(2) << 20) / sizeof(T);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, kChunk), [&](const auto& r) {
        std::fill(v.begin() + static_cast<std::ptrdiff_t>(r.begin()),
                  v.begin() + static_cast<std::ptrdiff_t>(r.end()), T{});
    });
}

// A key of w words; most are one or two (windows up to 64 letters), which a call to
// memmove per window would cost more than.
inline void copyKey(const uint64_t* from, uint64_t* to, size_t w) {
    if (w <= 2) {
        to[0] = from[0];
        if (w == 2) to[1] = from[1];
        return;
    }
    std::copy(from, from + w, to);
}

struct GeneRun {
    const char* seq;
    size_t size;
    int32_t gene;
    uint64_t place;  // place of the gene's first window (forward); 2 places per start
};

struct Piece {
    uint32_t run;
    size_t first, last;  // window starts [first, last)
};

class Builder {
  public:
    Builder(WindowTable::Writer& fill, const SequenceMap& genes)
        : table_(fill.table()), L_(table_.length()), W_(table_.words()) {
        const size_t L = static_cast<size_t>(L_);
        for (const auto& [name, seq] : genes) {
            if (seq.size() < L) continue;
            runs_.push_back(GeneRun{seq.data(), seq.size(), fill.geneIndex(name), places_});
            places_ += 2 * (seq.size() - L + 1);
            const auto r = static_cast<uint32_t>(runs_.size() - 1);
            for (size_t p = 0; p <= seq.size() - L; p += kPieceWindows) {
                pieces_.push_back(Piece{r, p, std::min(seq.size() - L + 1, p + kPieceWindows)});
            }
        }
        for (const GeneRun& r : runs_) runPositions_.push_back(r.place / 2);
        // The gene at every 4096th position: a gene is found from there in a step or two.
        for (uint64_t p = 0, r = 0; p < places_ / 2; p += kBucket) {
            while (r + 1 < runPositions_.size() && runPositions_[r + 1] <= p) ++r;
            runOfBucket_.push_back(static_cast<uint32_t>(r));
        }
    }

    uint64_t places() const { return places_; }
    const std::vector<GeneRun>& runs() const { return runs_; }

    // f(keys, places, count, run, position of each pair) per batch of up to 64 windows,
    // both strands, of every piece; each pass hashes only the keys it looks up.
    // With stop, the pieces not begun once it is set are left out.
    template <typename F>
    void forEachBatch(F&& f, const std::atomic<bool>* stop = nullptr) const {
        tbb::parallel_for(tbb::blocked_range<size_t>(0, pieces_.size(), 1),
                          [&](const tbb::blocked_range<size_t>& range) {
                              constexpr size_t kBatch = 64;
                              std::vector<uint64_t> keys(2 * kBatch * W_), fwd(W_), rev(W_);
                              uint64_t places[2 * kBatch];
                              int32_t positions[kBatch];
                              for (size_t k = range.begin(); k != range.end(); ++k) {
                                  if (stop && stop->load(std::memory_order_relaxed)) return;
                                  const Piece& piece = pieces_[k];
                                  const GeneRun& run = runs_[piece.run];
                                  size_t n = 0;
                                  const auto flush = [&] {
                                      f(keys.data(), places, 2 * n, run, positions);
                                      n = 0;
                                  };
                                  windowkey::StrandRoller roller(L_, W_, fwd.data(), rev.data());
                                  roller.clear();
                                  const auto* s = reinterpret_cast<const unsigned char*>(run.seq);
                                  const size_t L = static_cast<size_t>(L_);
                                  size_t valid = 0;
                                  for (size_t i = piece.first; i < piece.last + L - 1; ++i) {
                                      const int8_t c = dna::kCode[s[i]];
                                      valid = c < 0 ? 0 : valid + 1;
                                      roller.push(static_cast<uint64_t>(c & 3));
                                      if (valid < L) continue;
                                      const size_t p = i + 1 - L;
                                      copyKey(fwd.data(), keys.data() + 2 * n * W_, W_);
                                      copyKey(rev.data(), keys.data() + (2 * n + 1) * W_, W_);
                                      places[2 * n] = run.place + 2 * p;
                                      places[2 * n + 1] = run.place + 2 * p + 1;
                                      positions[n] = static_cast<int32_t>(p);
                                      if (++n == kBatch) flush();
                                  }
                                  if (n > 0) flush();
                              }
                          });
    }

    // Pass 1: a window and its reverse complement occur at the same positions, on opposite
    // strands, so each pair is entered once, as the smaller of the two keys (canonical):
    // in slots of tag (23 bits of the hash), palindrome flag and the first position + 1
    // (40 bits), with the count of positions beside.
    //
    // Alleles share most of their windows, so the table is first tried at an eighth of its
    // room for all-distinct windows (far fewer pages to clear and to miss in); when more
    // than 0.6 of it fills, it is given up and the pass run again with all the room.
    void findFirstPositions() {
        const size_t full = static_cast<size_t>(places_ / 2 * 3 / 2 + 1024);
        // Past 0.6, each thread adds at most one batch before it stops: the rest stays free.
        const auto threads = static_cast<size_t>(tbb::this_task_arena::max_concurrency());
        // A try that fills up tells how many distinct windows there are about (they grow
        // more slowly than the positions): the next is sized for them at half load.
        size_t slots = full / 8;
        while (slots < full && slots / 10 * 4 > 64 * threads + 1024) {
            uint64_t used = 0, positions = 0;
            if (findFirstPositions(slots, true, used, positions)) return;
            const uint64_t guess = used * (places_ / 2) / std::max<uint64_t>(positions, 1);
            slots = static_cast<size_t>(std::max<uint64_t>(2 * slots, 2 * guess));
        }
        uint64_t used = 0, positions = 0;
        findFirstPositions(full, false, used, positions);
    }

    // With bounded, false when the table of slots slots grew past 0.6 of them (the pass then
    // stopped, having entered used windows of positions positions); without, the room for
    // every window is there.
    bool findFirstPositions(size_t slots, bool bounded, uint64_t& usedOut, uint64_t& positionsOut) {
        assignZeros(firstSlots_, slots);
        assignZeros(firstCounts_, slots);
        const size_t most = bounded ? slots / 10 * 6 : slots;
        // Windows entered (low 32 bits) and positions done (high): one shared count a batch.
        std::atomic<uint64_t> used{0};
        std::atomic<bool> full{false};
        forEachBatch(
            [&](const uint64_t* keys, const uint64_t* places, size_t n, const GeneRun& run,
                const int32_t* positions) {
                if (full.load(std::memory_order_relaxed)) return;
                // Three steps over the batch, so that the memory each needs is on its way: the
                // slots; for a slot of the same tag, the letters of the window there; the entry.
                size_t pick[64];
                uint64_t hashes[64];  // of the picked key
                for (size_t j = 0; j < n / 2; ++j) {
                    const uint64_t* f = keys + 2 * j * W_;
                    pick[j] = std::lexicographical_compare(f + W_, f + 2 * W_, f, f + W_)
                                  ? 2 * j + 1
                                  : 2 * j;
                    hashes[j] = table_.hashOf(keys + pick[j] * W_);
                    __builtin_prefetch(&firstSlots_[slotOf(hashes[j])]);
                    __builtin_prefetch(&firstCounts_[slotOf(hashes[j])]);
                }
                Seen seen[64];
                for (size_t j = 0; j < n / 2; ++j) {
                    const uint64_t h = hashes[j];
                    const uint64_t s = std::atomic_ref<uint64_t>(firstSlots_[slotOf(h)])
                                           .load(std::memory_order_relaxed);
                    seen[j] = s != 0 && (s >> 41) == tagOf(h) ? find((s & kPlaceMask) - 1) : Seen{};
                    if (seen[j].letters) {
                        __builtin_prefetch(seen[j].letters);
                        __builtin_prefetch(seen[j].letters + L_ - 1);
                    }
                }
                thread_local std::vector<uint64_t> other;
                other.resize(2 * W_);
                size_t added = 0;
                for (size_t j = 0; j < n / 2; ++j) {
                    const uint64_t* f = keys + 2 * j * W_;
                    const bool palindrome = windowkey::equal(f, f + W_, W_);
                    added +=
                        enterPosition(keys + pick[j] * W_, hashes[j], places[2 * j] / 2, palindrome,
                                      run.seq + positions[j], other.data(), seen[j]);
                }
                if (!bounded) return;
                const uint64_t step = uint64_t(n / 2) << 32 | added;
                if ((used.fetch_add(step, std::memory_order_relaxed) & 0xFFFFFFFF) + added > most)
                    full.store(true, std::memory_order_relaxed);
            },
            &full);
        usedOut = used.load() & 0xFFFFFFFF;
        positionsOut = used.load() >> 32;
        return !full.load();
    }

    // Pass 2: window numbers as ranks of the first places (both strands of a first
    // position, one for a palindrome). Returns the number of distinct windows.
    size_t rankFirstPlaces() {
        assignZeros(firstBits_, static_cast<size_t>((places_ + 63) / 64));
        const auto setBit = [&](uint64_t place) {
            std::atomic_ref<uint64_t>(firstBits_[place >> 6])
                .fetch_or(uint64_t(1) << (place & 63), std::memory_order_relaxed);
        };
        tbb::parallel_for(tbb::blocked_range<size_t>(0, firstSlots_.size(), size_t(1) << 16),
                          [&](const auto& range) {
                              for (size_t i = range.begin(); i != range.end(); ++i) {
                                  const uint64_t s = firstSlots_[i];
                                  if (s == 0) continue;
                                  const uint64_t position = (s & kPlaceMask) - 1;
                                  setBit(2 * position);
                                  if (!((s >> 40) & 1)) setBit(2 * position + 1);
                              }
                          });
        // Ranks in blocks: each block's count, their sums in turn, then each block's ranks
        // from its sum, so that the fresh memory is written on every thread.
        const size_t n = firstBits_.size();
        constexpr size_t kBlock = size_t(1) << 15;
        const size_t blocks = (n + kBlock - 1) / kBlock;
        std::vector<uint64_t> blockBase(blocks + 1, 0);
        tbb::parallel_for(size_t(0), blocks, [&](size_t b) {
            uint64_t c = 0;
            for (size_t w = b * kBlock; w < std::min(n, (b + 1) * kBlock); ++w)
                c += static_cast<uint64_t>(std::popcount(firstBits_[w]));
            blockBase[b + 1] = c;
        });
        for (size_t b = 0; b < blocks; ++b) blockBase[b + 1] += blockBase[b];
        rankBase_ = BigVector<uint64_t>();
        rankBase_.resize(n);  // not yet written (HugeAlloc)
        tbb::parallel_for(size_t(0), blocks, [&](size_t b) {
            uint64_t distinct = blockBase[b];
            for (size_t w = b * kBlock; w < std::min(n, (b + 1) * kBlock); ++w) {
                rankBase_[w] = distinct;
                distinct += static_cast<uint64_t>(std::popcount(firstBits_[w]));
            }
        });
        return static_cast<size_t>(blockBase[blocks]);
    }

    // Each window's pair count, two places on in counts; the table of first positions goes.
    void countPairs(size_t distinct, BigVector<uint32_t>& counts) {
        // The two strands of a window at a position occur equally often; a palindrome twice.
        assignZeros(counts, static_cast<size_t>(distinct) + 2);
        forwardFirst_.assign(distinct / 64 + 1, 0);
        tbb::parallel_for(tbb::blocked_range<size_t>(0, firstSlots_.size(), size_t(1) << 16),
                          [&](const auto& range) {
                              for (size_t i = range.begin(); i != range.end(); ++i) {
                                  const uint64_t s = firstSlots_[i];
                                  if (s == 0) continue;
                                  const uint64_t position = (s & kPlaceMask) - 1;
                                  const uint32_t n = firstCounts_[i];
                                  if ((s >> 40) & 1) {
                                      counts[rank(2 * position) + 2] = 2 * n;
                                  } else {
                                      const uint64_t w = rank(2 * position);
                                      counts[w + 2] = n;
                                      counts[w + 3] = n;
                                      std::atomic_ref<uint64_t>(forwardFirst_[w >> 6])
                                          .fetch_or(uint64_t(1) << (w & 63),
                                                    std::memory_order_relaxed);
                                  }
                              }
                          });
        firstSlots_ = BigVector<uint64_t>();
        firstCounts_ = BigVector<uint32_t>();
    }

    size_t firstPassHeld() const {
        return firstSlots_.capacity() * 8 + firstCounts_.capacity() * 4;
    }

    bool first(uint64_t place) const { return (firstBits_[place >> 6] >> (place & 63)) & 1; }
    // The window and its reverse complement are numbered w and w + 1 (the ranks of the two
    // places at their first position); w's is the forward one, and this tells the window
    // of the other strand from either.
    uint64_t otherStrand(uint64_t w) const {
        return (forwardFirst_[w >> 6] >> (w & 63)) & 1 ? w + 1 : w - 1;
    }
    uint64_t rank(uint64_t place) const {
        const uint64_t below = firstBits_[place >> 6] & ((uint64_t(1) << (place & 63)) - 1);
        return rankBase_[place >> 6] + static_cast<uint64_t>(std::popcount(below));
    }

  private:
    static constexpr uint64_t kPlaceMask = (uint64_t(1) << 40) - 1;
    static constexpr uint64_t kTagMask = 0x7FFFFF;

    size_t slotOf(uint64_t hash) const {
        return static_cast<size_t>((static_cast<Wide>(hash) * firstSlots_.size()) >> 64);
    }

    // Where the windows at a position are spelt: their first letter in the gene.
    struct Seen {
        uint64_t position = ~uint64_t(0);
        const char* letters = nullptr;
    };
    Seen find(uint64_t position) const {
        const size_t b = static_cast<size_t>(position / kBucket);
        size_t r = runOfBucket_[b];
        const size_t last = b + 1 < runOfBucket_.size() ? runOfBucket_[b + 1] : runs_.size() - 1;
        if (last - r > 8) {  // many short genes there
            r = static_cast<size_t>(
                    std::upper_bound(runPositions_.begin() + static_cast<std::ptrdiff_t>(r),
                                     runPositions_.begin() + static_cast<std::ptrdiff_t>(last) + 1,
                                     position) -
                    runPositions_.begin()) -
                1;
        } else {
            while (r < last && runPositions_[r + 1] <= position) ++r;
        }
        return Seen{position, runs_[r].seq + (position - runPositions_[r])};
    }
    uint64_t tagOf(uint64_t hash) const { return hash & kTagMask; }

    // True when the window took a new slot.
    // letters: where the window at position is spelt.
    bool enterPosition(const uint64_t* key, uint64_t hash, uint64_t position, bool palindrome,
                       const char* letters, uint64_t* other, const Seen& seen) {
        const uint64_t mine = (tagOf(hash) << 41) | (uint64_t(palindrome) << 40) | (position + 1);
        for (size_t i = slotOf(hash);;) {
            std::atomic_ref<uint64_t> slot(firstSlots_[i]);
            uint64_t s = slot.load(std::memory_order_relaxed);
            if (s == 0 && slot.compare_exchange_strong(s, mine, std::memory_order_relaxed)) {
                std::atomic_ref<uint32_t>(firstCounts_[i]).fetch_add(1, std::memory_order_relaxed);
                return true;
            }
            if ((s >> 41) == tagOf(hash)) {
                // The canonical key at the slot's position, packed again from its gene.
                const uint64_t there = (s & kPlaceMask) - 1;
                const Seen at = there == seen.position ? seen : find(there);
                // The same letters (alleles on one strand, mostly) are the same window;
                // else the keys tell, the one there packed again from its gene.
                bool same = std::memcmp(at.letters, letters, static_cast<size_t>(L_)) == 0;
                if (!same) {
                    windowkey::pack(at.letters, L_, W_, other);
                    windowkey::reverseComplement(other, L_, W_, other + W_);
                    const uint64_t* canonical =
                        std::lexicographical_compare(other + W_, other + 2 * W_, other, other + W_)
                            ? other + W_
                            : other;
                    same = windowkey::equal(key, canonical, W_);
                }
                if (same) {
                    // The same window: keep the earlier position (s is reloaded on failure).
                    while ((s & kPlaceMask) - 1 > position &&
                           !slot.compare_exchange_weak(s, (s & ~kPlaceMask) | (position + 1),
                                                       std::memory_order_relaxed)) {
                    }
                    std::atomic_ref<uint32_t>(firstCounts_[i])
                        .fetch_add(1, std::memory_order_relaxed);
                    return false;
                }
            }
            if (++i == firstSlots_.size()) i = 0;
        }
    }

    const WindowTable& table_;
    const int32_t L_;
    const size_t W_;
    std::vector<GeneRun> runs_;
    std::vector<uint64_t> runPositions_;
    static constexpr uint64_t kBucket = 4096;
    std::vector<uint32_t> runOfBucket_;  // the run holding position b * kBucket
    std::vector<Piece> pieces_;
    uint64_t places_ = 0;
    BigVector<uint64_t> firstSlots_;
    BigVector<uint32_t> firstCounts_;
    BigVector<uint64_t> firstBits_;
    BigVector<uint64_t> rankBase_;
    std::vector<uint64_t>
        forwardFirst_;  // by window: the forward strand of a pair (not palindromes)
};

// Refused windows per gene, in parallel; the summary and the skip lines in gene order.
uint64_t summarize(const SequenceMap& genes, int32_t length, std::ostream& out,
                   BuildSummary& summary) {
    const size_t L = static_cast<size_t>(length);
    std::vector<std::pair<const std::string*, const std::string*>> list;
    for (const auto& [name, seq] : genes) list.emplace_back(&name, &seq);
    std::vector<uint64_t> refused(list.size(), 0);
    tbb::parallel_for(size_t(0), list.size(), [&](size_t g) {
        const std::string& seq = *list[g].second;
        if (seq.size() < L) return;
        size_t run = 0;
        uint64_t bad = 0;
        for (size_t i = 0; i < seq.size(); ++i) {
            run = dna::kCode[static_cast<unsigned char>(seq[i])] < 0 ? 0 : run + 1;
            bad += i + 1 >= L && run < L;
        }
        refused[g] = bad;
    });
    uint64_t stored = 0;
    for (size_t g = 0; g < list.size(); ++g) {
        const std::string& seq = *list[g].second;
        if (skipsGene(seq.size(), static_cast<int64_t>(L))) {
            out << kSkipLine << std::endl;
            continue;
        }
        const uint64_t windows = seq.size() - L + 1;
        summary.consideredWindows += windows;
        stored += 2 * (windows - refused[g]);
        if (refused[g] == 0) continue;
        summary.refusedWindows += refused[g];
        ++summary.refusedGenes;
        if (refused[g] == windows) {
            if (summary.emptyGeneNames.size() < 10)
                summary.emptyGeneNames.push_back(*list[g].first);
            ++summary.emptyGenes;
        }
    }
    return stored;
}

// With ORVALIS_PROFILE set, each step's wall time on standard error.
class StepClock {
  public:
    StepClock() : on_(std::getenv("ORVALIS_PROFILE") != nullptr), last_(now()) {}
    void step(const char* name) {
        if (!on_) return;
        const auto t = now();
        std::fprintf(stderr, "build profile: %s %.3f s\n", name,
                     std::chrono::duration<double>(t - last_).count());
        last_ = t;
    }

  private:
    static std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }
    bool on_;
    std::chrono::steady_clock::time_point last_;
};

}  // namespace

bool buildTableTwoPass(WindowTable& table, const SequenceMap& genes, std::ostream& out,
                       BuildSummary& summary, int64_t& stored, std::string& error,
                       const std::function<void()>& keysDone) {
    const int32_t L = table.length();
    for (const auto& [name, seq] : genes) {
        if (seq.size() >= static_cast<size_t>(L) &&
            seq.size() - static_cast<size_t>(L) > static_cast<size_t>(kMaxIndex)) {
            error = "gene '" + name + "' is longer than 2147483647 letters";
            return false;
        }
    }
    StepClock clock;
    const uint64_t total = summarize(genes, L, out, summary);
    clock.step("summary");
    if (total > kMaxStoredWindows) {
        error = "more than " + std::to_string(kMaxStoredWindows) +
                " windows to store (tree length " + std::to_string(L) + ")";
        return false;
    }
    const auto describe = [&](uint64_t distinct) {
        std::string d = "the window tree (" + std::to_string(total) + " stored windows, ";
        if (distinct > 0) d += std::to_string(distinct) + " distinct, ";
        return d + "tree length " + std::to_string(L) + ")";
    };
    // From the database's size: the first pass, and the pairs that any index holds.
    error = checkMemory(std::max(firstPassBytes(total), indexBytes(total, 0, L)), describe(0));
    if (!error.empty()) return false;
    WindowTable::Writer fill(table);
    Builder builder(fill, genes);
    clock.step("runs");
    builder.findFirstPositions();
    clock.step("first positions");
    const size_t distinct = builder.rankFirstPlaces();
    clock.step("ranks");
    // With the distinct windows known, the first pass's table still held.
    error =
        checkMemory(indexBytes(total, distinct, L), describe(distinct), builder.firstPassHeld());
    if (!error.empty()) return false;
    BigVector<uint32_t> counts;
    builder.countPairs(distinct, counts);
    clock.step("pair counts");

    // Pass 3: keys by window number, into the hash slots.
    fill.prepareDistinct(distinct);
    const size_t W = table.words();
    builder.forEachBatch([&](const uint64_t* keys, const uint64_t* places, size_t n, const GeneRun&,
                             const int32_t*) {
        size_t firsts[128];
        uint64_t hashes[128];
        size_t m = 0;
        for (size_t k = 0; k < n; ++k) {
            if (!builder.first(places[k])) continue;
            firsts[m] = k;
            hashes[m] = table.hashOf(keys + k * W);
            table.prefetch(hashes[m++]);
        }
        for (size_t i = 0; i < m; ++i) {
            const size_t k = firsts[i];
            const auto window = static_cast<uint32_t>(builder.rank(places[k]));
            std::copy(keys + k * W, keys + (k + 1) * W, fill.keyToWrite(window));
            fill.insertDistinct(window, hashes[i]);
        }
    });

    clock.step("keys");
    keysDone();
    clock.step("node count");

    // Pass 4: pairs placed (see buildTable for the offsets two places on). Of the two
    // strands at a position only the smaller key is looked up: by the rank of its place
    // where it comes first, else in the table; the other strand's window is its partner.
    for (size_t i = 2; i < counts.size(); ++i) counts[i] += counts[i - 1];
    BigVector<GeneHit> hits(total);
    builder.forEachBatch([&](const uint64_t* keys, const uint64_t* places, size_t n,
                             const GeneRun& run, const int32_t* positions) {
        // An allele's windows that an earlier allele stored first are numbered as there, two
        // numbers a position (one for a palindrome): the next one is tried before the hash
        // table. Kept from batch to batch; a wrong guess only costs its key compared.
        thread_local uint64_t last = ~uint64_t(0);
        thread_local int64_t step = 2;
        const auto place = [&](uint64_t w, int32_t position) {
            const uint32_t at =
                std::atomic_ref<uint32_t>(counts[w + 1]).fetch_add(1, std::memory_order_relaxed);
            hits[at] = GeneHit{run.gene, position};
        };
        for (size_t j = 0; j < n / 2; ++j) {
            const uint64_t* f = keys + 2 * j * W;
            const bool palindrome = windowkey::equal(f, f + W, W);
            uint64_t w;  // the forward strand's window
            if (builder.first(places[2 * j])) {
                w = builder.rank(places[2 * j]);
            } else {
                const uint64_t guess = last + static_cast<uint64_t>(step);
                if (guess < distinct && windowkey::equal(f, table.key(guess), W)) {
                    w = guess;
                } else {
                    w = static_cast<uint64_t>(table.probe(f, table.hashOf(f)));
                    const auto moved = static_cast<int64_t>(w - last);
                    step = moved >= -2 && moved <= 2 && moved != 0 ? moved : 2;
                }
            }
            last = w;
            place(w, positions[j]);
            place(palindrome ? w : builder.otherStrand(w), positions[j]);
        }
    });
    counts.pop_back();
    clock.step("pairs");
    // Pairs of one window in build order: by gene (numbered in name order), then position;
    // the two strands of a palindrome give equal pairs.
    // In parts of about equal pairs: the windows of a big family of alleles lie together and
    // hold thousands of pairs each.
    constexpr size_t kParts = 4096;
    const auto partStart = [&](size_t part) {
        if (part == kParts) return distinct;
        const uint64_t pairs = uint64_t(counts[distinct]) * part / kParts;
        return static_cast<size_t>(
            std::lower_bound(counts.begin(), counts.begin() + static_cast<std::ptrdiff_t>(distinct),
                             pairs) -
            counts.begin());
    };
    tbb::parallel_for(size_t(0), kParts, [&](size_t part) {
        const auto before = [](const GeneHit& a, const GeneHit& b) {
            return a.gene != b.gene ? a.gene < b.gene : a.position < b.position;
        };
        for (size_t w = partStart(part), end = partStart(part + 1); w < end; ++w) {
            if (counts[w + 1] - counts[w] < 2) continue;
            // Mostly one thread placed a window's pairs, in order already.
            const auto from = hits.begin() + counts[w], to = hits.begin() + counts[w + 1];
            if (!std::is_sorted(from, to, before)) std::sort(from, to, before);
        }
    });
    clock.step("pair order");
    fill.setPairs(std::move(counts), std::move(hits));
    stored = static_cast<int64_t>(total);
    return true;
}
