// evidence/: the reads behind the hits. While a raw file is searched, each read with a hit
// is laid on every allele its windows hit (one strand, one offset, or two offsets apart
// by an indel) and compared with it letter by letter; what the reads of a file show of
// each allele, and which alleles each read fits, are kept per file (this header) and
// written beside the result file (EvidenceFile.h), for the calls (call/) to work from.
//
// Units: positions are 0-based on the allele as the database holds it (also for reads on
// the reverse strand); ranges are inclusive [first, last]. Alleles are named in the file
// by their database name; in memory, by their number in the database's byte order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// How one read lies on one allele: the part of the read that aligns, and how many letters
// differ there. A read that runs past an end of the allele (into flanking sequence) is
// cut at that end and not counted as clipped; a read whose letters stop matching inside
// the allele (a truncation or a junction) is clipped at that side.
struct ReadPlacement {
    uint32_t allele = 0;
    bool reverse = false;
    int32_t first = 0;  // allele positions the aligned part covers
    int32_t last = -1;
    uint16_t edits = 0;         // substitutions + inserted + deleted letters in [first, last]
    bool clippedFirst = false;  // the read goes on before first, inside the allele, unmatched
    bool clippedLast = false;   // the same after last
    // Letters of the clipped parts (inside the allele) unlike the allele's, as edits: an
    // allele with letters the read lacks (an insertion near the read's end) loses the read
    // to the allele it fits letter for letter.
    uint16_t clipEdits = 0;
    // What the read's class counts for this allele.
    uint16_t classEdits() const {
        const uint32_t e = uint32_t(edits) + clipEdits;
        return static_cast<uint16_t>(e < kClassEditsCap ? e : kClassEditsCap);
    }
    static constexpr uint32_t kClassEditsCap = 16;  // FileEvidence::kMaxEdits
};

// One difference of the reads from the allele. Substitution: at position, the read's
// letter. Insertion: letters inserted after position. Deletion: `length` allele letters
// from position missing in the read.
struct AlleleEdit {
    enum Kind : uint8_t { Substitution = 'S', Insertion = 'I', Deletion = 'D' };
    int32_t position = 0;
    Kind kind = Substitution;
    std::string letters;  // S: one letter; I: the inserted letters; D: empty
    int32_t length = 1;   // D: letters deleted; S: 1; I: letters.size()
    uint64_t reads = 0;   // reads showing it

    auto operator<=>(const AlleleEdit& o) const {
        if (auto c = position <=> o.position; c != 0) return c;
        if (auto c = kind <=> o.kind; c != 0) return c;
        if (auto c = length <=> o.length; c != 0) return c;
        return letters <=> o.letters;
    }
    bool operator==(const AlleleEdit& o) const { return (*this <=> o) == 0; }
};

// What the reads of one file show of one allele.
struct AlleleEvidence {
    std::string name;                 // the database name
    uint32_t length = 0;              // letters of the allele
    uint64_t readsHit = 0;            // reads with at least one window hit on it
    uint64_t readsPlaced = 0;         // reads laid on it with at most kMaxEdits edits
    uint64_t readsFull = 0;           // reads matching it letter for letter, unclipped
    std::vector<uint32_t> readDepth;  // per position: placed reads covering it
    std::vector<uint32_t> fullDepth;  // per position: full reads covering it
    // Per position: placed reads whose aligned part starts (clipStart) or ends (clipEnd)
    // there with the read clipped on that side. Sparse: (position, reads), by position.
    std::vector<std::pair<int32_t, uint64_t>> clipStarts;
    std::vector<std::pair<int32_t, uint64_t>> clipEnds;
    std::vector<AlleleEdit> edits;  // sorted, each distinct edit once with its read count
};

// Reads that fit the same alleles with the same numbers of edits form one class.
struct ReadClass {
    // (allele index into FileEvidence::alleles, edits), by allele index; alleles placed
    // with at most kMaxEdits edits. A member's edits are its placement's edits plus its
    // clipped letters unlike the allele's (ReadPlacement::clipEdits), at most kMaxEdits.
    std::vector<std::pair<uint32_t, uint16_t>> members;
    uint64_t reads = 0;

    bool operator<(const ReadClass& o) const { return members < o.members; }
};

// One raw file's read evidence (one section of its evidence file).
struct FileEvidence {
    static constexpr uint16_t kMaxEdits = 16;  // a placement with more is no placement
    static_assert(kMaxEdits == ReadPlacement::kClassEditsCap);
    int32_t treeLength = 0;
    uint64_t reads = 0;                   // reads searched
    uint64_t readsWithHits = 0;           // reads with at least one window hit
    uint64_t readsPlaced = 0;             // reads in at least one class
    std::vector<AlleleEvidence> alleles;  // alleles with readsHit > 0, in name byte order
    std::vector<ReadClass> classes;       // in order of members
};
