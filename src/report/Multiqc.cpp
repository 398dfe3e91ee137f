// MultiQC (1.14) custom content. The general statistics columns come as JSON; the heatmap
// as a TSV file with its settings in a leading comment line, because 1.14 reads a JSON
// heatmap's rows as a sample map and drops the file.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <ostream>

#include "report/JsonText.h"
#include "report/Writers.h"

using nlohmann::ordered_json;

namespace {

// Turns a fraction into text at six significant digits; %g drops trailing zeros, so 0.9 gives
// "90%" and 0.125 gives "12.5%".
std::string percent(double minBreadth) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g%%", minBreadth * 100);
    return buf;
}

}  // namespace

void writeGeneralStats(const ReportData& data, std::ostream& out) {
    ordered_json j;
    j["id"] = "orvalis_general_stats";
    j["plot_type"] = "generalstats";
    j["pconfig"] = ordered_json::array({
        {{"genes_present",
          {{"title", "Genes present"},
           {"description", "Orvalis: genes covered over at least " + percent(data.minBreadth) +
                               " of their length"},
           {"namespace", "Orvalis"},
           {"min", 0},
           {"scale", "Greens"},
           {"format", "{:,.0f}"}}}},
        {{"genes_hit",
          {{"title", "Genes hit"},
           {"description", "Orvalis: genes with at least one covered position"},
           {"namespace", "Orvalis"},
           {"min", 0},
           {"scale", "Blues"},
           {"format", "{:,.0f}"},
           {"hidden", true}}}},
    });
    // With calls, readSample sets present from the calls instead of from breadth, so only the
    // wording changes here. Index 0 relies on genes_present staying the first entry of pconfig.
    if (data.withCalls) {
        j["pconfig"][0]["genes_present"]["title"] = "Genes called";
        j["pconfig"][0]["genes_present"]["description"] =
            "Orvalis: alleles called (best allele per family and copy)";
    }
    writeMultiqcData(out, jsonText(j), data, [&](size_t i) {
        uint64_t present = 0, hit = 0;
        // A gene listed without a covered position adds to neither hit nor the row's size: each
        // sample gives just two numbers, which need no escaping.
        for (const GeneFigures& g : data.samples[i].genes) {
            present += g.present;
            hit += g.covered > 0;
        }
        return "{\"genes_present\":" + std::to_string(present) +
               ",\"genes_hit\":" + std::to_string(hit) + "}";
    });
}

// The names set by nameSamples are used when there is one per sample; otherwise they are derived
// again, so indexing by sample number stays in range.
std::vector<std::string> multiqcNamesOf(const ReportData& data) {
    return data.multiqcNames.size() == data.samples.size() ? data.multiqcNames
                                                           : multiqcNames(data.samples);
}

// Splices the samples into conf as its last key, streaming row by row rather than building one
// large document. conf must be the text of a JSON object with at least one key, and row(i) must
// return a complete JSON value, since it is written as it stands.
void writeMultiqcData(std::ostream& out, const std::string& conf, const ReportData& data,
                      const std::function<std::string(size_t)>& row) {
    const std::vector<std::string> names = multiqcNamesOf(data);
    // Dropping the closing brace reopens the object: {"id":"x"} becomes {"id":"x","data":{ and the
    // final "}}" closes both levels.
    out << conf.substr(0, conf.size() - 1) << ",\"data\":{";
    for (size_t i = 0; i < data.samples.size(); ++i) {
        out << (i ? "," : "") << jsonText(ordered_json(names[i])) << ':' << row(i);
    }
    out << "}}\n";
}

void writeBreadthHeatmap(const ReportData& data, std::ostream& out) {
    const std::vector<std::string> genes = heatmapGenes(data);
    ordered_json conf;
    conf["id"] = "orvalis_breadth";
    conf["section_name"] = "Orvalis: gene breadth";
    conf["description"] =
        "Share of each gene's positions covered by at least one hit window, per sample (genes with "
        "a hit in "
        "any sample). A gene counts as present from a breadth of " +
        percent(data.minBreadth) + ".";
    conf["plot_type"] = "heatmap";
    conf["pconfig"] = {{"id", "orvalis_breadth_heatmap"},
                       {"title", "Orvalis: breadth per gene and sample"},
                       {"xTitle", "Sample"},
                       {"yTitle", "Gene"},
                       {"min", 0},
                       {"max", 1},
                       {"square", false},
                       {"decimalPlaces", 3}};
    // The dump is compact and escapes line breaks inside strings, so the settings stay on this one
    // comment line.
    out << "# " << jsonText(conf) << '\n';
    out << "gene";
    for (const std::string& name : multiqcNamesOf(data)) out << '\t' << name;
    out << '\n';
    // Each sample's genes are sorted, so one cursor per sample walks them with the rows.
    std::vector<size_t> at(data.samples.size(), 0);
    char num[32];
    for (const std::string& gene : genes) {
        // A row that starts with '#' would be read as a comment.
        const std::string shown = shownName(data, gene);
        out << (shown.front() == '#' ? " " : "") << multiqcText(shown);
        for (size_t i = 0; i < data.samples.size(); ++i) {
            const auto& g = data.samples[i].genes;
            while (at[i] < g.size() && g[at[i]].gene < gene) ++at[i];
            // The cursor stops at the first gene not below the row's, which needs the rows in the
            // same ascending order. For a sample with genes A and C, row B stops at C and gives 0,
            // and row C then matches without moving.
            const double breadth =
                at[i] < g.size() && g[at[i]].gene == gene ? g[at[i]].breadth : 0.0;
            // The tab is part of the format, so each cell brings its own separator; a breadth of
            // 0.5 is written as 0.5000.
            std::snprintf(num, sizeof num, "\t%.4f", breadth);
            out << num;
        }
        out << '\n';
    }
}
