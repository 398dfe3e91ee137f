// typing/: sequence typing (MLST, cgMLST) from the read evidence of the search. A scheme
// (this header) is read from a folder in PubMLST's layout; its alleles join the gene
// database under names of their own; the typer (Typer.h) calls each locus of a sample from
// its summed read evidence and looks the alleles up in the profile table; MlstOutput.h
// writes the results.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/Sequencelist.h"

namespace typing {

struct SchemeAllele {
    std::string number;  // as the scheme writes it: "12"
    std::string sequence;
};

struct SchemeLocus {
    std::string name;
    std::vector<SchemeAllele> alleles;                 // in the order the files hold them
    std::unordered_map<std::string, size_t> byNumber;  // number -> index into alleles
};

// A profile's allele numbers as one key.
struct ProfileHash {
    size_t operator()(const std::vector<std::string>& numbers) const;
};

struct Profile {
    std::string st;
    std::vector<std::string> alleles;  // one number per locus, in the scheme's locus order
    std::vector<std::string> extra;    // the extra columns' values (clonal_complex, ...)
};

struct Scheme {
    std::string name;                       // the folder's name
    std::string folder;                     // as given
    std::vector<SchemeLocus> loci;          // in the profile table's column order
    std::vector<std::string> extraColumns;  // profile columns after the loci
    std::vector<Profile> profiles;          // in the table's order
    // alleles -> index into profiles
    std::unordered_map<std::vector<std::string>, size_t, ProfileHash> profileOf;

    size_t alleleCount() const;
};

// Prefix of every allele's name in the search: "SCHEME::". A FASTA header word cannot hold
// a white-space character, but can hold ':' ; a database gene named like a scheme allele
// is refused when the two are joined (addSchemeGenes).
std::string schemeGenePrefix(const std::string& scheme);
// "SCHEME::LOCUS_N"
std::string schemeGeneName(const std::string& scheme, const std::string& locus,
                           const std::string& number);

// Reads the scheme in folder: FASTA files (.tfa, .fa, .fas, .fasta, .fna, plain) of records
// LOCUS_N, one file per locus or all loci in one, and the profile table: the one other
// regular file whose first line starts with "ST<TAB>" (a tab-separated table: ST, one
// column per locus, then extra columns). A profile column is a locus when alleles of that
// name are in the FASTA files; a column after the loci that names no locus is an extra
// column, unless all its values are whole numbers (then it is a locus without alleles).
// False with error naming the file and line for a malformed scheme.
bool loadScheme(const std::string& folder, Scheme& scheme, std::string& error);

// Adds every allele of the schemes to genes under schemeGeneName; false (error saying
// which) when a name is already a gene of the database.
bool addSchemeGenes(const std::vector<Scheme>& schemes, Sequencelist& genes, std::string& error);

// Reads every folder; on failure error is "scheme FOLDER: ..." (the file and line inside).
bool loadSchemes(const std::vector<std::string>& folders, std::vector<Scheme>& schemes,
                 std::string& error);

// True when genes (a saved index's: names and lengths) hold every allele of the schemes,
// by name and length; else false with
// missing saying which scheme and allele are not there.
bool schemesIn(const std::vector<Scheme>& schemes, const Sequencelist& genes, std::string& missing);

// True when name belongs to one of the schemes (left out of the AMR calls).
bool isSchemeGene(const std::vector<Scheme>& schemes, const std::string& name);

// The genes that are not the schemes' alleles: those the AMR calls are made from.
SequenceMap withoutSchemeGenes(const std::vector<Scheme>& schemes, const SequenceMap& genes);

}  // namespace typing
