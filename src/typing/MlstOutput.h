// The typing's outputs: a table per scheme (orvalis_mlst.tsv), the loci and their edits
// as JSON, the ST per sample for MultiQC's general statistics, and the novel alleles'
// sequences as FASTA.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "typing/Typer.h"

namespace typing {

inline constexpr const char* kMlstFile = "orvalis_mlst.tsv";
inline constexpr const char* kMlstJsonFile = "orvalis_mlst.json";
inline constexpr const char* kMlstMultiqcFile = "orvalis_mlst_mqc.json";

struct SampleTyping {
    std::string sample;
    std::string multiqcName;          // as the report gives it to MultiQC
    std::vector<std::string> files;   // the result files it came from
    std::vector<TypeResult> results;  // one per scheme, in the schemes' order
};

// The table's file name of scheme s: orvalis_mlst.tsv for a single scheme, else
// orvalis_mlst_NAME.tsv per scheme (each has its own locus columns).
std::string mlstTableName(const std::vector<Scheme>& schemes, size_t s);

// sample, scheme, ST, one column per locus, depth, nearest_ST, loci_differing, notes, then
// the profile's extra columns of the ST (clonal_complex, ...).
void writeMlstTable(const Scheme& scheme, size_t s, const std::vector<SampleTyping>& samples,
                    std::ostream& out);
void writeMlstJson(const std::vector<Scheme>& schemes, const std::vector<SampleTyping>& samples,
                   std::ostream& out);
void writeMlstMultiqc(const std::vector<Scheme>& schemes, const std::vector<SampleTyping>& samples,
                      std::ostream& out);
// One FASTA file per scheme in folder, NAME_novel.fasta, with each novel allele's
// sequence ("SAMPLE|LOCUS closest=LOCUS_N edits=..."); schemes without one write none.
// False with error naming the file.
bool writeNovelAlleles(const std::string& folder, const std::vector<Scheme>& schemes,
                       const std::vector<SampleTyping>& samples, std::vector<std::string>& written,
                       std::string& error);

}  // namespace typing
