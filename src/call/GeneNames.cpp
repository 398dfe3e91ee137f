/*
 * Turns gene ids into symbols, families, accessions and drug classes, then lets a tab-separated
 * table override them. parseGeneName runs the parser of one form, or tries several in turn, and
 * falls back to the whole id. GeneNames::build does this for a panel, looks each gene up in the
 * table by its id and by what the id gave, and copies over the cells that are filled. names_, ids_
 * and unique_ run in step by gene number, and markUnique has to come last because the table can
 * change symbols.
 */
#include "call/GeneNames.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unordered_map>

namespace {

// False for empty text, so the gap between two adjacent separators does not pass for a number.
bool allDigits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Keeps empty parts: "a__b" cut at "_" gives "a", "" and "b", and empty text gives one empty part,
// so parts[0] exists for any input. The parts are views into s, which must outlive them. sep must
// not be empty, or the search would never move on.
std::vector<std::string_view> split(std::string_view s, std::string_view sep) {
    std::vector<std::string_view> parts;
    for (size_t from = 0;;) {
        const size_t at = s.find(sep, from);
        parts.push_back(s.substr(from, at == std::string_view::npos ? at : at - from));
        if (at == std::string_view::npos) return parts;
        from = at + sep.size();
    }
}

// Joins the parts from `from` up to but not including `to`, putting back separators that belonged
// to the value itself.
std::string joined(const std::vector<std::string_view>& parts, size_t from, size_t to, char sep) {
    std::string s;
    for (size_t i = from; i < to; ++i) {
        if (i > from) s += sep;
        s += parts[i];
    }
    return s;
}

// blaKPC-2 -> blaKPC, blaCTX-M-15 -> blaCTX-M, mcr-1.1 -> mcr; aac(6')-Ib-cr and tet(A)
// stay: only a last part starting with a digit numbers an allele.
std::string familyOfSymbol(std::string_view symbol) {
    const size_t dash = symbol.rfind('-');
    // A dash in front would leave an empty family. The length test comes before the digit test, so
    // symbol[dash + 1] stays in range.
    if (dash == std::string_view::npos || dash == 0 || dash + 1 >= symbol.size() ||
        symbol[dash + 1] < '0' || symbol[dash + 1] > '9')
        return std::string(symbol);
    return std::string(symbol.substr(0, dash));
}

// In 104__KPC_Bla__KPC-2__815 the second part, KPC_Bla, is cut at its last underscore: Bla is a
// known token, so the class is beta-lactam and the family KPC. The symbol is KPC-2.
bool parseSrst2(std::string_view id, GeneName& g) {
    const auto parts = split(id, "__");
    if (parts.size() != 4 || parts[1].empty() || parts[2].empty()) return false;
    std::string_view cluster = parts[1];
    const size_t us = cluster.rfind('_');
    if (us != std::string_view::npos && us > 0) {
        const std::string_view cls = drugClassOfToken(cluster.substr(us + 1));
        // A suffix that is no known token is part of the cluster's own name and stays in the
        // family.
        if (!cls.empty()) {
            g.drugClass = cls;
            cluster = cluster.substr(0, us);
        }
    }
    g.symbol = parts[2];
    g.family = cluster;
    return true;
}

// blaKPC-2_1_AY034847 is cut at i = 1: symbol blaKPC-2, accession AY034847, family blaKPC. The
// loop stops before the last part, so a number there is not taken for the variant and the
// accession has at least one part.
bool parseResFinder(std::string_view id, GeneName& g) {
    const auto parts = split(id, "_");
    // The first number after the symbol is the variant; the rest, the accession (NC_003197).
    for (size_t i = 1; i + 1 < parts.size(); ++i) {
        if (!allDigits(parts[i])) continue;
        // The first number decides: an empty part on either side of it rejects the id, and no
        // later number is tried.
        for (size_t k = 0; k < i; ++k) {
            if (parts[k].empty()) return false;
        }
        for (size_t k = i + 1; k < parts.size(); ++k) {
            if (parts[k].empty()) return false;
        }
        g.symbol = joined(parts, 0, i, '_');
        g.accession = joined(parts, i + 1, parts.size(), '_');
        g.family = familyOfSymbol(g.symbol);
        return true;
    }
    return false;
}

// The name is joined from the sixth part on, since it may itself hold a "|"; as the last part is
// not empty, neither is the symbol. aro keeps its "ARO:" prefix, so a table key must carry it to
// match.
bool parseCard(std::string_view id, GeneName& g) {
    const auto parts = split(id, "|");
    if (parts.size() < 6 || parts[0] != "gb" || parts[1].empty() ||
        parts[4].substr(0, 4) != "ARO:" || parts.back().empty())
        return false;
    g.accession = parts[1];
    g.aro = parts[4];
    g.symbol = joined(parts, 5, parts.size(), '|');
    g.family = familyOfSymbol(g.symbol);
    return true;
}

// Finds the two adjacent numbers, part and parts, and reads the other fields relative to them, so
// a leading number only moves i from 2 to 3. Allele and family must follow, though the family may
// be empty and is then derived from the symbol; the product is optional.
bool parseAmrFinder(std::string_view id, GeneName& g) {
    const auto parts = split(id, "|");
    // PROTEIN|NUCLEOTIDE|part|parts|allele|family|product, older ones with a number before.
    for (size_t i = 2; i + 3 < parts.size(); ++i) {
        if (!allDigits(parts[i]) || !allDigits(parts[i + 1])) continue;
        if (parts[i + 2].empty()) return false;
        g.accession = parts[i - 1];
        g.symbol = parts[i + 2];
        g.family = parts[i + 3].empty() ? familyOfSymbol(g.symbol) : std::string(parts[i + 3]);
        if (i + 4 < parts.size()) {
            g.name = joined(parts, i + 4, parts.size(), '|');
            // An id is a single word, so the product comes with underscores in place of spaces.
            std::replace(g.name.begin(), g.name.end(), '_', ' ');
        }
        return true;
    }
    return false;
}

// Auto and Plain have no parser and give false, which parseGeneName turns into the whole id.
bool parseAs(std::string_view id, NameForm form, GeneName& g) {
    switch (form) {
        case NameForm::Srst2:
            return parseSrst2(id, g);
        case NameForm::ResFinder:
            return parseResFinder(id, g);
        case NameForm::Card:
            return parseCard(id, g);
        case NameForm::AmrFinder:
            return parseAmrFinder(id, g);
        case NameForm::Auto:
        case NameForm::Plain:
            break;
    }
    return false;
}

// One annotation row: the fields a table gives, empty where it gives none.
struct Annotation {
    std::string symbol, family, name, accession, drugClass, phenotype;
};

// Column numbers from 0; -1 marks a column the table lacks, which cell() reads as empty.
struct Columns {
    int key = -1, fallbackKey = -1;
    int symbol = -1, family = -1, name = -1, accession = -1, drugClass = -1, phenotype = -1;
};

// The columns of a header row, by the names of the tables this reads.
Columns columnsOf(const std::vector<std::string_view>& header) {
    Columns c;
    // The order of names decides, not the order of the columns: a table with both "gene" and
    // "allele" is keyed by "gene". Names must match exactly, case included.
    auto at = [&](std::initializer_list<std::string_view> names) {
        for (const std::string_view n : names) {
            for (size_t i = 0; i < header.size(); ++i) {
                if (header[i] == n) return static_cast<int>(i);
            }
        }
        return -1;
    };
    c.key = at({"gene", "Gene_accession no.", "allele", "ARO Accession"});
    // Kept apart from key because it also serves single rows whose key cell is empty.
    c.fallbackKey = at({"gene_family"});
    if (c.key < 0) c.key = c.fallbackKey;
    c.symbol = at({"symbol"});
    c.family = at({"family"});
    c.name = at({"name", "product_name", "Model Name"});
    c.accession = at({"accession"});
    c.drugClass = at({"drug_class", "Class", "class", "Drug Class"});
    c.phenotype = at({"phenotype", "Phenotype", "subclass"});
    return c;
}

// Rows may be shorter than the header; cells past their end read as empty.
std::string_view cell(const std::vector<std::string_view>& row, int i) {
    return i >= 0 && static_cast<size_t>(i) < row.size() ? row[static_cast<size_t>(i)]
                                                         : std::string_view();
}

// An empty cell means the table says nothing, so it must not erase what the id gave.
void setIf(std::string& to, std::string_view from) {
    if (!from.empty()) to = from;
}

}  // namespace

// Compares against nameFormName, so both directions share one spelling; a new form must join this
// list as well. form is left as it was on false.
bool parseNameForm(std::string_view text, NameForm& form) {
    for (const NameForm f : {NameForm::Auto, NameForm::Srst2, NameForm::ResFinder, NameForm::Card,
                             NameForm::AmrFinder, NameForm::Plain}) {
        if (text == nameFormName(f)) {
            form = f;
            return true;
        }
    }
    return false;
}

const char* nameFormName(NameForm form) {
    switch (form) {
        case NameForm::Auto:
            return "auto";
        case NameForm::Srst2:
            return "srst2";
        case NameForm::ResFinder:
            return "resfinder";
        case NameForm::Card:
            return "card";
        case NameForm::AmrFinder:
            return "amrfinder";
        case NameForm::Plain:
            return "plain";
    }
    return "";
}

// Tokens match exactly, case included. The result points at static text, so it stays valid after
// the call.
std::string_view drugClassOfToken(std::string_view token) {
    // ARG-ANNOT's class tokens, as SRST2's panels and Debian's CARD copy carry them.
    static constexpr std::pair<std::string_view, std::string_view> kTokens[] = {
        {"AGly", "aminoglycoside"},  {"Bla", "beta-lactam"},
        {"Col", "colistin"},         {"Fcd", "fusidic acid"},
        {"Fcyn", "fosfomycin"},      {"Flq", "fluoroquinolone"},
        {"Gly", "glycopeptide"},     {"MLS", "macrolide-lincosamide-streptogramin"},
        {"Ntmdz", "nitroimidazole"}, {"Oxzln", "oxazolidinone"},
        {"Phe", "phenicol"},         {"Rif", "rifampicin"},
        {"Sul", "sulfonamide"},      {"Tet", "tetracycline"},
        {"Tgc", "tigecycline"},      {"Tmt", "trimethoprim"},
    };
    for (const auto& [t, cls] : kTokens) {
        if (t == token) return cls;
    }
    return {};
}

GeneName parseGeneName(std::string_view id, NameForm form) {
    GeneName g;
    if (form == NameForm::Auto) {
        // ResFinder comes last because its pattern is the loosest: an AMRFinder id whose product
        // reads class_1_beta-lactamase also has a number between underscores and would be cut
        // there.
        for (const NameForm f :
             {NameForm::Srst2, NameForm::Card, NameForm::AmrFinder, NameForm::ResFinder}) {
            g = GeneName();
            if (parseAs(id, f, g)) {
                g.form = f;
                break;
            }
            g = GeneName();
        }
    } else if (parseAs(id, form, g)) {
        g.form = form;
    } else {
        g = GeneName();
    }
    // The parsers refuse an empty symbol, so one here means that no form fitted.
    if (g.symbol.empty()) {
        g.symbol = id;
        g.family = id;
    }
    if (g.name.empty()) g.name = g.symbol;
    return g;
}

// A symbol used by two genes is unique for neither, so shortName gives the id for both. The map's
// keys are views into names_, which must not change while it counts.
void GeneNames::markUnique() {
    std::unordered_map<std::string_view, uint32_t> uses;
    for (const GeneName& n : names_) ++uses[n.symbol];
    unique_.assign(names_.size(), false);
    for (size_t g = 0; g < names_.size(); ++g) unique_[g] = uses[names_[g].symbol] == 1;
}

bool GeneNames::build(const std::vector<std::string>& ids, NameForm form,
                      const std::string& annotationPath, std::string& error,
                      std::vector<std::string>& warnings) {
    std::string table;
    if (!annotationPath.empty()) {
        // The file is read before names_ is touched, so a failure here leaves the names of an
        // earlier build in place.
        std::ifstream in(annotationPath, std::ios::binary);
        if (!in) {
            error = "annotation " + annotationPath + ": " + std::strerror(errno);
            return false;
        }
        std::ostringstream s;
        s << in.rdbuf();
        if (in.bad()) {
            error = "annotation " + annotationPath + ": cannot be read";
            return false;
        }
        table = std::move(s).str();
    }
    return build(ids, form, table, annotationPath, error, warnings);
}

// After false, names_ and ids_ are already replaced but unique_ is not, so shortName must not be
// used until a build succeeds.
bool GeneNames::build(const std::vector<std::string>& ids, NameForm form, std::string_view table,
                      const std::string& file, std::string& error,
                      std::vector<std::string>& warnings) {
    names_.clear();
    names_.reserve(ids.size());
    size_t outside = 0;
    for (const std::string& id : ids) {
        names_.push_back(parseGeneName(id, form));
        // Counts ids that a forced form did not fit; under Auto and Plain, whole ids are an
        // expected result.
        outside += form != NameForm::Auto && form != NameForm::Plain &&
                   names_.back().form == NameForm::Plain;
    }
    if (outside) {
        warnings.push_back(std::to_string(outside) + " of " + std::to_string(ids.size()) +
                           " gene names are not in the " + nameFormName(form) +
                           " form; they are kept whole");
    }
    ids_ = ids;
    // Both empty means no annotation was asked for. An empty table with a file name goes on and
    // fails below for want of a header.
    if (file.empty() && table.empty()) {
        markUnique();
        return true;
    }

    std::vector<std::string_view> lines = split(table, "\n");
    // A carriage return left on would become part of the last cell, and a last column headed
    // "Phenotype" would not be found. It also has to go before the blank lines at the end can be
    // recognised.
    for (std::string_view& l : lines) {
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    if (lines.empty()) {
        error = "annotation " + file + ": empty, no header row";
        return false;
    }
    const Columns cols = columnsOf(split(lines[0], "\t"));
    if (cols.key < 0) {
        error = "annotation " + file +
                ": no key column in the header row (gene, \"Gene_accession no.\", allele or "
                "\"ARO Accession\")";
        return false;
    }
    // Keys are views into table, while Annotation holds its own copies.
    std::unordered_map<std::string_view, Annotation> rows;
    for (size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].empty() || lines[i][0] == '#') continue;
        const auto row = split(lines[i], "\t");
        std::string_view key = cell(row, cols.key);
        // A row for a whole family can leave the allele cell empty and is then filed under its
        // gene_family.
        if (key.empty()) key = cell(row, cols.fallbackKey);
        if (key.empty()) continue;
        Annotation a;
        a.symbol = cell(row, cols.symbol);
        a.family = cell(row, cols.family);
        a.name = cell(row, cols.name);
        a.accession = cell(row, cols.accession);
        a.drugClass = cell(row, cols.drugClass);
        a.phenotype = cell(row, cols.phenotype);
        rows.emplace(key, std::move(a));  // the first row of a key counts
    }
    // Works as a set: a row that serves several genes counts once.
    std::unordered_map<std::string_view, bool> usedKeys;
    for (size_t g = 0; g < names_.size(); ++g) {
        GeneName& n = names_[g];
        const Annotation* a = nullptr;
        std::string_view hit;
        // The id is tried first, as the most specific key, and the symbol last, as several genes
        // may share it. The first key found supplies the whole annotation; rows under the others
        // are not merged in. The keys are what the id gave, since the table's values are copied in
        // only afterwards.
        for (const std::string_view key :
             {std::string_view(ids[g]), std::string_view(n.aro), std::string_view(n.accession),
              std::string_view(n.symbol)}) {
            if (key.empty()) continue;
            const auto it = rows.find(key);
            if (it != rows.end()) {
                a = &it->second;
                hit = it->first;
                break;
            }
        }
        if (!a) continue;
        usedKeys[hit] = true;
        const bool symbolGiven = !a->symbol.empty();
        setIf(n.symbol, a->symbol);
        if (!a->family.empty()) {
            // The table's family wins. Otherwise a Plain gene, whose family is still its whole id,
            // takes one from the new symbol: id gene17 with symbol KPC-2 gets family KPC. A gene
            // read in another form keeps the family its id gave.
            n.family = a->family;
        } else if (symbolGiven && n.form == NameForm::Plain) {
            n.family = familyOfSymbol(n.symbol);
        }
        if (!a->name.empty()) {
            n.name = a->name;
        } else if (symbolGiven && n.form == NameForm::Plain) {
            n.name = n.symbol;
        }
        setIf(n.accession, a->accession);
        setIf(n.drugClass, a->drugClass);
        setIf(n.phenotype, a->phenotype);
    }
    markUnique();
    // rows holds one entry per key, so repeated rows are not counted here. A row counts as
    // unmatched also when its gene was found under an earlier key.
    if (usedKeys.size() < rows.size()) {
        warnings.push_back("annotation " + file + ": " +
                           std::to_string(rows.size() - usedKeys.size()) + " of " +
                           std::to_string(rows.size()) + " rows match no gene of the database");
    }
    return true;
}
