#include "typing/Typer.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <limits>
#include <map>
#include <string_view>
#include <unordered_map>

namespace typing {

namespace {

// A locus's alleles with evidence, and the read classes that touch them.
struct Candidate {
    const AlleleEvidence* ev = nullptr;
    size_t allele = 0;  // index into the locus's alleles
};

// Numbers in the order a reader expects: 2 before 10; other text after, in byte order.
bool numberBefore(const std::string& a, const std::string& b) {
    auto digits = [](const std::string& t) {
        return !t.empty() &&
               std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const bool na = digits(a), nb = digits(b);
    if (na != nb) return na;
    if (na && a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

struct Judged {
    std::vector<AlleleEdit> consensus;
    uint32_t uncovered = 0, unsure = 0, split = 0;
    // Positions no full read spells whose reads are half clipped or half edited:
    // nothing confirms the letter there.
    uint32_t weak = 0;
    // Positions read twice, once with the allele's letter and once with another: a read
    // error or a novel letter, alike in the reads (apart from which is likelier).
    std::vector<uint32_t> ties;
};

// Reads clipped on an allele are another sequence that shares a stretch with it (a
// paralogue, a relative elsewhere in the genome): their letters are no evidence of the
// locus. A clip start reaches to the next clip end held by at least half as many reads
// (the other end of the shared stretch), else a read's length; a clip end likewise back.
// Per position, the more of the two.
// Per-position arrays of judge, kept across a stretch of candidates so that judging
// hundreds of alleles does not allocate for each.
struct JudgeScratch {
    std::vector<int64_t> fromStarts, fromEnds;
    std::vector<uint64_t> clipped, depth, against, anyEdit;
    std::vector<uint8_t> settled, cut;
};

void clippedCover(const AlleleEvidence& ev, int32_t readLength, JudgeScratch& w) {
    const int64_t n = ev.length;
    std::vector<int64_t>& fromStarts = w.fromStarts;
    std::vector<int64_t>& fromEnds = w.fromEnds;
    fromStarts.assign(static_cast<size_t>(n) + 1, 0);
    fromEnds.assign(static_cast<size_t>(n) + 1, 0);
    auto add = [&](std::vector<int64_t>& v, int64_t first, int64_t last, uint64_t reads) {
        first = std::max<int64_t>(first, 0);
        last = std::min<int64_t>(last, n - 1);
        if (first > last) return;
        v[static_cast<size_t>(first)] += static_cast<int64_t>(reads);
        v[static_cast<size_t>(last) + 1] -= static_cast<int64_t>(reads);
    };
    for (const auto& [p, r] : ev.clipStarts) {
        int64_t last = p + readLength - 1;
        for (const auto& [e, k] : ev.clipEnds) {
            if (e >= p && e < last && k * 2 >= r) {
                last = e;
                break;
            }
        }
        add(fromStarts, p, last, r);
    }
    for (const auto& [e, r] : ev.clipEnds) {
        int64_t first = e - readLength + 1;
        for (auto it = ev.clipStarts.rbegin(); it != ev.clipStarts.rend(); ++it) {
            if (it->first <= e && it->first > first && it->second * 2 >= r) {
                first = it->first;
                break;
            }
        }
        add(fromEnds, first, e, r);
    }
    std::vector<uint64_t>& c = w.clipped;
    c.assign(static_cast<size_t>(n), 0);
    int64_t x = 0, y = 0;
    for (size_t p = 0; p < c.size(); ++p) {
        x += fromStarts[p];
        y += fromEnds[p];
        c[p] = static_cast<uint64_t>(std::max<int64_t>(0, std::max(x, y)));
    }
}

// The reads laid on one allele, position by position, less the clipped ones.
Judged judge(const AlleleEvidence& ev, const TyperSettings& s, JudgeScratch& w) {
    Judged j;
    const size_t n = ev.length;
    // Clipped reads are never full ones: a position's full reads are the locus's own.
    clippedCover(ev, s.readLength, w);
    std::vector<uint64_t>& clipped = w.clipped;
    for (size_t p = 0; p < n; ++p) {
        const uint64_t raw = p < ev.readDepth.size() ? ev.readDepth[p] : 0;
        const uint64_t full = p < ev.fullDepth.size() ? ev.fullDepth[p] : 0;
        clipped[p] = std::min(clipped[p], raw - std::min(raw, full));
    }
    std::vector<uint64_t>&depth = w.depth, &against = w.against, &anyEdit = w.anyEdit;
    depth.assign(n, 0);
    against.assign(n, 0);
    anyEdit.assign(n, 0);
    for (size_t p = 0; p < n && p < ev.readDepth.size(); ++p)
        depth[p] = ev.readDepth[p] - std::min<uint64_t>(ev.readDepth[p], clipped[p]);
    std::vector<uint8_t>& settled = w.settled;
    settled.assign(n, 0);
    auto clippedAt = [&](int32_t p) -> uint64_t {
        return p >= 0 && static_cast<size_t>(p) < n ? clipped[p] : 0;
    };
    for (const AlleleEdit& e : ev.edits) {
        const int32_t span = e.kind == AlleleEdit::Deletion ? std::max(e.length, 1) : 1;
        const uint64_t reads = e.reads - std::min(e.reads, clippedAt(e.position));
        for (int32_t k = 0; k < span; ++k) {
            const int32_t p = e.position + k;
            if (p >= 0 && static_cast<size_t>(p) < n) against[p] += reads, anyEdit[p] += e.reads;
        }
        const uint64_t d = std::max<uint64_t>(
            e.position >= 0 && static_cast<size_t>(e.position) < n ? depth[e.position] : 0, 1);
        if (reads * 2 > d && reads >= s.minEditReads) {
            j.consensus.push_back(e);
            j.consensus.back().reads = reads;
            for (int32_t k = 0; k < span; ++k) {
                const int32_t p = e.position + k;
                if (p >= 0 && static_cast<size_t>(p) < n) settled[p] = true;
            }
        }
        const double share = static_cast<double>(reads) / static_cast<double>(d);
        if (reads >= s.minSecondReads && share >= s.secondShare && share <= 1 - s.secondShare)
            ++j.split;
    }
    // A point where many reads stop matching and no read runs on letter for letter: the
    // sample differs there in a way the reads' alignments did not spell out.
    std::vector<uint8_t>& cut = w.cut;
    cut.assign(n, 0);
    for (const auto* clips : {&ev.clipStarts, &ev.clipEnds}) {
        for (const auto& [p, r] : *clips) {
            if (p < 0 || static_cast<size_t>(p) >= n || r < s.minEditReads) continue;
            const uint64_t full =
                static_cast<size_t>(p) < ev.fullDepth.size() ? ev.fullDepth[p] : 0;
            const uint64_t raw = static_cast<size_t>(p) < ev.readDepth.size() ? ev.readDepth[p] : 0;
            if (full == 0 && r * 2 >= raw) cut[p] = true;
        }
    }
    for (size_t p = 0; p < n; ++p) {
        const uint64_t raw = p < ev.readDepth.size() ? ev.readDepth[p] : 0;
        const uint64_t full = p < ev.fullDepth.size() ? ev.fullDepth[p] : 0;
        if (!cut[p] && !settled[p] && raw == 2 && clipped[p] == 0 && depth[p] == 2 &&
            against[p] == 1 && anyEdit[p] == 1) {
            j.ties.push_back(static_cast<uint32_t>(p));
            continue;
        }
        if (raw > 0 && full == 0 && (clipped[p] * 2 >= raw || anyEdit[p] * 2 >= raw)) ++j.weak;
        if (raw == 0) {
            ++j.uncovered;
        } else if (cut[p] || depth[p] == 0 || (!settled[p] && against[p] * 2 >= depth[p])) {
            ++j.unsure;
        }
    }
    std::sort(j.consensus.begin(), j.consensus.end());
    return j;
}

// The stretches of an allele without reads: [first, last] each.
std::vector<std::pair<size_t, size_t>> unreadStretches(const AlleleEvidence& ev) {
    std::vector<std::pair<size_t, size_t>> out;
    for (size_t p = 0; p < ev.length; ++p) {
        if (p < ev.readDepth.size() && ev.readDepth[p] > 0) continue;
        if (!out.empty() && out.back().second + 1 == p) {
            out.back().second = p;
        } else {
            out.push_back({p, p});
        }
    }
    return out;
}

std::string unreadText(const AlleleEvidence& ev) {
    std::string t;
    for (const auto& [a, b] : unreadStretches(ev)) {
        if (!t.empty()) t += ',';
        t += std::to_string(a);
        if (a != b) t += '-' + std::to_string(b);
    }
    return t;
}

// Whether `other` is `read` with its unread stretches put in any letters (an indel there
// too): the reads do not tell the two apart.
bool fitsOutsideStretches(const std::string& read, const std::string& other,
                          const std::vector<std::pair<size_t, size_t>>& stretches) {
    if (stretches.empty()) return read == other;
    // The read segments between the stretches, in order; the first anchored at the start
    // unless a stretch opens the allele, the last at the end likewise.
    std::vector<std::string_view> segments;
    size_t from = 0;
    for (const auto& [a, b] : stretches) {
        segments.push_back(std::string_view(read).substr(from, a - from));
        from = b + 1;
    }
    segments.push_back(std::string_view(read).substr(from));
    const std::string_view o(other);
    if (segments.front().size() + segments.back().size() > o.size()) return false;
    if (o.substr(0, segments.front().size()) != segments.front()) return false;
    if (o.substr(o.size() - segments.back().size()) != segments.back()) return false;
    size_t at = segments.front().size();
    const size_t end = o.size() - segments.back().size();
    for (size_t k = 1; k + 1 < segments.size(); ++k) {
        const size_t found = o.substr(0, end).find(segments[k], at);
        if (found == std::string_view::npos) return false;
        at = found + segments[k].size();
    }
    return at <= end;
}

// The unread stretches with the tied positions as stretches of one, in order.
std::vector<std::pair<size_t, size_t>> untold(const AlleleEvidence& ev,
                                              const std::vector<uint32_t>& ties) {
    auto out = unreadStretches(ev);
    for (const uint32_t p : ties) out.push_back({p, p});
    std::sort(out.begin(), out.end());
    return out;
}

// The other alleles of the locus the reads do not tell from `allele` (its unread
// stretches and tied positions aside), by number.
std::vector<std::string> alikeOutsideStretches(const SchemeLocus& locus, size_t allele,
                                               const AlleleEvidence& ev,
                                               const std::vector<uint32_t>& ties) {
    const auto stretches = untold(ev, ties);
    std::vector<std::string> out;
    for (size_t x = 0; x < locus.alleles.size(); ++x)
        if (x != allele && fitsOutsideStretches(locus.alleles[allele].sequence,
                                                locus.alleles[x].sequence, stretches))
            out.push_back(locus.alleles[x].number);
    std::sort(out.begin(), out.end(), numberBefore);
    return out;
}

// An allele read letter for letter but for short stretches without reads (or a few
// positions read once each way) is still the locus's allele when the locus is read deep
// enough elsewhere and no other allele of the scheme fits the reads as well: a novel
// letter can hide only there. A tie is far likelier a read error than a novel letter
// whose one read has an error back to the allele's letter.
bool readThroughGaps(const SchemeLocus& locus, size_t allele, const AlleleEvidence& ev,
                     const std::vector<uint32_t>& ties, double meanDepth, const TyperSettings& s) {
    if (meanDepth < s.gapDepth || ties.size() > s.maxTies) return false;
    size_t unread = 0;
    for (const auto& [a, b] : unreadStretches(ev)) unread += b - a + 1;
    if (static_cast<double>(unread) > s.maxUnreadShare * ev.length) return false;
    return locus.alleles[allele].sequence.size() == ev.length &&
           alikeOutsideStretches(locus, allele, ev, ties).empty();
}

std::string positionsText(const std::vector<uint32_t>& ps) {
    std::string t;
    for (const uint32_t p : ps) {
        if (!t.empty()) t += ',';
        t += std::to_string(p);
    }
    return t;
}

}  // namespace

std::string LocusCall::text() const {
    switch (kind) {
        case LocusKind::Exact:
            return allele;
        case LocusKind::Novel:
            return "~" + allele;
        case LocusKind::Uncertain:
            return allele + "?";
        case LocusKind::Mixed:
            return allele + "," + second;
        case LocusKind::Missing:
            break;
    }
    return "-";
}

std::string applyEdits(const std::string& allele, const std::vector<AlleleEdit>& edits) {
    std::string s = allele;
    std::vector<AlleleEdit> sorted = edits;
    std::sort(sorted.begin(), sorted.end());
    // From the end, so earlier positions stay where they are.
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
        const size_t p = static_cast<size_t>(std::max(it->position, 0));
        if (p >= s.size() && it->kind != AlleleEdit::Insertion) continue;
        switch (it->kind) {
            case AlleleEdit::Substitution:
                if (!it->letters.empty()) s[p] = it->letters[0];
                break;
            case AlleleEdit::Insertion:
                s.insert(std::min(p + 1, s.size()), it->letters);
                break;
            case AlleleEdit::Deletion:
                s.erase(p, static_cast<size_t>(std::max(it->length, 0)));
                break;
        }
    }
    return s;
}

std::string editsText(const std::vector<AlleleEdit>& edits) {
    std::string t;
    for (const AlleleEdit& e : edits) {
        if (!t.empty()) t += ',';
        t += std::to_string(e.position) + ':' + static_cast<char>(e.kind) + ':';
        t += e.kind == AlleleEdit::Deletion ? std::to_string(e.length) : e.letters;
    }
    return t;
}

TypeResult typeSample(const Scheme& scheme, const FileEvidence& evidence,
                      const TyperSettings& settings) {
    TypeResult r;
    r.scheme = scheme.name;
    std::unordered_map<std::string, size_t> locusOf;
    for (size_t l = 0; l < scheme.loci.size(); ++l) locusOf.emplace(scheme.loci[l].name, l);

    // The scheme's alleles among the evidence: a contiguous run of names by the prefix.
    const std::string prefix = schemeGenePrefix(scheme.name);
    std::vector<std::vector<Candidate>> candidates(scheme.loci.size());
    // Evidence index (from base, the run's first) -> (locus, candidate); kNone: no allele
    // of the scheme. An array over the run, as every class member is looked up in it.
    constexpr size_t kNone = std::numeric_limits<size_t>::max();
    std::vector<std::pair<size_t, size_t>> whereIn;
    auto first =
        std::lower_bound(evidence.alleles.begin(), evidence.alleles.end(), prefix,
                         [](const AlleleEvidence& a, const std::string& p) { return a.name < p; });
    const auto base = static_cast<uint32_t>(first - evidence.alleles.begin());
    for (auto it = first; it != evidence.alleles.end() && it->name.rfind(prefix, 0) == 0; ++it) {
        whereIn.emplace_back(kNone, 0);
        const std::string rest = it->name.substr(prefix.size());
        const size_t cut = rest.rfind('_');
        if (cut == std::string::npos) continue;
        const auto l = locusOf.find(rest.substr(0, cut));
        if (l == locusOf.end()) continue;
        const auto a = scheme.loci[l->second].byNumber.find(rest.substr(cut + 1));
        if (a == scheme.loci[l->second].byNumber.end()) continue;
        whereIn.back() = {l->second, candidates[l->second].size()};
        candidates[l->second].push_back({&*it, a->second});
    }
    auto where = [&](uint32_t allele) -> const std::pair<size_t, size_t>* {
        if (allele < base || allele - base >= whereIn.size()) return nullptr;
        const auto& w = whereIn[allele - base];
        return w.first == kNone ? nullptr : &w;
    };
    // Per locus and candidate: reads it fits best, and per pair of candidates the reads one
    // fits best and the other not.
    // Per locus and candidate: the reads it fits best (with the fewest edits among the
    // locus's alleles the read is laid on); and the classes touching each locus, for the
    // reads between the best and each other candidate below.
    struct Tally {
        std::vector<uint64_t> fits;
        std::vector<uint32_t> classes;
    };
    std::vector<Tally> tally(scheme.loci.size());
    for (size_t l = 0; l < scheme.loci.size(); ++l) tally[l].fits.assign(candidates[l].size(), 0);
    // The members of class c on locus l: (candidate, edits, best among them).
    auto membersOn = [&](const ReadClass& c, size_t l,
                         std::vector<std::pair<size_t, uint16_t>>& out) -> uint16_t {
        out.clear();
        uint16_t least = std::numeric_limits<uint16_t>::max();
        for (const auto& [allele, edits] : c.members) {
            const auto* w = where(allele);
            if (w == nullptr || w->first != l) continue;
            out.push_back({w->second, edits});
            least = std::min(least, edits);
        }
        return least;
    };
    std::vector<size_t> lociOf;
    std::vector<std::pair<size_t, uint16_t>> members;
    for (size_t k = 0; k < evidence.classes.size(); ++k) {
        const ReadClass& c = evidence.classes[k];
        lociOf.clear();
        for (const auto& m : c.members) {
            const auto* w = where(m.first);
            if (w != nullptr) lociOf.push_back(w->first);
        }
        std::sort(lociOf.begin(), lociOf.end());
        lociOf.erase(std::unique(lociOf.begin(), lociOf.end()), lociOf.end());
        for (const size_t l : lociOf) {
            const uint16_t least = membersOn(c, l, members);
            for (const auto& m : members)
                if (m.second == least) tally[l].fits[m.first] += c.reads;
            tally[l].classes.push_back(static_cast<uint32_t>(k));
        }
    }

    double depthSum = 0;
    size_t found = 0;
    for (size_t l = 0; l < scheme.loci.size(); ++l) {
        const SchemeLocus& locus = scheme.loci[l];
        LocusCall call;
        call.locus = locus.name;
        const auto& cands = candidates[l];
        if (cands.empty()) {
            r.notes.push_back(locus.name + ": no reads");
            r.loci.push_back(std::move(call));
            continue;
        }
        auto fullCovered = [](const AlleleEvidence& e) {
            return static_cast<size_t>(std::count_if(e.fullDepth.begin(), e.fullDepth.end(),
                                                     [](uint32_t d) { return d > 0; }));
        };
        // The best: the fewest defects (consensus edits, positions unsure or without
        // reads), then the fewest positions that reads do not spell letter for letter (a
        // relative has none over each letter where it differs, even where clipped reads
        // hide its edits), then the longer (a shorter allele inside it explains its reads
        // as well), then most reads fit best, then the lower number.
        // A position is spelt by at least a tenth of its reads (one read with an error
        // that happens to spell a relative's letter is not enough).
        std::vector<Judged> judged(cands.size());
        std::vector<int64_t> unspeltOf(cands.size(), 0);
        // Each candidate on its own: a scheme's locus has hundreds, judged on the report's
        // threads (a sample is typed on one).
        tbb::parallel_for(
            tbb::blocked_range<size_t>(0, cands.size(), 32),
            [&](const tbb::blocked_range<size_t>& range) {
                JudgeScratch scratch;
                for (size_t x = range.begin(); x != range.end(); ++x) {
                    const AlleleEvidence& e = *cands[x].ev;
                    judged[x] = judge(e, settings, scratch);
                    for (size_t p = 0; p < e.length; ++p) {
                        const uint64_t full = p < e.fullDepth.size() ? e.fullDepth[p] : 0;
                        const uint64_t depth = p < e.readDepth.size() ? e.readDepth[p] : 0;
                        unspeltOf[x] += full == 0 || full * 10 < depth;
                    }
                }
            });
        auto unspelt = [&](size_t x) { return unspeltOf[x]; };
        auto defects = [&](size_t x) {
            return static_cast<int64_t>(judged[x].consensus.size() + judged[x].unsure +
                                        judged[x].uncovered);
        };
        size_t best = 0;
        for (size_t x = 1; x < cands.size(); ++x) {
            const auto key = [&](size_t y) {
                return std::make_tuple(-defects(y), -unspelt(y), cands[y].ev->length,
                                       tally[l].fits[y]);
            };
            if (key(x) > key(best) ||
                (key(x) == key(best) && numberBefore(locus.alleles[cands[x].allele].number,
                                                     locus.alleles[cands[best].allele].number)))
                best = x;
        }
        // Edits the reads hold on the best that make it another allele of the locus: the
        // sample is that allele, judged on its own reads (never a novel allele spelt as
        // a known one).
        if (!judged[best].consensus.empty()) {
            const std::string spelt =
                applyEdits(locus.alleles[cands[best].allele].sequence, judged[best].consensus);
            for (size_t x = 0; x < cands.size(); ++x)
                if (locus.alleles[cands[x].allele].sequence == spelt) best = x;
        }
        // Reads split at some position: two strains, or one and a paralogue's reads. The
        // two alleles that together fit the locus's reads with the fewest edits (each read
        // counted by the closer of the two) are the pair, taken among the alleles most
        // reads fit best; the best alone stays where no pair does better.
        size_t partner = best;
        bool twoSpelt = false;               // the pair both spelt letter for letter throughout
        std::vector<std::string> otherPair;  // members of pairs nearly as good
        if (judged[best].split > 0 || unspelt(best) == 0) {
            // Each of a pair is spelt by its own strain's reads as well as the best is: an
            // allele the reads do not spell letter for letter (one with an indel the reads
            // do not have) is no member, though it fits a few reads with errors.
            std::vector<size_t> top;
            const int64_t spelt = unspelt(best);
            for (size_t x = 0; x < cands.size(); ++x)
                if (unspelt(x) <= spelt) top.push_back(x);
            const size_t keep = std::min<size_t>(top.size(), settings.pairCandidates);
            std::partial_sort(top.begin(), top.begin() + static_cast<std::ptrdiff_t>(keep),
                              top.end(), [&](size_t x, size_t y) {
                                  return tally[l].fits[x] != tally[l].fits[y]
                                             ? tally[l].fits[x] > tally[l].fits[y]
                                             : x < y;
                              });
            top.resize(keep);
            // Per class, the edits on each of top (absent: more than any placement has).
            constexpr uint16_t kAbsent = FileEvidence::kMaxEdits + 1;
            std::vector<uint16_t> cost;
            std::vector<uint64_t> weight;
            std::vector<size_t> slot(cands.size(), top.size());
            for (size_t t = 0; t < top.size(); ++t) slot[top[t]] = t;
            for (const uint32_t k : tally[l].classes) {
                membersOn(evidence.classes[k], l, members);
                const size_t row = cost.size();
                cost.resize(row + top.size(), kAbsent);
                for (const auto& m : members)
                    if (slot[m.first] < top.size()) cost[row + slot[m.first]] = m.second;
                weight.push_back(evidence.classes[k].reads);
            }
            auto pairCost = [&](size_t a, size_t b) {
                uint64_t c = 0;
                for (size_t k = 0; k < weight.size(); ++k)
                    c += weight[k] * std::min(cost[k * top.size() + a], cost[k * top.size() + b]);
                return c;
            };
            const size_t b0 = slot[best];
            uint64_t least = pairCost(b0, b0);
            size_t pa = b0, pb = b0;
            for (size_t a = 0; a < top.size(); ++a) {
                for (size_t b = a + 1; b < top.size(); ++b) {
                    const uint64_t c = pairCost(a, b);
                    // On a tie, the pair with the best in it, then the lower numbers.
                    auto rank = [&](size_t x, size_t y) {
                        return std::make_pair(!(x == b0 || y == b0), std::min(x, y));
                    };
                    if (c < least || (c == least && pa != pb && rank(a, b) < rank(pa, pb)))
                        least = c, pa = a, pb = b;
                }
            }
            // Another pair nearly as good (at low depth a read error or two decides
            // between them): the pair is not told.
            for (size_t a = 0; a < top.size() && pa != pb; ++a) {
                for (size_t b = a + 1; b < top.size(); ++b) {
                    if ((a == pa && b == pb) || pairCost(a, b) >= least + settings.minEditReads)
                        continue;
                    for (const size_t x : {a, b})
                        if (x != pa && x != pb)
                            otherPair.push_back(locus.alleles[cands[top[x]].allele].number);
                }
            }
            std::sort(otherPair.begin(), otherPair.end(), numberBefore);
            otherPair.erase(std::unique(otherPair.begin(), otherPair.end()), otherPair.end());
            if (pa != pb) {
                // The one most reads fit best leads.
                size_t x = top[pa], y = top[pb];
                if (tally[l].fits[y] > tally[l].fits[x] ||
                    (tally[l].fits[y] == tally[l].fits[x] &&
                     numberBefore(locus.alleles[cands[y].allele].number,
                                  locus.alleles[cands[x].allele].number)))
                    std::swap(x, y);
                // Two alleles full reads spell throughout are two sequences, even where
                // the reads between them were taken for a paralogue's.
                const bool both = unspelt(x) == 0 && unspelt(y) == 0;
                if (judged[x].split > 0 || both) best = x, partner = y, twoSpelt = both;
            }
        }
        const AlleleEvidence& ev = *cands[best].ev;
        const SchemeAllele& allele = locus.alleles[cands[best].allele];
        call.allele = allele.number;
        call.length = ev.length;
        call.reads = tally[l].fits[best];
        uint64_t sum = 0;
        call.minDepth = ev.readDepth.empty() ? 0 : std::numeric_limits<uint32_t>::max();
        for (const uint32_t d : ev.readDepth) sum += d, call.minDepth = std::min(call.minDepth, d);
        if (ev.readDepth.size() < ev.length) call.minDepth = 0;
        call.meanDepth = ev.length ? static_cast<double>(sum) / ev.length : 0;
        const Judged& j = judged[best];
        call.uncovered = j.uncovered;
        call.unsure = j.unsure;
        const double breadth = ev.length ? 1.0 - static_cast<double>(j.uncovered) / ev.length : 0.0;
        if (breadth < settings.minBreadth) {
            r.notes.push_back(locus.name + ": best allele " + allele.number + " only " +
                              std::to_string(static_cast<int>(breadth * 100)) + "% covered");
            call.kind = LocusKind::Missing;
            call.allele.clear();
            r.loci.push_back(std::move(call));
            continue;
        }
        depthSum += call.meanDepth;
        ++found;
        // Between the best and each other candidate, over reads laid on both (a read laid
        // on one only may come from elsewhere): reads the other fits better (over), and
        // reads the best fits better (under).
        std::vector<uint64_t> over(cands.size(), 0), under(cands.size(), 0);
        for (const uint32_t k : tally[l].classes) {
            const ReadClass& c = evidence.classes[k];
            const uint16_t least = membersOn(c, l, members);
            int bestState = 0;  // 0 absent, 1 laid, 2 fits best
            for (const auto& m : members)
                if (m.first == best) bestState = m.second == least ? 2 : 1;
            if (bestState == 0) continue;
            for (const auto& m : members) {
                if (m.first == best) continue;
                if (m.second == least && bestState == 1) over[m.first] += c.reads;
                if (m.second != least && bestState == 2) under[m.first] += c.reads;
            }
        }
        // A rival: the candidate with most reads it fits better than the best.
        size_t rival = best;
        uint64_t rivalReads = 0;
        for (size_t y = 0; y < cands.size(); ++y) {
            if (partner != best && y != partner) continue;
            if (y == best || static_cast<double>(fullCovered(*cands[y].ev)) <
                                 settings.secondFullBreadth * cands[y].ev->length)
                continue;
            if (over[y] > rivalReads || (over[y] == rivalReads && over[y] > 0 &&
                                         numberBefore(locus.alleles[cands[y].allele].number,
                                                      locus.alleles[cands[rival].allele].number)))
                rival = y, rivalReads = over[y];
        }
        const uint64_t bestOverRival = rival != best ? under[rival] : 0;
        call.secondReads = rivalReads;
        // A second allele is one the reads spell letter for letter over most of it.
        const bool rivalFull =
            rival != best && static_cast<double>(fullCovered(*cands[rival].ev)) >=
                                 settings.secondFullBreadth * cands[rival].ev->length;
        const bool rivalStrong = rival != best && rivalReads >= settings.minSecondReads &&
                                 rivalFull &&
                                 static_cast<double>(rivalReads) >=
                                     settings.rivalShare * static_cast<double>(bestOverRival);
        // An allele no read contradicts (no edit, no split, every read position confirmed),
        // which only misses reads somewhere: the fewest positions so, then most reads.
        size_t clean = best;
        for (size_t y = 0; y < cands.size(); ++y) {
            const Judged& k = judged[y];
            if (y == best || !k.consensus.empty() || k.unsure > 0 || k.weak > 0 || k.split > 0 ||
                k.ties.size() > settings.maxTies || k.uncovered == 0 ||
                static_cast<double>(k.uncovered) > 0.5 * cands[y].ev->length)
                continue;
            if (clean == best || k.uncovered < judged[clean].uncovered ||
                (k.uncovered == judged[clean].uncovered && tally[l].fits[y] > tally[l].fits[clean]))
                clean = y;
        }
        if ((j.split > 0 || twoSpelt) && rivalStrong && !otherPair.empty()) {
            call.kind = LocusKind::Uncertain;
            std::string others;
            for (size_t k = 0; k < otherPair.size() && k < 5; ++k)
                others += (others.empty() ? "" : ", ") + otherPair[k];
            if (otherPair.size() > 5)
                others += " and " + std::to_string(otherPair.size() - 5) + " more";
            r.notes.push_back(locus.name + ": uncertain (two alleles, " + call.allele + " and " +
                              locus.alleles[cands[rival].allele].number + ", or pairs with " +
                              others + " that fit the reads nearly as well)");
        } else if ((j.split > 0 || twoSpelt) && rivalStrong) {
            call.kind = LocusKind::Mixed;
            call.second = locus.alleles[cands[rival].allele].number;
            r.notes.push_back(locus.name + ": two alleles (" + std::to_string(rivalReads) +
                              " reads fit " + call.second + " better, " +
                              std::to_string(bestOverRival) + " fit " + call.allele + " better)");
        } else if (j.split > 0) {
            // Two sequences, the second none of the scheme's: no one allele can be claimed.
            call.kind = LocusKind::Uncertain;
            r.notes.push_back(locus.name + ": uncertain (reads split at " +
                              std::to_string(j.split) + " position(s), no second allele)");
        } else if (!j.consensus.empty() && clean != best) {
            // Another allele no read contradicts, with positions the reads miss: the
            // edits may be where the sample is that allele, unread. No novel claimed.
            call.kind = LocusKind::Uncertain;
            const AlleleEvidence& other = *cands[clean].ev;
            r.notes.push_back(locus.name + ": uncertain (novel, " +
                              std::to_string(j.consensus.size()) + " edit(s) from " + call.allele +
                              " (" + editsText(j.consensus) + "), or " +
                              locus.alleles[cands[clean].allele].number + " with " +
                              std::to_string(judged[clean].uncovered) +
                              " positions without reads (" + unreadText(other) + "))");
        } else if (!j.consensus.empty()) {
            call.kind = LocusKind::Novel;
            call.edits = j.consensus;
            call.novelSequence = applyEdits(allele.sequence, j.consensus);
            r.notes.push_back(locus.name + ": novel, " + std::to_string(j.consensus.size()) +
                              " edit(s) from " + call.allele + " (" + editsText(j.consensus) + ")");
        } else if (j.unsure == 0 && j.weak == 0 && (j.uncovered > 0 || !j.ties.empty()) &&
                   readThroughGaps(locus, cands[best].allele, ev, j.ties, call.meanDepth,
                                   settings)) {
            call.kind = LocusKind::Exact;
            std::string what;
            if (j.uncovered > 0)
                what = std::to_string(j.uncovered) + " positions without reads (" + unreadText(ev) +
                       ")";
            if (!j.ties.empty())
                what += (what.empty() ? "" : " and ") + std::to_string(j.ties.size()) +
                        " position(s) read once each way (" + positionsText(j.ties) + ")";
            r.notes.push_back(locus.name + ": " + call.allele + " with " + what +
                              ", which no other allele fits");
        } else if (j.uncovered > 0 || j.unsure > 0 || j.weak > 0 || !j.ties.empty()) {
            // Exact only where reads spell every letter: full reads tile the allele.
            call.kind = LocusKind::Uncertain;
            std::string why;
            auto add = [&why](const std::string& t) {
                if (!why.empty()) why += ", ";
                why += t;
            };
            if (j.uncovered > 0) add(std::to_string(j.uncovered) + " positions without reads");
            if (j.unsure > 0) add(std::to_string(j.unsure) + " positions without a majority");
            if (j.uncovered == 0 && j.unsure == 0 && j.weak > 0)
                add(std::to_string(j.weak) + " positions no read confirms");
            if (!j.ties.empty())
                add(std::to_string(j.ties.size()) + " position(s) read once each way (" +
                    positionsText(j.ties) + ")");
            if ((j.uncovered > 0 || !j.ties.empty()) && j.unsure == 0 &&
                allele.sequence.size() == ev.length) {
                const auto alike = alikeOutsideStretches(locus, cands[best].allele, ev, j.ties);
                if (!alike.empty() && alike.size() <= 5) {
                    why += "; " + call.allele;
                    for (const std::string& a : alike) why += ", " + a;
                    why += " fit the reads";
                }
            }
            r.notes.push_back(locus.name + ": uncertain (" + why + ")");
        } else {
            call.kind = LocusKind::Exact;
        }
        r.loci.push_back(std::move(call));
    }
    r.depth = found ? depthSum / static_cast<double>(found) : 0;

    // The ST, and the nearest profile.
    bool allExact = !r.loci.empty();
    std::vector<std::string> numbers;
    for (const LocusCall& c : r.loci) {
        allExact = allExact && c.kind == LocusKind::Exact;
        numbers.push_back(c.allele);
    }
    if (allExact) {
        const auto it = scheme.profileOf.find(numbers);
        if (it != scheme.profileOf.end()) {
            r.st = scheme.profiles[it->second].st;
        } else {
            r.notes.push_back("no profile of the scheme has these alleles");
        }
    }
    // Nearest: fewest loci differing, then most loci whose closest allele (a novel one's
    // too) is the profile's, then the lower ST.
    size_t bestDiff = std::numeric_limits<size_t>::max(), bestNear = 0;
    for (const Profile& p : scheme.profiles) {
        size_t diff = 0, near = 0;
        for (size_t l = 0; l < r.loci.size(); ++l) {
            const LocusCall& c = r.loci[l];
            const bool same = (c.kind == LocusKind::Exact || c.kind == LocusKind::Uncertain ||
                               c.kind == LocusKind::Mixed) &&
                              (p.alleles[l] == c.allele ||
                               (c.kind == LocusKind::Mixed && p.alleles[l] == c.second));
            diff += !same;
            near += !c.allele.empty() && p.alleles[l] == c.allele;
        }
        if (diff < bestDiff || (diff == bestDiff && near > bestNear) ||
            (diff == bestDiff && near == bestNear && numberBefore(p.st, r.nearestSt))) {
            bestDiff = diff;
            bestNear = near;
            r.nearestSt = p.st;
        }
    }
    if (!r.nearestSt.empty()) r.lociDiffering = bestDiff;
    return r;
}

FileEvidence withoutSchemeAlleles(const FileEvidence& evidence,
                                  const std::vector<Scheme>& schemes) {
    FileEvidence copy = evidence;
    return withoutSchemeAlleles(std::move(copy), schemes);
}

FileEvidence withoutSchemeAlleles(FileEvidence&& evidence, const std::vector<Scheme>& schemes) {
    FileEvidence out;
    out.treeLength = evidence.treeLength;
    out.reads = evidence.reads;
    out.readsWithHits = evidence.readsWithHits;
    constexpr uint32_t kGone = std::numeric_limits<uint32_t>::max();
    std::vector<uint32_t> renumber(evidence.alleles.size(), kGone);
    for (size_t i = 0; i < evidence.alleles.size(); ++i) {
        if (isSchemeGene(schemes, evidence.alleles[i].name)) continue;
        renumber[i] = static_cast<uint32_t>(out.alleles.size());
        out.alleles.push_back(std::move(evidence.alleles[i]));
    }
    for (const ReadClass& c : evidence.classes) {
        ReadClass kept;
        kept.reads = c.reads;
        for (const auto& [allele, edits] : c.members)
            if (allele < renumber.size() && renumber[allele] != kGone)
                kept.members.push_back({renumber[allele], edits});
        if (kept.members.empty()) continue;
        // Classes left with the same members are one class.
        if (!out.classes.empty() && out.classes.back().members == kept.members) {
            out.classes.back().reads += kept.reads;
        } else {
            out.classes.push_back(std::move(kept));
        }
    }
    std::sort(out.classes.begin(), out.classes.end());
    std::vector<ReadClass> merged;
    for (ReadClass& c : out.classes) {
        if (!merged.empty() && merged.back().members == c.members) {
            merged.back().reads += c.reads;
        } else {
            merged.push_back(std::move(c));
        }
    }
    out.classes = std::move(merged);
    for (const ReadClass& c : out.classes) out.readsPlaced += c.reads;
    return out;
}

FileEvidence sumEvidence(const std::vector<const FileEvidence*>& files) {
    FileEvidence out;
    if (files.empty()) return out;
    std::map<std::string, AlleleEvidence> alleles;
    for (const FileEvidence* f : files) {
        if (out.treeLength == 0) out.treeLength = f->treeLength;
        out.reads += f->reads;
        out.readsWithHits += f->readsWithHits;
        out.readsPlaced += f->readsPlaced;
        for (const AlleleEvidence& a : f->alleles) {
            auto [it, fresh] = alleles.try_emplace(a.name);
            AlleleEvidence& s = it->second;
            if (fresh) {
                s = a;
                continue;
            }
            s.length = std::max(s.length, a.length);
            s.readsHit += a.readsHit;
            s.readsPlaced += a.readsPlaced;
            s.readsFull += a.readsFull;
            auto add = [](std::vector<uint32_t>& x, const std::vector<uint32_t>& y) {
                if (y.size() > x.size()) x.resize(y.size(), 0);
                for (size_t p = 0; p < y.size(); ++p) x[p] += y[p];
            };
            add(s.readDepth, a.readDepth);
            add(s.fullDepth, a.fullDepth);
            auto merge = [](std::vector<std::pair<int32_t, uint64_t>>& x,
                            const std::vector<std::pair<int32_t, uint64_t>>& y) {
                std::map<int32_t, uint64_t> m(x.begin(), x.end());
                for (const auto& [p, n] : y) m[p] += n;
                x.assign(m.begin(), m.end());
            };
            merge(s.clipStarts, a.clipStarts);
            merge(s.clipEnds, a.clipEnds);
            std::vector<AlleleEdit> edits;
            std::merge(s.edits.begin(), s.edits.end(), a.edits.begin(), a.edits.end(),
                       std::back_inserter(edits));
            s.edits.clear();
            for (AlleleEdit& e : edits) {
                if (!s.edits.empty() && s.edits.back() == e) {
                    s.edits.back().reads += e.reads;
                } else {
                    s.edits.push_back(std::move(e));
                }
            }
        }
    }
    std::map<std::string, uint32_t> number;
    for (auto& [name, a] : alleles) {
        number[name] = static_cast<uint32_t>(out.alleles.size());
        out.alleles.push_back(std::move(a));
    }
    std::map<std::vector<std::pair<uint32_t, uint16_t>>, uint64_t> classes;
    for (const FileEvidence* f : files) {
        for (const ReadClass& c : f->classes) {
            std::vector<std::pair<uint32_t, uint16_t>> members;
            for (const auto& [allele, edits] : c.members) {
                if (allele < f->alleles.size())
                    members.push_back({number[f->alleles[allele].name], edits});
            }
            std::sort(members.begin(), members.end());
            classes[members] += c.reads;
        }
    }
    for (auto& [members, reads] : classes) out.classes.push_back({members, reads});
    return out;
}

}  // namespace typing
