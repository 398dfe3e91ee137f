// call/: the allele calls: window hits recovered from a gene's counts (WindowEvidence),
// the panel's window classes, components and families (Panel), and the calls (this header).
//
// Best-allele calls of one sample: which alleles of which families its hits point to.
//
// The evidence of a gene is the hits of each of its windows (see WindowEvidence.h); genes
// that share a window class share its hits. Within each component of the panel (genes
// joined by shared windows), alleles are picked one at a time by how much they explain:
// each hit window an allele holds and no allele picked before it explains counts for
// it, each of its windows without a hit against it, and the same for its positions
// covered and at depth 0, weighed by how completely the best-covered allele of the
// component is hit and covered (so shallow samples and stop-at-first-hit runs are judged
// on the same footing). A relative whose hit windows are all explained
// by a better allele gains nothing and is not called; it is named as close to the
// allele it shares most windows with. Alleles that tie (the same windows hit and missed)
// are called together, never one of them picked: an ambiguous call, or a variant call
// naming them all where letters differ. A further allele of a family is called only when
// it is itself nearly complete and the windows only it holds are hit about as deeply as
// the family's first allele's: a second copy of a family, not the echo of reads with a
// sequencing error.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "call/Panel.h"

struct GeneEvidence {
    uint32_t gene = 0;                // panel number
    std::span<const uint64_t> depth;  // hit windows covering each position
    std::span<const uint64_t> hits;   // hits of each window start
};

// Window calls are Exact, Ambiguous or Variant; calls from reads (ReadCaller.h) Exact,
// Partial, Variant or Uncertain, a tie being one call of any kind naming its alleles.
enum class CallKind { Exact, Ambiguous, Variant, Partial, Uncertain };

struct Relative {
    uint32_t gene = 0;
    uint64_t missedWindows = 0;  // its windows without a hit
};

struct AlleleCall {
    CallKind kind = CallKind::Exact;
    std::vector<uint32_t> alleles;  // the best first; several for an ambiguous call
    uint32_t family = 0;            // panel number of the family's first gene
    uint64_t length = 0;
    uint64_t windows = 0;  // window starts the index stores
    uint64_t windowsHit = 0;
    uint64_t covered = 0;                 // positions at depth above 0
    double meanDepth = 0;                 // over positions
    double windowDepth = 0;               // mean hits per window
    uint64_t differences = 0;             // estimated letters that differ
    std::vector<uint32_t> diffPositions;  // 0-based, on the best allele
    std::vector<Relative> close;          // fewest missed windows first
    // Calls from reads (ReadCaller.h): what the reads show, beside the window figures.
    bool fromReads = false;
    double reads = 0;  // assigned
    uint64_t readsHit = 0, readsPlaced = 0;
    double readDepth = 0, share = 0, identity = 0;
    int32_t coveredFirst = 0, coveredLast = -1;
    std::vector<std::string> editNames;
};

struct CallSettings {
    // Share of positions covered for the first call of a family (a variant).
    double minBreadth = 0.3;
    // A further allele of a family: its share of positions covered (at most this, and
    // down to 0.9 where the first allele's own breadth is lower), and how often and deeply
    // the windows only it holds must be hit against the first allele's (a share of its
    // share of windows hit and of its median hits per window).
    double furtherBreadth = 0.97;
    double furtherDepth = 0.4;
};

// Calls in the panel's gene order of their best allele. evidence is in panel gene order,
// at most one entry per gene, every span as long as the gene (hits: its windows).
std::vector<AlleleCall> callAlleles(const Panel& panel, std::span<const GeneEvidence> evidence,
                                    const CallSettings& settings);

// Letters that differ, estimated from the runs of positions at depth 0: a run of one
// position is one letter; inside the gene a longer run ends in a differing letter on
// each side (every window over a stretch between them held a difference); a run at an
// end of the gene, one. Longer runs add one letter per tree length of run.
void estimateDifferences(std::span<const uint64_t> depth, int32_t treeLength, uint64_t& differences,
                         std::vector<uint32_t>& positions);
