/*
 * Writes typing results in four forms: a table per scheme, one JSON document over all schemes, a
 * MultiQC general statistics section and FASTA files of novel alleles. They walk the samples in
 * the order given and read t.results[s] for schemes[s], so each sample must hold one result per
 * scheme, in the same order. The first three write to a stream the caller supplies;
 * writeNovelAlleles makes its own folder and files and reports failure through its return value
 * and error.
 */
#include "typing/MlstOutput.h"

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <ostream>

#include "io/WholeFile.h"
#include "report/JsonText.h"
#include "report/Writers.h"

using nlohmann::ordered_json;

namespace typing {

namespace {

const char* kindWord(LocusKind k) {
    // With no default here, a compiler can warn when a kind is added and not handled.
    switch (k) {
        case LocusKind::Exact:
            return "exact";
        case LocusKind::Novel:
            return "novel";
        case LocusKind::Uncertain:
            return "uncertain";
        case LocusKind::Mixed:
            return "two_alleles";
        case LocusKind::Missing:
            break;
    }
    return "missing";
}

// Rounds to the given decimals: fixed(12.34, 1) gives 12.3.
std::string fixed(double x, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
    return buf;
}

// FASTA header words hold no white space.
std::string word(const std::string& s) {
    // Each white space character becomes one underscore: "lab 7" gives "lab_7".
    std::string w = s;
    for (char& c : w)
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') c = '_';
    return w;
}

// Scans from the first profile; null for "-", which stands for no ST, and for an ST the scheme
// does not list.
const Profile* profileOf(const Scheme& scheme, const std::string& st) {
    if (st == "-") return nullptr;
    for (const Profile& p : scheme.profiles)
        if (p.st == st) return &p;
    return nullptr;
}

}  // namespace

// A single scheme gets the fixed name whatever s is; with more, the scheme's name tells the files
// apart.
std::string mlstTableName(const std::vector<Scheme>& schemes, size_t s) {
    if (schemes.size() == 1) return kMlstFile;
    return "orvalis_mlst_" + schemes[s].name + ".tsv";
}

void writeMlstTable(const Scheme& scheme, size_t s, const std::vector<SampleTyping>& samples,
                    std::ostream& out) {
    out << "sample\tscheme\tST";
    for (const SchemeLocus& l : scheme.loci) out << '\t' << tsvCell(l.name);
    out << "\tdepth\tnearest_ST\tloci_differing\tnotes";
    for (const std::string& e : scheme.extraColumns) out << '\t' << tsvCell(e);
    out << '\n';
    for (const SampleTyping& t : samples) {
        const TypeResult& r = t.results[s];
        out << tsvCell(t.sample) << '\t' << tsvCell(scheme.name) << '\t' << tsvCell(r.st);
        // Calls are written by position, not looked up by locus, so r.loci must be as long as
        // scheme.loci and in its order to stand under the right heads.
        for (const LocusCall& c : r.loci) out << '\t' << tsvCell(c.text());
        std::string notes;
        for (const std::string& n : r.notes) append(notes, "; ", n);
        out << '\t' << fixed(r.depth, 1) << '\t'
            << (r.nearestSt.empty() ? "-" : tsvCell(r.nearestSt)) << '\t' << r.lociDiffering << '\t'
            << tsvCell(notes);
        const Profile* p = profileOf(scheme, r.st);
        // Without a profile the cells are empty but still written, so the row keeps as many
        // columns as the header. With one, extra must hold a value for each extra column.
        for (size_t e = 0; e < scheme.extraColumns.size(); ++e)
            out << '\t' << (p ? tsvCell(p->extra[e]) : std::string());
        out << '\n';
    }
}

void writeMlstJson(const std::vector<Scheme>& schemes, const std::vector<SampleTyping>& samples,
                   std::ostream& out) {
    // ordered_json keeps keys in the order they are first set, so the order of these statements is
    // the order in the output.
    ordered_json j;
    j["software"] = "orvalis";
    j["schemes"] = ordered_json::array();
    for (const Scheme& s : schemes) {
        ordered_json loci = ordered_json::array();
        for (const SchemeLocus& l : s.loci) loci.push_back(l.name);
        j["schemes"].push_back({{"name", s.name},
                                {"folder", s.folder},
                                {"loci", loci},
                                {"alleles", s.alleleCount()},
                                {"profiles", s.profiles.size()}});
    }
    j["samples"] = ordered_json::array();
    for (const SampleTyping& t : samples) {
        ordered_json sample;
        sample["sample"] = t.sample;
        sample["files"] = t.files;
        sample["types"] = ordered_json::array();
        for (size_t s = 0; s < schemes.size(); ++s) {
            const TypeResult& r = t.results[s];
            ordered_json type;
            type["scheme"] = r.scheme;
            type["ST"] = r.st;
            // An empty string turns into JSON null here, where the table shows "-".
            type["nearest_ST"] = r.nearestSt.empty() ? ordered_json() : ordered_json(r.nearestSt);
            type["loci_differing"] = r.lociDiffering;
            type["depth"] = r.depth;
            const Profile* p = profileOf(schemes[s], r.st);
            if (p) {
                // The first assignment makes the profile object, so the key is absent when the ST
                // has no profile or the scheme has no extra columns.
                for (size_t e = 0; e < schemes[s].extraColumns.size(); ++e)
                    type["profile"][schemes[s].extraColumns[e]] = p->extra[e];
            }
            type["loci"] = ordered_json::array();
            for (const LocusCall& c : r.loci) {
                ordered_json l;
                l["locus"] = c.locus;
                l["call"] = c.text();
                l["kind"] = kindWord(c.kind);
                l["allele"] = c.allele.empty() ? ordered_json() : ordered_json(c.allele);
                if (c.kind == LocusKind::Mixed) l["second"] = c.second;
                l["length"] = c.length;
                l["mean_depth"] = c.meanDepth;
                l["min_depth"] = c.minDepth;
                l["positions_without_reads"] = c.uncovered;
                l["positions_without_majority"] = c.unsure;
                l["reads"] = c.reads;
                l["rival_reads"] = c.secondReads;
                if (c.kind == LocusKind::Novel) {
                    ordered_json edits = ordered_json::array();
                    for (const AlleleEdit& e : c.edits) {
                        // The kind's character goes in as a string of one, since a bare char would
                        // be written as a number.
                        ordered_json x = {{"position", e.position},
                                          {"kind", std::string(1, static_cast<char>(e.kind))},
                                          {"reads", e.reads}};
                        if (e.kind == AlleleEdit::Deletion) {
                            x["length"] = e.length;
                        } else {
                            x["letters"] = e.letters;
                        }
                        edits.push_back(x);
                    }
                    l["edits"] = edits;
                    l["sequence"] = c.novelSequence;
                }
                type["loci"].push_back(l);
            }
            type["notes"] = r.notes;
            sample["types"].push_back(type);
        }
        j["samples"].push_back(sample);
    }
    out << jsonText(j) << '\n';
}

void writeMlstMultiqc(const std::vector<Scheme>& schemes, const std::vector<SampleTyping>& samples,
                      std::ostream& out) {
    ordered_json j;
    j["id"] = "orvalis_mlst";
    j["plot_type"] = "generalstats";
    j["pconfig"] = ordered_json::array();
    for (const Scheme& s : schemes) {
        // Each column is an object of one key, which must be spelled as in the rows below for
        // MultiQC to match them.
        j["pconfig"].push_back({{"st_" + s.name,
                                 {{"title", "ST " + s.name},
                                  {"description", "Orvalis: sequence type by scheme " + s.name +
                                                      " ('-' when not every locus is one exact "
                                                      "allele of a profile)"},
                                  {"namespace", "Orvalis"}}}});
    }
    ordered_json data = ordered_json::object();
    for (const SampleTyping& t : samples) {
        ordered_json row;
        for (size_t s = 0; s < schemes.size(); ++s) row["st_" + schemes[s].name] = t.results[s].st;
        // Rows are keyed by multiqcName, so the names must differ: of two samples with the same
        // one, the later row replaces the earlier.
        data[t.multiqcName] = row;
    }
    j["data"] = data;
    out << jsonText(j) << '\n';
}

// The folder is made even when no allele is novel. Paths go into written one by one as files are
// finished, so after a failure it still lists those completed before.
bool writeNovelAlleles(const std::string& folder, const std::vector<Scheme>& schemes,
                       const std::vector<SampleTyping>& samples, std::vector<std::string>& written,
                       std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // What decides is whether the folder is there now; ec only adds the reason to the message.
    if (!std::filesystem::is_directory(folder)) {
        error = "cannot create folder " + folder + (ec ? ": " + ec.message() : std::string());
        return false;
    }
    for (size_t s = 0; s < schemes.size(); ++s) {
        // A scheme without a novel call gets no file rather than an empty one.
        bool any = false;
        for (const SampleTyping& t : samples)
            for (const LocusCall& c : t.results[s].loci) any = any || c.kind == LocusKind::Novel;
        if (!any) continue;
        const std::string path =
            (std::filesystem::path(folder) / (schemes[s].name + "_novel.fasta")).string();
        const bool ok = writeWholeFile(
            path,
            [&](std::ostream& o) {
                for (const SampleTyping& t : samples) {
                    for (const LocusCall& c : t.results[s].loci) {
                        if (c.kind != LocusKind::Novel) continue;
                        o << '>' << word(t.sample) << '|' << word(c.locus) << " closest=" << c.locus
                          << '_' << c.allele << " edits=" << editsText(c.edits)
                          << " scheme=" << schemes[s].name << '\n';
                        // Sequence lines hold up to 60 letters: 150 letters give lines of 60, 60
                        // and 30, as substr stops at the end.
                        for (size_t p = 0; p < c.novelSequence.size(); p += 60)
                            o << c.novelSequence.substr(p, 60) << '\n';
                    }
                }
            },
            error);
        if (!ok) return false;
        written.push_back(path);
    }
    return true;
}

}  // namespace typing
