#include "call/AlleleCaller.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "call/WindowEvidence.h"

namespace {

// A chance hit of a window the allele does not hold (a read with an error that happens
// to spell a relative's window) is this rare per window.
constexpr double kStray = 1e-3;

struct Candidate {
    const GeneEvidence* evidence = nullptr;
    std::span<const uint32_t>
        local;  // class within the component per window start; UINT32_MAX where not stored
    uint64_t windows = 0;  // stored windows
    uint64_t hitWindows = 0;
    uint64_t covered = 0;
    double breadth = 0;
    double meanHits = 0;
    uint64_t medianHits = 0;
    bool called = false;
};

// Over the candidate's windows that no picked allele holds (all of them for the first
// pick), and over the positions that no window of a picked allele covers.
struct Score {
    uint64_t alone = 0;            // such windows
    uint64_t fresh = 0;            // of them, hit
    uint64_t missed = 0;           // of them, without a hit
    uint64_t freshPositions = 0;   // such positions covered
    uint64_t missedPositions = 0;  // such positions at depth 0
    double gain = 0;
};

// How much a candidate explains, as the log-likelihood of its being there against its hits
// being strays: once over windows (each hit q, each miss 1 - q) and once over positions
// (each covered p, each at depth 0 1 - p). Positions weigh what windows cannot where hits
// are sparse (one window per read): an allele longer than the carried one by an end that
// the reads do not hold loses the positions of that end, whatever a chance window or two
// across the junction says.
struct Weights {
    double forHit = 0, perMiss = 0, forCovered = 0, perUncovered = 0;
};

Score scoreOf(const Candidate& c, const std::vector<uint64_t>& hits,
              const std::vector<uint8_t>& explained, const Weights& w, int32_t treeLength) {
    Score s;
    for (const uint32_t k : c.local) {
        if (k == UINT32_MAX) continue;
        if (explained[k]) continue;  // its hits and misses are the picked allele's
        ++s.alone;
        if (hits[k] > 0) {
            ++s.fresh;
        } else {
            ++s.missed;
        }
    }
    // Positions, with the windows over each counted as they enter and leave.
    const size_t n = c.evidence->depth.size(), starts = c.local.size();
    const auto L = static_cast<size_t>(std::max(treeLength, 1));
    int64_t freshOver = 0, explainedOver = 0;
    const auto count = [&](size_t start, int64_t sign) {
        if (start >= starts || c.local[start] == UINT32_MAX) return;
        const uint32_t k = c.local[start];
        if (explained[k]) {
            explainedOver += sign;
        } else if (hits[k] > 0) {
            freshOver += sign;
        }
    };
    for (size_t p = 0; p < n; ++p) {
        count(p, +1);
        if (p >= L) count(p - L, -1);
        if (explainedOver > 0) continue;
        if (freshOver > 0) {
            ++s.freshPositions;
        } else if (c.evidence->depth[p] == 0) {
            ++s.missedPositions;
        }
    }
    s.gain = static_cast<double>(s.fresh) * w.forHit - static_cast<double>(s.missed) * w.perMiss +
             static_cast<double>(s.freshPositions) * w.forCovered -
             static_cast<double>(s.missedPositions) * w.perUncovered;
    return s;
}

// The hit windows the candidate would newly explain, as local classes in ascending order.
std::vector<uint32_t> freshWindows(const Candidate& c, const std::vector<uint64_t>& hits,
                                   const std::vector<uint8_t>& explained) {
    std::vector<uint32_t> fresh;
    for (const uint32_t k : c.local) {
        if (k != UINT32_MAX && hits[k] > 0 && !explained[k]) fresh.push_back(k);
    }
    std::sort(fresh.begin(), fresh.end());
    fresh.erase(std::unique(fresh.begin(), fresh.end()), fresh.end());
    return fresh;
}

uint64_t medianOf(std::vector<uint64_t>& v) {
    if (v.empty()) return 0;
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

// Median hits of the windows nothing picked holds.
uint64_t aloneMedian(const Candidate& c, const std::vector<uint64_t>& hits,
                     const std::vector<uint8_t>& explained) {
    std::vector<uint64_t> v;
    for (const uint32_t k : c.local) {
        if (k != UINT32_MAX && !explained[k]) v.push_back(hits[k]);
    }
    return medianOf(v);
}

// Hits of the first allele's windows that the candidate does not hold: what the first
// allele's own reads give a window, where windows both hold get the reads of both.
struct OwnHits {
    uint64_t windows = 0, hit = 0, median = 0;
};

OwnHits ownHits(const Candidate& first, const Candidate& c, const std::vector<uint64_t>& hits,
                std::vector<uint8_t>& mark) {
    for (const uint32_t k : c.local) {
        if (k != UINT32_MAX) mark[k] = 1;
    }
    std::vector<uint64_t> v;
    for (const uint32_t k : first.local) {
        if (k != UINT32_MAX && !mark[k]) v.push_back(hits[k]);
    }
    for (const uint32_t k : c.local) {
        if (k != UINT32_MAX) mark[k] = 0;
    }
    OwnHits o;
    o.windows = v.size();
    for (const uint64_t h : v) o.hit += h > 0;
    o.median = medianOf(v);
    return o;
}

double fraction(uint64_t a, uint64_t b) {
    return b == 0 ? 0.0 : static_cast<double>(a) / static_cast<double>(b);
}

}  // namespace

void estimateDifferences(std::span<const uint64_t> depth, int32_t treeLength, uint64_t& differences,
                         std::vector<uint32_t>& positions) {
    differences = 0;
    positions.clear();
    const auto L = static_cast<uint64_t>(std::max(treeLength, 1));
    const size_t n = depth.size();
    for (const ZeroRun& r : zeroRuns(depth)) {
        const uint64_t length = uint64_t{r.last} - r.first + 1;
        const bool atStart = r.first == 0, atEnd = r.last + 1 == n;
        if (atStart && atEnd) {
            differences += 1 + length / L;
        } else if (atStart || atEnd) {
            differences += 1 + (length - 1) / L;
            positions.push_back(atStart ? r.last : r.first);
        } else if (length == 1) {
            differences += 1;
            positions.push_back(r.first);
        } else {
            differences += 2 + (length - 2) / L;
            positions.push_back(r.first);
            positions.push_back(r.last);
        }
    }
}

std::vector<AlleleCall> callAlleles(const Panel& panel, std::span<const GeneEvidence> evidence,
                                    const CallSettings& settings) {
    std::vector<AlleleCall> calls;
    // Components in the order of their first gene with evidence.
    std::map<uint32_t, std::vector<const GeneEvidence*>> components;
    for (const GeneEvidence& e : evidence) components[panel.component(e.gene)].push_back(&e);

    std::vector<uint64_t> hits;
    std::vector<uint8_t> explained, mark;
    for (auto& [component, members] : components) {
        const size_t classCount = panel.componentClasses(component);
        hits.assign(classCount, 0);
        explained.assign(classCount, 0);
        mark.assign(classCount, 0);
        std::vector<Candidate> cand(members.size());
        std::vector<uint64_t> ownHitsOf;  // one candidate's hits per window, for its median
        for (size_t i = 0; i < members.size(); ++i) {
            Candidate& c = cand[i];
            c.evidence = members[i];
            c.local = panel.localClasses(c.evidence->gene);
            uint64_t hitSum = 0;
            ownHitsOf.clear();
            for (size_t p = 0; p < c.local.size(); ++p) {
                const uint32_t k = c.local[p];
                if (k == UINT32_MAX) continue;
                const uint64_t h = p < c.evidence->hits.size() ? c.evidence->hits[p] : 0;
                hits[k] = std::max(hits[k], h);
                hitSum += h;
                ownHitsOf.push_back(h);
                ++c.windows;
                c.hitWindows += h > 0;
            }
            for (const uint64_t d : c.evidence->depth) c.covered += d > 0;
            c.breadth = fraction(c.covered, c.evidence->depth.size());
            c.meanHits =
                c.windows ? static_cast<double>(hitSum) / static_cast<double>(c.windows) : 0;
            c.medianHits = medianOf(ownHitsOf);
        }
        // How completely windows are hit here: the best-hit allele's share, kept from the
        // extremes so that neither a hit nor a miss weighs without bound.
        double q = 0, coveredShare = 0;
        for (const Candidate& c : cand) {
            q = std::max(q, fraction(c.hitWindows, c.windows));
            coveredShare = std::max(coveredShare, c.breadth);
        }
        q = std::clamp(q, 0.05, 0.99);
        coveredShare = std::clamp(coveredShare, 0.05, 0.99);
        const Weights weights{std::log(q / kStray), -std::log(1 - q),
                              std::log(coveredShare / kStray), -std::log(1 - coveredShare)};

        const size_t from = calls.size();
        // The first call of each family: a further allele of the family is held to it; an
        // allele of another family in the component (one sharing a stretch) is not.
        std::map<uint32_t, const Candidate*> firstOfFamily;
        while (true) {
            // The best allele not yet called that may be called now, and every allele tied with it.
            std::vector<size_t> best;
            Score top;
            for (size_t i = 0; i < cand.size(); ++i) {
                const Candidate& c = cand[i];
                if (c.called || c.windows == 0) continue;
                const Score s = scoreOf(c, hits, explained, weights, panel.treeLength());
                if (s.fresh == 0 || s.gain <= 0) continue;
                const auto firstCall = firstOfFamily.find(panel.family(c.evidence->gene));
                if (firstCall == firstOfFamily.end()) {
                    if (c.breadth < settings.minBreadth) continue;
                } else {
                    // A further allele: nearly complete (sampling leaves a shallow sample's
                    // alleles alike short of it), and the windows only it holds hit about as
                    // often and as deeply as those only the first allele holds (a read with
                    // an error reaches them once).
                    const Candidate& f = *firstCall->second;
                    if (c.breadth < std::clamp(f.breadth - 0.03, 0.9, settings.furtherBreadth))
                        continue;
                    OwnHits own = ownHits(f, c, hits, mark);
                    if (own.windows == 0) own = {f.windows, f.hitWindows, f.medianHits};
                    if (fraction(s.fresh, s.alone) <
                            settings.furtherDepth * fraction(own.hit, own.windows) ||
                        static_cast<double>(aloneMedian(c, hits, explained)) <
                            settings.furtherDepth * static_cast<double>(own.median))
                        continue;
                }
                if (best.empty() || s.gain > top.gain) {
                    best.assign(1, i);
                    top = s;
                } else if (s.fresh == top.fresh && s.missed == top.missed &&
                           s.freshPositions == top.freshPositions &&
                           s.missedPositions == top.missedPositions) {
                    best.push_back(i);
                }
            }
            if (best.empty()) break;
            // A tie is the same hit windows explained, not merely as many: two complete
            // copies of one family are two calls.
            if (best.size() > 1) {
                const std::vector<uint32_t> lead =
                    freshWindows(cand[best.front()], hits, explained);
                best.erase(std::remove_if(best.begin() + 1, best.end(),
                                          [&](size_t i) {
                                              return freshWindows(cand[i], hits, explained) != lead;
                                          }),
                           best.end());
            }
            const Candidate& lead = cand[best.front()];
            AlleleCall call;
            for (const size_t i : best) {
                cand[i].called = true;
                call.alleles.push_back(cand[i].evidence->gene);
                for (const uint32_t k : cand[i].local) {
                    if (k != UINT32_MAX) explained[k] = 1;
                }
            }
            const GeneEvidence& e = *lead.evidence;
            call.family = panel.family(e.gene);
            call.length = e.depth.size();
            call.windows = lead.windows;
            call.windowsHit = lead.hitWindows;
            call.covered = lead.covered;
            double sum = 0;
            for (const uint64_t d : e.depth) sum += static_cast<double>(d);
            call.meanDepth = call.length ? sum / static_cast<double>(call.length) : 0;
            call.windowDepth = lead.meanHits;
            estimateDifferences(e.depth, panel.treeLength(), call.differences, call.diffPositions);
            // Letters that differ make a variant, whether one allele is closest or several.
            call.kind = call.differences > 0 ? CallKind::Variant
                        : best.size() > 1    ? CallKind::Ambiguous
                                             : CallKind::Exact;
            firstOfFamily.try_emplace(call.family, &lead);
            calls.push_back(std::move(call));
        }
        if (calls.size() == from) continue;
        // Relatives not called: named as close to the called allele they share most windows with.
        // Which windows each call's best allele holds, one row per call.
        std::vector<std::vector<uint8_t>> held;
        for (size_t k = from; k < calls.size(); ++k) {
            const auto lead = std::find_if(cand.begin(), cand.end(), [&](const Candidate& o) {
                return o.evidence->gene == calls[k].alleles.front();
            });
            auto& row = held.emplace_back(classCount, 0);
            for (const uint32_t x : lead->local) {
                if (x != UINT32_MAX) row[x] = 1;
            }
        }
        for (const Candidate& c : cand) {
            if (c.called) continue;
            size_t bestCall = from;
            uint64_t bestShared = 0;
            for (size_t k = from; k < calls.size(); ++k) {
                uint64_t shared = 0;
                for (const uint32_t x : c.local) shared += x != UINT32_MAX && held[k - from][x];
                if (shared > bestShared) bestShared = shared, bestCall = k;
            }
            if (bestShared > 0)
                calls[bestCall].close.push_back({c.evidence->gene, c.windows - c.hitWindows});
        }
        for (size_t k = from; k < calls.size(); ++k) {
            std::stable_sort(calls[k].close.begin(), calls[k].close.end(),
                             [](const Relative& a, const Relative& b) {
                                 return a.missedWindows < b.missedWindows;
                             });
        }
    }
    std::stable_sort(calls.begin(), calls.end(), [](const AlleleCall& a, const AlleleCall& b) {
        return a.alleles.front() < b.alleles.front();
    });
    return calls;
}
