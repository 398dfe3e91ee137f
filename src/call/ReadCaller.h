// Calls of one sample from its reads (evidence/ReadEvidence.h), where AlleleCaller.h calls
// from window hits alone.
//
// The files of a sample are summed by allele name. Alleles are grouped by the reads they
// share (a read class joins its members) and, when given, by their family. Within a group:
// - Alleles that every read fits alike (the same classes with the same edits) are one
//   unit: a tie, called once naming them all.
// - Parsimony: a unit whose every read is fitted at least as well (as few edits) by
//   another unit kept is dropped, whatever its breadth: two carried alleles whose union
//   covers a third leave the third without a read of its own. Units that only explain one
//   another's reads (a novel allele between several known ones) come down to the closest
//   (fewest letters differing), a tie naming all that are as close.
// - A further unit is kept only with reads it fits better than every other kept unit: at
//   least minReads, and at least minShare of the reads that tell it from the others (a
//   read with a sequencing error that spells a relative's letter does not make it).
// - Abundances by EM over the classes: P(read | unit) = errorRate^edits / length.
// Then each kept unit's closest allele is judged from its own reads (see ReadCall).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "call/AlleleCaller.h"
#include "evidence/ReadEvidence.h"

// The files of one sample as one: alleles by name (depths, counts and clips added, edits
// merged), classes re-keyed by name and merged. The tree length is the first file's.
FileEvidence sumEvidence(std::span<const FileEvidence> files);

struct ReadCall {
    // Exact: reads tile the allele end to end, letter for letter. Variant: consensus edits
    // (edits below). Partial: letter for letter over the covered range, the reads stopping
    // at a range end inside the allele (clips pile up there, or nothing beyond it though
    // the rest is deep enough). Uncertain: positions without reads or too few to tell.
    CallKind kind = CallKind::Exact;
    std::vector<std::string> alleles;  // the closest first, then the tied ones by name
    std::string family;                // the family's name (its first allele)
    uint32_t length = 0;
    uint64_t covered = 0;      // positions with a placed read
    int32_t coveredFirst = 0;  // the covered range, inclusive; -1, -1 for none
    int32_t coveredLast = -1;
    double reads = 0;  // reads assigned (EM)
    uint64_t readsHit = 0, readsPlaced = 0, readsFull = 0;
    double readDepth = 0;                // assigned reads' letters per position
    double share = 0;                    // of its family's assigned reads
    std::vector<AlleleEdit> edits;       // consensus edits, by position
    std::vector<std::string> editNames;  // "123A>G", "400insGT", "512del3"
    uint64_t differences = 0;            // letters the edits change
    double identity = 0;                 // over the covered range
    uint64_t clipPiles = 0;  // places inside the covered range where many reads stop matching
    // Alleles of the group not called, with their reads placed, most first.
    std::vector<std::pair<std::string, uint64_t>> close;
};

struct ReadCallSettings {
    double minBreadth = 0.3;  // share of positions with reads for a call
    double errorRate = 0.01;  // per edit, in P(read | allele)
    uint64_t minReads = 2;    // for a consensus edit, a truncation end, a further unit
    double minShare = 0.08;   // a further unit: of the reads that tell it from the others
    // Family key of an allele (empty function: alleles are grouped by shared reads only).
    std::function<std::string(const std::string&)> familyOf;
    // The allele's letters, for the edits' names (empty function or view: "N").
    std::function<std::string_view(const std::string&)> sequenceOf;
};

// Calls in byte order of their first allele (an allele called twice, as a variant and as
// itself: the variant first).
std::vector<ReadCall> callFromReads(const FileEvidence& sample, const ReadCallSettings& settings);

// "123A>G" (at 0-based 123, allele letter A, sample G), "400insGT" (after 400),
// "512del3" (three letters from 512); allele letters from allele, "N" beyond it.
std::string editName(const AlleleEdit& edit, std::string_view allele);
