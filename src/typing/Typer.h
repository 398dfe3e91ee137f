// The typer: one sample's loci called from its read evidence (evidence/ReadEvidence.h,
// summed over the sample's files), and the sequence type looked up in the profile table.
//
// Per locus, the allele whose reads fit it best (with the fewest edits among the locus's
// alleles, counted over the read classes) is the locus's allele N, then judged position by
// position from the reads laid on it:
//   N    exact: every position covered by reads and no edit held by half of them or more,
//        and no other allele of the locus with reads only it explains; or so but for
//        short unread stretches where no other allele of the scheme differs from N;
//   ~N   novel, closest to N: an edit held by most reads (at least minEditReads) covering
//        its position; the edits are named and applied to N give the sample's sequence;
//   N?   uncertain: positions without reads, or reads split with no majority;
//   -    missing: no reads on the locus, or its best allele less than minBreadth covered;
//   N,M  two alleles, the pair that together fits the locus's reads with the fewest
//        edits (a read counted by the closer of the two): M explains reads that N does not (at
//        least minSecondReads, and secondShare of those N explains better than M) while N's reads
//        are split at some position (a share of secondShare to 1 - secondShare) as two strains'
//        are.
// ST: the profile's, when every locus is one exact allele and that profile exists, else "-".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "evidence/ReadEvidence.h"
#include "typing/Scheme.h"

namespace typing {

enum class LocusKind { Exact, Novel, Uncertain, Missing, Mixed };

struct LocusCall {
    std::string locus;
    LocusKind kind = LocusKind::Missing;
    std::string allele;             // the best allele's number; empty when missing
    std::string second;             // Mixed: the second allele's number
    std::vector<AlleleEdit> edits;  // Novel: the consensus edits, by position
    uint32_t length = 0;            // of the best allele
    double meanDepth = 0;           // placed reads per position of the best allele
    uint32_t minDepth = 0;
    uint32_t uncovered = 0;     // positions without reads
    uint32_t unsure = 0;        // positions whose reads are split without a majority
    uint64_t reads = 0;         // reads the best allele fits best
    uint64_t secondReads = 0;   // reads only the second (or a rival) fits best
    std::string novelSequence;  // Novel: the best allele with the edits applied

    // The notation: "4", "~4", "4?", "-", "4,12".
    std::string text() const;
};

struct TypeResult {
    std::string scheme;
    std::string st = "-";
    std::string nearestSt;        // empty: the scheme has no profile
    size_t lociDiffering = 0;     // loci not (exactly) the nearest profile's allele
    double depth = 0;             // mean over the found loci of their mean depth
    std::vector<LocusCall> loci;  // in the scheme's order
    std::vector<std::string> notes;
};

struct TyperSettings {
    uint64_t minEditReads = 2;       // reads an edit needs to make a novel allele
    uint64_t minSecondReads = 3;     // reads a second allele needs only it explains
    double secondShare = 0.2;        // a split position: an edit held by this share to 1 - it
    double rivalShare = 0.25;        // a second allele's reads against those the best fits better
    double minBreadth = 0.5;         // below: the locus is missing
    double secondFullBreadth = 0.5;  // share of a second allele its full reads must cover
    int32_t readLength = 150;        // how far a clipped read reaches from its clip
    // An allele with positions without reads is exact when they are at most this share of
    // it, its mean depth is at least gapDepth, and no other allele fits the reads.
    double maxUnreadShare = 0.05;
    double gapDepth = 3;
    // Positions read twice, once each way, that may be read errors on such an allele.
    size_t maxTies = 4;
    size_t pairCandidates = 24;  // alleles (most reads fitting best) a mixture's pair is from
};

// Types one sample (its evidence summed over its files) by one scheme.
TypeResult typeSample(const Scheme& scheme, const FileEvidence& evidence,
                      const TyperSettings& settings = {});

// The evidence of several files as one: alleles by name, depths and reads added, edits and
// clips merged, classes with the same alleles (by name) and edits joined.
FileEvidence sumEvidence(const std::vector<const FileEvidence*>& files);

// The evidence less the schemes' alleles (and their places in the read classes): what the
// AMR calls are made from when the run searched schemes too.
FileEvidence withoutSchemeAlleles(const FileEvidence& evidence, const std::vector<Scheme>& schemes);
// The same, its alleles moved out of evidence.
FileEvidence withoutSchemeAlleles(FileEvidence&& evidence, const std::vector<Scheme>& schemes);

// The sequence of allele with the edits applied (positions on the allele).
std::string applyEdits(const std::string& allele, const std::vector<AlleleEdit>& edits);

// "12:S:A" for each edit (substitution, I:LETTERS, D:LENGTH), joined by ",".
std::string editsText(const std::vector<AlleleEdit>& edits);

}  // namespace typing
