// The HTML page: everything inline. Server-side HTML for the samples table and the
// per-sample sections; the heatmap and the depth plots are drawn by the page's script
// from compact data (one or two characters per cell or bin), so the page stays small
// at 100 samples x 1,000 genes and plots are only built when their sample is opened.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>

#include "report/HtmlAssets.h"  // kStyle, kScript: generated from assets/
#include "report/Writers.h"

using nlohmann::json;

namespace {

constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_";
// A heatmap cell for a gene without rows in the sample.
constexpr int kNoRows = 4095;
// Bytes the plot data may take in all; beyond that the plots get fewer bins.
constexpr size_t kPlotBudget = 6'000'000;
constexpr size_t kMinBins = 32;
// Samples open (plots drawn) when the page loads, if there are at most this many plots.
constexpr size_t kOpenPlots = 400;
// Close relatives drawn on demand under a called gene's plot, at most.
constexpr size_t kRelativesShown = 12;
// Close relatives of each call among the heatmap's first rows (the fewest windows missed).
constexpr size_t kCloseRowsShown = 3;
// Samples of the families' table in the markup; the rest drawn by the script on demand.
constexpr size_t kFamilyRowsInline = 50;
// The calls by allele as samples by alleles up to this many cells, else one row per call.
constexpr size_t kCallCellsWide = 20'000;
// The calls by allele start open up to this many columns, folded beyond.
constexpr size_t kCallColumnsOpen = 12;

std::string escaped(std::string_view s) {
    std::string r;
    r.reserve(s.size());
    for (const char c : s) {
        switch (c) {
            case '&':
                r += "&amp;";
                break;
            case '<':
                r += "&lt;";
                break;
            case '>':
                r += "&gt;";
                break;
            case '"':
                r += "&quot;";
                break;
            default:
                r += c;
        }
    }
    return r;
}

// One character per bin: height 0-31 in the low five bits, 32 when the bin holds an
// uncovered position.
std::string encodeProfile(const Profile& p, double& top) {
    float peak = 0;
    for (const float m : p.mean) peak = std::max(peak, m);
    top = std::max(1.0, std::ceil(static_cast<double>(peak)));
    std::string code(p.mean.size(), '0');
    for (size_t i = 0; i < p.mean.size(); ++i) {
        int level = 0;
        if (p.mean[i] > 0)
            level = std::clamp(static_cast<int>(std::lround(p.mean[i] / top * 31)), 1, 31);
        code[i] = kDigits[level | (p.gap[i] ? 32 : 0)];
    }
    return code;
}

double rounded(double x, double scale) { return std::round(x * scale) / scale; }

// The page's figures and texts, worked out from the report before any markup is written.
struct CallsTable {
    struct Row {
        std::string sample;
        size_t calls = 0;
        std::vector<std::string> cells;  // per column: kind and identity, or empty
        std::vector<const char*> kinds;  // per column: the cell's class, or ""
    };
    std::vector<std::string> columns;  // the calls' names (ambiguous ones as a/b), byte order
    std::vector<Row> rows;             // one per sample
};

// Samples by the families the panel names (the matrix, GeneNames), each cell the allele
// called, as a lab reads a panel's results.
struct FamilyTable {
    struct Row {
        std::string sample;
        size_t calls = 0;
        std::vector<std::string> cells;   // per column: the matrix's cell, or empty
        std::vector<std::string> titles;  // per column: kind, identity and depth of its calls
        std::vector<const char*> kinds;   // per column: the first call's class, or ""
    };
    std::vector<std::string> columns;  // family symbols, byte order
    std::vector<std::string> classes;  // per column: the drug class, or empty
    std::vector<Row> rows;             // one per sample
};

struct SampleRow {
    std::string sample;
    std::string file;
    int number = 1;
    size_t genesHit = 0;
    size_t genesPresent = 0;
    std::string presentGenes;      // joined by ' '
    std::vector<std::string> sts;  // per scheme
};

struct Page {
    std::string resultDir;
    bool withDb = false;
    bool withCalls = false;
    bool withReads = false;  // some call from read evidence: depth in reads too
    int32_t treeLength = 60;
    std::string dbName;
    std::string dbVersion;
    std::vector<std::string> genes;  // with a hit in some sample: the heatmap's rows
    size_t allGenes = 0;             // every gene of every sample, hit or not
    size_t plots = 0;                // present genes over all samples
    size_t bins = 0;                 // of each depth plot
    std::string minBreadth;          // as shown, two decimals
    CallsTable calls;                // with calls
    FamilyTable families;            // with calls
    size_t shownGenes = 0;           // heatmap rows at first: called genes and close relatives
    size_t callCount = 0;            // over all samples
    std::vector<SampleRow> samples;
    std::vector<std::string> stSchemes;  // an ST column each
    std::string scriptData;              // the JSON the script draws from, without any '<'
};

// Per gene of genes and sample, two characters: breadth * 4000, or kNoRows.
std::string heatCells(const ReportData& data, const std::vector<std::string>& genes) {
    std::string heat;
    heat.reserve(genes.size() * data.samples.size() * 2);
    std::vector<size_t> at(data.samples.size(), 0);
    for (const std::string& gene : genes) {
        for (size_t i = 0; i < data.samples.size(); ++i) {
            const auto& g = data.samples[i].genes;
            while (at[i] < g.size() && g[at[i]].gene < gene) ++at[i];
            int v = kNoRows;
            if (at[i] < g.size() && g[at[i]].gene == gene) {
                v = static_cast<int>(std::lround(g[at[i]].breadth * 4000));
            }
            heat += kDigits[v >> 6];
            heat += kDigits[v & 63];
        }
    }
    return heat;
}

// Per gene of genes and sample, '1' where the gene is present (called), else '0'.
std::string calledCells(const ReportData& data, const std::vector<std::string>& genes) {
    std::string called;
    called.reserve(genes.size() * data.samples.size());
    std::vector<size_t> at(data.samples.size(), 0);
    for (const std::string& gene : genes) {
        for (size_t i = 0; i < data.samples.size(); ++i) {
            const auto& g = data.samples[i].genes;
            while (at[i] < g.size() && g[at[i]].gene < gene) ++at[i];
            called += at[i] < g.size() && g[at[i]].gene == gene && g[at[i]].present ? '1' : '0';
        }
    }
    return called;
}

// A call's depth in reads (reads laid on a position of the allele, on average) and its
// reads, after lead; empty for a call from window hits alone.
std::string readDepthText(const AlleleCall& c, const char* lead) {
    if (!c.fromReads) return {};
    char buf[96];
    std::snprintf(buf, sizeof buf, "%sread depth %.1f (%.0f reads)", lead, c.readDepth, c.reads);
    return buf;
}

// Per sample, the depth plots of its present genes, each with its close relatives.
json plotEntries(const ReportData& data, const std::vector<std::string>& genes, size_t bins) {
    json plotData = json::array();
    const auto geneIndex = [&](const std::string& gene) {
        return static_cast<size_t>(std::lower_bound(genes.begin(), genes.end(), gene) -
                                   genes.begin());
    };
    const auto entry = [&](const GeneFigures& g, const std::string& note) {
        double top = 1;
        const std::string code = encodeProfile(coarsen(g.profile, bins), top);
        return json::array({geneIndex(g.gene), g.length, g.covered, rounded(g.meanDepth, 100),
                            g.maxDepth, top, code, note});
    };
    for (const SampleRun& b : data.samples) {
        json list = json::array();
        // Depth in reads beside the windows' depth, where the run wrote read evidence.
        std::map<std::string, const AlleleCall*> byReads;
        for (const AlleleCall& c : b.calls) {
            if (c.fromReads && data.panel && !c.alleles.empty())
                byReads.emplace(data.panel->name(c.alleles.front()), &c);
        }
        std::map<std::string, json> relatives;  // by the call that explains them
        for (const GeneFigures& g : b.genes) {
            if (g.call != "close" || g.profile.mean.empty()) continue;
            json& r = relatives[g.calledAs];
            if (r.size() < kRelativesShown)
                r.push_back(entry(g, std::to_string(g.windows - g.windowsHit) + " windows missed"));
        }
        for (const GeneFigures& g : b.genes) {
            if (!g.present) continue;  // present genes are covered, so they are rows
            std::string note = g.call;
            if (const auto it = byReads.find(g.gene); it != byReads.end())
                note += readDepthText(*it->second, " \u00b7 ");
            json e = entry(g, note);
            const auto r = relatives.find(g.gene);
            if (r != relatives.end()) e.push_back(std::move(r->second));
            list.push_back(std::move(e));
        }
        plotData.push_back(std::move(list));
    }
    return plotData;
}

// Indices into genes of those called in some sample and of each call's closest relatives:
// the heatmap's rows at first, the rest folded (CARD's 2,700 genes have 500 hit in two
// isolates, KPC-2's 50 relatives among them).
std::vector<size_t> shownRows(const ReportData& data, const std::vector<std::string>& genes) {
    std::vector<bool> shown(genes.size(), false);
    const auto show = [&](uint32_t gene) {
        const std::string& name = data.panel->name(gene);
        const auto it = std::lower_bound(genes.begin(), genes.end(), name);
        if (it != genes.end() && *it == name) shown[static_cast<size_t>(it - genes.begin())] = true;
    };
    for (const SampleRun& b : data.samples) {
        for (const AlleleCall& c : b.calls) {
            for (const uint32_t a : c.alleles) show(a);
            for (size_t r = 0; r < std::min(c.close.size(), kCloseRowsShown); ++r)
                show(c.close[r].gene);
        }
    }
    std::vector<size_t> rows;
    for (size_t i = 0; i < genes.size(); ++i) {
        if (shown[i]) rows.push_back(i);
    }
    return rows;
}

// The data the script draws from, as the text of the page's JSON element.
std::string scriptData(const ReportData& data, const std::vector<std::string>& genes, size_t bins,
                       const FamilyTable& families) {
    json d;
    // The families' rows beyond those in the markup, drawn on demand: a browser takes
    // seconds over 150,000 cells (500 samples, 300 families).
    if (families.rows.size() > kFamilyRowsInline) {
        json rows = json::array();
        for (size_t i = kFamilyRowsInline; i < families.rows.size(); ++i) {
            const FamilyTable::Row& row = families.rows[i];
            json cells = json::array();
            for (size_t k = 0; k < row.cells.size(); ++k) {
                if (!row.cells[k].empty())
                    cells.push_back(json::array({k, row.cells[k], row.kinds[k], row.titles[k]}));
            }
            rows.push_back(json::array({row.sample, row.calls, std::move(cells)}));
        }
        d["families"] = {{"columns", families.columns.size()}, {"rows", std::move(rows)}};
    }
    d["minBreadth"] = data.minBreadth;
    if (data.names) {
        json shown = json::array();
        for (const std::string& g : genes) shown.push_back(shownName(data, g));
        d["genes"] = std::move(shown);
        d["shown"] = shownRows(data, genes);
    } else {
        d["genes"] = genes;
    }
    json samples = json::array();
    for (const SampleRun& b : data.samples) samples.push_back(b.sample);
    d["samples"] = std::move(samples);
    d["heat"] = heatCells(data, genes);
    if (data.withCalls) d["called"] = calledCells(data, genes);
    d["plots"] = plotEntries(data, genes, bins);
    std::string text = d.dump(-1, ' ', false, json::error_handler_t::replace);
    // '<' only occurs inside strings; escaped, no name can end the script element.
    for (size_t p = 0; (p = text.find('<', p)) != std::string::npos; p += 6)
        text.replace(p, 1, "\\u003c");
    return text;
}

// Samples by called genes: each cell the kind of call with its identity.
CallsTable callsTable(const ReportData& data) {
    CallsTable table;
    std::set<std::string> columns;
    for (const SampleRun& b : data.samples) {
        for (const AlleleCall& c : b.calls) columns.insert(callName(data, c));
    }
    table.columns.assign(columns.begin(), columns.end());
    if (table.columns.empty()) return table;
    const std::vector<std::string>& order = table.columns;
    for (const SampleRun& b : data.samples) {
        CallsTable::Row row{b.sample, b.calls.size(), std::vector<std::string>(order.size()),
                            std::vector<const char*>(order.size(), "")};
        for (const AlleleCall& c : b.calls) {
            const size_t k = static_cast<size_t>(
                std::lower_bound(order.begin(), order.end(), callName(data, c)) - order.begin());
            char buf[48];
            const double identity =
                c.length ? 100.0 * (1.0 - static_cast<double>(std::min(c.differences, c.length)) /
                                              static_cast<double>(c.length))
                         : 0.0;
            std::snprintf(buf, sizeof buf, "%s %.1f%%", kindName(c.kind), identity);
            row.cells[k] = buf;
            row.kinds[k] = kindName(c.kind);
        }
        table.rows.push_back(std::move(row));
    }
    return table;
}

FamilyTable familyTable(const ReportData& data) {
    FamilyTable table;
    table.columns = matrixColumns(data);
    table.classes.resize(table.columns.size());
    for (const SampleRun& b : data.samples) {
        FamilyTable::Row row{b.sample, b.calls.size(),
                             std::vector<std::string>(table.columns.size()),
                             std::vector<std::string>(table.columns.size()),
                             std::vector<const char*>(table.columns.size(), "")};
        for (const AlleleCall& c : b.calls) {
            const size_t k =
                static_cast<size_t>(std::lower_bound(table.columns.begin(), table.columns.end(),
                                                     matrixColumn(data, c)) -
                                    table.columns.begin());
            append(row.cells[k], ";", matrixCell(data, c));
            char buf[96];
            const double identity =
                c.length ? 100.0 * (1.0 - static_cast<double>(std::min(c.differences, c.length)) /
                                              static_cast<double>(c.length))
                         : 0.0;
            std::snprintf(buf, sizeof buf, "%s %.1f%%", kindName(c.kind), identity);
            char hits[48];
            std::snprintf(hits, sizeof hits, ", %.1f hits per window", c.windowDepth);
            append(row.titles[k], "; ",
                   callName(data, c) + ": " + buf + readDepthText(c, ", ") + hits);
            if (!*row.kinds[k]) row.kinds[k] = kindName(c.kind);
            if (table.classes[k].empty())
                table.classes[k] = (*data.names)[c.alleles.front()].drugClass;
        }
        table.rows.push_back(std::move(row));
    }
    return table;
}

// With calls, the one number of the page is the calls: a sample's count and names are its
// calls (an ambiguous a/b once), as in the calls tables.
SampleRow sampleRow(const ReportData& data, const SampleRun& b) {
    SampleRow row{b.sample, b.file, b.number, 0, 0, {}, {}};
    for (const GeneFigures& g : b.genes) {
        row.genesHit += g.covered > 0;
        if (!g.present || data.withCalls) continue;
        ++row.genesPresent;
        if (!row.presentGenes.empty()) row.presentGenes += ' ';
        row.presentGenes += g.gene;
    }
    if (data.withCalls) {
        row.genesPresent = b.calls.size();
        for (const AlleleCall& c : b.calls) append(row.presentGenes, " ", callName(data, c));
    }
    return row;
}

Page pageOf(const ReportData& data) {
    Page page;
    page.resultDir = data.resultDir;
    page.withDb = data.withDb;
    page.withCalls = data.withCalls;
    for (const SampleRun& b : data.samples)
        for (const AlleleCall& c : b.calls) page.withReads |= c.fromReads;
    page.treeLength = data.treeLength;
    page.dbName = data.dbName;
    page.dbVersion = data.dbVersion;
    page.genes = heatmapGenes(data);
    std::set<std::string> allGenes;
    for (const SampleRun& b : data.samples) {
        for (const GeneFigures& g : b.genes) {
            page.plots += g.present;
            allGenes.insert(g.gene);
        }
    }
    page.allGenes = allGenes.size();
    page.bins = std::clamp(kPlotBudget / std::max<size_t>(page.plots, 1), kMinBins + 40,
                           Profile::kFineBins + 40) -
                40;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", data.minBreadth);
    page.minBreadth = buf;
    if (data.withCalls) {
        page.calls = callsTable(data);
        page.families = familyTable(data);
        for (const SampleRun& b : data.samples) page.callCount += b.calls.size();
        page.shownGenes = data.names ? shownRows(data, page.genes).size() : page.genes.size();
    } else {
        page.shownGenes = page.genes.size();
    }
    for (size_t i = 0; i < data.samples.size(); ++i) {
        page.samples.push_back(sampleRow(data, data.samples[i]));
        if (i < data.sampleSts.size()) page.samples.back().sts = data.sampleSts[i];
    }
    page.stSchemes = data.stSchemes;
    page.scriptData = scriptData(data, page.genes, page.bins, page.families);
    return page;
}

// The markup, from the page's data alone.

void writeHead(const Page& page, std::ostream& out) {
    out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<title>Orvalis report</title>\n<style>"
        << kStyle
        << "</style>\n</head>\n<body>\n<h1>Orvalis report</h1>\n<p class=\"meta\">Result folder "
           "<code>"
        << escaped(page.resultDir) << "</code> &middot; " << page.samples.size() << " sample"
        << (page.samples.size() == 1 ? "" : "s") << " &middot; " << page.genes.size() << " gene"
        << (page.genes.size() == 1 ? "" : "s") << " with hits"
        << (page.withDb ? " of " + std::to_string(page.allGenes) + " in the database and the rows"
                        : "")
        << (page.withCalls ? " &middot; " + std::to_string(page.callCount) + " call" +
                                 (page.callCount == 1 ? "" : "s") + " in all"
                           : " &middot; a gene is present from a breadth of " + page.minBreadth)
        << "</p>\n";
}

// Samples by the panel's families, the allele called in each cell: the answer first.
void writeFamilyTable(const Page& page, std::ostream& out) {
    const FamilyTable& table = page.families;
    out << "<h2>Calls by family</h2>\n<p>The allele called in each sample, by the panel's gene "
           "families (tree length "
        << page.treeLength << ", database <code>" << escaped(page.dbName) << "</code>, "
        << escaped(page.dbVersion)
        << "): a tie <code>a/b</code>, a <b>variant</b> marked <code>*</code>, a partial call "
           "(under 90% of its positions covered) <code>?</code>, two calls of one family "
           "<code>;</code>. Hover a cell for the kind of call, its identity and depth; click a "
           "column header to sort, type to filter the samples.</p>\n";
    if (table.columns.empty()) {
        out << "<p>No allele called in any sample.</p>\n";
        return;
    }
    out << "<p><input type=\"search\" class=\"filter\" data-table=\"families\" "
           "placeholder=\"Filter: sample or allele\" aria-label=\"Filter the samples\"></p>\n"
           "<div class=\"wide\"><table id=\"families\" class=\"sortable\">\n<thead><tr><th "
           "data-type=\"text\">Sample</th><th data-type=\"num\">Calls</th>";
    for (size_t k = 0; k < table.columns.size(); ++k) {
        out << "<th data-type=\"text\"" << (table.classes[k].empty() ? "" : " title=\"")
            << escaped(table.classes[k]) << (table.classes[k].empty() ? "" : "\"") << ">"
            << escaped(table.columns[k]) << "</th>";
    }
    out << "</tr></thead>\n<tbody>\n";
    for (size_t i = 0; i < std::min(table.rows.size(), kFamilyRowsInline); ++i) {
        const FamilyTable::Row& row = table.rows[i];
        out << "<tr><td>" << escaped(row.sample) << "</td><td class=\"num\">" << row.calls
            << "</td>";
        for (size_t k = 0; k < table.columns.size(); ++k) {
            if (row.cells[k].empty()) {
                out << "<td></td>";
            } else {
                out << "<td class=\"" << row.kinds[k] << "\" title=\"" << escaped(row.titles[k])
                    << "\">" << escaped(row.cells[k]) << "</td>";
            }
        }
        out << "</tr>\n";
    }
    out << "</tbody>\n</table></div>\n";
    if (table.rows.size() > kFamilyRowsInline) {
        out << "<p><button type=\"button\" id=\"families-all\">show all " << table.rows.size()
            << " samples</button> (the first " << kFamilyRowsInline
            << " are shown; sorting or filtering shows all)</p>\n";
    }
}

// Samples by called genes: the answer first.
void writeCallsTable(const Page& page, std::ostream& out) {
    const CallsTable& table = page.calls;
    // Wide at many alleles: folded below the families' table, and scrolled.
    const bool fold = table.columns.size() > kCallColumnsOpen;
    out << "<details class=\"calls\"" << (fold ? "" : " open") << "><summary><h2>Calls by allele"
        << "</h2></summary>\n<p>Best allele of each gene family found, per sample (tree length "
        << page.treeLength << ", database <code>" << escaped(page.dbName) << "</code>, "
        << escaped(page.dbVersion)
        << "). <b>exact</b>: every position of the allele covered by a hit window; <b>variant</b>: "
           "the closest "
           "allele, with the estimated identity (letters at depth 0 taken as differences); "
           "<b>ambiguous</b>: "
           "alleles equally supported, all named (a/b).</p>\n";
    if (table.columns.empty()) {
        out << "<p>No allele called in any sample.</p>\n</details>\n";
        return;
    }
    // Samples by alleles grows with both (500 x 3,000 cells, 20 MB of empty ones): beyond
    // a size, one row per call instead.
    if (table.columns.size() * table.rows.size() > kCallCellsWide) {
        out << "<div class=\"wide\"><table id=\"calls\" class=\"sortable\">\n<thead><tr><th "
               "data-type=\"text\">Sample</th><th data-type=\"text\">Allele</th><th "
               "data-type=\"text\">Call</th></tr></thead>\n<tbody>\n";
        for (const CallsTable::Row& row : table.rows) {
            for (size_t k = 0; k < table.columns.size(); ++k) {
                if (!*row.kinds[k]) continue;
                out << "<tr><td>" << escaped(row.sample) << "</td><td>" << escaped(table.columns[k])
                    << "</td><td class=\"" << row.kinds[k] << "\">" << row.cells[k]
                    << "</td></tr>\n";
            }
        }
        out << "</tbody>\n</table></div>\n</details>\n";
        return;
    }
    out << "<div class=\"wide\"><table id=\"calls\" class=\"sortable\">\n<thead><tr><th "
           "data-type=\"text\">Sample</th><th data-type=\"num\">Calls</th>";
    for (const std::string& c : table.columns)
        out << "<th data-type=\"text\">" << escaped(c) << "</th>";
    out << "</tr></thead>\n<tbody>\n";
    for (const CallsTable::Row& row : table.rows) {
        out << "<tr><td>" << escaped(row.sample) << "</td><td class=\"num\">" << row.calls
            << "</td>";
        for (size_t k = 0; k < table.columns.size(); ++k)
            out << "<td class=\"" << row.kinds[k] << "\">" << row.cells[k] << "</td>";
        out << "</tr>\n";
    }
    out << "</tbody>\n</table></div>\n</details>\n";
}

void writeSamplesTable(const Page& page, std::ostream& out) {
    out << "<h2>Samples</h2>\n<p>One row per sample (per run, where a file holds several). Click a "
           "column header to sort.</p>\n"
           "<div class=\"wide\"><table id=\"samples\" class=\"sortable\">\n<thead><tr><th "
           "data-type=\"text\">Sample</th>"
           "<th data-type=\"text\">File</th><th data-type=\"num\">Block</th><th "
           "data-type=\"num\">Genes hit</th>";
    for (const std::string& s : page.stSchemes)
        out << "<th data-type=\"text\">ST " << escaped(s) << "</th>";
    out << (page.withCalls ? "<th data-type=\"num\">Calls</th><th data-type=\"text\">Called</th>"
                           : "<th data-type=\"num\">Genes present</th><th "
                             "data-type=\"text\">Present genes</th>")
        << "</tr></thead>\n<tbody>\n";
    for (const SampleRow& row : page.samples) {
        out << "<tr><td>" << escaped(row.sample) << "</td><td>" << escaped(row.file)
            << "</td><td class=\"num\">" << row.number << "</td><td class=\"num\">" << row.genesHit
            << "</td>";
        for (size_t s = 0; s < page.stSchemes.size(); ++s)
            out << "<td>" << escaped(s < row.sts.size() ? row.sts[s] : "-") << "</td>";
        out << "<td class=\"num\">" << row.genesPresent << "</td><td class=\"genes\"><div>"
            << escaped(row.presentGenes) << "</div></td></tr>\n";
    }
    out << "</tbody>\n</table></div>\n";
}

void writeBreadth(const Page& page, std::ostream& out) {
    out << "<h2>Breadth</h2>\n";
    if (page.genes.empty()) {
        out << "<p>No gene has a hit in any sample.</p>\n";
        return;
    }
    const bool folded = page.shownGenes < page.genes.size();
    out << "<p>Share of each gene's positions covered by at least one hit window, genes (rows) "
           "by samples "
           "(columns); "
        << (folded ? std::to_string(page.shownGenes) +
                         " genes called and their closest relatives (fewest windows missed), of " +
                         std::to_string(page.genes.size()) +
                         " with a hit in some sample (<button type=\"button\" "
                         "id=\"heat-all\">show all " +
                         std::to_string(page.genes.size()) + "</button>)"
                   : std::string("genes with a hit in some sample"))
        << ". Cells framed in red are "
        << (page.withCalls ? std::string("called")
                           : "present (breadth at least " + page.minBreadth + ")")
        << "; grey: no rows for the gene in that sample. Hover a cell for its figure.</p>\n"
           "<div class=\"legend\">0 <canvas id=\"heat-legend\" width=\"200\" "
           "height=\"10\"></canvas> 1 "
           "&nbsp;(red mark: "
        << page.minBreadth
        << ")</div>\n<div id=\"heat-wrap\"><canvas id=\"heat\"></canvas><div "
           "id=\"heat-tip\"></div></div>\n";
}

// One folded section per sample; the script draws its plots when it is opened.
void writeDepth(const Page& page, std::ostream& out) {
    out << "<h2>Depth along the " << (page.withCalls ? "called" : "present")
        << " genes</h2>\n<p>Mean depth (windows covering a position) "
           "along each "
           "present gene, in at most "
        << page.bins
        << " bins; a <span class=\"swatch\" style=\"background:#d62728\"></span> red bar under the "
           "axis marks "
           "the stretches holding positions no window covered."
        << (page.withReads ? " Read depth: the reads laid on each position of the called allele "
                             "(from the read evidence), on average, and the reads assigned to "
                             "the call."
                           : "")
        << " Open a sample to draw its plots.</p>\n";
    const bool open = page.plots <= kOpenPlots;
    for (size_t i = 0; i < page.samples.size(); ++i) {
        const SampleRow& row = page.samples[i];
        out << "<details class=\"sample\" data-s=\"" << i << "\"" << (open ? " open" : "")
            << "><summary>" << escaped(row.sample) << " &middot; " << row.genesPresent
            << (page.withCalls ? " call" : " present gene") << (row.genesPresent == 1 ? "" : "s")
            << "</summary><div class=\"plots\"></div></details>\n";
    }
}

void writeScript(const Page& page, std::ostream& out) {
    out << "<script type=\"application/json\" id=\"orvalis-data\">" << page.scriptData
        << "</script>\n<script>" << kScript << "</script>\n</body>\n</html>\n";
}

}  // namespace

std::vector<std::string> heatmapGenes(const ReportData& data) {
    std::set<std::string> genes;
    for (const SampleRun& b : data.samples) {
        for (const GeneFigures& g : b.genes) {
            if (g.covered > 0) genes.insert(g.gene);
        }
    }
    return {genes.begin(), genes.end()};
}

void writeHtml(const ReportData& data, std::ostream& out) {
    const Page page = pageOf(data);
    writeHead(page, out);
    if (page.withCalls) {
        writeFamilyTable(page, out);
        writeCallsTable(page, out);
    }
    writeSamplesTable(page, out);
    writeBreadth(page, out);
    writeDepth(page, out);
    writeScript(page, out);
}
