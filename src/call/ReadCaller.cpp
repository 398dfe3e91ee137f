#include "call/ReadCaller.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numeric>

#include "call/UnionFind.h"

namespace {

void addInto(std::vector<uint32_t>& to, const std::vector<uint32_t>& from) {
    if (from.size() > to.size()) to.resize(from.size(), 0);
    for (size_t i = 0; i < from.size(); ++i) to[i] += from[i];
}

void mergeSparse(std::vector<std::pair<int32_t, uint64_t>>& to,
                 const std::vector<std::pair<int32_t, uint64_t>>& from) {
    std::map<int32_t, uint64_t> m(to.begin(), to.end());
    for (const auto& [p, n] : from) m[p] += n;
    to.assign(m.begin(), m.end());
}

// A read's fit to a unit: its edits, then the allele's own distance from the reads (its
// consensus letters and clip piles), so that of two alleles a read fits alike the one the
// reads spell as a whole wins. kAbsent: not placed.
constexpr uint32_t kAbsent = UINT32_MAX;
// Clips this close to a covered range's end mark it as a truncation end.
constexpr int32_t kClipSlack = 10;
// Reads per position at which a read length without any read is no sampling gap.
constexpr double kDeepEnough = 5;
// Of a variant's reads, the least share spelling the allele's own letter at every edit
// for the allele to count as carried beside it.
constexpr double kCarriedAsIs = 0.1;
// Letters this close are read together by any short read (75 letters and more).
constexpr size_t kLinkedSpan = 50;
// The least identity of a further variant of a family (a second copy or strain).
constexpr double kFurtherIdentity = 0.99;

// One class within a group: its reads and each unit's fewest edits (kAbsent: not placed).
struct GroupClass {
    uint64_t reads = 0;
    // Per unit: (edits + the allele's clip piles) << 16 | the allele's distance. A clip
    // hides the read's letters past it, errors too, so an allele the reads are clipped on
    // (an insertion they lack) would otherwise fit the reads with an error there best.
    std::vector<uint32_t> edits;
    std::vector<uint16_t> plain;  // per unit: the read's own edits there, for the EM
};

struct Unit {
    std::vector<uint32_t> alleles;  // indexes into the evidence, by name
    bool alive = true;
};

// Where the reads placed on an allele spell its own letter, and the edits most of the
// allele's own reads show. own: the share of the reads placed on it that are its own
// (1 when it is alone; less beside another called allele, whose reads it also holds).
struct Letters {
    std::vector<uint32_t> same;  // per position: placed reads without an edit there
    std::vector<AlleleEdit> consensus;
};

Letters lettersOf(const AlleleEvidence& a, double own, uint64_t minReads) {
    Letters l;
    const size_t n = a.length;
    l.same.assign(n, 0);
    for (size_t p = 0; p < n && p < a.readDepth.size(); ++p) l.same[p] = a.readDepth[p];
    // Reads with a substitution or a deletion over a position do not spell its letter.
    for (const AlleleEdit& e : a.edits) {
        if (e.kind == AlleleEdit::Insertion) continue;
        const auto len = static_cast<size_t>(e.kind == AlleleEdit::Deletion ? e.length : 1);
        for (size_t p = static_cast<size_t>(std::max(e.position, 0));
             p < n && p < static_cast<size_t>(e.position) + len; ++p) {
            l.same[p] -= static_cast<uint32_t>(std::min<uint64_t>(e.reads, l.same[p]));
        }
    }
    for (const AlleleEdit& e : a.edits) {
        if (e.position < 0 || static_cast<size_t>(e.position) >= n) continue;
        const auto p = static_cast<size_t>(e.position);
        const double depth = p < a.readDepth.size() ? a.readDepth[p] : 0;
        // Reads after an insertion point go on without it as well.
        uint64_t without = l.same[p];
        if (e.kind == AlleleEdit::Insertion) {
            without = p < a.readDepth.size() ? a.readDepth[p] : 0;
            for (const AlleleEdit& o : a.edits) {
                if (o.position == e.position && o.kind == AlleleEdit::Insertion)
                    without -= std::min<uint64_t>(o.reads, without);
            }
        }
        const double expected = 0.5 * own * depth;
        if (e.reads >= minReads && static_cast<double>(e.reads) >= expected &&
            static_cast<double>(without) < std::max(static_cast<double>(minReads), expected) &&
            e.reads > without) {
            l.consensus.push_back(e);
        }
    }
    return l;
}

uint64_t lettersChanged(const std::vector<AlleleEdit>& edits) {
    uint64_t d = 0;
    for (const AlleleEdit& e : edits) {
        d += e.kind == AlleleEdit::Substitution ? 1 : static_cast<uint64_t>(std::max(e.length, 1));
    }
    return d;
}

// Per unit, per class: its edits there (the fewest of its alleles), and the reads each
// unit fits better than every other living unit (only) and those another fits better.
struct Standing {
    std::vector<uint64_t> alone, beaten;
};

Standing standingOf(const std::vector<GroupClass>& classes, const std::vector<Unit>& units) {
    Standing s;
    s.alone.assign(units.size(), 0);
    s.beaten.assign(units.size(), 0);
    for (const GroupClass& c : classes) {
        uint32_t best = kAbsent;
        size_t atBest = 0, who = 0;
        for (size_t u = 0; u < units.size(); ++u) {
            if (!units[u].alive || c.edits[u] == kAbsent) continue;
            if (c.edits[u] < best) {
                best = c.edits[u], atBest = 1, who = u;
            } else if (c.edits[u] == best) {
                ++atBest;
            }
        }
        if (best == kAbsent) continue;
        if (atBest == 1) s.alone[who] += c.reads;
        for (size_t u = 0; u < units.size(); ++u) {
            // Beaten only by fewer edits: a tie broken by the alleles' distances tells
            // nothing of this read.
            if (units[u].alive && c.edits[u] != kAbsent && (c.edits[u] >> 16) > (best >> 16))
                s.beaten[u] += c.reads;
        }
    }
    return s;
}

// The edits of the classes per unit: each of its alleles' fewest.
void unitEdits(std::vector<GroupClass>& classes, const std::vector<Unit>& units,
               const std::vector<std::vector<std::pair<uint32_t, uint16_t>>>& members,
               const std::vector<int64_t>& unitOf, const std::vector<uint32_t>& distance,
               const std::vector<uint32_t>& piles) {
    for (size_t k = 0; k < classes.size(); ++k) {
        GroupClass& c = classes[k];
        c.edits.assign(units.size(), kAbsent);
        c.plain.assign(units.size(), 0);
        for (const auto& [a, e] : members[k]) {
            const int64_t u = unitOf[a];
            if (u < 0) continue;
            const auto at = static_cast<size_t>(u);
            const uint32_t key = std::min<uint32_t>(uint32_t{e} + piles[a], 0xffff) << 16 |
                                 std::min<uint32_t>(distance[a], 0xffff);
            if (key < c.edits[at]) c.edits[at] = key, c.plain[at] = e;
        }
    }
}

// The file's evidence of the allele named (its alleles are in name order), or nullptr.
const AlleleEvidence* evidenceOf(const FileEvidence& ev, const std::string& name) {
    const auto at =
        std::lower_bound(ev.alleles.begin(), ev.alleles.end(), name,
                         [](const AlleleEvidence& x, const std::string& y) { return x.name < y; });
    return at != ev.alleles.end() && at->name == name ? &*at : nullptr;
}

// Reads clipped within slack letters of at.
uint64_t clipsNear(const std::vector<std::pair<int32_t, uint64_t>>& clips, int32_t at,
                   int32_t slack) {
    uint64_t reads = 0;
    for (const auto& [p, r] : clips) reads += std::abs(p - at) <= slack ? r : 0;
    return reads;
}

// A letter the reads do not tell: no full read over it, and too few of the allele's own
// reads spelling it.
bool untoldLetter(const AlleleEvidence& a, const std::vector<uint32_t>& same, size_t p, double own,
                  uint64_t minReads) {
    if (p < a.fullDepth.size() && a.fullDepth[p] > 0) return false;
    const double depth = p < a.readDepth.size() ? a.readDepth[p] : 0;
    const double spelt = p < same.size() ? same[p] : 0;
    return spelt < static_cast<double>(minReads) || spelt < 0.5 * own * depth;
}

// Edits that keep every letter at its place.
bool substitutionsOnly(const std::vector<AlleleEdit>& edits) {
    return std::all_of(edits.begin(), edits.end(),
                       [](const AlleleEdit& e) { return e.kind == AlleleEdit::Substitution; });
}

// Of a variant (partialToo: or a partial call) the reads leave short of an end, the letters
// they tell over its covered range, N where they tell none: a relative's reads stop where
// its letters part from the carried allele's. Other calls: spelled, all of it.
std::string toldLetters(const ReadCall& c, const AlleleEvidence* at, const std::string& spelled,
                        uint64_t minReads, bool partialToo) {
    if ((c.kind != CallKind::Variant && c.kind != CallKind::Uncertain &&
         !(partialToo && c.kind == CallKind::Partial)) ||
        !substitutionsOnly(c.edits) || c.coveredFirst < 0 || !at || at->readsPlaced == 0 ||
        static_cast<size_t>(c.coveredLast) >= spelled.size())
        return spelled;
    const double own = std::min(1.0, c.reads / static_cast<double>(at->readsPlaced));
    const Letters l = lettersOf(*at, own, minReads);
    std::string letters = spelled;
    for (size_t p = 0; p < letters.size(); ++p)
        if (untoldLetter(*at, l.same, p, own, minReads)) letters[p] = 'N';
    return letters.substr(static_cast<size_t>(c.coveredFirst),
                          static_cast<size_t>(c.coveredLast - c.coveredFirst + 1));
}

// Letters (N: any) that spell whole, as long as it, but for at most allowed.
bool spellLike(std::string_view letters, std::string_view whole, size_t allowed = 0) {
    if (letters.size() != whole.size()) return false;
    for (size_t p = 0; p < letters.size(); ++p)
        if (letters[p] != whole[p] && letters[p] != 'N' && allowed-- == 0) return false;
    return true;
}

// Letters that are a stretch of whole, shorter than it; with flank, also those running a
// little past its start or end: the flank beside the carried allele, which a relative
// with a longer start spells too (aadA8b's twelve letters before aadA2).
bool withinLetters(std::string_view letters, std::string_view whole, bool flank,
                   size_t allowed = 0) {
    constexpr size_t kFlank = 30, kLeast = 100;
    for (size_t at = 0; letters.size() < whole.size() && at + letters.size() <= whole.size(); ++at)
        if (spellLike(letters, whole.substr(at, letters.size()), allowed)) return true;
    for (size_t t = 1; flank && t <= kFlank && t + kLeast <= letters.size(); ++t) {
        const std::string_view head = letters.substr(t),
                               tail = letters.substr(0, letters.size() - t);
        if ((head.size() < whole.size() &&
             spellLike(head, whole.substr(0, head.size()), allowed)) ||
            (tail.size() < whole.size() &&
             spellLike(tail, whole.substr(whole.size() - tail.size()), allowed)))
            return true;
    }
    return false;
}

// Places inside the allele where placed reads stop matching: clips of at least minReads
// reads within a few letters, a quarter of the allele's own reads there. Only those away
// from the covered range's ends when interior.
uint64_t clipPiles(const AlleleEvidence& a, double own, uint64_t minReads, bool interior,
                   int32_t first, int32_t last, std::vector<int32_t>* places = nullptr) {
    std::vector<std::pair<int32_t, uint64_t>> all(a.clipStarts);
    all.insert(all.end(), a.clipEnds.begin(), a.clipEnds.end());
    std::sort(all.begin(), all.end());
    uint64_t piles = 0;
    for (size_t i = 0; i < all.size();) {
        size_t j = i;
        uint64_t reads = 0;
        while (j < all.size() && all[j].first - all[i].first <= 5) reads += all[j++].second;
        const auto at = static_cast<size_t>(
            std::clamp<int32_t>(all[i].first, 0, static_cast<int32_t>(a.length) - 1));
        const double depth = at < a.readDepth.size() ? a.readDepth[at] : 0;
        const bool nearEnd =
            std::abs(all[i].first - first) <= 10 || std::abs(all[j - 1].first - last) <= 10;
        if (reads >= minReads && static_cast<double>(reads) >= 0.25 * own * depth &&
            !(interior && nearEnd)) {
            ++piles;
            if (places) places->push_back(all[i].first);
        }
        i = j;
    }
    return piles;
}

// One allele judged from the reads placed on it (own: their share that is its own). False
// when too little of it has reads for a call.
bool judge(const AlleleEvidence& a, double own, const ReadCallSettings& settings, ReadCall& call) {
    call.alleles = {a.name};
    call.length = a.length;
    call.readsHit = a.readsHit;
    call.readsPlaced = a.readsPlaced;
    call.readsFull = a.readsFull;
    uint64_t letters = 0;
    int32_t first = -1, last = -1;
    for (uint32_t p = 0; p < a.length; ++p) {
        const uint32_t d = p < a.readDepth.size() ? a.readDepth[p] : 0;
        letters += d;
        if (d == 0) continue;
        ++call.covered;
        if (first < 0) first = static_cast<int32_t>(p);
        last = static_cast<int32_t>(p);
    }
    if (a.length == 0 || call.covered == 0 ||
        static_cast<double>(call.covered) < settings.minBreadth * static_cast<double>(a.length))
        return false;
    call.coveredFirst = first;
    call.coveredLast = last;
    call.readDepth = own * static_cast<double>(letters) / static_cast<double>(a.length);
    const Letters l = lettersOf(a, own, settings.minReads);
    call.edits = l.consensus;
    // Read over less than half its letters with edits, and a hole inside longer than a read
    // where the reads around it are deep: the sample's reads there fit no better than
    // that, so this is a relative sharing stretches with the allele (floR beside an 87 %
    // homolog), no copy of it.
    const double readLength =
        a.readsPlaced ? static_cast<double>(letters) / static_cast<double>(a.readsPlaced) : 0;
    const double depthInside = static_cast<double>(letters) / static_cast<double>(call.covered);
    if (!call.edits.empty() && 2 * call.covered < a.length && depthInside >= kDeepEnough) {
        uint32_t hole = 0, longest = 0;
        for (auto p = static_cast<uint32_t>(first); p <= static_cast<uint32_t>(last); ++p) {
            hole = (p < a.readDepth.size() ? a.readDepth[p] : 0) == 0 ? hole + 1 : 0;
            longest = std::max(longest, hole);
        }
        if (static_cast<double>(longest) >= readLength) return false;
    }
    const std::string_view seq =
        settings.sequenceOf ? settings.sequenceOf(a.name) : std::string_view();
    for (const AlleleEdit& e : call.edits) call.editNames.push_back(editName(e, seq));
    call.differences = lettersChanged(call.edits);
    const auto span = static_cast<double>(last - first + 1);
    call.identity = 1.0 - std::min(static_cast<double>(call.differences), span) / span;

    // Positions whose letter the reads confirm: a full read over it, or enough of the
    // allele's own reads spelling it.
    // Other alleles' reads clip at the letters they differ by: piles are counted against
    // all the reads there.
    call.clipPiles = clipPiles(a, 1.0, settings.minReads, true, first, last);
    bool allConfirmed = true, gapInside = false;
    for (uint32_t p = 0; p < a.length; ++p) {
        const uint32_t d = p < a.readDepth.size() ? a.readDepth[p] : 0;
        if (static_cast<int32_t>(p) > first && static_cast<int32_t>(p) < last && d == 0)
            gapInside = true;
        if (p < a.fullDepth.size() && a.fullDepth[p] > 0) continue;
        const double same = l.same[p];
        if (same < static_cast<double>(settings.minReads) || same < 0.5 * own * d)
            allConfirmed = false;
    }
    // A truncation end: reads clipped there, or nothing beyond it though reads of a whole
    // read length would reach it at this depth.
    const auto truncatedEnd = [&](bool head) {
        const uint32_t missing =
            head ? static_cast<uint32_t>(first) : a.length - 1 - static_cast<uint32_t>(last);
        if (missing == 0) return true;
        const uint64_t clips = head ? clipsNear(a.clipStarts, first, kClipSlack)
                                    : clipsNear(a.clipEnds, last, kClipSlack);
        return clips >= settings.minReads ||
               (static_cast<double>(missing) >= readLength && depthInside >= kDeepEnough);
    };
    const bool ends = first > 0 || last + 1 < static_cast<int32_t>(a.length);
    // A cut gene with edits of its own is partial all the same, its edits named: the cut
    // is what a lab reads first.
    if (!call.edits.empty() && !(ends && !gapInside && truncatedEnd(true) && truncatedEnd(false))) {
        call.kind = CallKind::Variant;
    } else if (!call.edits.empty()) {
        call.kind = CallKind::Partial;
    } else if (!ends && allConfirmed && call.clipPiles == 0) {
        call.kind = CallKind::Exact;
    } else if (ends && !gapInside && truncatedEnd(true) && truncatedEnd(false)) {
        call.kind = CallKind::Partial;
    } else {
        call.kind = CallKind::Uncertain;
    }
    return true;
}

// The allele's letters with the edits applied: what the reads spell. Edits that overlap
// one applied before them are left out.
std::string sampleSequence(std::string_view allele, const std::vector<AlleleEdit>& edits) {
    std::string out;
    out.reserve(allele.size() + 16);
    size_t at = 0;
    for (const AlleleEdit& e : edits) {
        if (e.position < 0) continue;
        const auto p = static_cast<size_t>(e.position);
        const size_t upTo = e.kind == AlleleEdit::Insertion ? p + 1 : p;
        if (upTo < at || upTo > allele.size()) continue;
        out.append(allele.substr(at, upTo - at));
        at = upTo;
        switch (e.kind) {
            case AlleleEdit::Substitution:
                out += e.letters;
                at = std::min(allele.size(), p + 1);
                break;
            case AlleleEdit::Insertion:
                out += e.letters;
                break;
            case AlleleEdit::Deletion:
                at = std::min(allele.size(), p + static_cast<size_t>(std::max(e.length, 1)));
                break;
        }
    }
    out.append(allele.substr(at));
    return out;
}

// The sample's letters in an allele's place as its reads tell them: the allele's letter
// where a full read or enough of its own reads spell it, N where nothing tells, then the
// call's edits applied.
// fill: an allele as long as this one whose letters stand where nothing tells within the
// range [first, last] the sample is known to span (the sample as close to it as the reads
// allow), else N.
std::string knownLetters(const AlleleEvidence& a, std::string_view allele, double own,
                         const std::vector<AlleleEdit>& edits, uint64_t minReads,
                         std::string_view fill = {}, int32_t first = 0, int32_t last = -1) {
    const Letters l = lettersOf(a, own, minReads);
    std::string masked(allele);
    const bool filled = fill.size() == allele.size();
    for (size_t p = 0; p < masked.size(); ++p) {
        const auto at = static_cast<int32_t>(p);
        if (untoldLetter(a, l.same, p, own, minReads))
            masked[p] = filled && at >= first && at <= last ? fill[p] : 'N';
    }
    // Where reads pile up clipped, letters the allele lacks (or has more of) may follow:
    // an untold letter there leaves their number open.
    std::vector<int32_t> piles;
    clipPiles(a, 1.0, minReads, false, 0, 0, &piles);
    std::vector<AlleleEdit> withPiles(edits);
    for (const int32_t p : piles)
        withPiles.push_back({std::max(p - 1, 0), AlleleEdit::Insertion, "N", 1, 0});
    std::sort(withPiles.begin(), withPiles.end());
    return sampleSequence(masked, withPiles);
}

// Edit distance of the sample's known letters (N: any letter, free) from an allele, in a
// band of the given width around the diagonal; UINT32_MAX when the lengths differ by more
// or the distance would pass limit.
uint32_t knownDistance(std::string_view sample, std::string_view allele, size_t band,
                       uint32_t limit) {
    const size_t n = sample.size(), m = allele.size();
    const size_t apart = n > m ? n - m : m - n;
    const auto untold = static_cast<size_t>(std::count(sample.begin(), sample.end(), 'N'));
    if (apart > band + untold) return UINT32_MAX;
    band = std::max(band, apart + 8);
    constexpr uint32_t kFar = UINT32_MAX / 2;
    std::vector<uint32_t> row(m + 1, kFar), next(m + 1, kFar);
    for (size_t j = 0; j <= std::min(m, band); ++j) row[j] = static_cast<uint32_t>(j);
    for (size_t i = 1; i <= n; ++i) {
        const size_t lo = i > band ? i - band : 0, hi = std::min(m, i + band);
        // An untold letter: nor is it told how many letters are there, so a gap beside it
        // is free too (an allele's indel where no read spells the sample's letters).
        const bool wild = sample[i - 1] == 'N';
        const uint32_t gap = wild ? 0u : 1u;
        if (lo > 0) {
            next[lo - 1] = kFar;
        } else {
            next[0] = row[0] + gap;
        }
        uint32_t least = lo == 0 ? next[0] : kFar;
        for (size_t j = std::max<size_t>(lo, 1); j <= hi; ++j) {
            const uint32_t diagonal =
                row[j - 1] + (wild || sample[i - 1] == allele[j - 1] ? 0u : 1u);
            next[j] = std::min({diagonal, row[j] + gap, next[j - 1] + gap});
            least = std::min(least, next[j]);
        }
        if (least > limit) return UINT32_MAX;
        std::swap(row, next);
    }
    return row[m] > limit ? UINT32_MAX : row[m];
}

// Two copies of a family whose reads split at some places between two letters: which
// letters go together is not told by a read when the places lie further apart than a
// read, so each way of pairing them (a phasing) is tried, each copy named by the allele
// of the family fewest letters from it. The phasing with the fewest letters from the
// alleles wins; of those as few, the one whose copies are both nearest (no copy is
// called exact when its letters are a choice among equals). Copy: its letters ('N' where
// untold) and the allele it is named after.
struct Copy {
    std::string letters;
    uint32_t allele = 0;
    uint32_t distance = 0;
    double share = 0;  // of the reads at the split places
};

// The letters the reads of allele a spell: per position one or two letters (each on
// minReads reads and a sixth of the reads there), false where they show an indel, three
// letters, or a faint one. splits: the places with two.
bool splitLetters(const AlleleEvidence& a, std::string_view allele, uint64_t minReads,
                  std::string& first, std::string& second, std::vector<double>& firstShare,
                  std::vector<size_t>& splits) {
    constexpr double kPresent = 1.0 / 6, kFaint = 1.0 / 16;
    const size_t n = allele.size();
    if (a.length != n) return false;
    const Letters l = lettersOf(a, 1.0, minReads);
    first.assign(n, 'N');
    second.assign(n, 'N');
    firstShare.assign(n, 1.0);
    std::vector<std::pair<uint64_t, char>> seen;
    for (size_t p = 0, e = 0; p < n; ++p) {
        const double depth = p < a.readDepth.size() ? a.readDepth[p] : 0;
        const double least = std::max(static_cast<double>(minReads), kPresent * depth);
        seen.clear();
        if (l.same[p] >= least) seen.emplace_back(l.same[p], allele[p]);
        for (; e < a.edits.size() && a.edits[e].position < static_cast<int32_t>(p); ++e) {
        }
        for (size_t f = e; f < a.edits.size() && a.edits[f].position == static_cast<int32_t>(p);
             ++f) {
            const AlleleEdit& x = a.edits[f];
            // A letter on fewer reads than a copy's, yet more than errors give: a third
            // copy at a lesser depth (another strain), which two copies do not explain.
            if (static_cast<double>(x.reads) < least) {
                if (x.reads > minReads && static_cast<double>(x.reads) >= kFaint * depth)
                    return false;
                continue;
            }
            if (x.kind != AlleleEdit::Substitution) return false;
            seen.emplace_back(x.reads, x.letters[0]);
        }
        if (seen.size() > 2) return false;
        std::sort(seen.rbegin(), seen.rend());
        if (!seen.empty()) first[p] = seen[0].second;
        if (seen.size() == 2) {
            second[p] = seen[1].second;
            firstShare[p] = static_cast<double>(seen[0].first) /
                            static_cast<double>(seen[0].first + seen[1].first);
            splits.push_back(p);
        } else {
            second[p] = first[p];
        }
    }
    return true;
}

}  // namespace

FileEvidence sumEvidence(std::span<const FileEvidence> files) {
    FileEvidence sum;
    if (files.empty()) return sum;
    sum.treeLength = files.front().treeLength;
    std::map<std::string, size_t> names;
    for (const FileEvidence& f : files) {
        for (const AlleleEvidence& a : f.alleles) names.emplace(a.name, 0);
    }
    size_t i = 0;
    for (auto& [name, index] : names) {
        index = i++;
        AlleleEvidence& a = sum.alleles.emplace_back();
        a.name = name;
    }
    std::map<std::vector<std::pair<uint32_t, uint16_t>>, uint64_t> classes;
    for (const FileEvidence& f : files) {
        sum.reads += f.reads;
        sum.readsWithHits += f.readsWithHits;
        sum.readsPlaced += f.readsPlaced;
        std::vector<uint32_t> to(f.alleles.size());
        for (size_t k = 0; k < f.alleles.size(); ++k) {
            const AlleleEvidence& from = f.alleles[k];
            to[k] = static_cast<uint32_t>(names.at(from.name));
            AlleleEvidence& a = sum.alleles[to[k]];
            a.length = std::max(a.length, from.length);
            a.readsHit += from.readsHit;
            a.readsPlaced += from.readsPlaced;
            a.readsFull += from.readsFull;
            addInto(a.readDepth, from.readDepth);
            addInto(a.fullDepth, from.fullDepth);
            mergeSparse(a.clipStarts, from.clipStarts);
            mergeSparse(a.clipEnds, from.clipEnds);
            std::map<AlleleEdit, uint64_t> edits;
            for (const AlleleEdit& e : a.edits) edits[e] += e.reads;
            for (const AlleleEdit& e : from.edits) edits[e] += e.reads;
            a.edits.clear();
            for (const auto& [e, n] : edits) {
                a.edits.push_back(e);
                a.edits.back().reads = n;
            }
        }
        for (const ReadClass& c : f.classes) {
            std::vector<std::pair<uint32_t, uint16_t>> m;
            for (const auto& [a, e] : c.members) {
                if (a < to.size()) m.emplace_back(to[a], e);
            }
            std::sort(m.begin(), m.end());
            if (!m.empty()) classes[std::move(m)] += c.reads;
        }
    }
    for (AlleleEvidence& a : sum.alleles) {
        a.readDepth.resize(a.length, 0);
        a.fullDepth.resize(a.length, 0);
    }
    for (auto& [m, n] : classes) sum.classes.push_back({m, n});
    return sum;
}

std::string editName(const AlleleEdit& e, std::string_view allele) {
    const std::string at = std::to_string(e.position);
    switch (e.kind) {
        case AlleleEdit::Substitution: {
            const char own = e.position >= 0 && static_cast<size_t>(e.position) < allele.size()
                                 ? allele[static_cast<size_t>(e.position)]
                                 : 'N';
            return at + own + ">" + e.letters;
        }
        case AlleleEdit::Insertion:
            return at + "ins" + e.letters;
        case AlleleEdit::Deletion:
            return at + "del" + std::to_string(e.length);
    }
    return at;
}

std::vector<ReadCall> callFromReads(const FileEvidence& ev, const ReadCallSettings& settings) {
    const size_t n = ev.alleles.size();
    std::vector<ReadCall> calls;
    // Groups: alleles joined by a shared read, and by family.
    UnionFind groups(n);
    for (const ReadClass& c : ev.classes) {
        for (const auto& [a, e] : c.members) {
            if (a < n) groups.join(c.members.front().first, a);
        }
    }
    std::vector<std::string> familyKey(n);
    for (size_t a = 0; a < n; ++a) {
        familyKey[a] = settings.familyOf ? settings.familyOf(ev.alleles[a].name) : "";
    }
    if (settings.familyOf) {
        std::map<std::string, uint32_t> firstOf;
        for (uint32_t a = 0; a < n; ++a) {
            const auto [it, fresh] = firstOf.emplace(familyKey[a], a);
            if (!fresh) groups.join(it->second, a);
        }
    }
    std::vector<uint32_t> distanceOf(n, 0), pilesOf(n, 0);
    std::map<uint32_t, std::vector<uint32_t>> groupAlleles;
    for (uint32_t a = 0; a < n; ++a) groupAlleles[groups.root(a)].push_back(a);
    std::map<uint32_t, std::vector<size_t>> groupClasses;
    for (size_t k = 0; k < ev.classes.size(); ++k) {
        const auto& m = ev.classes[k].members;
        if (!m.empty() && m.front().first < n)
            groupClasses[groups.root(m.front().first)].push_back(k);
    }

    for (const auto& [root, alleles] : groupAlleles) {
        const std::vector<size_t>& ks = groupClasses[root];
        if (ks.empty()) continue;  // hit, never placed
        std::vector<std::vector<std::pair<uint32_t, uint16_t>>> members;
        for (const size_t k : ks) {
            auto& m = members.emplace_back();
            for (const auto& [a, e] : ev.classes[k].members) {
                if (a < n) m.emplace_back(a, e);
            }
        }
        // Ties: alleles with the same classes and edits.
        std::map<uint32_t, std::vector<std::pair<size_t, uint16_t>>> signature;
        for (size_t k = 0; k < members.size(); ++k) {
            for (const auto& [a, e] : members[k]) signature[a].emplace_back(k, e);
        }
        std::vector<Unit> units;
        std::vector<int64_t> unitOf(n, -1);
        {
            std::map<std::vector<std::pair<size_t, uint16_t>>, size_t> bySignature;
            for (const auto& [a, sig] : signature) {
                const auto [it, fresh] = bySignature.emplace(sig, units.size());
                if (fresh) units.emplace_back();
                units[it->second].alleles.push_back(a);
                unitOf[a] = static_cast<int64_t>(it->second);
            }
        }
        // How far each allele is from the reads as a whole: the letters most of its reads
        // differ by, and the places where they stop matching.
        for (const uint32_t a : alleles) {
            const AlleleEvidence& e = ev.alleles[a];
            pilesOf[a] = static_cast<uint32_t>(clipPiles(e, 1.0, settings.minReads, false, 0, 0));
            distanceOf[a] = static_cast<uint32_t>(
                lettersChanged(lettersOf(e, 1.0, settings.minReads).consensus) + pilesOf[a]);
        }
        std::vector<GroupClass> classes(ks.size());
        for (size_t k = 0; k < ks.size(); ++k) classes[k].reads = ev.classes[ks[k]].reads;
        unitEdits(classes, units, members, unitOf, distanceOf, pilesOf);

        const auto distance = [&](const Unit& u) {
            uint32_t best = UINT32_MAX;
            for (const uint32_t a : u.alleles) best = std::min(best, distanceOf[a]);
            return best;
        };

        while (true) {
            const Standing st = standingOf(classes, units);
            size_t living = 0;
            for (const Unit& u : units) living += u.alive;
            if (living <= 1) break;
            std::vector<size_t> redundant;
            std::vector<uint8_t> isRedundant(units.size(), 0);
            for (size_t u = 0; u < units.size(); ++u) {
                if (units[u].alive && st.alone[u] == 0) redundant.push_back(u), isRedundant[u] = 1;
            }
            if (!redundant.empty()) {
                // Fitted as well by units that stay: dropped, all at once.
                bool dropped = false;
                for (const size_t u : redundant) {
                    bool covered = true;
                    for (const GroupClass& c : classes) {
                        if (c.edits[u] == kAbsent) continue;
                        bool other = false;
                        for (size_t v = 0; v < units.size() && !other; ++v) {
                            other = v != u && units[v].alive && !isRedundant[v] &&
                                    c.edits[v] != kAbsent && c.edits[v] <= c.edits[u];
                        }
                        if (!other) {
                            covered = false;
                            break;
                        }
                    }
                    if (covered) {
                        units[u].alive = false;
                        dropped = true;
                    }
                }
                if (dropped) continue;
                // Units that only explain one another's reads: linked by shared classes,
                // each cluster comes down to its closest units, called as one.
                UnionFind link(units.size());
                for (const GroupClass& c : classes) {
                    int64_t first = -1;
                    for (const size_t u : redundant) {
                        if (c.edits[u] == kAbsent) continue;
                        if (first < 0) {
                            first = static_cast<int64_t>(u);
                        } else {
                            link.join(static_cast<uint32_t>(first), static_cast<uint32_t>(u));
                        }
                    }
                }
                std::map<uint32_t, std::vector<size_t>> clusters;
                for (const size_t u : redundant)
                    clusters[link.root(static_cast<uint32_t>(u))].push_back(u);
                bool changed = false;
                for (const auto& [r, cluster] : clusters) {
                    changed |= cluster.size() > 1;
                    std::vector<uint32_t> d;
                    for (const size_t u : cluster) d.push_back(distance(units[u]));
                    const uint32_t closest = *std::min_element(d.begin(), d.end());
                    size_t into = SIZE_MAX;
                    for (size_t i = 0; i < cluster.size(); ++i) {
                        Unit& u = units[cluster[i]];
                        if (d[i] != closest) {
                            u.alive = false;
                        } else if (into == SIZE_MAX) {
                            into = cluster[i];
                        } else {
                            units[into].alleles.insert(units[into].alleles.end(), u.alleles.begin(),
                                                       u.alleles.end());
                            u.alleles.clear();
                            u.alive = false;
                        }
                    }
                    std::sort(units[into].alleles.begin(), units[into].alleles.end());
                }
                for (size_t u = 0; u < units.size(); ++u) {
                    for (const uint32_t a : units[u].alleles) unitOf[a] = static_cast<int64_t>(u);
                }
                unitEdits(classes, units, members, unitOf, distanceOf, pilesOf);
                if (changed) continue;
            }
            // A further unit with too few reads of its own: the weakest dropped first.
            size_t weakest = SIZE_MAX;
            double weakestShare = 2;
            for (size_t u = 0; u < units.size(); ++u) {
                if (!units[u].alive) continue;
                const double own = static_cast<double>(st.alone[u]);
                const double share = own / (own + static_cast<double>(st.beaten[u]));
                if ((st.alone[u] < settings.minReads || share < settings.minShare) &&
                    share < weakestShare) {
                    weakest = u, weakestShare = share;
                }
            }
            if (weakest == SIZE_MAX) break;
            units[weakest].alive = false;
        }

        // A further unit of a family is called only as its reads spell it (a second copy or
        // strain): never as a variant, nor with reads stopping inside it (its "differences"
        // would be the first one's reads), nor with a sliver of the family's reads. It is
        // dropped and the rest called again.
        const size_t from = calls.size();
        // The unit each call of the group was made from: a call may name an allele of
        // another unit (one its edits spell, or one closer to its letters).
        std::vector<size_t> unitOfCall;
        std::vector<std::pair<std::string, uint64_t>> close;
        for (;;) {
            calls.resize(from);
            unitOfCall.clear();
            // Abundances of the units kept, by EM over the classes; a unit left with fewer reads
            // than a further unit needs is dropped and the rest estimated again. Units compete
            // for a read within their family only: a read across two neighbouring genes (a
            // cassette's junction) is a read of each.
            std::vector<size_t> kept, familyOfKept;
            std::vector<double> theta, reads, familyTotal;
            for (;;) {
                kept.clear();
                for (size_t u = 0; u < units.size(); ++u) {
                    if (units[u].alive) kept.push_back(u);
                }
                familyOfKept.clear();
                std::map<std::string, size_t> familyNumber;
                for (const size_t u : kept) {
                    familyOfKept.push_back(
                        familyNumber
                            .emplace(familyKey[units[u].alleles.front()], familyNumber.size())
                            .first->second);
                }
                std::vector<double> z(familyNumber.size());
                const double logError = std::log(std::clamp(settings.errorRate, 1e-12, 0.5));
                std::vector<std::vector<std::pair<size_t, double>>> fit(classes.size());
                for (size_t k = 0; k < classes.size(); ++k) {
                    for (size_t i = 0; i < kept.size(); ++i) {
                        const uint32_t key = classes[k].edits[kept[i]];
                        if (key == kAbsent) continue;
                        const uint32_t e = classes[k].plain[kept[i]];
                        const double len =
                            std::max<double>(ev.alleles[units[kept[i]].alleles.front()].length, 1);
                        fit[k].emplace_back(i, std::exp(logError * e) / len);
                    }
                }
                std::vector<size_t> ofFamily(familyNumber.size());
                for (const size_t f : familyOfKept) ++ofFamily[f];
                theta.resize(kept.size());
                for (size_t i = 0; i < kept.size(); ++i)
                    theta[i] = 1.0 / static_cast<double>(ofFamily[familyOfKept[i]]);
                reads.assign(kept.size(), 0);
                for (int round = 0; round < 1000; ++round) {
                    std::fill(reads.begin(), reads.end(), 0.0);
                    familyTotal.assign(familyNumber.size(), 0.0);
                    for (size_t k = 0; k < classes.size(); ++k) {
                        std::fill(z.begin(), z.end(), 0.0);
                        for (const auto& [i, w] : fit[k]) z[familyOfKept[i]] += theta[i] * w;
                        for (const auto& [i, w] : fit[k]) {
                            const double zf = z[familyOfKept[i]];
                            if (zf <= 0) continue;
                            const double r =
                                static_cast<double>(classes[k].reads) * theta[i] * w / zf;
                            reads[i] += r;
                        }
                        for (size_t f = 0; f < z.size(); ++f)
                            if (z[f] > 0) familyTotal[f] += static_cast<double>(classes[k].reads);
                    }
                    double change = 0;
                    for (size_t i = 0; i < kept.size(); ++i) {
                        const double total = familyTotal[familyOfKept[i]];
                        if (total <= 0) continue;
                        const double next = reads[i] / total;
                        change = std::max(change, std::abs(next - theta[i]));
                        theta[i] = next;
                    }
                    if (change < 1e-10) break;
                }
                if (kept.size() < 2) break;
                const auto least = std::min_element(reads.begin(), reads.end());
                if (*least >= static_cast<double>(settings.minReads)) break;
                units[kept[static_cast<size_t>(least - reads.begin())]].alive = false;
            }

            // Alleles of the group not called, as close relatives of its calls.
            close.clear();
            for (const uint32_t a : alleles) {
                if (unitOf[a] < 0 || !units[static_cast<size_t>(unitOf[a])].alive)
                    close.emplace_back(ev.alleles[a].name, ev.alleles[a].readsPlaced);
            }

            std::map<std::string, double> familyReads;
            for (size_t i = 0; i < kept.size(); ++i)
                familyReads[familyKey[units[kept[i]].alleles.front()]] += reads[i];
            for (size_t i = 0; i < kept.size(); ++i) {
                const Unit& u = units[kept[i]];
                // Alleles tied by their classes may still differ in how the reads lie on them
                // (clipped on a longer allele): those whose reads tile them exactly go first.
                std::vector<ReadCall> judged;
                for (const uint32_t x : u.alleles) {
                    const AlleleEvidence& a = ev.alleles[x];
                    const double own =
                        kept.size() == 1 || a.readsPlaced == 0
                            ? 1.0
                            : std::min(1.0, reads[i] / static_cast<double>(a.readsPlaced));
                    ReadCall c;
                    if (!judge(a, own, settings, c)) continue;
                    c.reads = reads[i];
                    judged.push_back(std::move(c));
                }
                if (judged.empty()) continue;
                const bool anyExact =
                    std::any_of(judged.begin(), judged.end(),
                                [](const ReadCall& c) { return c.kind == CallKind::Exact; });
                ReadCall call;
                for (ReadCall& c : judged) {
                    if (anyExact && c.kind != CallKind::Exact) {
                        close.emplace_back(c.alleles.front(), c.readsPlaced);
                        continue;
                    }
                    if (call.alleles.empty()) {
                        call = std::move(c);
                    } else {
                        call.alleles.push_back(c.alleles.front());
                    }
                }
                call.family = settings.familyOf ? familyKey[u.alleles.front()]
                                                : ev.alleles[alleles.front()].name;
                const double fam = familyReads[familyKey[u.alleles.front()]];
                call.share = fam > 0 ? reads[i] / fam : 0;
                // A variant whose edits spell another allele of the group letter for letter
                // is that allele, when its own reads confirm it.
                if (call.kind == CallKind::Variant && settings.sequenceOf) {
                    const std::string spelled =
                        sampleSequence(settings.sequenceOf(call.alleles.front()), call.edits);
                    for (const uint32_t z : alleles) {
                        const AlleleEvidence& a = ev.alleles[z];
                        if (a.name == call.alleles.front() ||
                            settings.sequenceOf(a.name) != spelled)
                            continue;
                        const double own =
                            kept.size() == 1 || a.readsPlaced == 0
                                ? 1.0
                                : std::min(1.0, reads[i] / static_cast<double>(a.readsPlaced));
                        ReadCall named;
                        if (!judge(a, own, settings, named) || named.kind != CallKind::Exact)
                            continue;
                        named.reads = call.reads;
                        named.share = call.share;
                        named.family = call.family;
                        close.emplace_back(call.alleles.front(), call.readsPlaced);
                        call = std::move(named);
                        break;
                    }
                }
                calls.push_back(std::move(call));
                unitOfCall.push_back(kept[i]);
            }
            std::map<std::string, size_t> firstOfFamily;  // the call with most reads
            for (size_t k = from; k < calls.size(); ++k) {
                const auto [it, fresh] = firstOfFamily.emplace(calls[k].family, k);
                if (!fresh && calls[k].reads > calls[it->second].reads) it->second = k;
            }
            // A call that shares under half its reads with the others is a gene of its own
            // (a neighbour in a cassette, or joined to the family by a fusion allele), not
            // a further copy of theirs.
            const auto ownGene = [&](size_t k) {
                const size_t u = unitOfCall[k - from];
                uint64_t total = 0, shared = 0;
                for (const GroupClass& g : classes) {
                    if (g.edits[u] == kAbsent) continue;
                    total += g.reads;
                    for (size_t v = 0; v < units.size(); ++v) {
                        if (v != u && units[v].alive && g.edits[v] != kAbsent) {
                            shared += g.reads;
                            break;
                        }
                    }
                }
                return 2 * shared < total;
            };
            // A call's share of the reads of the calls it shares reads with: in a family the
            // panel joins through fusion alleles, the family's reads are several genes'.
            const auto sharedShare = [&](size_t k) {
                const size_t u = unitOfCall[k - from];
                std::vector<uint8_t> with(units.size(), 0);
                for (const GroupClass& g : classes) {
                    if (g.edits[u] == kAbsent) continue;
                    for (size_t v = 0; v < units.size(); ++v)
                        with[v] |= units[v].alive && g.edits[v] != kAbsent;
                }
                double all = 0;
                for (size_t m = from; m < calls.size(); ++m) {
                    if (calls[m].family == calls[k].family && with[unitOfCall[m - from]])
                        all += calls[m].reads;
                }
                return all > 0 ? calls[k].reads / all : 0.0;
            };
            size_t further = SIZE_MAX;
            for (size_t k = from; k < calls.size(); ++k) {
                const ReadCall& c = calls[k];
                if (ownGene(k)) continue;
                // A further call far from its allele (a variant, or partial where its reads
                // stop) is the first one's reads and the flanks beyond its end seen through a
                // relative, not a copy.
                const bool unspelled = c.clipPiles > 0 || sharedShare(k) < settings.minShare ||
                                       (c.kind != CallKind::Exact && c.identity < kFurtherIdentity);
                if (firstOfFamily[c.family] != k && unspelled &&
                    (further == SIZE_MAX || c.reads < calls[further].reads))
                    further = k;
            }
            // Two calls of a family whose reads spell one sequence (each allele with its
            // edits) are one copy seen through two relatives: the one further from it goes.
            // So is a call whose sequence is a stretch of another's that its reads read whole
            // (an allele a few letters shorter at an end, OXA-9.v2 beside OXA-9.v1): it goes.
            if (further == SIZE_MAX && settings.sequenceOf) {
                std::vector<std::string> spelled(calls.size());
                for (size_t k = from; k < calls.size(); ++k)
                    spelled[k] = sampleSequence(settings.sequenceOf(calls[k].alleles.front()),
                                                calls[k].edits);
                for (size_t k = from; k < calls.size() && further == SIZE_MAX; ++k) {
                    for (size_t m = from; m < calls.size() && further == SIZE_MAX; ++m) {
                        if (m == k || calls[k].family != calls[m].family || spelled[k].empty() ||
                            spelled[m].empty() || calls[k].kind == CallKind::Partial)
                            continue;
                        const std::string letters =
                            toldLetters(calls[m], evidenceOf(ev, calls[m].alleles.front()),
                                        spelled[m], settings.minReads, false);
                        if (withinLetters(letters, spelled[k], letters.size() < spelled[m].size()))
                            further = m;
                    }
                }
                for (size_t k = from; k < calls.size() && further == SIZE_MAX; ++k) {
                    for (size_t m = k + 1; m < calls.size() && further == SIZE_MAX; ++m) {
                        if (calls[k].family != calls[m].family || spelled[k].empty() ||
                            spelled[k] != spelled[m])
                            continue;
                        const auto worse = [&](const ReadCall& x, const ReadCall& y) {
                            return x.differences != y.differences ? x.differences > y.differences
                                                                  : x.reads < y.reads;
                        };
                        further = worse(calls[k], calls[m]) ? k : m;
                    }
                }
            }
            if (further == SIZE_MAX) break;
            units[unitOfCall[further - from]].alive = false;
        }
        // A variant named after the allele its reads fit, where another allele of the family
        // is closer to the letters those reads spell (a divergent gene's reads fit many
        // alleles alike): the closest is named. After the calls are chosen, since a closer
        // name makes no further copy of a relative's reads; only for a family's one call.
        for (size_t k = from; k < from + unitOfCall.size() && settings.sequenceOf; ++k) {
            ReadCall& call = calls[k];
            // Beside another call of the family the reads of both copies lie on each: their
            // letters are not one copy's.
            bool alone = true;
            for (size_t m = from; m < from + unitOfCall.size(); ++m)
                alone &= m == k || calls[m].family != call.family;
            if (!alone || call.edits.empty() ||
                (call.kind != CallKind::Variant && call.kind != CallKind::Partial))
                continue;
            const auto ownOf = [&](const AlleleEvidence& a) {
                return unitOfCall.size() == 1 || a.readsPlaced == 0
                           ? 1.0
                           : std::min(1.0, call.reads / static_cast<double>(a.readsPlaced));
            };
            const auto at = std::lower_bound(
                ev.alleles.begin(), ev.alleles.end(), call.alleles.front(),
                [](const AlleleEvidence& x, const std::string& y) { return x.name < y; });
            const std::string_view mine = settings.sequenceOf(call.alleles.front());
            const std::string sample =
                knownLetters(*at, mine, ownOf(*at), call.edits, settings.minReads);
            constexpr size_t kBand = 24;
            const size_t self = static_cast<size_t>(at - ev.alleles.begin());
            uint32_t best = knownDistance(sample, mine, kBand, UINT32_MAX / 4);
            uint32_t closest = UINT32_MAX;
            for (const uint32_t z : alleles) {
                const AlleleEvidence& a = ev.alleles[z];
                if (a.readsPlaced == 0 || z == self || familyKey[z] != familyKey[self] ||
                    (unitOf[z] >= 0 && static_cast<size_t>(unitOf[z]) != unitOfCall[k - from] &&
                     units[static_cast<size_t>(unitOf[z])].alive))
                    continue;
                const uint32_t d = knownDistance(sample, settings.sequenceOf(a.name), kBand, best);
                if (d < best || (d == best && closest != UINT32_MAX &&
                                 a.readsPlaced > ev.alleles[closest].readsPlaced))
                    best = d, closest = z;
            }
            // Alleles as close to the letters the reads spell: the reads cannot tell them
            // from the one named (a divergent gene whose reads leave the letters that part
            // them untold), so the call names them too, as a tie.
            std::vector<std::string> tied;
            const uint32_t selfDistance = knownDistance(sample, mine, kBand, best);
            if (closest != UINT32_MAX && selfDistance == best) tied.push_back(at->name);
            for (const uint32_t z : alleles) {
                const AlleleEvidence& a = ev.alleles[z];
                if (a.readsPlaced == 0 || z == self || z == closest ||
                    familyKey[z] != familyKey[self] ||
                    (unitOf[z] >= 0 && static_cast<size_t>(unitOf[z]) != unitOfCall[k - from] &&
                     units[static_cast<size_t>(unitOf[z])].alive))
                    continue;
                if (knownDistance(sample, settings.sequenceOf(a.name), kBand, best) == best)
                    tied.push_back(a.name);
            }
            // Alleles the untold letters could make as close: with those letters spelt as
            // theirs, no further from the sample than the one named (a divergent gene's
            // reads stopping short of the places that part the two).
            const auto candidate = [&](uint32_t z) {
                const AlleleEvidence& a = ev.alleles[z];
                return a.readsPlaced > 0 && familyKey[z] == familyKey[self] &&
                       settings.sequenceOf(a.name).size() == mine.size() &&
                       !(unitOf[z] >= 0 && static_cast<size_t>(unitOf[z]) != unitOfCall[k - from] &&
                         units[static_cast<size_t>(unitOf[z])].alive);
            };
            const uint32_t nearestAllele =
                closest == UINT32_MAX ? static_cast<uint32_t>(self) : closest;
            const std::string_view nearest = settings.sequenceOf(ev.alleles[nearestAllele].name);
            std::vector<uint32_t> possible;
            // Letters the untold ones could change: further on the told letters than that
            // (and a little slack for the gaps an untold letter frees) is never as close.
            const auto untold =
                static_cast<uint32_t>(std::count(sample.begin(), sample.end(), 'N'));
            for (const uint32_t z : alleles) {
                if (z == nearestAllele || !candidate(z)) continue;
                const std::string_view other = settings.sequenceOf(ev.alleles[z].name);
                if (knownDistance(sample, other, kBand, best + untold + 8) == UINT32_MAX) continue;
                const std::string asOther =
                    knownLetters(*at, mine, ownOf(*at), call.edits, settings.minReads, other,
                                 call.coveredFirst, call.coveredLast);
                const uint32_t toOther = knownDistance(asOther, other, kBand, UINT32_MAX / 4);
                if (toOther <= knownDistance(asOther, nearest, kBand, toOther))
                    possible.push_back(z);
            }
            // Many possible beside the one allele the told letters name: the untold letters
            // are taken as most of the family spells them, the likeliest letters of a
            // relative, and the alleles nearest that are named. A tie on the told letters
            // stands: the reads already leave the choice open.
            constexpr size_t kMostTied = 8;
            if (possible.size() + 1 > kMostTied && tied.empty()) {
                std::vector<std::array<size_t, 5>> count(mine.size());
                for (const uint32_t z : alleles) {
                    if (familyKey[z] != familyKey[self]) continue;
                    const std::string_view o = settings.sequenceOf(ev.alleles[z].name);
                    if (o.size() != mine.size()) continue;
                    for (size_t p = 0; p < o.size(); ++p) {
                        const char c = o[p];
                        ++count[p][c == 'A' ? 0 : c == 'C' ? 1 : c == 'G' ? 2 : c == 'T' ? 3 : 4];
                    }
                }
                std::string usual(mine);
                for (size_t p = 0; p < usual.size(); ++p) {
                    const auto most = std::max_element(count[p].begin(), count[p].begin() + 4);
                    if (*most > 0) usual[p] = "ACGT"[most - count[p].begin()];
                }
                const std::string likely =
                    knownLetters(*at, mine, ownOf(*at), call.edits, settings.minReads, usual,
                                 call.coveredFirst, call.coveredLast);
                possible.push_back(nearestAllele);
                uint32_t least = UINT32_MAX;
                uint32_t pick = nearestAllele;
                std::vector<uint32_t> as;
                for (const uint32_t z : possible) {
                    const uint32_t d = knownDistance(
                        likely, settings.sequenceOf(ev.alleles[z].name), kBand, least);
                    if (d < least) least = d, pick = z, as.clear();
                    if (d == least && z != pick) as.push_back(z);
                }
                if (pick != nearestAllele) {
                    closest = pick == self ? UINT32_MAX : pick;
                    tied.clear();
                    for (const uint32_t z : as)
                        if (z != pick) tied.push_back(ev.alleles[z].name);
                }
            } else {
                for (const uint32_t z : possible) {
                    const std::string& name = ev.alleles[z].name;
                    if (std::find(tied.begin(), tied.end(), name) == tied.end())
                        tied.push_back(name);
                }
            }
            // Many as close (a shallow sample's few letters): the reads name no allele of
            // the family better than a tie of most of it would, and the call is left
            // naming the one chosen.
            if (tied.size() + 1 > kMostTied) tied.clear();
            const auto addTied = [&](ReadCall& c) {
                for (const std::string& t : tied) {
                    if (std::find(c.alleles.begin(), c.alleles.end(), t) != c.alleles.end())
                        continue;
                    c.alleles.push_back(t);
                    std::erase_if(close, [&](const auto& x) { return x.first == t; });
                }
                std::sort(c.alleles.begin() + 1, c.alleles.end());
            };
            ReadCall named;
            // Of the same kind: the reads' ends and depth are the same reads'. A variant and
            // a partial call differ only in whether the clips at an end count as a cut,
            // which the reads' placement on two near alleles may tip either way: the call
            // keeps its own.
            const auto edited = [](CallKind x) {
                return x == CallKind::Variant || x == CallKind::Partial;
            };
            if (closest == UINT32_MAX ||
                !judge(ev.alleles[closest], ownOf(ev.alleles[closest]), settings, named) ||
                (named.kind != call.kind && !(edited(named.kind) && edited(call.kind)))) {
                if (closest == UINT32_MAX) addTied(call);
                continue;
            }
            named.kind = call.kind;
            named.reads = call.reads;
            named.share = call.share;
            named.family = call.family;
            std::erase_if(close, [&](const auto& x) { return x.first == named.alleles.front(); });
            close.emplace_back(call.alleles.front(), call.readsPlaced);
            call = std::move(named);
            addTied(call);
        }
        // Two calls of a family, neither exact, whose reads' letters are each a stretch of one
        // allele of it (or run at most a flank past its ends): that allele's one copy seen
        // through two relatives, each fitting its part a little better (aadA8b's head and
        // aadA17's tail over an aadA2). One call of the allele, judged on its own reads.
        for (size_t k = from; k < calls.size() && settings.sequenceOf; ++k) {
            for (size_t m = k + 1; m < calls.size(); ++m) {
                const ReadCall &a = calls[k], &b = calls[m];
                if (a.family != b.family || a.kind == CallKind::Exact || b.kind == CallKind::Exact)
                    continue;
                const AlleleEvidence *ea = evidenceOf(ev, a.alleles.front()),
                                     *eb = evidenceOf(ev, b.alleles.front());
                if (!ea || !eb) continue;
                const std::string sa = sampleSequence(settings.sequenceOf(a.alleles.front()),
                                                      a.edits),
                                  sb = sampleSequence(settings.sequenceOf(b.alleles.front()),
                                                      b.edits);
                // One read from its start, the other to its end, each stopping short of the
                // other end: a relative's reads stop where its letters part from the carried
                // allele's. Two calls read alike are two copies.
                const auto from0 = [](const ReadCall& c) {
                    return c.coveredFirst == 0 &&
                           c.coveredLast + 1 < static_cast<int32_t>(c.length);
                };
                const auto toEnd = [](const ReadCall& c) {
                    return c.coveredFirst > 0 &&
                           c.coveredLast + 1 == static_cast<int32_t>(c.length);
                };
                if (!(from0(a) && toEnd(b)) && !(toEnd(a) && from0(b))) continue;
                const std::string la = toldLetters(a, ea, sa, settings.minReads, true),
                                  lb = toldLetters(b, eb, sb, settings.minReads, true);
                const auto self = static_cast<uint32_t>(ea - ev.alleles.data());
                uint32_t pick = UINT32_MAX;
                for (const uint32_t z : alleles) {
                    const AlleleEvidence& e = ev.alleles[z];
                    if (familyKey[z] != familyKey[self] || e.readsPlaced == 0 || &e == ea ||
                        &e == eb ||
                        (pick != UINT32_MAX && e.readsPlaced <= ev.alleles[pick].readsPlaced))
                        continue;
                    // A letter or two of the sample's own: the allele's variant.
                    constexpr size_t kOwnLetters = 2;
                    const std::string_view whole = settings.sequenceOf(e.name);
                    if (withinLetters(la, whole, true, kOwnLetters) &&
                        withinLetters(lb, whole, true, kOwnLetters))
                        pick = z;
                }
                if (pick == UINT32_MAX) continue;
                const AlleleEvidence& e = ev.alleles[pick];
                ReadCall one;
                if (!judge(e,
                           std::min(1.0, (a.reads + b.reads) / static_cast<double>(e.readsPlaced)),
                           settings, one))
                    continue;
                one.reads = a.reads + b.reads;
                one.share = a.share + b.share;
                one.family = a.family;
                close.emplace_back(a.alleles.front(), a.readsPlaced);
                close.emplace_back(b.alleles.front(), b.readsPlaced);
                calls[k] = std::move(one);
                calls.erase(calls.begin() + static_cast<std::ptrdiff_t>(m));
                m = k;  // the one call against the rest anew
            }
        }
        // An edit of a variant that another call of the family also holds with both letters
        // (its reads placed there split between the two, its allele spelling the same
        // letter) may be that copy's: without reads linking the letters, which copy carries
        // which is not told, so the edit is not called and the place is left uncertain.
        if (settings.sequenceOf) {
            const auto evidenceOf = [&](const std::string& name) {
                return std::lower_bound(
                    ev.alleles.begin(), ev.alleles.end(), name,
                    [](const AlleleEvidence& x, const std::string& y) { return x.name < y; });
            };
            for (size_t k = from; k < calls.size(); ++k) {
                ReadCall& c = calls[k];
                if (c.kind != CallKind::Variant) continue;
                const std::string_view own = settings.sequenceOf(c.alleles.front());
                std::vector<AlleleEdit> left;
                std::vector<std::string> leftNames;
                for (size_t i = 0; i < c.edits.size(); ++i) {
                    const AlleleEdit& e = c.edits[i];
                    const auto p = static_cast<size_t>(e.position);
                    bool shared = false;
                    for (size_t m = from; m < calls.size() && !shared; ++m) {
                        if (m == k || calls[m].family != c.family) continue;
                        const std::string_view o = settings.sequenceOf(calls[m].alleles.front());
                        if (e.kind != AlleleEdit::Substitution || o.size() != own.size() ||
                            p >= own.size() || o[p] != own[p])
                            continue;
                        const auto y = evidenceOf(calls[m].alleles.front());
                        const auto f = std::find(y->edits.begin(), y->edits.end(), e);
                        if (f == y->edits.end() || f->reads < settings.minReads) continue;
                        const Letters l = lettersOf(*y, 1.0, settings.minReads);
                        shared = p < l.same.size() && l.same[p] >= settings.minReads;
                    }
                    if (shared) continue;
                    left.push_back(e);
                    leftNames.push_back(c.editNames[i]);
                }
                if (left.size() == c.edits.size()) continue;
                c.edits = std::move(left);
                c.editNames = std::move(leftNames);
                c.differences = lettersChanged(c.edits);
                const auto span = static_cast<double>(c.coveredLast - c.coveredFirst + 1);
                c.identity = 1.0 - std::min(static_cast<double>(c.differences), span) / span;
                if (c.edits.empty()) c.kind = CallKind::Uncertain;
            }
        }
        // A lesser exact call of a family whose reads show a letter that no call spells, as
        // often as its own reads would show it: its letters may be the other copies' reads
        // (a mosaic of two copies), so it is not called exact.
        if (settings.sequenceOf) {
            std::vector<std::string> spelled(calls.size());
            std::vector<bool> mosaic(calls.size(), false);
            for (size_t k = from; k < calls.size(); ++k)
                spelled[k] =
                    sampleSequence(settings.sequenceOf(calls[k].alleles.front()), calls[k].edits);
            for (size_t k = from; k < calls.size(); ++k) {
                ReadCall& c = calls[k];
                if (c.kind != CallKind::Exact) continue;
                const auto a = std::lower_bound(
                    ev.alleles.begin(), ev.alleles.end(), c.alleles.front(),
                    [](const AlleleEvidence& x, const std::string& y) { return x.name < y; });
                if (a->readsPlaced == 0) continue;
                const double own = std::min(1.0, c.reads / static_cast<double>(a->readsPlaced));
                // The family's lead keeps its call: the letters then are a lesser copy's,
                // misnamed.
                bool lesser = false;
                for (size_t m = from; m < calls.size(); ++m)
                    lesser |= m != k && calls[m].family == c.family && calls[m].reads > c.reads;
                if (own >= 1.0) continue;
                bool unspelled = false;
                for (const AlleleEdit& e : a->edits) {
                    const auto p = static_cast<size_t>(e.position);
                    if (e.kind != AlleleEdit::Substitution || p >= a->readDepth.size()) continue;
                    if (e.reads < settings.minReads ||
                        static_cast<double>(e.reads) < 0.5 * own * a->readDepth[p])
                        continue;
                    bool spelledByOne = false;
                    for (size_t m = from; m < calls.size() && !spelledByOne; ++m) {
                        spelledByOne = m != k && calls[m].family == c.family &&
                                       spelled[m].size() == a->length &&
                                       spelled[m][p] == e.letters[0];
                    }
                    unspelled |= !spelledByOne;
                }
                // Its own letters (where every other call of the family spells another), read
                // letter for letter, at two places or more that one read spans: those reads
                // are one copy's, so it is carried. A mosaic of two copies has no letter of
                // its own, or (a copy misnamed) single letters reads never link.
                const std::string_view mine = settings.sequenceOf(c.alleles.front());
                size_t ownFirst = SIZE_MAX, ownLast = 0, owned = 0;
                for (size_t p = 0; p < a->fullDepth.size() && p < mine.size(); ++p) {
                    if (a->fullDepth[p] < settings.minReads) continue;
                    bool others = false, differ = true;
                    for (size_t m = from; m < calls.size() && differ; ++m) {
                        if (m == k || calls[m].family != c.family) continue;
                        others = true;
                        differ = spelled[m].size() == mine.size() && spelled[m][p] != mine[p];
                    }
                    if (!others || !differ) continue;
                    ownFirst = std::min(ownFirst, p);
                    ownLast = p;
                    ++owned;
                }
                const bool ownLetter = owned >= 2 && ownLast - ownFirst <= kLinkedSpan;
                if (lesser && unspelled && !ownLetter) c.kind = CallKind::Uncertain;
                // No letter of its own and two variants of the family or more whose every
                // edit spells its letter: the variants' copies tile it between them (a
                // mosaic), so it is no call.
                size_t towards = 0;
                for (size_t m = from; m < calls.size(); ++m) {
                    const ReadCall& v = calls[m];
                    if (m == k || v.family != c.family || v.kind != CallKind::Variant ||
                        v.edits.empty() ||
                        settings.sequenceOf(v.alleles.front()).size() != mine.size())
                        continue;
                    bool all = true;
                    for (const AlleleEdit& e : v.edits)
                        all &= e.kind == AlleleEdit::Substitution &&
                               static_cast<size_t>(e.position) < mine.size() &&
                               e.letters[0] == mine[static_cast<size_t>(e.position)];
                    towards += all;
                }
                if (!unspelled && owned == 0 && towards >= 2) {
                    close.emplace_back(c.alleles.front(), c.readsPlaced);
                    mosaic[k] = true;
                }
            }
            for (size_t k = calls.size(); k-- > from;)
                if (mosaic[k]) calls.erase(calls.begin() + static_cast<std::ptrdiff_t>(k));
        }
        // Two copies of a family: their reads split at the places where the copies differ,
        // and where those lie further apart than a read, nothing links a letter of one place
        // to one of another. A third call or a mosaic of the two (a relative spelling some
        // of each copy's letters) comes of such splits. The calls of the family are made
        // again as the two copies of the phasing nearest the family's alleles.
        if (settings.sequenceOf) {
            std::map<std::string, std::vector<size_t>> byFamily;
            for (size_t k = from; k < calls.size(); ++k) byFamily[calls[k].family].push_back(k);
            std::vector<size_t> gone;
            std::vector<ReadCall> made;
            for (const auto& [family, fks] : byFamily) {
                if (fks.size() < 2) continue;
                size_t lead = fks.front();
                bool plain = true;
                double familyReads = 0, familyShare = 0;
                for (const size_t k : fks) {
                    if (calls[k].reads > calls[lead].reads) lead = k;
                    familyReads += calls[k].reads;
                    familyShare += calls[k].share;
                    plain &= calls[k].kind != CallKind::Partial;
                    for (const AlleleEdit& e : calls[k].edits)
                        plain &= e.kind == AlleleEdit::Substitution;
                }
                if (!plain) continue;
                const auto indexOf = [&](const std::string& name) {
                    return static_cast<uint32_t>(
                        std::lower_bound(ev.alleles.begin(), ev.alleles.end(), name,
                                         [](const AlleleEvidence& x, const std::string& y) {
                                             return x.name < y;
                                         }) -
                        ev.alleles.begin());
                };
                const uint32_t ref = indexOf(calls[lead].alleles.front());
                const std::string_view refLetters = settings.sequenceOf(ev.alleles[ref].name);
                std::string one, two;
                std::vector<double> oneShare;
                std::vector<size_t> splits;
                constexpr size_t kMostSplits = 12;
                if (!splitLetters(ev.alleles[ref], refLetters, settings.minReads, one, two,
                                  oneShare, splits) ||
                    splits.empty() || splits.size() > kMostSplits)
                    continue;
                // The family's alleles of the same length: letters off the reads' outside
                // the split places, and their letters at those places.
                struct Candidate {
                    uint32_t allele;
                    uint32_t fixed;
                    std::string atSplits;
                    bool called;
                };
                std::vector<Candidate> candidates;
                for (const uint32_t z : alleles) {
                    if (familyKey[z] != familyKey[ref] || ev.alleles[z].readsPlaced == 0) continue;
                    const std::string_view zl = settings.sequenceOf(ev.alleles[z].name);
                    if (zl.size() != one.size()) continue;
                    Candidate c{z, 0, {}, false};
                    for (size_t p = 0, j = 0; p < zl.size(); ++p) {
                        if (j < splits.size() && splits[j] == p) {
                            c.atSplits += zl[p];
                            ++j;
                        } else if (one[p] != 'N' && one[p] != zl[p]) {
                            ++c.fixed;
                        }
                    }
                    for (const size_t k : fks)
                        c.called |= calls[k].alleles.front() == ev.alleles[z].name;
                    candidates.push_back(std::move(c));
                }
                // Alleles too far off for any pairing to weigh (a few letters more than the
                // nearest's outside the split places, plus all of those) are left out, so a
                // family of thousands costs what its near alleles do.
                if (!candidates.empty()) {
                    uint32_t nearestFixed = UINT32_MAX;
                    for (const Candidate& c : candidates)
                        nearestFixed = std::min(nearestFixed, c.fixed);
                    const auto reach = nearestFixed + static_cast<uint32_t>(splits.size()) + 4;
                    std::erase_if(candidates, [&](const Candidate& c) { return c.fixed > reach; });
                }
                constexpr double kNovelLetter = 0.01;
                std::array<double, 64> power{};
                power[0] = 1;
                for (size_t x = 1; x < power.size(); ++x) power[x] = power[x - 1] * kNovelLetter;
                // The nearest allele to one side of a phasing: fewest letters off, then one
                // called already, then the most reads placed, then by name. weight: how
                // likely that side's letters are as a known allele's copy with a few letters
                // changed, each allele counting kNovelLetter per letter off: a copy a letter
                // from many alleles is likelier than one a letter from one.
                const auto nearest = [&](const std::string& at, uint32_t& d, double& weight) {
                    size_t best = SIZE_MAX;
                    d = UINT32_MAX;
                    weight = 0;
                    for (size_t i = 0; i < candidates.size(); ++i) {
                        const Candidate& c = candidates[i];
                        uint32_t x = c.fixed;
                        for (size_t j = 0; j < at.size(); ++j) x += c.atSplits[j] != at[j];
                        weight += x < power.size() ? power[x] : 0.0;
                        const auto better = [&] {
                            if (x != d) return x < d;
                            const Candidate& b = candidates[best];
                            if (c.called != b.called) return c.called;
                            return ev.alleles[c.allele].readsPlaced >
                                   ev.alleles[b.allele].readsPlaced;
                        };
                        if (best == SIZE_MAX || better()) best = i, d = x;
                    }
                    return best;
                };
                // Phasings about as likely (within kLikeWeight) are told apart by how many
                // copies are an allele as it is (a letter of a second copy is not the first
                // one's edit), then by how alike the shares of each copy's letters are (one
                // copy's letters come at one depth), then by the farther copy's letters.
                constexpr double kLikeWeight = 1.1;
                struct Phasing {
                    double weight;
                    size_t a, b;
                    std::string atA, atB;
                    int asIs;
                    double spread;
                    uint32_t most;
                };
                std::vector<Phasing> phasings;
                double bestWeight = 0;
                for (uint32_t m = 0; m < (1u << (splits.size() - 1)); ++m) {
                    std::string atA, atB;
                    double mean = 0, square = 0;
                    for (size_t j = 0; j < splits.size(); ++j) {
                        const bool flip = j > 0 && ((m >> (j - 1)) & 1u);
                        atA += flip ? two[splits[j]] : one[splits[j]];
                        atB += flip ? one[splits[j]] : two[splits[j]];
                        const double x = flip ? 1 - oneShare[splits[j]] : oneShare[splits[j]];
                        mean += x, square += x * x;
                    }
                    mean /= static_cast<double>(splits.size());
                    uint32_t dA = 0, dB = 0;
                    double wA = 0, wB = 0;
                    const size_t ia = nearest(atA, dA, wA), ib = nearest(atB, dB, wB);
                    if (ia == SIZE_MAX || ib == SIZE_MAX) continue;
                    phasings.push_back({wA * wB, ia, ib, atA, atB, (dA == 0) + (dB == 0),
                                        square / static_cast<double>(splits.size()) - mean * mean,
                                        std::max(dA, dB)});
                    bestWeight = std::max(bestWeight, wA * wB);
                }
                std::pair<size_t, size_t> chosen{SIZE_MAX, SIZE_MAX};
                std::string chosenA, chosenB;
                const Phasing* pick = nullptr;
                for (const Phasing& ph : phasings) {
                    if (ph.weight * kLikeWeight < bestWeight) continue;
                    if (pick == nullptr || ph.asIs > pick->asIs ||
                        (ph.asIs == pick->asIs &&
                         (ph.spread < pick->spread - 1e-9 ||
                          (ph.spread <= pick->spread + 1e-9 && ph.most < pick->most))))
                        pick = &ph;
                }
                // Two phasings alike in all of that: the evidence cannot tell them, and the
                // calls are left as they are.
                for (const Phasing& ph : phasings) {
                    if (pick != nullptr && &ph != pick && ph.weight * kLikeWeight >= bestWeight &&
                        ph.asIs == pick->asIs && std::abs(ph.spread - pick->spread) <= 1e-9 &&
                        ph.most == pick->most)
                        pick = nullptr;
                }
                if (pick != nullptr) {
                    chosen = {pick->a, pick->b};
                    chosenA = pick->atA, chosenB = pick->atB;
                }
                if (chosen.first == SIZE_MAX) continue;
                std::vector<ReadCall> copies;
                bool judged = true;
                for (const bool isA : {true, false}) {
                    const Candidate& c = candidates[isA ? chosen.first : chosen.second];
                    const std::string& at = isA ? chosenA : chosenB;
                    const AlleleEvidence& a = ev.alleles[c.allele];
                    const std::string_view zl = settings.sequenceOf(a.name);
                    double share = 0;
                    for (size_t j = 0; j < splits.size(); ++j) {
                        const double s = oneShare[splits[j]];
                        share += at[j] == one[splits[j]] ? s : 1 - s;
                    }
                    share /= static_cast<double>(splits.size());
                    // Copies of unlike depth may be more than two (strains of a mixture,
                    // each with copies of its own): only like copies are phased.
                    constexpr double kLikeCopies = 0.25;
                    ReadCall call;
                    if (share < kLikeCopies || !judge(a, share, settings, call)) {
                        judged = false;
                        break;
                    }
                    std::vector<AlleleEdit> edits;
                    for (size_t p = 0, j = 0; p < zl.size(); ++p) {
                        char letter = one[p];
                        if (j < splits.size() && splits[j] == p) letter = at[j++];
                        if (letter == 'N' || letter == zl[p]) continue;
                        AlleleEdit e{static_cast<int32_t>(p), AlleleEdit::Substitution,
                                     std::string(1, letter), 1, 0};
                        const auto f = std::find(a.edits.begin(), a.edits.end(), e);
                        if (f != a.edits.end()) e.reads = f->reads;
                        edits.push_back(std::move(e));
                    }
                    call.edits = std::move(edits);
                    call.editNames.clear();
                    for (const AlleleEdit& e : call.edits)
                        call.editNames.push_back(editName(e, zl));
                    call.differences = lettersChanged(call.edits);
                    const auto span = static_cast<double>(call.coveredLast - call.coveredFirst + 1);
                    call.identity =
                        1.0 - std::min(static_cast<double>(call.differences), span) / span;
                    if (!call.edits.empty()) {
                        call.kind = CallKind::Variant;
                    } else if (call.kind == CallKind::Variant) {
                        call.kind = CallKind::Uncertain;
                    }
                    call.family = family;
                    call.reads = familyReads * share;
                    call.share = familyShare * share;
                    copies.push_back(std::move(call));
                }
                if (!judged) continue;
                // The calls already the two copies: left as they are.
                const auto same = [&](const ReadCall& x, const ReadCall& y) {
                    return x.alleles.front() == y.alleles.front() && x.kind == y.kind &&
                           x.edits == y.edits;
                };
                if (fks.size() == 2 &&
                    ((same(calls[fks[0]], copies[0]) && same(calls[fks[1]], copies[1])) ||
                     (same(calls[fks[0]], copies[1]) && same(calls[fks[1]], copies[0]))))
                    continue;
                // Both named after one allele: its alleles tell nothing of which letters go
                // together.
                if (copies[0].alleles.front() == copies[1].alleles.front()) continue;
                for (const size_t k : fks) {
                    gone.push_back(k);
                    const bool kept =
                        std::any_of(copies.begin(), copies.end(), [&](const ReadCall& c) {
                            return c.alleles.front() == calls[k].alleles.front();
                        });
                    if (!kept) close.emplace_back(calls[k].alleles.front(), calls[k].readsPlaced);
                }
                for (ReadCall& c : copies) made.push_back(std::move(c));
            }
            std::sort(gone.rbegin(), gone.rend());
            for (const size_t k : gone) calls.erase(calls.begin() + static_cast<std::ptrdiff_t>(k));
            for (ReadCall& c : made) calls.push_back(std::move(c));
        }
        // A variant whose every edit a steady minority of its reads lacks, where no other
        // call of the family spells the allele's letter: the allele itself is carried too
        // (a second strain's copy), called beside it as uncertain, since only the edits'
        // places tell it apart.
        for (size_t k = from, end = calls.size(); k < end && settings.sequenceOf; ++k) {
            const ReadCall& c = calls[k];
            if (c.kind != CallKind::Variant || c.edits.empty()) continue;
            const auto at = std::lower_bound(
                ev.alleles.begin(), ev.alleles.end(), c.alleles.front(),
                [](const AlleleEvidence& x, const std::string& name) { return x.name < name; });
            const std::string_view own = settings.sequenceOf(c.alleles.front());
            const Letters l = lettersOf(*at, 1.0, settings.minReads);
            double minority = 1;
            for (const AlleleEdit& e : c.edits) {
                const auto p = static_cast<size_t>(e.position);
                if (e.kind != AlleleEdit::Substitution || p >= at->readDepth.size() ||
                    p >= own.size()) {
                    minority = 0;
                    break;
                }
                const double depth = at->readDepth[p], same = l.same[p];
                for (size_t m = from; m < end && same > 0; ++m) {
                    if (m == k || calls[m].family != c.family) continue;
                    for (const std::string& name : calls[m].alleles) {
                        const std::string_view o = settings.sequenceOf(name);
                        if (o.size() == own.size() && o[p] == own[p]) minority = 0;
                    }
                }
                if (same < static_cast<double>(settings.minReads) || depth <= 0) minority = 0;
                minority = std::min(minority, same / std::max(depth, 1.0));
            }
            if (minority < kCarriedAsIs) continue;
            // Exact when its copy is deep enough everywhere that a letter of its own would
            // show on a share of the reads there like the one at the edits, and none does.
            bool told = c.clipPiles == 0 && c.coveredFirst == 0 &&
                        c.coveredLast + 1 == static_cast<int32_t>(own.size()) &&
                        at->readDepth.size() >= own.size();
            for (size_t p = 0; p < own.size() && told; ++p)
                told = minority * at->readDepth[p] >= 2.0 * static_cast<double>(settings.minReads);
            for (const AlleleEdit& e : at->edits) {
                if (!told) break;
                if (std::find(c.edits.begin(), c.edits.end(), e) != c.edits.end()) continue;
                const auto p = static_cast<size_t>(std::max(e.position, 0));
                const double depth = p < at->readDepth.size() ? at->readDepth[p] : 0;
                told = static_cast<double>(e.reads) <
                       std::max(static_cast<double>(settings.minReads), 0.5 * minority * depth);
            }
            ReadCall asIs = c;
            asIs.kind = told ? CallKind::Exact : CallKind::Uncertain;
            asIs.edits.clear();
            asIs.editNames.clear();
            asIs.differences = 0;
            asIs.identity = 1;
            asIs.reads = c.reads * minority;
            asIs.readDepth = c.readDepth * minority;
            asIs.share = c.share * minority;
            calls[k].reads -= asIs.reads;
            calls[k].readDepth -= asIs.readDepth;
            calls[k].share -= asIs.share;
            calls.push_back(std::move(asIs));
        }
        // A call whose reads pile up clipped at one place inside, the depth on one side of
        // it several times the other's: a cut copy (reads running on into what follows the
        // cut) beside a whole one, as an integron's sul1 cut by an insertion beside an
        // intact sul1. Two calls: the whole copy, judged from the lighter side's reads and
        // the letters of all, and the cut copy, partial to the pile.
        for (size_t k = from, end = calls.size(); k < end; ++k) {
            ReadCall& c = calls[k];
            if ((c.kind != CallKind::Uncertain && c.kind != CallKind::Exact) || !c.edits.empty() ||
                c.clipPiles != 1 || c.coveredFirst < 0)
                continue;
            const AlleleEvidence* at = evidenceOf(ev, c.alleles.front());
            if (!at || at->readDepth.size() < c.length) continue;
            std::vector<int32_t> piles;
            clipPiles(*at, 1.0, settings.minReads, true, c.coveredFirst, c.coveredLast, &piles);
            if (piles.size() != 1) continue;
            const int32_t q = piles.front();
            // Reads clipped at their end: the cut copy runs up to the pile; at their start:
            // from it. Reads clipped from both sides mark an indel of a whole copy instead.
            const uint64_t ends = clipsNear(at->clipEnds, q, 5),
                           starts = clipsNear(at->clipStarts, q, 5);
            const bool headKept = ends >= starts;
            const uint64_t across = headKept ? starts : ends;
            if (across >= settings.minReads || 4 * across > std::max(ends, starts) ||
                std::max(ends, starts) < 2 * settings.minReads)
                continue;
            const auto len = static_cast<int32_t>(c.length);
            const int32_t cutFirst = headKept ? 0 : q, cutLast = headKept ? q : len - 1;
            // The whole copy's own reads, past the cut: at a low depth they may stop short
            // of the gene's end, and the whole copy is then uncertain.
            const int32_t lightFirst = headKept ? q + 1 : c.coveredFirst,
                          lightLast = headKept ? c.coveredLast : q - 1;
            if (cutFirst < 0 || cutLast >= len || cutLast <= cutFirst ||
                (headKept ? c.coveredFirst != 0 : c.coveredLast + 1 != len) ||
                lightLast < lightFirst)
                continue;
            const bool reaches = lightFirst == 0 || lightLast + 1 == len;
            double heavy = 0, light = 0, lightLeast = 1e300;
            for (int32_t p = 0; p < len; ++p) {
                const double d = at->readDepth[static_cast<size_t>(p)];
                if (p >= cutFirst && p <= cutLast) {
                    heavy += d;
                } else if (p >= lightFirst && p <= lightLast) {
                    light += d;
                    lightLeast = std::min(lightLeast, d);
                }
            }
            heavy /= static_cast<double>(cutLast - cutFirst + 1);
            light /= static_cast<double>(lightLast - lightFirst + 1);
            constexpr double kStep = 2;
            if (light <= 0 || heavy < kStep * light || heavy - light < kDeepEnough ||
                lightLeast <= 0)
                continue;
            // The whole copy's letters: the lighter side's reads spell them there; where the
            // cut copy's reads lie too, its depth is the lighter side's, deep enough for a
            // letter of its own to show on its share of the reads.
            const Letters l = lettersOf(*at, 1.0, settings.minReads);
            const double whole = light / heavy;
            bool told = reaches && light >= 2.0 * static_cast<double>(settings.minReads);
            for (int32_t p = 0; p < len && told; ++p) {
                const auto u = static_cast<size_t>(p);
                if (p < cutFirst || p > cutLast)
                    told = (at->fullDepth.size() > u && at->fullDepth[u] > 0) ||
                           l.same[u] >= settings.minReads;
            }
            for (const AlleleEdit& e : at->edits) {
                if (!told) break;
                const auto u = static_cast<size_t>(std::clamp<int32_t>(e.position, 0, len - 1));
                const bool shared = e.position >= cutFirst && e.position <= cutLast;
                told = static_cast<double>(e.reads) <
                       std::max(static_cast<double>(settings.minReads),
                                0.5 * (shared ? whole : 1.0) * at->readDepth[u]);
            }
            const double wholeWeight = light * len;
            const double cutWeight = (heavy - light) * (cutLast - cutFirst + 1);
            const double part = wholeWeight / (wholeWeight + cutWeight);
            ReadCall cut = c;
            cut.kind = CallKind::Partial;
            cut.coveredFirst = cutFirst;
            cut.coveredLast = cutLast;
            cut.covered = static_cast<uint64_t>(cutLast - cutFirst + 1);
            cut.clipPiles = 0;
            cut.reads = c.reads * (1 - part);
            cut.readDepth = c.readDepth * (1 - part);
            cut.share = c.share * (1 - part);
            c.kind = told ? CallKind::Exact : CallKind::Uncertain;
            c.clipPiles = 0;
            c.reads *= part;
            c.readDepth *= part;
            c.share *= part;
            calls.push_back(std::move(cut));
        }
        // A call made of another call's copy and a stretch beside it that the reads of that
        // stretch stop short of: reads clipped where the copy's letters begin (or end), a
        // quarter of that side's reads, is two loci joined on their shared letters, that
        // copy and a fragment beside it, no gene of its own (aac(6')-Ib7 spelt by an
        // integron's fused head and the aac(6')-Ib' elsewhere).
        if (settings.sequenceOf) {
            std::vector<bool> joined(calls.size(), false);
            for (size_t k = from; k < calls.size(); ++k) {
                const ReadCall& c = calls[k];
                const AlleleEvidence* at = evidenceOf(ev, c.alleles.front());
                if (c.kind == CallKind::Exact || !substitutionsOnly(c.edits) || !at) continue;
                const std::string mine =
                    sampleSequence(settings.sequenceOf(c.alleles.front()), c.edits);
                const auto len = static_cast<int32_t>(mine.size());
                constexpr int32_t kSide = 5, kShared = 40, kLeast = 100;
                // A pile is weighed against the reads of its own side: the two loci may be
                // two strains' at unequal depths.
                const auto pile = [&](const std::vector<std::pair<int32_t, uint64_t>>& clips,
                                      int32_t p, int32_t side) {
                    const auto u = static_cast<size_t>(side);
                    const double depth = u < at->readDepth.size() ? at->readDepth[u] : 0;
                    const uint64_t reads = clipsNear(clips, p, 2);
                    return reads >= settings.minReads && static_cast<double>(reads) >= 0.25 * depth;
                };
                for (size_t m = from; m < calls.size() && !joined[k] && len > kLeast + kSide; ++m) {
                    if (m == k || joined[m] || calls[m].family != c.family) continue;
                    const std::string other = sampleSequence(
                        settings.sequenceOf(calls[m].alleles.front()), calls[m].edits);
                    const auto in = [&](int32_t p, int32_t count) {
                        return other.find(std::string_view(mine).substr(
                                   static_cast<size_t>(p), static_cast<size_t>(count))) !=
                               std::string::npos;
                    };
                    // Where the copy's letters begin: the first place from which the rest is
                    // in the other call's sequence (a longer rest is in it only if a shorter is).
                    if (in(len - kLeast, kLeast) && !in(0, len)) {
                        int32_t lo = 0, hi = len - kLeast;
                        while (lo < hi) {
                            const int32_t mid = (lo + hi) / 2;
                            if (in(mid, len - mid))
                                hi = mid;
                            else
                                lo = mid + 1;
                        }
                        for (const auto& [end, reads] : at->clipEnds)
                            joined[k] =
                                joined[k] || (lo >= kSide && end >= lo && end - lo <= kShared &&
                                              pile(at->clipEnds, end, lo - kSide));
                    }
                    // Or where they end, the fragment past them.
                    if (!joined[k] && in(0, kLeast) && !in(0, len)) {
                        int32_t lo = kLeast, hi = len;  // the longest head in it: [0, lo)
                        while (lo + 1 < hi) {
                            const int32_t mid = (lo + hi) / 2;
                            if (in(0, mid))
                                lo = mid;
                            else
                                hi = mid;
                        }
                        const int32_t last = lo - 1;
                        for (const auto& [start, reads] : at->clipStarts)
                            joined[k] = joined[k] || (last + kSide < len && start <= last &&
                                                      last - start <= kShared &&
                                                      pile(at->clipStarts, start, last + kSide));
                    }
                }
            }
            for (size_t k = calls.size(); k-- > from;) {
                if (!joined[k]) continue;
                close.emplace_back(calls[k].alleles.front(), calls[k].readsPlaced);
                calls.erase(calls.begin() + static_cast<std::ptrdiff_t>(k));
            }
        }
        // Shares among the family's calls: a unit that made no call, or a call dropped as a
        // mosaic, leaves its reads to the rest.
        std::map<std::string, double> familyShare;
        for (size_t k = from; k < calls.size(); ++k) familyShare[calls[k].family] += calls[k].share;
        for (size_t k = from; k < calls.size(); ++k) {
            const double sum = familyShare[calls[k].family];
            if (sum > 0) calls[k].share /= sum;
        }
        if (calls.size() > from) {
            std::stable_sort(close.begin(), close.end(),
                             [](const auto& x, const auto& y) { return x.second > y.second; });
            calls[from].close = close;
        }
    }
    std::stable_sort(calls.begin(), calls.end(), [](const ReadCall& x, const ReadCall& y) {
        return x.alleles.front() < y.alleles.front();
    });
    return calls;
}
