// Per-gene figures of one sample in one run: how much of the gene the hits cover and how deeply.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Depth along a gene in at most kFineBins bins, kept for present genes only: enough to
// draw the plot at any coarser resolution later without holding every position.
struct Profile {
    static constexpr size_t kFineBins = 240;
    std::vector<float> mean;   // mean depth of the bin's positions
    std::vector<uint8_t> gap;  // 1 where the bin holds a position of depth 0
};

struct GeneFigures {
    std::string gene;
    uint64_t length = 0;
    uint64_t covered = 0;  // positions of depth > 0
    double breadth = 0;    // covered / length
    double meanDepth = 0;  // over all length positions, uncovered ones as 0
    double medianDepth = 0;
    uint64_t maxDepth = 0;
    bool present = false;  // breadth >= the run's minimum breadth; with calls: called
    Profile profile;
    // With a database (the windows as the index stores them at the tree length):
    bool windowed = false;
    uint64_t windows = 0;  // window starts stored, at most length - tree length + 1
    uint64_t windowsHit = 0;
    std::string zeroDepth;  // positions at depth 0 as ranges, "3,10-12"
    std::string call;       // exact, ambiguous, variant, or close (explained by a call)
    std::string calledAs;   // close: the called allele that explains it
    // With read evidence: reads with a window hit on it, laid on it, assigned to its call.
    bool withReads = false;
    uint64_t readsHit = 0, readsPlaced = 0;
    double readsAssigned = 0;
};

// depth holds one count per position, 0 to length-1. scratch is reused for the median.
GeneFigures computeFigures(std::string gene, std::span<const uint64_t> depth, double minBreadth,
                           std::vector<uint64_t>& scratch);

// Figures of a gene without any row: the database gene that no window hit.
GeneFigures uncoveredFigures(std::string gene, uint64_t length);

// Merges the fine bins into at most bins bins (fewer for a shorter profile).
Profile coarsen(const Profile& fine, size_t bins);
