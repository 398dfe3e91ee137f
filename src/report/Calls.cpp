// The calls in the field's forms: a TSV of calls, the harmonised AMR format (hAMRonization)
// and JSON, and a MultiQC table of the calls per sample.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "report/JsonText.h"
#include "report/Writers.h"

using nlohmann::ordered_json;

namespace {

// The format must take exactly one double. Output is cut at 63 characters, as snprintf stops at
// the buffer's end.
std::string number(double x, const char* format) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, x);
    return buf;
}

// A call from reads brings its own identity; one from window hits gets an estimate from its
// differences. 4 differences over 800 letters give 0.995. Capping the differences at the length
// keeps the result from going below 0, and a length of 0 gives 0 instead of a division by zero.
double identityOf(const AlleleCall& c) {
    if (c.fromReads) return c.identity;
    return c.length ? 1.0 - static_cast<double>(std::min<uint64_t>(c.differences, c.length)) /
                                static_cast<double>(c.length)
                    : 0.0;
}

std::string joinedPositions(const std::vector<uint32_t>& positions) {
    std::string s;
    for (const uint32_t p : positions) append(s, ",", std::to_string(p));
    return s;
}

// The read columns of a call from reads; empty cells for a call from window hits.
std::string readCells(const AlleleCall& c) {
    // Five tabs make six empty cells, one for each read column in the header of writeCalls; a
    // column added there needs a tab here as well as a value below.
    if (!c.fromReads) return "\t\t\t\t\t";
    std::string edits;
    for (const std::string& e : c.editNames) append(edits, ",", e);
    // The covered range is written as first-last, for example 1-800, and its cell stays empty when
    // the last position lies below the first.
    return number(c.reads, "%.1f") + '\t' + std::to_string(c.readsHit) + '\t' +
           number(c.readDepth, "%.2f") + '\t' + number(c.share, "%.4f") + '\t' +
           (c.coveredLast >= c.coveredFirst
                ? std::to_string(c.coveredFirst) + "-" + std::to_string(c.coveredLast)
                : std::string()) +
           '\t' + edits;
}

}  // namespace

// These words are written to both the TSV and the JSON, so changing one changes the output
// formats. The switch has no default, which lets a compiler warn about a kind without a case; a
// value outside the enum falls through to the empty string.
const char* kindName(CallKind kind) {
    switch (kind) {
        case CallKind::Exact:
            return "exact";
        case CallKind::Ambiguous:
            return "ambiguous";
        case CallKind::Variant:
            return "variant";
        case CallKind::Partial:
            return "partial";
        case CallKind::Uncertain:
            return "uncertain";
    }
    return "";
}

std::string callName(const ReportData& data, const AlleleCall& call) {
    // By the panel's symbols: ResFinder's aadA2_1_... and aadA2_2_... are both aadA2, once.
    std::string s;
    std::vector<std::string_view> seen;
    for (const uint32_t a : call.alleles) {
        const std::string& name = data.names ? (*data.names)[a].symbol : data.panel->name(a);
        // The linear search keeps the order of the alleles: symbols A, B, A come out as A and B,
        // joined by a slash.
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
        seen.push_back(name);
        append(s, "/", name);
    }
    return s;
}

std::string shownName(const ReportData& data, const std::string& gene) {
    // Without a names table or a panel there is nothing to look the gene up in, so the given text
    // is shown as it is. The same happens below for a gene the panel does not know, which find()
    // reports as a negative number.
    if (!data.names || !data.panel) return gene;
    const int64_t g = data.panel->find(gene);
    return g < 0 ? gene : data.names->shortName(static_cast<uint32_t>(g));
}

void writeCalls(const ReportData& data, std::ostream& out) {
    // The header has 23 columns: 17 written by the row below and 6 by readCells. Names, row and
    // readCells must change together and in the same order, or the cells shift under the wrong
    // heading.
    out << "sample\tfamily\tcall\tgene\talleles\tlength\twindows\twindows_hit\twindow_"
           "breadth\tbreadth\tmean_depth"
           "\twindow_depth\tdifferences\tidentity\tdiff_positions\tclose\tfiles"
           "\treads\treads_hit\tread_depth\tshare\tcovered_range\tedits\n";
    // A row stands for a call, so a sample without calls leaves no trace in this table; the JSON
    // still lists it.
    for (const SampleRun& b : data.samples) {
        for (const AlleleCall& c : b.calls) {
            std::string alleles, close;
            for (const uint32_t a : c.alleles) append(alleles, ",", data.panel->name(a));
            // Each close relative is written as name:missed windows, so a gene X with 3 missed
            // windows reads X:3.
            for (const Relative& r : c.close) {
                append(close, ",",
                       data.panel->name(r.gene) + ":" + std::to_string(r.missedWindows));
            }
            // The gene column takes the first allele, so a call must hold at least one. Both
            // breadths are fractions: 30 of 40 windows hit give 0.7500, and a count of 0 windows
            // or a length of 0 gives 0.0000. Identity has six decimals for calls from reads and
            // four for the estimate from windows; one difference in 1500 letters shows as 0.9993
            // in the latter.
            out << tsvCell(b.sample) << '\t' << tsvCell(data.panel->name(c.family)) << '\t'
                << kindName(c.kind) << '\t' << tsvCell(data.panel->name(c.alleles.front())) << '\t'
                << tsvCell(alleles) << '\t' << c.length << '\t' << c.windows << '\t' << c.windowsHit
                << '\t'
                << number(c.windows
                              ? static_cast<double>(c.windowsHit) / static_cast<double>(c.windows)
                              : 0,
                          "%.4f")
                << '\t'
                << number(c.length ? static_cast<double>(c.covered) / static_cast<double>(c.length)
                                   : 0,
                          "%.4f")
                << '\t' << number(c.meanDepth, "%.2f") << '\t' << number(c.windowDepth, "%.2f")
                << '\t' << c.differences << '\t'
                << number(identityOf(c), c.fromReads ? "%.6f" : "%.4f") << '\t'
                << joinedPositions(c.diffPositions) << '\t' << tsvCell(close) << '\t'
                << tsvCell(b.file) << '\t' << readCells(c) << '\n';
        }
    }
}

// Unlike callName and shownName, this writer uses data.names without testing it, so the names
// table must be set before the call. The header's 16 columns have to match the order in the row
// lambda below.
void writeHamronization(const ReportData& data, std::ostream& out) {
    out << "input_file_name\tgene_symbol\tgene_name\treference_database_name\treference_database_"
           "version"
           "\treference_accession\tanalysis_software_name\tanalysis_software_version\tgenetic_"
           "variation_type"
           "\tcoverage_percentage\tcoverage_depth\tcoverage_ratio\treference_gene_length\tsequence_"
           "identity\tdrug_class\tgene_id\n";
    for (const SampleRun& b : data.samples) {
        for (const AlleleCall& c : b.calls) {
            // The coverage ratio is text, not a quotient: 780 covered letters of 800 read 780/800
            // here and 97.50 in the percentage column.
            const std::string covered = std::to_string(c.covered) + "/" + std::to_string(c.length);
            // Only the five values that depend on the allele are parameters. The rest comes from
            // the enclosing call and sample by reference, so the lambda may be used only inside
            // this loop pass.
            const auto row = [&](const std::string& symbol, const std::string& name,
                                 const std::string& accession, const std::string& drugClass,
                                 const std::string& id) {
                // Coverage and identity are percentages here, while writeCalls gives fractions.
                // The depth is the read depth for calls from reads and the window depth otherwise.
                out << tsvCell(b.sample) << '\t' << tsvCell(symbol) << '\t' << tsvCell(name) << '\t'
                    << tsvCell(data.dbName) << '\t' << tsvCell(data.dbVersion) << '\t'
                    << tsvCell(accession) << "\torvalis\t" << ORVALIS_VERSION
                    << "\tgene_presence_detected\t"
                    << number(c.length ? 100.0 * static_cast<double>(c.covered) /
                                             static_cast<double>(c.length)
                                       : 0,
                              "%.2f")
                    << '\t' << number(c.fromReads ? c.readDepth : c.windowDepth, "%.2f") << '\t'
                    << covered << '\t' << c.length << '\t'
                    << number(100.0 * identityOf(c), c.fromReads ? "%.4f" : "%.2f") << '\t'
                    << tsvCell(drugClass) << '\t' << tsvCell(id) << '\n';
            };
            // The panel's own symbol and accession where its ids carry them (GeneNames),
            // the id where not; a gene symbol is one word. The id keeps a column of its own.
            const auto symbolOf = [&](uint32_t a) {
                // Works on a copy, so the names table keeps its spaces and other writers still
                // show the symbol unchanged.
                std::string symbol = (*data.names)[a].symbol;
                for (char& ch : symbol) {
                    if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') ch = '_';
                }
                return symbol;
            };
            const auto accessionOf = [&](uint32_t a) {
                const GeneName& n = (*data.names)[a];
                // An allele without an accession gets its panel id, so the accession text is empty
                // only if that id is empty too.
                return n.accession.empty() ? data.panel->name(a) : n.accession;
            };
            if (!c.fromReads) {
                // Calls from window hits keep their row per allele, as their folders did.
                for (const uint32_t a : c.alleles) {
                    // A tie of three alleles from window hits therefore gives three rows, alike
                    // but for their name columns.
                    row(symbolOf(a), (*data.names)[a].name, accessionOf(a),
                        (*data.names)[a].drugClass, data.panel->name(a));
                }
                continue;
            }
            // One call, one row: a tie names its alleles in each column, each value once.
            struct Distinct {
                // One output column of a tied call: seen holds the values already taken, text the
                // joined result, sep what stands between them.
                const char* sep;
                std::vector<std::string> seen;
                std::string text;
                void add(const std::string& value) {
                    // Empty and repeated values are dropped per column, so the columns of a tie
                    // need not have equally many entries. Three alleles with symbols A, A, B give
                    // A/B, beside three ids if those differ; entries cannot be paired up by
                    // position.
                    if (value.empty() || std::find(seen.begin(), seen.end(), value) != seen.end())
                        return;
                    seen.push_back(value);
                    append(text, sep, value);
                }
            };
            Distinct symbol{"/", {}, {}}, name{"/", {}, {}}, accession{",", {}, {}},
                drugClass{";", {}, {}}, id{",", {}, {}};
            for (const uint32_t a : c.alleles) {
                symbol.add(symbolOf(a));
                name.add((*data.names)[a].name);
                accession.add(accessionOf(a));
                drugClass.add((*data.names)[a].drugClass);
                id.add(data.panel->name(a));
            }
            row(symbol.text, name.text, accession.text, drugClass.text, id.text);
        }
    }
}

void writeCallsJson(const ReportData& data, std::ostream& out) {
    // ordered_json keeps keys in the order they are inserted, so the order of the assignments here
    // is the order in the output.
    ordered_json j;
    j["software"] = {{"name", "orvalis"}, {"version", ORVALIS_VERSION}};
    j["database"] = {
        {"name", data.dbName}, {"version", data.dbVersion}, {"tree_length", data.treeLength}};
    // The settings arrive as JSON text and are parsed so that they nest as an object and not as a
    // quoted string. Text that is not valid JSON makes parse throw, before anything is written to
    // out.
    j["report"] = {{"command_line", data.commandLine},
                   {"settings", ordered_json::parse(data.settingsJson)}};
    ordered_json samples = ordered_json::array();
    for (const SampleRun& b : data.samples) {
        ordered_json calls = ordered_json::array();
        for (const AlleleCall& c : b.calls) {
            // Created as arrays outright: a default json value is null, and a call without close
            // relatives would then show null where readers expect an empty list.
            ordered_json alleles = ordered_json::array(), close = ordered_json::array();
            for (const uint32_t a : c.alleles) alleles.push_back(data.panel->name(a));
            for (const Relative& r : c.close)
                close.push_back(
                    {{"gene", data.panel->name(r.gene)}, {"missed_windows", r.missedWindows}});
            // alleles and close are moved in, so they must not be used after this point in the
            // pass. Numbers go in unrounded, unlike in the TSV.
            calls.push_back({{"family", data.panel->name(c.family)},
                             {"call", kindName(c.kind)},
                             {"gene", data.panel->name(c.alleles.front())},
                             {"alleles", std::move(alleles)},
                             {"length", c.length},
                             {"windows", c.windows},
                             {"windows_hit", c.windowsHit},
                             {"covered", c.covered},
                             {"mean_depth", c.meanDepth},
                             {"window_depth", c.windowDepth},
                             {"differences", c.differences},
                             {"identity", identityOf(c)},
                             {"diff_positions", c.diffPositions},
                             {"close", std::move(close)}});
            // These keys exist only for calls from reads, so a consumer has to treat them as
            // optional. covered_range is always a pair of numbers here, even where the TSV leaves
            // its cell empty, and reads_placed appears in the JSON alone.
            if (c.fromReads) {
                ordered_json& r = calls.back();
                r["reads"] = c.reads;
                r["reads_hit"] = c.readsHit;
                r["reads_placed"] = c.readsPlaced;
                r["read_depth"] = c.readDepth;
                r["share"] = c.share;
                r["covered_range"] = {c.coveredFirst, c.coveredLast};
                r["edits"] = c.editNames;
            }
            // The panel's own names of the best allele and its family (GeneNames).
            const GeneName& n = (*data.names)[c.alleles.front()];
            // A reference into the array's last element; it stays valid because nothing is pushed
            // to calls before the pass ends.
            ordered_json& call = calls.back();
            call["symbol"] = n.symbol;
            call["family_symbol"] = n.family;
            call["accession"] = n.accession;
            call["drug_class"] = n.drugClass;
            call["phenotype"] = n.phenotype;
        }
        samples.push_back({{"sample", b.sample},
                           {"files", b.files},
                           {"block", b.number},
                           {"calls", std::move(calls)}});
    }
    j["samples"] = std::move(samples);
    out << jsonText(j) << '\n';
}

void writeCallsMultiqc(const ReportData& data, std::ostream& out) {
    ordered_json conf;
    conf["id"] = "orvalis_calls";
    conf["section_name"] = "Orvalis: allele calls";
    conf["description"] =
        "Best allele of each gene family found in the sample: exact (every position covered by a "
        "hit window), "
        "ambiguous (several alleles equally supported, all named) or variant (closest allele, with "
        "the estimated "
        "letters that differ).";
    conf["plot_type"] = "table";
    conf["pconfig"] = {{"id", "orvalis_calls_table"}, {"title", "Orvalis: allele calls"}};
    // The keys here must match those of the row built for each sample below, since the table finds
    // a column's title and format by key.
    conf["headers"] = {
        {"calls",
         {{"title", "Calls"}, {"description", "Calls of the sample"}, {"format", "{:,.0f}"}}},
        {"exact", {{"title", "Exact"}, {"format", "{:,.0f}"}}},
        {"ambiguous", {{"title", "Ambiguous"}, {"format", "{:,.0f}"}}},
        {"variant", {{"title", "Variant"}, {"format", "{:,.0f}"}}},
        {"partial", {{"title", "Partial"}, {"format", "{:,.0f}"}}},
        {"uncertain", {{"title", "Uncertain"}, {"format", "{:,.0f}"}}},
        {"genes",
         {{"title", "Alleles called"}, {"description", "ambiguous calls as a/b, variants with ~"}}},
    };
    // The reads column depends on withReads both here and in the row; the two tests have to stay
    // the same, or a header would lack its cells or cells their header.
    if (data.withReads) {
        conf["headers"]["reads"] = {{"title", "Reads"},
                                    {"description", "Reads assigned to the calls"},
                                    {"format", "{:,.0f}"}};
    }
    // The callback gets an index into data.samples and returns that sample's row as JSON text. It
    // captures by reference, so it relies on data outliving the writeMultiqcData call.
    writeMultiqcData(out, jsonText(conf), data, [&](size_t i) {
        const SampleRun& b = data.samples[i];
        uint64_t kinds[5] = {0, 0, 0, 0, 0};
        std::string genes;
        double reads = 0;
        for (const AlleleCall& c : b.calls) {
            // The kind's number is the index, so CallKind must run from 0 to 4 in the order the
            // row below reads: exact, ambiguous, variant, partial, uncertain. A sixth kind needs a
            // longer array and a column of its own.
            ++kinds[static_cast<int>(c.kind)];
            reads += c.reads;
            // Marks show the kind next to the name: a variant of A gives ~A, a partial call A
            // (partial), an uncertain one A?. Exact and ambiguous calls carry no mark; an
            // ambiguous one shows by its slashes if its symbols differ.
            append(genes, ", ",
                   std::string(c.kind == CallKind::Variant ? "~" : "") + callName(data, c) +
                       (c.kind == CallKind::Partial     ? " (partial)"
                        : c.kind == CallKind::Uncertain ? "?"
                                                        : ""));
        }
        ordered_json row = {{"calls", b.calls.size()}, {"exact", kinds[0]},
                            {"ambiguous", kinds[1]},   {"variant", kinds[2]},
                            {"partial", kinds[3]},     {"uncertain", kinds[4]}};
        // Read counts can be fractions, so they are summed first and rounded once: 10.4 and 4.4
        // make 14.8 and show as 15, where rounding each would give 14.
        if (data.withReads) row["reads"] = std::llround(reads);
        row["genes"] = genes;
        return jsonText(row);
    });
}
