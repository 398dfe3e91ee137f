// What a panel's own gene ids say about each gene: its symbol, the symbol of its family,
// a longer name, an accession, a drug class and a phenotype, from the header forms AMR
// panels are shipped in, and from an annotation table for anything the ids do not carry.
//
// Forms (the gene id is the first word of the FASTA header):
//   srst2      cluster__symbol__allele__id     104__KPC_Bla__KPC-2__815 (SRST2's panels,
//              Debian's CARD copy): allele KPC-2, family KPC, class token Bla (beta-lactam)
//   resfinder  symbol_variant_accession        blaKPC-2_1_AY034847
//   card       gb|ACCESSION|strand|range|ARO:N|Name     gb|AY034847.1|+|1-882|ARO:3002312|KPC-2
//   amrfinder  PROTEIN|NUCLEOTIDE|part|parts|allele|family|product   (AMRFinderPlus AMR_CDS)
//   plain      the id as it stands
// auto recognises the form of each id on its own, so a panel merged from several keeps
// each one's names.
//
// Annotation tables (TSV with a header row; the columns are found by their names):
//   Orvalis's own: gene (the id, a symbol or an accession), and any of symbol, family,
//     name, accession, drug_class, phenotype;
//   ResFinder's phenotypes.txt: "Gene_accession no.", Class, Phenotype;
//   AMRFinderPlus's ReferenceGeneCatalog.txt: allele (or gene_family), class, subclass,
//     product_name;
//   CARD's aro_index.tsv: "ARO Accession", "Drug Class", "Model Name".
// A row applies to the gene whose id, symbol, accession or ARO number is its key; what
// it gives wins over what the id says.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class NameForm { Auto, Srst2, ResFinder, Card, AmrFinder, Plain };

// "auto", "srst2", ...: false for another text.
bool parseNameForm(std::string_view text, NameForm& form);
const char* nameFormName(NameForm form);

struct GeneName {
    std::string symbol;     // the allele's symbol (KPC-2); the whole id where none is known
    std::string family;     // the family's symbol (KPC); the symbol where none is known
    std::string name;       // a longer name where the panel gives one; else the symbol
    std::string accession;  // empty where the panel gives none
    std::string aro;        // CARD's ARO:N, empty where none
    std::string drugClass;  // empty where unknown
    std::string phenotype;  // empty where unknown
    NameForm form = NameForm::Plain;  // the form the id was read in
};

// The id read in form (Auto: the first form it fits); an id that does not fit the form
// is read as Plain.
GeneName parseGeneName(std::string_view id, NameForm form);

// Drug class of an SRST2/ARG-ANNOT class token (Bla: beta-lactam); empty for another.
std::string_view drugClassOfToken(std::string_view token);

class GeneNames {
  public:
    // Names for ids (in the panel's order), annotated from annotationPath when not empty.
    // False with error set when the table cannot be read or has no key column; warnings
    // say what was not used (ids outside a forced form, rows matching no gene).
    bool build(const std::vector<std::string>& ids, NameForm form,
               const std::string& annotationPath, std::string& error,
               std::vector<std::string>& warnings);
    // The same for an annotation table given as text (named file in messages).
    bool build(const std::vector<std::string>& ids, NameForm form, std::string_view table,
               const std::string& file, std::string& error, std::vector<std::string>& warnings);

    const GeneName& operator[](uint32_t gene) const { return names_[gene]; }
    size_t size() const { return names_.size(); }
    // The name a table or a plot shows: the symbol where no other gene has it, else the id
    // (two alleles under one symbol must stay two rows).
    const std::string& shortName(uint32_t gene) const {
        return unique_[gene] ? names_[gene].symbol : ids_[gene];
    }

  private:
    void markUnique();

    std::vector<GeneName> names_;
    std::vector<std::string> ids_;
    std::vector<bool> unique_;
};
