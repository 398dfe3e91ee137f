/*
 * Places reads on the alleles of a database from the windows they share, and sums the placements
 * into per-allele evidence. A read's hits are grouped into runs, summed up by allele, and each
 * allele touched is laid out on its best diagonal, or on two diagonals with a gap between them,
 * before the placement goes to a BlockEvidence. EvidenceTally then adds up such blocks, counting
 * depth, clips, edits and classes of reads with the same alleles and edits, and finish turns the
 * totals into a FileEvidence. A diagonal is the allele position minus the read position, so letter
 * q of the read lies on letter q + d of the allele. The aligner's buffers are reused from read to
 * read, so one aligner handles one read at a time, and the hits must be in place before
 * finishRead.
 */
#include "evidence/ReadAligner.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "db/DNA.h"
#include "db/Sequencelist.h"
#include "index/DNATree.h"
#include "index/ReadScanner.h"
#include "index/WindowTable.h"
#include "sys/Threads.h"

// Maps the tree's gene numbers to database numbers, which are ranks in the sequences' order. The
// binary search needs that view sorted by name. The names are kept as pointers into genes, so
// genes must outlive this object.
EvidenceGenes::EvidenceGenes(const DNATree& tree, const Sequencelist& genes)
    : treeLength(tree.treeLength()) {
    for (const auto& [name, seq] : genes.sequencesView()) {
        names.push_back(&name);
        lengths.push_back(static_cast<uint32_t>(seq.size()));
    }
    const size_t count = ReadScanner::tableOf(tree).geneCount();
    letters.resize(count);
    dbIndex.resize(count, 0);
    for (size_t g = 0; g < count; ++g) {
        const std::string& name = tree.geneName(static_cast<int32_t>(g));
        const auto it =
            std::lower_bound(names.begin(), names.end(), name,
                             [](const std::string* a, const std::string& b) { return *a < b; });
        if (it == names.end() || **it != name) continue;  // not in this database: never hit
        dbIndex[g] = static_cast<uint32_t>(it - names.begin());
        letters[g] = genes.sequencesView().find(name)->second;
    }
}

ReadAligner::ReadAligner(const EvidenceGenes& genes, const WindowTable& table)
    : genes_(genes), table_(table), shifts_(kShiftSlots), summary_(table.geneCount(), Summary{}) {
    // One slot per gene is enough, as a read enters each gene here once, at its first hit. The bit
    // set has one bit per gene and must be all zero between reads.
    touched_.resize(table.geneCount());
    touchedBits_.assign(table.geneCount() / 64 + 1, 0);
    // The flag survives only if database numbers strictly ascend with gene numbers. Then
    // finishRead may sort plain gene numbers and still get database order; one pair out of order
    // sends it to the sort that looks the numbers up.
    for (size_t g = 1; g < genes.dbIndex.size(); ++g)
        dbOrder_ &= genes.dbIndex[g - 1] < genes.dbIndex[g];
}

namespace {

// With these scores a stretch beyond a mismatch is kept only if it has at least four matches. A
// gap costs a mismatch plus one per letter: 5 for one letter, 7 for three.
constexpr int32_t kMatch = 1;
constexpr int32_t kMismatch = -4;

// An N in the read counts as a mismatch even where the allele has an N too.
inline bool same(char read, char allele) { return read != 'N' && read == allele; }

// A, C, G, T, N (the letters a read's substitutions are written in) as 0 to 4.
inline size_t letterIndex(char c) {
    // The order must agree with the string "ACGTN" in EvidenceTally::finish, which turns the index
    // back into a letter.
    switch (c) {
        case 'A':
            return 0;
        case 'C':
            return 1;
        case 'G':
            return 2;
        case 'T':
            return 3;
        default:
            return 4;
    }
}

}  // namespace

// Finds the diagonal with the most hits; d must not be empty. Unless all values are equal, d is
// left sorted, and layOn relies on that to count its groups. Ties go to the lowest diagonal: {5,
// 3, 5, 3} becomes {3, 3, 5, 5} and gives diagonal 3 with a count of 2.
ReadAligner::Choice ReadAligner::bestDiagonal(std::vector<int32_t>& d) const {
    if (std::all_of(d.begin(), d.end(), [&](int32_t x) { return x == d[0]; }))
        return {d[0], static_cast<uint32_t>(d.size())};
    std::sort(d.begin(), d.end());
    Choice best{d[0], 0};
    for (size_t i = 0; i < d.size();) {
        size_t j = i + 1;
        while (j < d.size() && d[j] == d[i]) ++j;
        if (j - i > best.count) best = {d[i], static_cast<uint32_t>(j - i)};
        i = j;
    }
    return best;
}

// Finds the highest-scoring stretch of columns in one pass, the longer one on a tie. Ten matches,
// a mismatch and three matches score best as the first ten alone (10 against 9); with four matches
// at the end the whole scores 10 as well and wins by length. If no stretch scores above 0, any is
// false and from and to must not be used.
void ReadAligner::bestSegment(Laid& laid) {
    const std::vector<Column>& c = laid.columns;
    laid.any = false;
    laid.score = -1;
    int32_t sum = 0, minSum = 0;
    size_t minAt = 0, bestLength = 0;
    for (size_t e = 0; e < c.size(); ++e) {
        // Prefix sums: the segment [minAt, e] scores sum (through e) - minSum.
        const int32_t score = c[e].gap != 0 ? kMismatch - (c[e].gap < 0 ? -c[e].gap : c[e].gap)
                              : c[e].match  ? kMatch
                                            : kMismatch;
        sum += score;
        const int32_t segment = sum - minSum;
        const size_t length = e + 1 - minAt;
        if (segment > laid.score || (segment == laid.score && length > bestLength)) {
            laid.score = segment;
            bestLength = length;
            laid.from = minAt;
            laid.to = e;
        }
        // Only a strictly lower sum moves the start, so among equal starts the earliest stays,
        // which keeps the stretch as long as possible.
        if (sum < minSum) {
            minSum = sum;
            minAt = e + 1;
        }
    }
    laid.any = laid.score > 0;
}

// bestSegment over the columns of one diagonal, from its mismatches: within a run of
// matches only the run's last column can end the best segment.
void ReadAligner::bestRun(Laid& laid) {
    // The mismatches must ascend and lie in [lo, hi); hi itself serves as the end mark that closes
    // the last run. With lo 0, hi 50 and mismatches 3 and 40, the first three matches score 3, the
    // mismatch at 3 brings the sum to -1 and moves the start to 4, and columns 4 to 49 win with 36
    // - 4 + 9 = 41.
    int32_t sum = 0, minSum = 0, best = -1;
    int32_t minAt = laid.lo, bestLength = 0, from = 0, to = -1;
    int32_t at = laid.lo;
    const auto consider = [&](int32_t end) {
        const int32_t segment = sum - minSum, length = end + 1 - minAt;
        if (segment > best || (segment == best && length > bestLength)) {
            best = segment;
            bestLength = length;
            from = minAt;
            to = end;
        }
    };
    for (size_t i = 0;; ++i) {
        const int32_t q = i < laid.mismatches.size() ? laid.mismatches[i] : laid.hi;
        if (q > at) {
            sum += (q - at) * kMatch;
            consider(q - 1);
        }
        if (q >= laid.hi) break;
        sum += kMismatch;
        consider(q);
        if (sum < minSum) {
            minSum = sum;
            minAt = q + 1;
        }
        at = q + 1;
    }
    // With an empty range nothing was considered: best is still -1 and to, cast from -1, is a huge
    // number. Callers must look at any before using from or to.
    laid.score = best;
    laid.from = static_cast<size_t>(from);
    laid.to = static_cast<size_t>(to);
    laid.any = best > 0;
}

// Compares the read with the allele on one diagonal without gaps, lists the read positions that
// differ and lets bestRun choose the part worth keeping. The list comes out in ascending order,
// which bestRun and the binary searches in emit need.
void ReadAligner::single(const std::string_view& read, std::string_view allele, int32_t d,
                         Laid& laid) const {
    const auto n = static_cast<int32_t>(read.size());
    const auto m = static_cast<int32_t>(allele.size());
    laid.two = false;
    laid.diagonal = d;
    // Only the overlap [lo, hi) is compared. For a read of 100 letters and an allele of 450, d =
    // -5 leaves read letters 5 to 99 and d = 400 leaves 0 to 49.
    laid.lo = std::max(0, -d);
    laid.hi = std::min(n, m - d);
    laid.mismatches.clear();
    // Without overlap bestRun still has to run, so that any becomes false and nothing from the
    // last use of laid remains in force.
    if (laid.lo >= laid.hi) {
        bestRun(laid);
        return;
    }
    const char* r = read.data() + laid.lo;
    const char* a = allele.data() + (laid.lo + d);
    const auto length = static_cast<size_t>(laid.hi - laid.lo);
    // Most reads match letter for letter: one comparison (and a look for N, if any).
    if (readHasN_) {
        // Equal memory is not enough here: an N lying on an N compares equal but counts as a
        // mismatch, so the read is searched for N as well.
        if (std::memcmp(r, a, length) != 0 || std::memchr(r, 'N', length) != nullptr) {
            for (size_t i = 0; i < length; ++i)
                if (!same(r[i], a[i])) laid.mismatches.push_back(laid.lo + static_cast<int32_t>(i));
        }
    } else if (std::memcmp(r, a, length) != 0) {
        // Eight letters at a time: a read with a few errors costs a few steps per error.
        size_t i = 0;
        // The lowest byte of the word is the first letter only on a little-endian machine, so the
        // count of trailing zero bits divided by 8 gives the letter's offset. Elsewhere the loop
        // below compares all the letters one by one.
        if constexpr (std::endian::native == std::endian::little) {
            for (; i + 8 <= length; i += 8) {
                uint64_t x, y;
                std::memcpy(&x, r + i, 8);
                std::memcpy(&y, a + i, 8);
                for (uint64_t diff = x ^ y; diff != 0;) {
                    const auto byte = static_cast<size_t>(std::countr_zero(diff)) / 8;
                    laid.mismatches.push_back(laid.lo + static_cast<int32_t>(i + byte));
                    // The whole byte is cleared, not just the lowest bit, since two letters can
                    // differ in several bits and must be listed once.
                    diff &= ~(uint64_t(0xFF) << (byte * 8));
                }
            }
        }
        for (; i < length; ++i)
            if (r[i] != a[i]) laid.mismatches.push_back(laid.lo + static_cast<int32_t>(i));
    }
    bestRun(laid);
}

// Lays the read's start on dA and its end on dB with one gap between, trying every place k for the
// gap and keeping the one with the fewest mismatches. a0 is the start of the first window on dA
// and b1 that of the last window on dB. Returns false, with laid untouched, if no place leaves
// both windows whole.
bool ReadAligner::twoDiagonals(const std::string_view& read, std::string_view allele, int32_t dA,
                               int32_t dB, int32_t a0, int32_t b1, Laid& laid) {
    const auto n = static_cast<int32_t>(read.size());
    const auto m = static_cast<int32_t>(allele.size());
    const int32_t L = genes_.treeLength;
    const int32_t gap = dB - dA;  // > 0 deleted allele letters, < 0 inserted read letters
    const int32_t inserted = gap < 0 ? -gap : 0;
    // The gap may come no earlier than the end of the first window and no later than the start of
    // the last. With L = 20, a0 = 0 and b1 = 60, k runs from 20 to 60 for a deletion, and from 20
    // to 57 for an insertion of three letters.
    const int32_t kLo = a0 + L, kHi = b1 - inserted;
    if (kLo > kHi) return false;
    const int32_t loA = std::max(0, -dA), hiB = std::min(n, m - dB);
    // prefix_[k - kLo]: mismatches on dA over [loA, k); suffix_[k - kLo]: on dB over
    // [k + inserted, hiB).
    const auto span = static_cast<size_t>(kHi - kLo + 1);
    prefix_.assign(span, 0);
    suffix_.assign(span, 0);
    int32_t mm = 0;
    for (int32_t q = loA; q < kLo; ++q) mm += !same(read[q], allele[q + dA]);
    for (int32_t k = kLo; k <= kHi; ++k) {
        prefix_[static_cast<size_t>(k - kLo)] = mm;
        mm += !same(read[k], allele[k + dA]);
    }
    // The suffix counts are built from the right, so each k adds a single letter. Both tables
    // together cost one pass over the read instead of one pass per k.
    mm = 0;
    for (int32_t q = hiB - 1; q >= kHi + inserted; --q) mm += !same(read[q], allele[q + dB]);
    for (int32_t k = kHi; k >= kLo; --k) {
        suffix_[static_cast<size_t>(k - kLo)] = mm;
        if (k > kLo) mm += !same(read[k - 1 + inserted], allele[k - 1 + inserted + dB]);
    }
    // Ties keep the smallest k. In a repeat several places fit equally well, and as reverse reads
    // are laid as their reverse complement, either strand puts the gap at the leftmost allele
    // position its windows allow.
    int32_t k = kLo, fewest = prefix_[0] + suffix_[0];
    for (int32_t j = kLo + 1; j <= kHi; ++j) {
        const int32_t here =
            prefix_[static_cast<size_t>(j - kLo)] + suffix_[static_cast<size_t>(j - kLo)];
        if (here < fewest) fewest = here, k = j;
    }
    laid.two = true;
    laid.columns.clear();
    for (int32_t q = loA; q < k; ++q)
        laid.columns.push_back({q, q + dA, 0, same(read[q], allele[q + dA])});
    // The whole gap is one column. With k = 40 and dA = 10, dB = 13 deletes allele letters 50 to
    // 52 and read letter 40 goes on at 53; dB = 7 inserts read letters 40 to 42 after allele
    // letter 49 and letter 43 goes on at 50.
    laid.columns.push_back({k, gap > 0 ? k + dA : k - 1 + dA, gap, false});
    for (int32_t q = k + inserted; q < hiB; ++q)
        laid.columns.push_back({q, q + dB, 0, same(read[q], allele[q + dB])});
    bestSegment(laid);
    return true;
}

// Leaves in laid the better of two layouts: the read on d1 alone, or with a gap between d1 and a
// second diagonal at most kBand away. The second is the one with the most hits, then the one
// nearest to d1, then the lower. diagonals must hold the values for the same strand as d1, as
// bestDiagonal left them.
void ReadAligner::layOn(bool reverse, int32_t d1, std::span<const AlleleHit> hits,
                        std::string_view allele, std::vector<int32_t>& diagonals, Laid& laid) {
    const std::string_view read = reverse ? reverse_ : forward_;
    single(read, allele, d1, laid);
    // diagonals is sorted unless all were one (then there is no second).
    bool found = false;
    int32_t d2 = 0;
    uint32_t c2 = 0;
    for (size_t i = 0; i < diagonals.size();) {
        size_t j = i + 1;
        while (j < diagonals.size() && diagonals[j] == diagonals[i]) ++j;
        const int32_t d = diagonals[i];
        const auto c = static_cast<uint32_t>(j - i);
        const int32_t away = d > d1 ? d - d1 : d1 - d;
        if (d != d1 && away <= kBand) {
            const int32_t bestAway = d2 > d1 ? d2 - d1 : d1 - d2;
            if (!found || c > c2 || (c == c2 && away < bestAway)) {
                found = true;
                d2 = d;
                c2 = c;
            }
        }
        i = j;
    }
    if (!found) return;
    const auto n = static_cast<int32_t>(read.size());
    const int32_t L = genes_.treeLength;
    // The first and last window starts on each of the two diagonals tell which one holds the left
    // part of the read, and between which windows the gap must lie.
    int32_t min1 = n, max1 = -1, min2 = n, max2 = -1;
    for (const AlleleHit& h : hits) {
        // Window starts are counted on the forward read. In the reverse complement a window starts
        // at n - L - start: with 100 letters, L = 20 and start 10, at 70.
        const int32_t q = reverse ? n - L - h.start : h.start;
        const int32_t d = h.position - q;
        if (d == d1) min1 = std::min(min1, q), max1 = std::max(max1, q);
        if (d == d2) min2 = std::min(min2, q), max2 = std::max(max2, q);
    }
    const bool firstIsA = min1 < min2 || (min1 == min2 && d1 < d2);
    const int32_t dA = firstIsA ? d1 : d2, dB = firstIsA ? d2 : d1;
    const int32_t a0 = firstIsA ? min1 : min2, b1 = firstIsA ? max2 : max1;
    // The gapped layout must score strictly higher, so a tie keeps the read without a gap. The
    // swap hands over the vectors without copying and keeps the old ones for reuse.
    if (twoDiagonals(read, allele, dA, dB, a0, b1, laidTwo_) && laidTwo_.any &&
        laidTwo_.score > laid.score)
        std::swap(laid, laidTwo_);
}

// Writes one placement and its edits in allele positions. It adds nothing if there is no stretch
// to keep or the edits exceed kMaxEdits, and both checks come before the first write. laidOnce and
// finishRead tell whether a read was placed by the growth of out.placements.
void ReadAligner::emit(uint32_t allele, bool reverse, const Laid& laid, std::string_view read,
                       BlockEvidence& out) const {
    if (!laid.any) return;
    ReadPlacement p;
    p.allele = allele;
    p.reverse = reverse;
    if (!laid.two) {
        const auto from = static_cast<int32_t>(laid.from), to = static_cast<int32_t>(laid.to);
        // Since the mismatches ascend, two binary searches pick out those inside the kept stretch;
        // the rest count as clipEdits.
        const auto first = std::lower_bound(laid.mismatches.begin(), laid.mismatches.end(), from);
        const auto last = std::upper_bound(first, laid.mismatches.end(), to);
        if (last - first > FileEvidence::kMaxEdits) return;
        p.first = from + laid.diagonal;
        p.last = to + laid.diagonal;
        p.edits = static_cast<uint16_t>(last - first);
        // Clipping is measured against the overlap, not the read. A read that starts five letters
        // before the allele has lo = 5, and if the stretch also starts at 5 it is not clipped.
        p.clippedFirst = from > laid.lo;
        p.clippedLast = to + 1 < laid.hi;
        p.clipEdits = static_cast<uint16_t>(
            std::min<size_t>(laid.mismatches.size() - static_cast<size_t>(last - first), 0xFFFF));
        out.placements.push_back(p);
        for (auto q = first; q != last; ++q)
            out.edits.push_back({allele, *q + laid.diagonal, 0, 1, AlleleEdit::Substitution,
                                 read[static_cast<size_t>(*q)]});
        return;
    }
    // A gap counts once per letter: a deletion of three letters and one mismatch make four edits.
    uint32_t edits = 0;
    for (size_t i = laid.from; i <= laid.to; ++i) {
        const Column& c = laid.columns[i];
        edits += c.gap != 0 ? static_cast<uint32_t>(c.gap < 0 ? -c.gap : c.gap) : !c.match;
    }
    if (edits > FileEvidence::kMaxEdits) return;
    // A stretch with a positive score starts and ends on a matching column, because dropping a
    // mismatch or gap at its edge would raise the score. The gap column is therefore never first
    // or last, and these are positions of real allele letters.
    p.first = laid.columns[laid.from].allele;
    p.last = laid.columns[laid.to].allele;
    p.edits = static_cast<uint16_t>(edits);
    p.clippedFirst = laid.from > 0;
    p.clippedLast = laid.to + 1 < laid.columns.size();
    uint32_t clipped = 0;
    for (size_t i = 0; i < laid.columns.size(); ++i) {
        // Jumps over the kept stretch, so that only the columns cut off before and after it are
        // counted. The stretch may reach the last column, hence the range check after the jump.
        if (i == laid.from) i = laid.to + 1;
        if (i >= laid.columns.size()) break;
        const Column& c = laid.columns[i];
        clipped += c.gap != 0 ? static_cast<uint32_t>(c.gap < 0 ? -c.gap : c.gap) : !c.match;
    }
    p.clipEdits = static_cast<uint16_t>(std::min<uint32_t>(clipped, 0xFFFF));
    out.placements.push_back(p);
    for (size_t i = laid.from; i <= laid.to; ++i) {
        const Column& c = laid.columns[i];
        if (c.gap > 0) {
            out.edits.push_back(
                {allele, c.allele, 0, static_cast<int16_t>(c.gap), AlleleEdit::Deletion, 0});
        } else if (c.gap < 0) {
            // Inserted letters of all reads in the block share one string; the edit keeps only the
            // offset and length, and EvidenceTally::add cuts them out again.
            const auto at = static_cast<uint32_t>(out.insertedLetters.size());
            out.insertedLetters.append(
                read.substr(static_cast<size_t>(c.read), static_cast<size_t>(-c.gap)));
            out.edits.push_back(
                {allele, c.allele, at, static_cast<int16_t>(-c.gap), AlleleEdit::Insertion, 0});
        } else if (!c.match) {
            out.edits.push_back({allele, c.allele, 0, 1, AlleleEdit::Substitution,
                                 read[static_cast<size_t>(c.read)]});
        }
    }
}

// A read laid on one diagonal of an allele gives what it gives on any allele with the same
// letters under it (alleles of a family mostly differ outside one read): the comparison,
// the placement and its edits are made once per such stretch and copied.
void ReadAligner::laidOnce(bool reverse, uint32_t db, std::string_view allele, int32_t d,
                           BlockEvidence& out) {
    const std::string_view read = reverse ? reverse_ : forward_;
    const auto n = static_cast<int32_t>(read.size());
    const auto m = static_cast<int32_t>(allele.size());
    const int32_t lo = std::max(0, -d), hi = std::min(n, m - d);
    // Without overlap there are no letters to compare by, so this case stays out of the kept
    // stretches. emit adds nothing for it.
    if (lo >= hi) {
        Laid& laid = reverse ? laidR_ : laidF_;
        single(read, allele, d, laid);
        emit(db, reverse, laid, read, out);
        return;
    }
    const char* letters = allele.data() + (lo + d);
    const auto length = static_cast<size_t>(hi - lo);
    Once& once = once_[reverse];
    // The stretches hold only for the present read and strand, and their indices point into this
    // out; finishRead empties both lists before each read. The bounds must agree besides the
    // letters, since the same allele letters under another part of the read give another result.
    for (size_t i = 0; i < once.count; ++i) {
        if (once.stretches[i].lo != lo || once.stretches[i].hi != hi ||
            std::memcmp(once.stretches[i].letters, letters, length) != 0)
            continue;
        ++once.stretches[i].uses;
        // This has to be a copy: the swap below may put another stretch in slot i.
        const Stretch st = once.stretches[i];
        // The most used stretches first: most alleles are found at the first comparison.
        if (i > 0 && st.uses > once.stretches[i - 1].uses)
            std::swap(once.stretches[i], once.stretches[i - 1]);
        // A stretch that gave no placement, for instance for too many edits, is remembered too,
        // and spares its alleles the comparison.
        if (!st.placed) return;
        // The same letters at another offset (an allele with more letters before): the
        // same placement that many positions on.
        const int32_t shift = d - st.diagonal;
        // The placement and each edit are copied out before being appended, as push_back may move
        // the vector's memory. With a stretch made on diagonal 10 and the allele now on 13, a
        // placement at 10 to 109 becomes 13 to 112.
        ReadPlacement p = out.placements[st.placement];
        p.allele = db;
        p.first += shift;
        p.last += shift;
        out.placements.push_back(p);
        for (size_t e = st.editsFrom; e < st.editsTo; ++e) {
            BlockEvidence::Edit edit = out.edits[e];
            edit.allele = db;
            edit.position += shift;
            out.edits.push_back(edit);
        }
        return;
    }
    // A new stretch takes a free slot, else the least used one's.
    size_t slot = once.count;
    if (slot < kOnceSlots) {
        ++once.count;
    } else {
        slot = 0;
        for (size_t i = 1; i < kOnceSlots; ++i)
            if (once.stretches[i].uses < once.stretches[slot].uses) slot = i;
    }
    // Every field is set anew, as the slot may hold an evicted stretch. The sizes of out before
    // and after emit mark which placement and edits belong to it.
    Stretch& st = once.stretches[slot];
    Laid& laid = reverse ? laidR_ : laidF_;
    single(read, allele, d, laid);
    const size_t placed = out.placements.size();
    st.letters = letters;
    st.diagonal = d;
    st.lo = lo;
    st.hi = hi;
    st.uses = 0;
    st.editsFrom = out.edits.size();
    emit(db, reverse, laid, read, out);
    st.placed = out.placements.size() > placed;
    st.placement = placed;
    st.editsTo = out.edits.size();
}

// The hits of the alleles that need them (touched_ from `from` on, those on more than one
// diagonal of each strand), allele after allele, each in hit order.
void ReadAligner::layOut(size_t from) {
    // Works like a counting sort: the first loop gives each allele its own part of alleleHits_,
    // the second fills the parts through the cursors. Afterwards each cursor stands at the end of
    // its part, so an allele's hits are the count entries before it. Alleles settled by a single
    // diagonal get no part.
    uint32_t total = 0;
    for (size_t i = from; i < touchedCount_; ++i) {
        Summary& m = summary_[static_cast<size_t>(touched_[i])];
        if (m.oneForward || m.oneReverse) continue;
        m.laid = true;
        m.cursor = total;
        total += m.count;
    }
    alleleHits_.resize(total);
    Summary* const state = summary_.data();
    AlleleHit* const laid = alleleHits_.data();
    for (const Run& run : runs_) {
        for (const GeneHit& g : table_.hits(run.window)) {
            Summary& m = state[g.gene];
            if (!m.laid) continue;
            // Unfolds a run into its windows. With start 10, step 5, shift -5 and a pair at
            // position 200, the hits are 200 at read start 10, 195 at 15 and 190 at 20.
            for (int32_t j = 0; j < run.count; ++j)
                laid[m.cursor++] = {g.position + j * run.shift, run.start + j * run.step};
        }
    }
}

// Whether every pair of `to` is the pair of `from` at the same index, `step` letters on
// (+1) or back (-1) on its allele; 0 if not.
int32_t ReadAligner::shiftOf(int64_t from, int64_t to, int32_t step) {
    // Neither list may be empty once the sizes agree, since the first pairs are read next;
    // findRuns asks only for windows with more than one pair.
    const std::span<const GeneHit> a = table_.hits(from), b = table_.hits(to);
    if (a.size() != b.size()) return 0;
    // One look at the first pair rejects most unrelated windows before the full comparison.
    if (const int32_t s = b[0].position - a[0].position; s != step && s != -step) return 0;
    // Short lists are compared as fast as they are looked up (and their window pairs,
    // spread over a genome, are rarely seen twice); long ones are kept.
    if (a.size() <= kShiftListed) return shiftOfPairs(a, b);
    // The shift by 51 leaves 13 bits, so a slot number is below 8192 and shifts_ needs at least
    // that many slots. Two window pairs may fall on one slot: the newer replaces the older, and
    // the full key is compared, so a clash costs only a new comparison. A result of 0 is kept as
    // well.
    ShiftSeen& seen = shifts_[static_cast<size_t>(
        (static_cast<uint64_t>(from) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(to)) *
            0xBF58476D1CE4E5B9ull >>
        51)];
    if (seen.from == from && seen.to == to && seen.step == step) return seen.shift;
    const int32_t shift = shiftOfPairs(a, b);
    seen = {from, to, step, shift};
    return shift;
}

// Lists of one size whose first pairs are a step apart: +1 or -1 if every pair is.
int32_t ReadAligner::shiftOfPairs(std::span<const GeneHit> a, std::span<const GeneHit> b) {
    const int32_t s = b[0].position - a[0].position;
    // Pairs are compared by index, so lists with the same genes in another order give 0. That only
    // ends a run early; the hits are then taken as separate runs with the same result.
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].gene != b[i].gene || a[i].position + s != b[i].position) return 0;
    return s > 0 ? 1 : -1;
}

// Groups consecutive hits whose pairs all move together, so that finishRead goes through one list
// per run instead of one per window. Starts 0, 5 and 10 with positions 100, 105 and 110 make one
// run with step 5 and shift 5; positions 100, 95 and 90 give shift -5. A window with a single pair
// stays a run of its own, with step and shift 0.
void ReadAligner::findRuns() {
    runs_.clear();
    for (size_t i = 0; i < hits_.size();) {
        Run run{hits_[i].window, hits_[i].start, 1, 0, 0};
        size_t j = i + 1;
        if (table_.hits(run.window).size() > 1) {
            for (; j < hits_.size(); ++j) {
                const int32_t step = hits_[j].start - hits_[j - 1].start;
                // The first pair of hits sets the step and the direction, and a run ends at the
                // first hit that departs from either. That hit then starts the next run, so each
                // hit is in exactly one.
                if (step <= 0 || (run.step != 0 && step != run.step)) break;
                const int32_t shift = shiftOf(hits_[j - 1].window, hits_[j].window, step);
                if (shift == 0 || (run.shift != 0 && shift * step != run.shift)) break;
                run.step = step;
                run.shift = shift * step;
                ++run.count;
            }
        }
        runs_.push_back(run);
        i = j;
    }
}

// Turns the hits collected for one read into placements. It first sums up the hits of each allele,
// then sorts the alleles touched, and last lays the read on each, spending the least work where
// the summary already decides. A read without hits leaves out unchanged.
void ReadAligner::finishRead(std::string_view read, BlockEvidence& out) {
    if (hits_.empty()) return;
    ++out.readsWithHits;
    const auto n = static_cast<int32_t>(read.size());
    const int32_t L = genes_.treeLength;
    forward_.resize(read.size());
    reverse_.resize(read.size());
    readHasN_ = false;
    for (size_t i = 0; i < read.size(); ++i) {
        const int8_t code = dna::kCode[static_cast<unsigned char>(read[i])];
        readHasN_ |= code < 0;
        // The two strings follow the order of dna::kCode and its complement and must change with
        // it. Letters without a code become N on both strands, which single relies on when
        // readHasN_ is set.
        forward_[i] = code < 0 ? 'N' : "AGCT"[code];
        reverse_[read.size() - 1 - i] = code < 0 ? 'N' : "TCGA"[code];
    }
    // The hits' pairs by gene, in one pass: how many, and whether all lie on one diagonal
    // of either strand, which decides most alleles without their hits laid out.
    once_[0].count = once_[1].count = 0;
    // A summary counts as empty when its stamp is not the present read's, which saves clearing all
    // genes for each read. When the counter wraps to 0 the old stamps are wiped, or one from long
    // ago could pass for the present read.
    if (++readStamp_ == 0) {
        for (Summary& m : summary_) m.stamp = 0;
        readStamp_ = 1;
    }
    {
        const uint32_t stamp = readStamp_;
        Summary* const state = summary_.data();
        int32_t* const touched = touched_.data();
        size_t count = 0;
        findRuns();
        for (const Run& run : runs_) {
            const int32_t start = run.start;
            const int32_t q = n - L - start;  // the window's start in the reverse complement
            const auto k = static_cast<uint32_t>(run.count);
            // Along a run the forward diagonal holds when positions go on with the read
            // (the reverse one moves by 2 steps a window), the reverse one when they go back.
            const bool keepsForward = k == 1 || run.shift > 0;
            const bool keepsReverse = k == 1 || run.shift < 0;
            const std::span<const GeneHit> pairs = table_.hits(run.window);
            // Three loops, so that the pass over a read's pairs (most of the evidence's
            // cost) tests no more than the run needs, without branches per pair.
            if (keepsForward && keepsReverse) {
                for (const GeneHit& g : pairs) {
                    Summary& m = state[g.gene];
                    const int32_t fwd = g.position - start, rev = g.position - q;
                    if (m.stamp != stamp) [[unlikely]] {
                        m = {stamp, k, fwd, rev, 0, true, true, false};
                        touched[count++] = g.gene;
                        continue;
                    }
                    // Only the first diagonal of each strand is stored, and later pairs are
                    // compared with it. A flag once false stays false, also when one window hits
                    // the same gene twice.
                    m.count += k;
                    m.oneForward = m.oneForward & (m.forward == fwd);
                    m.oneReverse = m.oneReverse & (m.reverse == rev);
                }
            } else if (keepsForward) {
                for (const GeneHit& g : pairs) {
                    Summary& m = state[g.gene];
                    const int32_t fwd = g.position - start;
                    if (m.stamp != stamp) [[unlikely]] {
                        // The reverse flag starts false, because the run's own windows already lie
                        // on different reverse diagonals.
                        m = {stamp, k, fwd, g.position - q, 0, true, false, false};
                        touched[count++] = g.gene;
                        continue;
                    }
                    m.count += k;
                    m.oneForward = m.oneForward & (m.forward == fwd);
                    m.oneReverse = false;
                }
            } else {
                for (const GeneHit& g : pairs) {
                    Summary& m = state[g.gene];
                    const int32_t rev = g.position - q;
                    if (m.stamp != stamp) [[unlikely]] {
                        m = {stamp, k, g.position - start, rev, 0, false, true, false};
                        touched[count++] = g.gene;
                        continue;
                    }
                    m.count += k;
                    m.oneForward = false;
                    m.oneReverse = m.oneReverse & (m.reverse == rev);
                }
            }
        }
        touchedCount_ = count;
    }
    const auto touchedEnd = touched_.begin() + static_cast<std::ptrdiff_t>(touchedCount_);
    // Alleles by database number: each read's placements come out in class order.
    if (dbOrder_ && touchedCount_ > kSortBySet) {
        // Many alleles (a read of a large family): their numbers set in a bit set and read
        // back in order, cheaper than a comparison sort.
        int32_t low = touched_[0], high = touched_[0];
        // All numbers are in the bit set before touched_ is overwritten below. The lowest and
        // highest bound the words to read back.
        for (size_t i = 0; i < touchedCount_; ++i) {
            const int32_t g = touched_[i];
            low = std::min(low, g);
            high = std::max(high, g);
            touchedBits_[static_cast<size_t>(g) >> 6] |= uint64_t(1) << (g & 63);
        }
        size_t at = 0;
        for (size_t w = static_cast<size_t>(low) >> 6; w <= static_cast<size_t>(high) >> 6; ++w) {
            for (uint64_t bits = touchedBits_[w]; bits != 0; bits &= bits - 1)
                touched_[at++] = static_cast<int32_t>(w * 64 + std::countr_zero(bits));
            // Each word is cleared once read, which leaves the bit set empty for the next read
            // without a pass over all of it.
            touchedBits_[w] = 0;
        }
    } else if (dbOrder_) {
        std::sort(touched_.begin(), touchedEnd);
    } else {
        std::sort(touched_.begin(), touchedEnd, [&](int32_t a, int32_t b) {
            return genes_.dbIndex[static_cast<size_t>(a)] < genes_.dbIndex[static_cast<size_t>(b)];
        });
    }
    bool laidOut = false;  // alleleHits_ holds the hits of every allele that needs them
    const size_t placedBefore = out.placements.size();
    for (size_t i = 0; i < touchedCount_; ++i) {
        const int32_t g = touched_[i];
        const uint32_t db = genes_.dbIndex[static_cast<size_t>(g)];
        const std::string_view allele = genes_.letters[static_cast<size_t>(g)];
        // The reference stays good across layOut, which changes the cursor in place and does not
        // resize summary_.
        const Summary& m = summary_[static_cast<size_t>(g)];
        out.hitAlleles.push_back(db);
        // All hits on one diagonal of one strand only: that strand wins (the other's best
        // holds fewer), and there is no second diagonal.
        if (m.oneForward != m.oneReverse) {
            laidOnce(m.oneReverse, db, allele, m.oneReverse ? m.reverse : m.forward, out);
            continue;
        }
        // On one diagonal of either strand (a single window's hits): as many hits on both,
        // no second diagonal on either; the better placement wins, forward on a tie.
        if (m.oneForward) {
            // Both flags are true here, since the case where they differ has been dealt with
            // above.
            single(forward_, allele, m.forward, laidF_);
            single(reverse_, allele, m.reverse, laidR_);
            if (laidR_.any && laidR_.score > laidF_.score) {
                emit(db, true, laidR_, reverse_, out);
            } else {
                emit(db, false, laidF_, forward_, out);
            }
            continue;
        }
        if (!laidOut) {
            // Runs at most once per read, at the first allele that needs it, and covers that
            // allele and all after it.
            layOut(i);
            laidOut = true;
        }
        const std::span<const AlleleHit> hits(alleleHits_.data() + (m.cursor - m.count), m.count);
        fwdDiag_.clear();
        revDiag_.clear();
        for (const AlleleHit& h : hits) {
            fwdDiag_.push_back(h.position - h.start);
            revDiag_.push_back(h.position - (n - L - h.start));
        }
        const Choice f = bestDiagonal(fwdDiag_);
        const Choice r = bestDiagonal(revDiag_);
        // The strand with more hits on its best diagonal wins without laying out the other; scores
        // decide only on equal counts, and forward keeps a tie.
        if (f.count > r.count) {
            layOn(false, f.diagonal, hits, allele, fwdDiag_, laidF_);
            emit(db, false, laidF_, forward_, out);
        } else if (r.count > f.count) {
            layOn(true, r.diagonal, hits, allele, revDiag_, laidR_);
            emit(db, true, laidR_, reverse_, out);
        } else {
            layOn(false, f.diagonal, hits, allele, fwdDiag_, laidF_);
            layOn(true, r.diagonal, hits, allele, revDiag_, laidR_);
            if (laidR_.any && laidR_.score > laidF_.score) {
                emit(db, true, laidR_, reverse_, out);
            } else {
                emit(db, false, laidF_, forward_, out);
            }
        }
    }
    // readEnds holds the end of each placed read's placements, which is how EvidenceTally::add
    // tells the reads apart. A read with hits but no placement gets no entry.
    if (out.placements.size() > placedBefore)
        out.readEnds.push_back(static_cast<uint32_t>(out.placements.size()));
}

// Grows the table to at least the whole database at once, and makes an allele's record at first
// use. The records lie behind pointers, so references to them stay valid when the table grows.
EvidenceTally::Allele& EvidenceTally::newAllele(uint32_t a) {
    if (a >= alleles_.size()) [[unlikely]]
        alleles_.resize(std::max<size_t>(a + 1, genes_->names.size()));
    std::unique_ptr<Allele>& p = alleles_[a];
    if (!p) [[unlikely]]
        p = std::make_unique<Allele>();
    return *p;
}

// Adds one block's counts to the totals; reads is the number of reads in the block, with or
// without hits. It changes the tally and the shared key_ without a lock, so calls on one tally
// must not overlap.
void EvidenceTally::add(const BlockEvidence& b, uint64_t reads) {
    reads_ += reads;
    readsWithHits_ += b.readsWithHits;
    readsPlaced_ += b.readEnds.size();
    for (const uint32_t a : b.hitAlleles) ++allele(a).hit;
    size_t from = 0;
    for (const uint32_t end : b.readEnds) {
        // The class key written in place: per placement its allele's step from the last one
        // (a read's alleles ascend; mostly one byte in 7-bit groups) and its edits (at most
        // kMaxEdits, one byte), so that the key hashed and compared is short.
        key_.resize((end - from) * 6);
        // Six bytes per placement are enough: a 32-bit step takes at most five groups of seven
        // bits, and the edits take one byte. Alleles 3, 10 and 300 give the steps 3, 7 and 290,
        // and 290 is written as 0xA2 0x02, the low group first.
        char* member = key_.data();
        uint32_t before = 0;
        for (size_t i = from; i < end; ++i) {
            const ReadPlacement& p = b.placements[i];
            Allele& al = allele(p.allele);
            const uint32_t length = genes_->lengths[p.allele];
            // The depth is kept as differences: a read over 10 to 109 adds 1 at 10 and takes 1
            // away at 110, whatever its length, and finish sums them up. The extra slot takes the
            // end of reads that reach the allele's last letter.
            if (al.depth.empty()) al.depth.assign(length + 1, {0, 0});
            ++al.placed;
            Allele::Step& begins = al.depth[static_cast<size_t>(p.first)];
            Allele::Step& ends = al.depth[static_cast<size_t>(p.last) + 1];
            ++begins.placed;
            --ends.placed;
            if (p.edits == 0 && !p.clippedFirst && !p.clippedLast) {
                ++al.full;
                ++begins.full;
                --ends.full;
            }
            if (p.clippedFirst) al.clipStarts.add(static_cast<uint32_t>(p.first), length);
            if (p.clippedLast) al.clipEnds.add(static_cast<uint32_t>(p.last), length);
            for (uint32_t step = p.allele - before;; step >>= 7) {
                if (step < 0x80) {
                    *member++ = static_cast<char>(step);
                    break;
                }
                *member++ = static_cast<char>(0x80 | (step & 0x7F));
            }
            before = p.allele;
            *member++ = static_cast<char>(p.classEdits());
        }
        key_.resize(static_cast<size_t>(member - key_.data()));
        from = end;
        // Looking the key up first means that key_ is copied only for a class not seen before.
        const auto it = classes_.find(key_);
        if (it != classes_.end()) {
            ++it->second;
        } else {
            classes_.emplace(key_, 1);
        }
    }
    for (const BlockEvidence::Edit& e : b.edits) {
        Allele& al = allele(e.allele);
        // The inserted letters are part of the key, so different insertions at one position are
        // counted apart.
        if (e.kind == AlleleEdit::Insertion) {
            ++al.insertions[{e.position,
                             b.insertedLetters.substr(e.letters, static_cast<size_t>(e.length))}];
            continue;
        }
        if (e.kind == AlleleEdit::Deletion) {
            ++al.deletions[{e.position, e.length}];
            continue;
        }
        // Position and letter are packed into one index, five per position: G at position 12 gives
        // 12 * 5 + 2 = 62.
        al.substitutions.add(
            static_cast<uint32_t>(e.position) * 5 + static_cast<uint32_t>(letterIndex(e.letter)),
            size_t(genes_->lengths[e.allele]) * 5);
    }
}

// Builds the result from the totals and leaves the tally unchanged. Only alleles with a hit get a
// row, in database order, and the class members refer to these rows rather than to database
// numbers.
FileEvidence EvidenceTally::finish(unsigned threads) const {
    FileEvidence ev;
    ev.treeLength = genes_->treeLength;
    ev.reads = reads_;
    ev.readsWithHits = readsWithHits_;
    ev.readsPlaced = readsPlaced_;
    // An allele without hits keeps row 0, which does no harm to the classes: finishRead lists each
    // allele it places a read on among the hit alleles too.
    std::vector<uint32_t> row(alleles_.size(), 0);
    std::vector<uint32_t> present;  // by row: the database number
    for (size_t a = 0; a < alleles_.size(); ++a) {
        const Allele* al = alleles_[a].get();
        if (!al || al->hit == 0) continue;
        row[a] = static_cast<uint32_t>(present.size());
        present.push_back(static_cast<uint32_t>(a));
    }
    ev.alleles.resize(present.size());
    const auto fill = [&](size_t r) {
        const uint32_t a = present[r];
        const Allele* al = alleles_[a].get();
        AlleleEvidence& out = ev.alleles[r];
        out.name = *genes_->names[a];
        out.length = genes_->lengths[a];
        out.readsHit = al->hit;
        out.readsPlaced = al->placed;
        out.readsFull = al->full;
        out.readDepth.assign(out.length, 0);
        out.fullDepth.assign(out.length, 0);
        if (!al->depth.empty()) {
            // The running sums are signed because the steps may be negative. The slot past the
            // last letter is not read, as it only closes reads that end there.
            int64_t depth = 0, full = 0;
            for (size_t i = 0; i < out.length; ++i) {
                depth += al->depth[i].placed;
                full += al->depth[i].full;
                out.readDepth[i] = static_cast<uint32_t>(depth);
                out.fullDepth[i] = static_cast<uint32_t>(full);
            }
        }
        al->clipStarts.forEach([&](uint32_t at, uint32_t reads) {
            out.clipStarts.emplace_back(static_cast<int32_t>(at), reads);
        });
        al->clipEnds.forEach([&](uint32_t at, uint32_t reads) {
            out.clipEnds.emplace_back(static_cast<int32_t>(at), reads);
        });
        al->substitutions.forEach([&](uint32_t i, uint32_t reads) {
            AlleleEdit e;
            // Undoes the packing in add: 62 / 5 is position 12 and 62 % 5 is 2, the letter G.
            e.position = static_cast<int32_t>(i / 5);
            e.kind = AlleleEdit::Substitution;
            e.letters.assign(1, "ACGTN"[i % 5]);
            e.reads = reads;
            out.edits.push_back(std::move(e));
        });
        for (const auto& [key, reads] : al->deletions) {
            AlleleEdit e;
            e.position = key.first;
            e.kind = AlleleEdit::Deletion;
            e.length = key.second;
            e.reads = reads;
            out.edits.push_back(std::move(e));
        }
        for (const auto& [key, reads] : al->insertions) {
            AlleleEdit e;
            e.position = key.first;
            e.kind = AlleleEdit::Insertion;
            e.letters = key.second;
            e.length = static_cast<int32_t>(key.second.size());
            e.reads = reads;
            out.edits.push_back(std::move(e));
        }
        // The edits were gathered kind by kind; sorting puts them in one order that does not
        // depend on how the containers are walked.
        std::sort(out.edits.begin(), out.edits.end());
    };
    // Pointers give the map's entries a number, so the loops below can be split by index. They
    // hold as long as classes_ does not change, which finish does not do.
    std::vector<const std::pair<const std::string, uint64_t>*> keys;
    keys.reserve(classes_.size());
    for (const auto& entry : classes_) keys.push_back(&entry);
    ev.classes.resize(keys.size());
    const auto decode = [&](size_t k) {
        const auto& [key, reads] = *keys[k];
        ReadClass& c = ev.classes[k];
        c.reads = reads;
        // Reads a key back as add wrote it: the steps are summed to the database number, and the
        // byte after each step is the edits. Steps 3, 7 and 290 give alleles 3, 10 and 300 again.
        // As rows ascend with database numbers, the members stay in ascending order.
        uint32_t a = 0;
        for (size_t i = 0; i < key.size();) {
            uint32_t step = 0;
            for (int shift = 0;; shift += 7) {
                const auto byte = static_cast<unsigned char>(key[i++]);
                step |= uint32_t(byte & 0x7F) << shift;
                if (byte < 0x80) break;
            }
            a += step;
            c.members.emplace_back(row[a], static_cast<unsigned char>(key[i++]));
        }
    };
    // Each allele and each class is made on its own, into its own place, and the classes'
    // members are distinct: the same evidence on any number of threads. A scheme's
    // thousands of alleles made one by one held the file's last thread alone for a second.
    if (threads <= 1 || ev.alleles.size() + ev.classes.size() < 64) {
        for (size_t r = 0; r < ev.alleles.size(); ++r) fill(r);
        for (size_t k = 0; k < ev.classes.size(); ++k) decode(k);
        std::sort(ev.classes.begin(), ev.classes.end());
        return ev;
    }
    threads = allowedThreads(threads);
    // The arena bounds the number of threads that the loops and the sort inside it may use.
    tbb::task_arena arena(static_cast<int>(threads));
    arena.execute([&] {
        tbb::parallel_for(tbb::blocked_range<size_t>(0, ev.alleles.size(), 16),
                          [&](const tbb::blocked_range<size_t>& range) {
                              for (size_t r = range.begin(); r != range.end(); ++r) fill(r);
                          });
        // Decoding needs only row and keys, both complete by now. The loop returns when all
        // classes are done, so the sort that follows sees them whole.
        tbb::parallel_for(tbb::blocked_range<size_t>(0, ev.classes.size(), 256),
                          [&](const tbb::blocked_range<size_t>& range) {
                              for (size_t k = range.begin(); k != range.end(); ++k) decode(k);
                          });
        tbb::parallel_sort(ev.classes.begin(), ev.classes.end());
    });
    return ev;
}
