// The read evidence of the search against a plain model: every read's windows checked
// against every allele letter by letter (no index), its placements chosen and aligned by
// brute force after the rules of evidence/ReadAligner.h; on random families and reads, at
// several thread counts and block sizes.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <unordered_map>

#include "TestUtil.h"
#include "db/DNA.h"
#include "evidence/ReadAligner.h"
#include "index/DNATree.h"
#include "search/FileSearch.h"

using testutil::TempDir;

namespace {

// Everything of an evidence, one line per fact, so that a difference shows where it is.
std::string describe(const FileEvidence& ev) {
    // Every vector is written in the order it is held, so two descriptions are equal only if
    // alleles, clips, edits and classes also come in the same order. The comparison in the tests
    // therefore checks order as well as content.
    std::ostringstream o;
    o << "tree " << ev.treeLength << " reads " << ev.reads << " hits " << ev.readsWithHits
      << " placed " << ev.readsPlaced << "\n";
    for (size_t i = 0; i < ev.alleles.size(); ++i) {
        const AlleleEvidence& a = ev.alleles[i];
        o << i << " " << a.name << " len " << a.length << " hit " << a.readsHit << " placed "
          << a.readsPlaced << " full " << a.readsFull << "\n depth";
        for (uint32_t d : a.readDepth) o << " " << d;
        o << "\n full";
        for (uint32_t d : a.fullDepth) o << " " << d;
        o << "\n clips";
        for (auto [p, r] : a.clipStarts) o << " <" << p << ":" << r;
        for (auto [p, r] : a.clipEnds) o << " >" << p << ":" << r;
        o << "\n edits";
        for (const AlleleEdit& e : a.edits)
            o << " " << e.position << ":" << char(e.kind) << ":" << e.letters << ":" << e.length
              << ":" << e.reads;
        o << "\n";
    }
    for (const ReadClass& c : ev.classes) {
        o << "class " << c.reads << ":";
        for (auto [a, e] : c.members) o << " " << a << "/" << e;
        o << "\n";
    }
    return o.str();
}

// The plain model.
struct Model {
    // Held by reference, so the map must outlive the model. Its sorted order gives each allele the
    // number used throughout run().
    const std::map<std::string, std::string>& genes;  // by name, database order
    int32_t L;
    int32_t speed;
    bool stopIfHit;

    // One column per aligned letter, except that a whole gap is a single column: gap > 0 is that
    // many allele letters the read lacks, gap < 0 that many read letters the allele lacks, 0 a
    // letter against a letter.
    struct Column {
        int32_t read, allele, gap;
        bool match;
    };
    // The bounds from and to are inclusive indices into cols and mean something only when any is
    // true; segment() sets them.
    struct Laid {
        std::vector<Column> cols;
        size_t from = 0, to = 0;
        int32_t score = -1;
        bool any = false;
    };
    struct Placed {
        uint32_t allele;
        ReadPlacement p;
        std::vector<AlleleEdit> edits;
        uint16_t classEdits = 0;  // what the read's class counts for the allele
    };

    static bool coded(std::string_view w) {
        for (char c : w)
            if (N2int(c) < 0) return false;
        return true;
    }
    // Every uncoded letter becomes N before the read is turned, so both strands compare by the
    // same rule in same().
    static std::string oriented(std::string_view read, bool reverse) {
        std::string o;
        for (char c : read) o += N2int(c) < 0 ? 'N' : c;
        return reverse ? testutil::reverseComplement(o) : o;
    }
    // An N of the read matches nothing, not even an N in the allele, so it costs as much as a
    // wrong letter.
    static bool same(char r, char a) { return r != 'N' && r == a; }

    // Tries every run of columns and keeps the best scoring one: a match is +1, a mismatch -4, a
    // gap -4 less its length, so three letters cost 7. On a tie the longer run wins, then the
    // earlier. Ten matches, a mismatch and four matches score 10 with or without the tail, so the
    // whole 15 columns stay; with only three matches behind it the tail scores 9 and is clipped.
    static void segment(Laid& l) {
        l.score = -1;
        size_t bestLen = 0;
        for (size_t s = 0; s < l.cols.size(); ++s) {
            int32_t score = 0;
            for (size_t e = s; e < l.cols.size(); ++e) {
                const Column& c = l.cols[e];
                score += c.gap != 0 ? -4 - std::abs(c.gap) : c.match ? 1 : -4;
                if (score > l.score || (score == l.score && e + 1 - s > bestLen)) {
                    l.score = score;
                    bestLen = e + 1 - s;
                    l.from = s;
                    l.to = e;
                }
            }
        }
        // False for no columns or no match at all; emit() then refuses the placement.
        l.any = l.score > 0;
    }

    // Lays the read without a gap on diagonal d, the allele position less the read position.
    // Letters hanging over either end of the allele get no column, so they are neither scored nor
    // later taken for clipped.
    Laid single(const std::string& o, const std::string& a, int32_t d) const {
        Laid l;
        for (int32_t q = 0; q < int32_t(o.size()); ++q)
            if (q + d >= 0 && q + d < int32_t(a.size()))
                l.cols.push_back({q, q + d, 0, same(o[size_t(q)], a[size_t(q + d)])});
        segment(l);
        return l;
    }

    // Lays the read on two diagonals with one gap between them: letters before the breakpoint k on
    // dA, the rest on dB. a0 is the first window start that hit on dA, b1 the last that hit on dB.
    // Returns false, leaving l alone, when no breakpoint leaves both windows whole.
    bool two(const std::string& o, const std::string& a, int32_t dA, int32_t dB, int32_t a0,
             int32_t b1, Laid& l) const {
        const int32_t n = int32_t(o.size()), m = int32_t(a.size());
        // A higher second diagonal skips allele letters, a deletion. A lower one uses up ins read
        // letters that lie on neither diagonal, an insertion.
        const int32_t gap = dB - dA, ins = gap < 0 ? -gap : 0;
        // k may not cut into the first window on dA, which ends at a0 + L, and the second part,
        // starting at k + ins, may not begin after b1, so the last window on dB stays whole.
        const int32_t kLo = a0 + L, kHi = b1 - ins;
        if (kLo > kHi) return false;
        auto on = [&](int32_t q, int32_t d) {
            return q + d >= 0 && q + d < m && !same(o[size_t(q)], a[size_t(q + d)]);
        };
        // Only a strictly smaller count replaces bestK, so of equally good breakpoints the
        // leftmost is kept. This is what writes a gap in a repeat at its first letter: with one A
        // of allele 40-44 missing and dA = 10, every k from 30 to 34 has no mismatch, 30 is taken,
        // and the deletion stands at 40.
        int32_t bestK = -1, fewest = 0;
        for (int32_t k = kLo; k <= kHi; ++k) {
            int32_t mm = 0;
            for (int32_t q = 0; q < k; ++q) mm += (q + dA >= 0) && on(q, dA);
            for (int32_t q = k + ins; q < n; ++q) mm += (q + dB < m) && on(q, dB);
            if (bestK < 0 || mm < fewest) bestK = k, fewest = mm;
        }
        const int32_t k = bestK;
        l = Laid{};
        // Only the lower end needs a test here: k <= b1 - ins keeps q + dA inside the last
        // window's place on the allele. For the second part it is the other way round, and only
        // the upper end is tested.
        for (int32_t q = 0; q < k; ++q)
            if (q + dA >= 0)
                l.cols.push_back({q, q + dA, 0, same(o[size_t(q)], a[size_t(q + dA)])});
        // A deletion is placed at its first missing allele letter, an insertion at the allele
        // letter before it. With k = 30 and dA = 10 that is 40 for a deletion and 39 for an
        // insertion.
        l.cols.push_back({k, gap > 0 ? k + dA : k - 1 + dA, gap, false});
        for (int32_t q = k + ins; q < n; ++q)
            if (q + dB < m) l.cols.push_back({q, q + dB, 0, same(o[size_t(q)], a[size_t(q + dB)])});
        segment(l);
        return true;
    }

    // hits: (allele position, read start).
    Laid layOn(const std::string& o, const std::string& a, bool reverse, int32_t d1,
               const std::vector<std::pair<int32_t, int32_t>>& hits,
               const std::map<int32_t, uint32_t>& votes) const {
        // The ungapped layout on the best diagonal is the fallback. A second diagonal, if there is
        // one near enough, has to beat it.
        Laid l = single(o, a, d1);
        bool found = false;
        int32_t d2 = 0;
        uint32_t c2 = 0;
        for (auto [d, c] : votes) {
            if (d == d1 || std::abs(d - d1) > ReadAligner::kBand) continue;
            // Takes the diagonal with the most hits, then the one nearest d1. If two are equally
            // near, the lower stays, because the map is walked in ascending order and a full tie
            // replaces nothing.
            if (!found || c > c2 || (c == c2 && std::abs(d - d1) < std::abs(d2 - d1))) {
                found = true;
                d2 = d;
                c2 = c;
            }
        }
        if (!found) return l;
        const int32_t n = int32_t(o.size());
        int32_t min1 = n, max1 = -1, min2 = n, max2 = -1;
        for (auto [p, r] : hits) {
            // Hits carry the window start on the read as written. On the turned read the same
            // window starts at n - L - r: with n = 100 and L = 20, the window at 0 starts at 80.
            const int32_t q = reverse ? n - L - r : r;
            if (p - q == d1) min1 = std::min(min1, q), max1 = std::max(max1, q);
            if (p - q == d2) min2 = std::min(min2, q), max2 = std::max(max2, q);
        }
        // The diagonal whose first window comes earlier in the read takes the part before the gap.
        // In a repeat one window can hit on both; then the lower diagonal goes first, which makes
        // the gap a deletion.
        const bool firstIsA = min1 < min2 || (min1 == min2 && d1 < d2);
        Laid t;
        // The gapped layout must score strictly more, so a tie keeps the layout without a gap. A
        // deletion of one letter costs 5, so the far side has to add at least six matches to pay
        // for it.
        if (two(o, a, firstIsA ? d1 : d2, firstIsA ? d2 : d1, firstIsA ? min1 : min2,
                firstIsA ? max2 : max1, t) &&
            t.any && t.score > l.score)
            return t;
        return l;
    }

    // The diagonal with the most hits, the lowest on a tie, since only a larger count replaces the
    // one held. Empty votes would give a count of 0, but run() adds each hit to both strands'
    // votes, so neither map is empty there.
    static std::pair<int32_t, uint32_t> best(const std::map<int32_t, uint32_t>& votes) {
        std::pair<int32_t, uint32_t> b{0, 0};
        for (auto [d, c] : votes)
            if (c > b.second) b = {d, c};
        return b;
    }

    // Turns a layout into a placement and its edits, with o the read in the strand that was laid.
    // Returns false if nothing aligned or if the aligned part has more than kMaxEdits edits; out
    // may then be half filled and must not be used.
    bool emit(uint32_t allele, bool reverse, const Laid& l, const std::string& o,
              Placed& out) const {
        if (!l.any) return false;
        uint32_t edits = 0;
        out.edits.clear();
        // Only columns inside the segment become edits; those outside it are clipped and are
        // weighed separately below.
        for (size_t i = l.from; i <= l.to; ++i) {
            const Column& c = l.cols[i];
            AlleleEdit e;
            e.position = c.allele;
            e.reads = 1;
            if (c.gap > 0) {
                e.kind = AlleleEdit::Deletion;
                e.length = c.gap;
            } else if (c.gap < 0) {
                e.kind = AlleleEdit::Insertion;
                // Taken from the oriented read, so the letters are in the allele's direction
                // whichever strand the read came from.
                e.letters = o.substr(size_t(c.read), size_t(-c.gap));
                e.length = -c.gap;
            } else if (!c.match) {
                e.kind = AlleleEdit::Substitution;
                e.letters = std::string(1, o[size_t(c.read)]);
            } else {
                continue;
            }
            // A gap counts by its length: three letters deleted are one AlleleEdit but three edits
            // towards the limit.
            edits += uint32_t(e.kind == AlleleEdit::Substitution ? 1 : e.length);
            out.edits.push_back(e);
        }
        if (edits > FileEvidence::kMaxEdits) return false;
        // Clipped letters that happen to equal the allele's add nothing, and overhanging letters
        // have no column, so a read is not charged for running past an allele's end.
        uint32_t clipped = 0;  // outside [from, to]: the clipped letters unlike the allele's
        for (size_t i = 0; i < l.cols.size(); ++i) {
            if (i >= l.from && i <= l.to) continue;
            const Column& c = l.cols[i];
            clipped += uint32_t(c.gap != 0 ? std::abs(c.gap) : !c.match);
        }
        // The best segment begins and ends on a match, because dropping a mismatch or gap at
        // either edge would raise its score. The allele positions of its outer columns are
        // therefore real first and last aligned letters.
        out.allele = allele;
        out.p =
            ReadPlacement{allele,          reverse,    l.cols[l.from].allele,   l.cols[l.to].allele,
                          uint16_t(edits), l.from > 0, l.to + 1 < l.cols.size()};
        // The class count adds the clipped differences that p.edits leaves out, capped at
        // kMaxEdits. Clipping alone never refuses a placement; it only makes the allele look worse
        // within the class.
        out.classEdits = uint16_t(std::min<uint32_t>(edits + clipped, FileEvidence::kMaxEdits));
        return true;
    }

    // Collects each read's hits by allele, chooses a strand and layout per allele, adds up the
    // counts, and at the end rewrites them in the shape of the search's evidence. Alleles are
    // known by their index in names until that last step.
    FileEvidence run(const std::vector<std::string>& reads) const {
        std::vector<std::string> names, seqs;
        for (const auto& [n, s] : genes) names.push_back(n), seqs.push_back(s);
        // Every coded window of every allele, by its letters: a read window's hits are the
        // places whose letters equal it or its reverse complement (a palindrome hits twice).
        std::unordered_map<std::string, std::vector<std::pair<uint32_t, int32_t>>> places;
        for (uint32_t g = 0; g < seqs.size(); ++g)
            for (int32_t p = 0; p + L <= int32_t(seqs[g].size()); ++p) {
                std::string aw = seqs[g].substr(size_t(p), size_t(L));
                if (coded(aw)) places[std::move(aw)].push_back({g, p});
            }
        // The ordered maps give clips by position and edits in AlleleEdit's own order. Each edit
        // enters with reads = 1, so equal edits of different reads share one key and the value
        // counts them.
        struct Acc {
            uint64_t hit = 0, placed = 0, full = 0;
            std::vector<uint32_t> depth, fullDepth;
            std::map<int32_t, uint64_t> cs, ce;
            std::map<AlleleEdit, uint64_t> edits;
        };
        std::vector<Acc> acc(names.size());
        // Keyed by the whole member list. Members are added in ascending allele order, so reads
        // with the same alleles and edit counts always meet in the same key.
        std::map<std::vector<std::pair<uint32_t, uint16_t>>, uint64_t> classes;
        FileEvidence ev;
        ev.treeLength = L;
        for (const std::string& read : reads) {
            ++ev.reads;
            const int32_t n = int32_t(read.size());
            std::map<uint32_t, std::vector<std::pair<int32_t, int32_t>>> byAllele;
            bool any = false;
            // With stopIfHit the scan ends after the first window that hits, but that window's
            // hits are all kept, since any is tested only before the next window. A read shorter
            // than L has no window and counts only in ev.reads.
            for (int32_t r = 0; r + L <= n && !(stopIfHit && any); r += speed) {
                const std::string w = read.substr(size_t(r), size_t(L));
                if (!coded(w)) continue;
                for (const std::string& letters : {w, testutil::reverseComplement(w)}) {
                    const auto at = places.find(letters);
                    if (at == places.end()) continue;
                    for (auto [g, p] : at->second) byAllele[g].push_back({p, r});
                    any = true;
                }
            }
            if (!any) continue;
            ++ev.readsWithHits;
            const std::string fo = oriented(read, false), ro = oriented(read, true);
            std::vector<std::pair<uint32_t, uint16_t>> members;
            for (auto& [g, hits] : byAllele) {
                // Counted before any layout is tried, so an allele can be hit by a read that is
                // then not placed on it.
                ++acc[g].hit;
                std::map<int32_t, uint32_t> fv, rv;
                // A hit does not tell its strand, so it votes for a diagonal on both. On the true
                // strand the votes pile up: with n = 60 and L = 12, reads starts 0, 1, 2 hitting
                // 10, 11, 12 give forward diagonal 10 three times, but reverse diagonals -38, -36
                // and -34 once each.
                for (auto [p, r] : hits) ++fv[p - r], ++rv[p - (n - L - r)];
                const auto f = best(fv), rb = best(rv);
                Placed placed;
                bool ok;
                if (f.second > rb.second) {
                    ok = emit(g, false, layOn(fo, seqs[g], false, f.first, hits, fv), fo, placed);
                } else if (rb.second > f.second) {
                    ok = emit(g, true, layOn(ro, seqs[g], true, rb.first, hits, rv), ro, placed);
                } else {
                    // Votes cannot decide here; a single hit, common under stopIfHit, gives one
                    // vote to each strand. Both are laid out and the better score wins, the
                    // forward strand on a tie.
                    const Laid lf = layOn(fo, seqs[g], false, f.first, hits, fv);
                    const Laid lr = layOn(ro, seqs[g], true, rb.first, hits, rv);
                    ok = lr.any && lr.score > lf.score ? emit(g, true, lr, ro, placed)
                                                       : emit(g, false, lf, fo, placed);
                }
                if (!ok) continue;
                Acc& a = acc[g];
                const ReadPlacement& p = placed.p;
                // Depths are allocated at the first placement, so an empty depth later marks an
                // allele that was hit but never placed.
                if (a.depth.empty()) a.depth.assign(seqs[g].size(), 0), a.fullDepth = a.depth;
                ++a.placed;
                // A read that hangs over an end can still be full, because overhang is not
                // clipping.
                const bool full = p.edits == 0 && !p.clippedFirst && !p.clippedLast;
                a.full += full;
                // Covers the whole span, deleted letters included: a read on 10-79 with a deletion
                // at 40 still adds one at 40.
                for (int32_t i = p.first; i <= p.last; ++i) {
                    ++a.depth[size_t(i)];
                    a.fullDepth[size_t(i)] += full;
                }
                if (p.clippedFirst) ++a.cs[p.first];
                if (p.clippedLast) ++a.ce[p.last];
                for (const AlleleEdit& e : placed.edits) ++a.edits[e];
                members.push_back({g, placed.classEdits});
            }
            // A read that hit alleles but was placed on none belongs to no class.
            if (!members.empty()) {
                ++ev.readsPlaced;
                ++classes[members];
            }
        }
        // Maps an allele's index in names to its row in ev.alleles, which holds only alleles that
        // were hit. Every class member was hit first, so its row is always set.
        std::vector<uint32_t> row(names.size());
        for (uint32_t g = 0; g < names.size(); ++g) {
            if (acc[g].hit == 0) continue;
            row[g] = uint32_t(ev.alleles.size());
            AlleleEvidence& a = ev.alleles.emplace_back();
            a.name = names[g];
            a.length = uint32_t(seqs[g].size());
            a.readsHit = acc[g].hit;
            a.readsPlaced = acc[g].placed;
            a.readsFull = acc[g].full;
            // Alleles without a placement still get a zero for each letter, not an empty vector.
            a.readDepth = acc[g].depth.empty() ? std::vector<uint32_t>(a.length, 0) : acc[g].depth;
            a.fullDepth =
                acc[g].depth.empty() ? std::vector<uint32_t>(a.length, 0) : acc[g].fullDepth;
            a.clipStarts.assign(acc[g].cs.begin(), acc[g].cs.end());
            a.clipEnds.assign(acc[g].ce.begin(), acc[g].ce.end());
            for (auto [e, times] : acc[g].edits) {
                AlleleEdit x = e;
                x.reads = times;
                a.edits.push_back(x);
            }
        }
        for (auto& [members, times] : classes) {
            ReadClass& c = ev.classes.emplace_back();
            // Rows rise with the allele index, so the members stay in ascending order after the
            // change.
            for (auto [g, e] : members) c.members.push_back({row[g], e});
            c.reads = times;
        }
        // Puts the classes in ReadClass's own order, which need not be the order of the map's
        // keys.
        std::sort(ev.classes.begin(), ev.classes.end());
        return ev;
    }
};

// The search's evidence of each file.
std::vector<FileEvidence> searched(const Sequencelist& genes, int32_t L,
                                   const std::vector<std::string>& paths, unsigned threads,
                                   int32_t speed, bool stopIfHit, size_t blockBytes) {
    DNATree tree;
    std::ostringstream out;
    EXPECT_TRUE(tree.CreateTreeFile(genes.sequencesView(), L, out, 1));
    SearchSettings s{speed, stopIfHit, threads};
    s.readEvidence = true;
    std::vector<RawFile> raw;
    for (const std::string& p : paths) raw.push_back({p, RawFileType::Reads});
    // Sized before the search so that the hook can store each file's evidence at its own index,
    // whatever order the files finish in.
    std::vector<FileEvidence> evs(paths.size());
    FileSearchHooks hooks;
    hooks.done = [&](size_t i, SearchedFile& f) {
        EXPECT_TRUE(f.hasEvidence);
        evs[i] = f.evidence;
    };
    searchFilesInParallel(raw, tree, genes, s, hooks, blockBytes);
    return evs;
}

std::string mutate(std::mt19937& rng, std::string s) {
    std::uniform_int_distribution<int> what(0, 9);
    const int kind = what(rng);
    // Short reads are returned unchanged. From 40 letters up the range of at is valid, and since
    // it stops 20 before the end, an erasure of up to 12 letters always lies wholly inside the
    // read.
    if (s.size() < 40) return s;
    std::uniform_int_distribution<size_t> at(5, s.size() - 20);
    if (kind < 3) {  // substitutions
        for (int k = std::uniform_int_distribution<int>(1, 3)(rng); k > 0; --k)
            s[at(rng)] = "ACGTN"[std::uniform_int_distribution<int>(0, 4)(rng)];
    } else if (kind < 5) {  // a deletion
        s.erase(at(rng), std::uniform_int_distribution<size_t>(1, 12)(rng));
    } else if (kind < 7) {  // an insertion
        s.insert(at(rng),
                 testutil::randomDna(rng, std::uniform_int_distribution<size_t>(1, 12)(rng)));
    } else if (kind < 8) {  // a junction: the end replaced
        const size_t cut = at(rng);
        s = s.substr(0, cut) + testutil::randomDna(rng, s.size() - cut);
    }
    // Kinds 8 and 9 fall through to here, so about a fifth of the reads stay exact.
    return s;
}

struct Case {
    uint32_t seed;
    int32_t treeLength;
    int32_t speed;
    bool stopIfHit;
    int alleles = 4;  // per family: above 16, windows with long pair lists
    // Half the alleles with letters before the base: a read lies on the same letters at
    // other offsets of its family.
    bool prefixes = false;
};

class EvidenceModel : public ::testing::TestWithParam<Case> {};

TEST_P(EvidenceModel, SearchEqualsThePlainModelOnEveryThreadCountAndBlockSize) {
    const Case c = GetParam();
    // One seeded generator makes families, reads and mutations in turn, so adding or moving a draw
    // changes all the data after it.
    std::mt19937 rng(c.seed);
    std::map<std::string, std::string> genes;
    // Families: a base and alleles a few letters from it (substitutions, small indels).
    for (int f = 0; f < 3; ++f) {
        const std::string base =
            testutil::randomDna(rng, std::uniform_int_distribution<size_t>(90, 260)(rng));
        genes["fam" + std::to_string(f) + "_0"] = base;
        for (int k = 1; k < c.alleles; ++k) {
            std::string allele = base;
            for (int e = std::uniform_int_distribution<int>(1, 4)(rng); e > 0; --e) {
                const size_t at = std::uniform_int_distribution<size_t>(0, allele.size() - 2)(rng);
                const int kind = std::uniform_int_distribution<int>(0, 5)(rng);
                if (kind < 4)
                    allele[at] = "ACGT"[std::uniform_int_distribution<int>(0, 3)(rng)];
                else if (kind == 4)
                    allele.erase(at, 1 + at % 3);
                else
                    allele.insert(at, testutil::randomDna(rng, 1 + at % 3));
            }
            if (c.prefixes && k % 2 == 1)
                allele =
                    testutil::randomDna(rng, std::uniform_int_distribution<size_t>(1, 12)(rng)) +
                    allele;
            genes["fam" + std::to_string(f) + "_" + std::to_string(k)] = allele;
        }
    }
    // Makes windows that hit in many places of one allele: with L = 20, a window of A's fits at 21
    // starts in each run of 40, and the ACG repeat hits on diagonals three apart.
    genes["repeat"] = std::string(40, 'A') + testutil::randomDna(rng, 30) + std::string(40, 'A') +
                      "ACGACGACGACGACGACGACG" + testutil::randomDna(rng, 20);
    Sequencelist db;
    // Inserted in map order, so the database numbers the alleles as the model does.
    for (const auto& [n, s] : genes) db.InsertPairToList(">" + n, s);
    std::vector<std::string> names;
    for (const auto& [n, s] : genes) names.push_back(n);

    TempDir dir;
    std::vector<std::string> paths;
    std::vector<std::vector<std::string>> reads(2);
    for (size_t file = 0; file < reads.size(); ++file) {
        std::string text;
        for (int r = 0; r < 220; ++r) {
            std::string read;
            // Twenty of the 220 reads are unrelated to any allele, to exercise reads that hit
            // nothing.
            if (r % 11 == 0) {
                read = testutil::randomDna(rng, 100);
            } else {
                const std::string& a =
                    genes[names[std::uniform_int_distribution<size_t>(0, names.size() - 1)(rng)]];
                // With flanks, so that reads overhang the ends.
                const std::string flanked =
                    testutil::randomDna(rng, 30) + a + testutil::randomDna(rng, 30);
                const size_t len = std::uniform_int_distribution<size_t>(c.treeLength, 150)(rng);
                // A family allele can shrink to 78 letters, 138 with flanks, which is less than
                // the longest read of 150. The test keeps the unsigned subtraction from wrapping,
                // and substr then takes what there is.
                const size_t start = std::uniform_int_distribution<size_t>(
                    0, flanked.size() > len ? flanked.size() - len : 0)(rng);
                read = mutate(rng, flanked.substr(start, len));
                if (rng() % 2) read = testutil::reverseComplement(read);
            }
            reads[file].push_back(read);
            text += read + "\n";
        }
        paths.push_back(dir.file("f" + std::to_string(file) + ".reads"));
        testutil::writeFile(paths.back(), text);
    }
    // The model runs once per file; every combination of threads and block size must reproduce
    // that one answer.
    const Model model{genes, c.treeLength, c.speed, c.stopIfHit};
    std::vector<std::string> want;
    for (const auto& r : reads) want.push_back(describe(model.run(r)));
    if (std::getenv("ORVALIS_SHOW_EVIDENCE")) std::cerr << want[0];
    for (unsigned threads : {1u, 2u, 3u, 16u}) {
        // A block of 200 bytes holds only a read or two, so block borders fall among the reads
        // constantly, while 1 MiB takes a whole file at once.
        for (size_t block : {size_t(200), size_t(4096), size_t(1) << 20}) {
            const std::vector<FileEvidence> got =
                searched(db, c.treeLength, paths, threads, c.speed, c.stopIfHit, block);
            for (size_t f = 0; f < got.size(); ++f)
                ASSERT_EQ(describe(got[f]), want[f])
                    << "file " << f << ", " << threads << " threads, blocks of " << block;
        }
    }
}

// One read on one allele, worked by hand: what its placement and edits come to.
struct OneRead {
    const char* name;
    std::function<std::string(const std::string&)> read;  // from the allele
    std::string want;                                     // "first-last full|part clips edits"
};

class HandMade : public ::testing::TestWithParam<OneRead> {};

std::string complementOf(const std::string& s) {
    std::string c;
    // Complements without reversing, so each letter differs from the original at its place. Only
    // coded letters may be given, as the code is the index into the string.
    for (char x : s) c += "TCGA"[N2int(x)];  // codes A0 G1 C2 T3
    return c;
}

// A 100-letter allele with the homopolymer AAAAA at 40-44 (C before, G after).
std::string handAllele() {
    // Drawn without A, so the run put in at 40-44 is the only one. The replacement is seven
    // letters for seven and keeps the length at 100. The CCCCC at 58-62 that one case relies on
    // comes from this seed; another seed would move its expected position.
    std::mt19937 rng(99);
    std::string a = testutil::randomDna(rng, 100, "CGT");
    a.replace(39, 7, "CAAAAAG");
    return a;
}

TEST_P(HandMade, PlacementAndEdits) {
    const OneRead& c = GetParam();
    const std::string allele = handAllele();
    Sequencelist db;
    db.InsertPairToList(">a", allele);
    TempDir dir;
    const std::string path = dir.file("r.reads");
    testutil::writeFile(path, c.read(allele) + "\n");
    for (unsigned threads : {1u, 3u}) {
        // Windows of 12 letters at every start, so a case needs at least 12 matching letters on
        // each side of a gap for both diagonals to be hit.
        const FileEvidence ev = searched(db, 12, {path}, threads, 1, false, size_t(1) << 20)[0];
        ASSERT_EQ(ev.alleles.size(), 1u);
        const AlleleEvidence& a = ev.alleles[0];
        std::ostringstream o;
        int first = -1, last = -1;
        // With a single read, the covered letters are its placement, so its first and last
        // position are read back from the depth.
        for (size_t i = 0; i < a.readDepth.size(); ++i)
            if (a.readDepth[i] > 0) last = int(i), first = first < 0 ? int(i) : first;
        o << first << "-" << last << (a.readsFull ? " full" : " part");
        for (auto [p, r] : a.clipStarts) o << " <" << p;
        for (auto [p, r] : a.clipEnds) o << " >" << p;
        for (const AlleleEdit& e : a.edits)
            o << " " << e.position << ":" << char(e.kind) << ":"
              << (e.kind == AlleleEdit::Deletion ? std::to_string(e.length) : e.letters);
        EXPECT_EQ(o.str(), c.want) << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandMade,
    ::testing::Values(
        OneRead{"Exact", [](const std::string& a) { return a.substr(10, 60); }, "10-69 full"},
        OneRead{"ReverseStrand",
                [](const std::string& a) { return testutil::reverseComplement(a.substr(10, 60)); },
                "10-69 full"},
        // One A of five missing: the deletion is written at the run's first letter.
        OneRead{"DeletionInARunLeftmost",
                [](const std::string& a) { return a.substr(10, 30) + "AAAA" + a.substr(45, 35); },
                "10-79 part 40:D:1"},
        OneRead{"DeletionReverseStrand",
                [](const std::string& a) {
                    return testutil::reverseComplement(a.substr(10, 30) + "AAAA" +
                                                       a.substr(45, 35));
                },
                "10-79 part 40:D:1"},
        // A sixth A: inserted after the letter before the run.
        OneRead{"InsertionInARunLeftmost",
                [](const std::string& a) { return a.substr(10, 35) + "A" + a.substr(45, 35); },
                "10-79 part 39:I:A"},
        // The allele has CCCCC at 58-62: three of them deleted from 60 is the same read as
        // from 58, where it is written.
        OneRead{"ThreeLettersDeleted",
                [](const std::string& a) { return a.substr(0, 60) + a.substr(63, 37); },
                "0-99 part 58:D:3"},
        OneRead{"Substitution",
                [](const std::string& a) {
                    std::string r = a.substr(10, 60);
                    // The read starts at allele letter 10, so index 30 is allele letter 40, the
                    // first A of the run, and its complement is the T expected.
                    r[30] = complementOf(r.substr(30, 1))[0];
                    return r;
                },
                "10-69 part 40:S:T"},
        OneRead{"NIsASubstitution",
                [](const std::string& a) {
                    std::string r = a.substr(10, 60);
                    // No window over the N is looked up, which drops starts 19 to 30. The windows
                    // on both sides still hit on diagonal 10, so the read is laid in one piece
                    // across the N.
                    r[30] = 'N';
                    return r;
                },
                "10-69 part 40:S:N"},
        // Beyond both ends: cut there, not clipped.
        OneRead{"OverhangsBothEnds",
                [](const std::string& a) { return "ACGTACGTAC" + a + "TTGCAGGCAT"; }, "0-99 full"},
        // Letters unlike the allele's before 20: clipped at 20 (a truncation, a junction).
        OneRead{
            "ClippedInside",
            [](const std::string& a) { return complementOf(a.substr(10, 10)) + a.substr(20, 50); },
            "20-69 part <20"},
        OneRead{
            "ClippedAtTheEnd",
            [](const std::string& a) { return a.substr(30, 50) + complementOf(a.substr(80, 12)); },
            "30-79 part >79"}),
    [](const ::testing::TestParamInfo<OneRead>& p) { return std::string(p.param.name); });

// A family of two: `fit` as the reads are, `longer` the same with seven letters inserted at
// 100 that the reads lack. A read that ends (or starts) fewer than a window's letters past
// the insertion has no hit beyond it on `longer`, so it is clipped there; its clipped
// letters unlike `longer`'s count as edits, and the allele it fits letter for letter wins it.
TEST(EvidenceClips, AnInnerClipCountsAgainstTheAllele) {
    std::mt19937 rng(31);
    std::string fit = testutil::randomDna(rng, 200);
    // These two letters face the GA of the insertion on `longer`, so a read running on past 100
    // loses 8 at once and the short tail is not worth aligning.
    fit[100] = 'C';
    fit[101] = 'C';
    const std::string longer = fit.substr(0, 100) + "GATTACA" + fit.substr(100);
    Sequencelist db;
    db.InsertPairToList(">fit", fit);
    db.InsertPairToList(">longer", longer);
    TempDir dir;
    const std::string path = dir.file("r.reads");
    // Ends 12 past the insertion; starts 12 before it (reverse strand); crosses it whole.
    testutil::writeFile(path, fit.substr(40, 72) + "\n" +
                                  testutil::reverseComplement(fit.substr(88, 80)) + "\n" +
                                  fit.substr(50, 100) + "\n");
    for (unsigned threads : {1u, 3u}) {
        const FileEvidence ev = searched(db, 20, {path}, threads, 1, false, size_t(1) << 20)[0];
        ASSERT_EQ(ev.alleles.size(), 2u);
        EXPECT_EQ(ev.alleles[0].name, "fit");
        EXPECT_EQ(ev.alleles[0].readsFull, 3u);
        // All three reads are placed on `longer` too. The one that crosses has 50 letters on each
        // side: with the gap it scores 100 - 4 - 7 = 89, far above what one diagonal gives.
        EXPECT_EQ(ev.alleles[1].readsPlaced, 3u);
        EXPECT_EQ(ev.alleles[1].readsFull, 0u);
        // Every read is its own class; on `longer` at least the first clipped letter
        // (C against G) differs, and the read that crosses shows the seven letters missing.
        ASSERT_EQ(ev.classes.size(), 3u);
        std::vector<uint16_t> onLonger;
        for (const ReadClass& c : ev.classes) {
            ASSERT_EQ(c.members.size(), 2u);
            EXPECT_EQ(c.members[0], std::make_pair(0u, uint16_t(0)));
            EXPECT_EQ(c.members[1].first, 1u);
            onLonger.push_back(c.members[1].second);
        }
        // Classes do not come in read order, so the counts are sorted to check them without
        // knowing which read each belongs to.
        std::sort(onLonger.begin(), onLonger.end());
        EXPECT_GE(onLonger[0], 1) << onLonger[0] << " " << onLonger[1] << " " << onLonger[2];
        // Exactly one read, the crossing one, shows the seven missing letters; a deletion counts
        // by its length.
        EXPECT_EQ(std::count(onLonger.begin(), onLonger.end(), 7), 1);
        // One read is clipped at its end and one at its start, in allele direction; the crossing
        // read adds no clip.
        EXPECT_EQ(ev.alleles[1].clipStarts.size() + ev.alleles[1].clipEnds.size(), 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Random, EvidenceModel,
    ::testing::Values(Case{1, 20, 1, false}, Case{2, 31, 1, false}, Case{3, 12, 1, false},
                      Case{4, 25, 2, false}, Case{5, 16, 1, true}, Case{6, 40, 3, false},
                      Case{7, 9, 1, false}, Case{8, 22, 1, false}, Case{9, 20, 1, false, 24},
                      Case{10, 16, 2, false, 20}, Case{11, 20, 1, false, 40, true},
                      Case{12, 31, 1, false, 60, true}, Case{13, 14, 1, false, 8, true}));

}  // namespace
