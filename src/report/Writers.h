// The report's outputs, each written from the samples read.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "call/GeneNames.h"
#include "report/ResultReader.h"

struct ReportData {
    std::string resultDir;
    double minBreadth = 0.9;
    bool withDb = false;
    bool withCalls = false;  // present by the calls rather than by breadth
    bool withReads = false;  // some calls from read evidence: the read columns written
    int32_t treeLength = 60;
    const Panel* panel = nullptr;      // with calls
    const GeneNames* names = nullptr;  // with calls: the panel's genes by their symbols
    std::string dbName;                // the database as the calls name it
    std::string dbVersion;
    std::vector<SampleRun> samples;         // one per sample (and run)
    std::vector<std::string> multiqcNames;  // per sample
    // What made the report, for the calls' JSON: the command line and the settings.
    std::vector<std::string> commandLine;
    std::string settingsJson = "{}";
    // With schemes: their names, and per sample one ST per scheme ("-": none), for the page.
    std::vector<std::string> stSchemes;
    std::vector<std::vector<std::string>> sampleSts;
};

// One row per sample and gene.
void writeSummary(const ReportData& data, std::ostream& out);
// MultiQC custom content: genes present per sample for the general statistics table.
void writeGeneralStats(const ReportData& data, std::ostream& out);
// MultiQC custom content: breadth heatmap, genes x samples.
void writeBreadthHeatmap(const ReportData& data, std::ostream& out);
// Calls: one row per call and sample.
void writeCalls(const ReportData& data, std::ostream& out);
// The harmonised AMR format: one row per called gene and sample.
void writeHamronization(const ReportData& data, std::ostream& out);
// The calls per sample as JSON, for programs.
void writeCallsJson(const ReportData& data, std::ostream& out);
// MultiQC custom content: the calls per sample as a table section.
void writeCallsMultiqc(const ReportData& data, std::ostream& out);
// Samples by called families, the allele called in each cell (ties a/b, variants *,
// partial calls ?, two copies ;, nothing -).
void writeMatrix(const ReportData& data, std::ostream& out);
// The same samples by families, 1 where called, 0 where not.
void writePresence(const ReportData& data, std::ostream& out);
// The matrix's columns (family symbols, byte order), a call's column and its cell.
std::vector<std::string> matrixColumns(const ReportData& data);
const std::string& matrixColumn(const ReportData& data, const AlleleCall& c);
std::string matrixCell(const ReportData& data, const AlleleCall& c);
// The self-contained HTML page.
void writeHtml(const ReportData& data, std::ostream& out);

// Names of a call: its alleles' symbols (GeneNames) joined by "/", ambiguous ones all of
// them, each symbol once.
std::string callName(const ReportData& data, const AlleleCall& call);
const char* kindName(CallKind kind);
// A database gene as tables and plots show it: its symbol where that is the panel's only
// gene of that symbol (GeneNames::shortName), else its name.
std::string shownName(const ReportData& data, const std::string& gene);

// Adds item to a list joined by sep.
inline void append(std::string& list, std::string_view sep, std::string_view item) {
    if (!list.empty()) list += sep;
    list += item;
}

// A name for a tab-separated cell: backslash, tab, line ends escaped as \\, \t, \n, \r.
std::string tsvCell(std::string_view s);
// Text for MultiQC's files: characters that Python reads as line ends and bytes that are
// not UTF-8 as '?'.
std::string multiqcText(std::string_view s);
// The sample's name as MultiQC is given it: one that its name cleaning keeps as it is.
std::string multiqcSampleName(std::string_view sample);
// Those names for every sample, made unique (" (2)", ...).
std::vector<std::string> multiqcNames(const std::vector<SampleRun>& samples);
// The report's names of its samples, or made here where the writer is given bare samples.
std::vector<std::string> multiqcNamesOf(const ReportData& data);
// A custom-content JSON file: conf (a JSON object's text) with its "data", one entry per
// sample, row(i) the sample's object as JSON text. Written entry by entry: an ordered JSON
// object would look each new key up in all before it.
void writeMultiqcData(std::ostream& out, const std::string& conf, const ReportData& data,
                      const std::function<std::string(size_t)>& row);

// Genes with any covered position in any sample, in byte order: the heatmaps' rows.
std::vector<std::string> heatmapGenes(const ReportData& data);
