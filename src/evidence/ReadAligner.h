// The read evidence of the search: each read with hits laid on every allele its windows
// hit, and the reads of a file added up (ReadEvidence.h).
//
// How a read is laid on an allele (the rules the tests' plain model follows too):
// - Its hits on the allele are the searched windows found there: (read start r, allele
//   start p), one per stored pair (a palindromic window has two). On the forward strand a
//   hit lies on diagonal p - r; on the reverse strand the read's reverse complement is laid
//   on the allele and the hit lies on diagonal p - (n - L - r) (n letters, L the tree length).
// - Each strand's diagonal with the most hits wins (ties: the smallest). The strand with
//   more hits on its diagonal wins; when both have as many, the one whose placement
//   scores higher, then forward.
// - On that strand, a second diagonal 1 to kBand letters from the first (the most hits,
//   then the nearest, then the smallest) is an indel: the read is laid on the diagonal of
//   its earlier hits up to a breakpoint and on the other after it (read letters inserted,
//   or allele letters deleted), at the breakpoint with the fewest mismatches (the leftmost
//   of equals), between the end of the first hit of the one and the start of the last hit
//   of the other. It is taken when it scores more than the first diagonal alone.
// - The read is cut at the allele's ends (an overhang is no clip). Over what is left, the
//   aligned part is the segment of highest score (+1 a match, -4 a mismatch, -4 - length an
//   indel; ties: the longest, then the first): letters outside it inside the allele are
//   clipped. A letter matches when it is A, C, G or T and the allele's letter is the same;
//   N (any other letter) is a substitution, written N.
// - A placement with more than FileEvidence::kMaxEdits edits is no placement.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "evidence/ReadEvidence.h"
#include "index/HitPair.h"

class DNATree;
class Sequencelist;
class WindowTable;

// The alleles as the evidence sees them: by the tree's gene number, their letters and
// their number in the database's byte order. Read-only, shared by all workers.
struct EvidenceGenes {
    EvidenceGenes() = default;
    EvidenceGenes(const DNATree& tree, const Sequencelist& genes);
    int32_t treeLength = 0;
    std::vector<std::string_view> letters;  // by tree gene
    std::vector<uint32_t> dbIndex;          // by tree gene
    std::vector<const std::string*> names;  // by database number
    std::vector<uint32_t> lengths;          // by database number
};

// One block's evidence, read after read: filled by the worker that scans the block, added
// to its file's tally by the thread that counts the file.
struct BlockEvidence {
    struct Edit {  // 16 bytes: a read of a large family writes one per allele and error
        uint32_t allele;
        int32_t position;
        uint32_t letters;  // insertion: offset of its letters in insertedLetters
        int16_t length;    // deletion: letters deleted; insertion: letters inserted (<= kBand)
        AlleleEdit::Kind kind;
        char letter;  // substitution: the read's letter
    };
    uint64_t readsWithHits = 0;
    std::vector<uint32_t> hitAlleles;       // per read with hits, every allele hit (numbers)
    std::vector<ReadPlacement> placements;  // per read, by allele
    std::vector<uint32_t> readEnds;         // per read placed: the end of its placements
    std::vector<Edit> edits;                // of the placements, each read's once
    std::string insertedLetters;

    void clear() {
        readsWithHits = 0;
        hitAlleles.clear();
        placements.clear();
        readEnds.clear();
        edits.clear();
        insertedLetters.clear();
    }
};

// One worker's aligner: scratch reused read after read (no allocation once grown).
class ReadAligner {
  public:
    static constexpr int32_t kBand = 16;

    ReadAligner(const EvidenceGenes& genes, const WindowTable& table);

    void beginRead() { hits_.clear(); }
    void addHit(int64_t window, int64_t start) {
        hits_.push_back({window, static_cast<int32_t>(start)});
    }
    // Lays the read on every allele its hits name, into out.
    void finishRead(std::string_view read, BlockEvidence& out);

  private:
    struct Hit {
        int64_t window;
        int32_t start;
    };
    // Consecutive hits whose windows hold the same pairs, each `step` letters on from the
    // last (positions all `shift` = +step or -step on): one allele stretch the read runs
    // along, its pairs read once for all `count` windows.
    struct Run {
        int64_t window;  // the first
        int32_t start;   // the first's
        int32_t count;
        int32_t step;
        int32_t shift;
    };
    struct ShiftSeen {
        int64_t from = -1, to = -1;
        int32_t step = 0;
        int32_t shift = 0;  // 0: not a shift of step
    };
    struct AlleleHit {
        int32_t position;  // on the allele
        int32_t start;     // in the read
    };
    struct Column {
        int32_t read;    // oriented read position
        int32_t allele;  // allele position (deletion: its first deleted letter; insertion:
                         // the letter it follows)
        int32_t gap;     // 0 a letter; > 0 deleted letters; < 0 inserted letters
        bool match;
    };
    // A placement: on one diagonal, its mismatches (read positions) over the read's
    // positions [lo, hi) on the allele; on two, its columns. The aligned part: read
    // positions [from, to] (one diagonal) or columns [from, to] (two).
    struct Laid {
        bool two = false;
        int32_t diagonal = 0, lo = 0, hi = 0;
        std::vector<int32_t> mismatches;
        std::vector<Column> columns;
        size_t from = 0, to = 0;
        int32_t score = -1;
        bool any = false;
    };
    struct Choice {
        int32_t diagonal = 0;
        uint32_t count = 0;
    };
    // One allele's hits on the read: the first hit's diagonals, whether every hit lies on
    // them, how many; kept by tree gene, stamped with the read (one cache line touched per
    // pair: the pass over a read's pairs is most of the evidence's cost).
    struct Summary {
        uint32_t stamp;
        uint32_t count;
        int32_t forward, reverse;
        uint32_t cursor;  // while laid out: where its next hit goes in alleleHits_
        bool oneForward, oneReverse, laid;
    };

    Choice bestDiagonal(std::vector<int32_t>& diagonals) const;
    int32_t shiftOf(int64_t from, int64_t to, int32_t step);
    static int32_t shiftOfPairs(std::span<const GeneHit> a, std::span<const GeneHit> b);
    void findRuns();
    void layOut(size_t from);
    void layOn(bool reverse, int32_t d1, std::span<const AlleleHit> hits, std::string_view allele,
               std::vector<int32_t>& diagonals, Laid& laid);
    void single(const std::string_view& read, std::string_view allele, int32_t d, Laid& laid) const;
    bool twoDiagonals(const std::string_view& read, std::string_view allele, int32_t dA, int32_t dB,
                      int32_t a0, int32_t b1, Laid& laid);
    void laidOnce(bool reverse, uint32_t db, std::string_view allele, int32_t d,
                  BlockEvidence& out);
    static void bestSegment(Laid& laid);
    static void bestRun(Laid& laid);
    void emit(uint32_t allele, bool reverse, const Laid& laid, std::string_view read,
              BlockEvidence& out) const;

    const EvidenceGenes& genes_;
    const WindowTable& table_;
    std::vector<Hit> hits_;
    std::vector<Run> runs_;
    // Window pairs judged (a pure function of the table, kept per worker): reads of one
    // family cross the same windows again and again.
    static constexpr size_t kShiftSlots = size_t(1) << 13;
    static constexpr size_t kShiftListed = 16;  // longer lists' verdicts are kept
    std::vector<ShiftSeen> shifts_;
    std::vector<Summary> summary_;  // by tree gene; stamp: the read that last touched it
    uint32_t readStamp_ = 0;
    std::vector<int32_t> touched_;  // [0, touchedCount_): tree genes of the read
    size_t touchedCount_ = 0;
    static constexpr size_t kSortBySet = 32;  // more touched alleles: sorted by a bit set
    std::vector<uint64_t> touchedBits_;       // by tree gene; all clear between reads
    bool dbOrder_ = true;                     // tree genes are numbered in database order
    std::vector<AlleleHit> alleleHits_;
    std::vector<int32_t> fwdDiag_, revDiag_, work_;
    std::string forward_, reverse_;  // the read and its reverse complement, A C G T N
    bool readHasN_ = false;
    Laid laidF_, laidR_, laidTwo_;
    // The read's stretches laid on one diagonal so far, per strand (laidOnce): the allele
    // letters under the read, and where the placement and edits they gave are in out.
    struct Stretch {
        const char* letters;
        int32_t diagonal, lo, hi;  // hi - lo letters from `letters` on
        uint32_t uses;
        bool placed;
        size_t placement, editsFrom, editsTo;
    };
    static constexpr size_t kOnceSlots = 4;
    struct Once {
        Stretch stretches[kOnceSlots];
        size_t count = 0;
    };
    Once once_[2];
    std::vector<int32_t> prefix_, suffix_;
};

// What the blocks of one raw file add up to (any block order gives the same evidence).
class EvidenceTally {
  public:
    explicit EvidenceTally(const EvidenceGenes& genes) : genes_(&genes) {}
    void add(const BlockEvidence& block, uint64_t reads);
    // The file's evidence: alleles by name, classes and edits sorted; on up to `threads`
    // threads (the same evidence on any number).
    FileEvidence finish(unsigned threads = 1) const;

  private:
    // Reads per code (a position, or a position and letter) of one allele: a small hash of
    // the codes seen while they are few, counts per code once they are many. A family's
    // alleles see the same few codes (where they differ, and errors) over and over: a list of
    // every code seen grew with the reads and went to a count per code, 20 bytes a letter.
    class Counts {
      public:
        void add(uint32_t code, size_t codes) {
            if (!dense_.empty()) [[likely]] {
                ++dense_[code];
                return;
            }
            if (2 * (used_ + 1) > seen_.size()) [[unlikely]]
                grow(codes);
            if (!dense_.empty()) {
                ++dense_[code];
                return;
            }
            const size_t mask = seen_.size() - 1;
            for (size_t i = hashOf(code) & mask;; i = (i + 1) & mask) {
                if (seen_[i].code == code) {
                    ++seen_[i].reads;
                    return;
                }
                if (seen_[i].code == kEmpty) {
                    seen_[i] = {code, 1};
                    ++used_;
                    return;
                }
            }
        }
        // visit(code, reads) for each code seen, ascending.
        template <class Visit>
        void forEach(Visit&& visit) const {
            if (!dense_.empty()) {
                for (size_t c = 0; c < dense_.size(); ++c)
                    if (dense_[c] != 0) visit(static_cast<uint32_t>(c), dense_[c]);
                return;
            }
            std::vector<Seen> sorted;
            sorted.reserve(used_);
            for (const Seen& e : seen_)
                if (e.code != kEmpty) sorted.push_back(e);
            std::sort(sorted.begin(), sorted.end(),
                      [](const Seen& x, const Seen& y) { return x.code < y.code; });
            for (const Seen& e : sorted) visit(e.code, e.reads);
        }

      private:
        struct Seen {
            uint32_t code, reads;
        };
        static constexpr uint32_t kEmpty = UINT32_MAX;
        static size_t hashOf(uint32_t code) { return (code * 0x9E3779B1u) >> 7; }
        // Twice the room, or a count per code once the hash would be as big.
        void grow(size_t codes) {
            const size_t room = seen_.empty() ? 16 : 2 * seen_.size();
            std::vector<Seen> old = std::move(seen_);
            if (room * sizeof(Seen) >= codes * sizeof(uint32_t)) {
                dense_.assign(codes, 0);
                for (const Seen& e : old)
                    if (e.code != kEmpty) dense_[e.code] += e.reads;
                seen_ = {};
                used_ = 0;
                return;
            }
            seen_.assign(room, {kEmpty, 0});
            const size_t mask = room - 1;
            for (const Seen& e : old) {
                if (e.code == kEmpty) continue;
                size_t i = hashOf(e.code) & mask;
                while (seen_[i].code != kEmpty) i = (i + 1) & mask;
                seen_[i] = e;
            }
        }

        std::vector<Seen> seen_;
        std::vector<uint32_t> dense_;
        size_t used_ = 0;
    };
    struct Allele {
        uint64_t hit = 0, placed = 0, full = 0;
        // Depth differences (placed and full reads starting minus ending), length + 1: a
        // placement touches two of them, each one cache line for both counts.
        struct Step {
            int32_t placed, full;
        };
        std::vector<Step> depth;
        // Reads clipped at each position (by where the aligned part starts or ends).
        Counts clipStarts, clipEnds;
        Counts substitutions;  // reads per position * 5 + letter (A C G T N)
        std::map<std::pair<int32_t, int32_t>, uint64_t> deletions;  // (position, length)
        std::map<std::pair<int32_t, std::string>, uint64_t> insertions;
    };
    Allele& allele(uint32_t a) {
        if (a < alleles_.size() && alleles_[a]) [[likely]]
            return *alleles_[a];
        return newAllele(a);
    }
    Allele& newAllele(uint32_t a);

    const EvidenceGenes* genes_;
    uint64_t reads_ = 0, readsWithHits_ = 0, readsPlaced_ = 0;
    std::vector<std::unique_ptr<Allele>> alleles_;  // by database number
    std::unordered_map<std::string, uint64_t> classes_;
    std::string key_;
};
