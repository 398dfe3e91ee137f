// The evidence file of a result base name: folder + base + ".evidence.tsv", beside the
// result file folder + base + ".txt". Like the result file it is only appended to: each
// raw file searched into the base name adds one section, whole or not at all, so the
// k-th section belongs with the k-th block of rows of the result file.
//
// A section, tab-separated, every line ending in "\n":
//   ## orvalis read evidence 1
//   ## tree_length<TAB>60
//   ## reads<TAB>R<TAB>reads_with_hits<TAB>H<TAB>reads_placed<TAB>P
//   (every placed read is in exactly one class: the classes' reads add up to P)
//   #allele<TAB>length<TAB>reads_hit<TAB>reads_placed<TAB>reads_full<TAB>read_depth<TAB>full_depth<TAB>clips<TAB>edits
//   one row per allele, in byte order of names (the allele's index is its row number, from 0)
//   #class<TAB>reads<TAB>alleles
//   one row per class, in order of members: its number (from 0), its reads, its alleles as
//   "INDEX:EDITS" joined by ","
//   ## end
// read_depth, full_depth: runs "VALUE*COUNT" joined by "," covering the allele's length
// ("0*861" for none). clips: "<POS:READS" for clip starts and ">POS:READS" for clip ends,
// joined by ","; "." when none. edits: "POS:S:LETTER:READS", "POS:I:LETTERS:READS",
// "POS:D:LENGTH:READS" joined by ","; "." when none. An insertion ahead of the first letter
// has POS -1. Numbers are plain decimals; the reader takes only the text the writer writes
// (runs maximal, lists in order), so a section read and written again is the same bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "evidence/ReadEvidence.h"

inline std::string evidencePath(const std::string& folder, const std::string& base) {
    return folder + base + ".evidence.tsv";
}

// Appends one section for ev to out (formatted on up to `threads` threads: the same bytes).
void appendEvidenceSection(const FileEvidence& ev, std::string& out, unsigned threads = 1);

// Every section of text, in order. False with error ("line N: what is wrong") for
// anything that is not a whole, well-formed section.
bool parseEvidence(std::string_view text, std::vector<FileEvidence>& sections, std::string& error);
// The same from a file; error names the file.
bool readEvidenceFile(const std::string& path, std::vector<FileEvidence>& sections,
                      std::string& error);
