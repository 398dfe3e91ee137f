// orvalis report: reads a result folder and writes the per-gene summary, the MultiQC
// custom-content files and the HTML coverage report.
#pragma once

#include <iosfwd>
#include <string>

struct ReportOptions {
    std::string resultDir;
    std::string outDir;  // empty: the result folder
    std::string db;      // empty: lengths from the rows, only genes with rows
    double minBreadth = 0.9;
};

// Output file names, in outDir.
inline constexpr const char* kSummaryFile = "orvalis_summary.tsv";
inline constexpr const char* kGeneralStatsFile = "orvalis_general_stats_mqc.json";
inline constexpr const char* kHeatmapFile = "orvalis_breadth_mqc.tsv";
inline constexpr const char* kHtmlFile = "orvalis_report.html";

// Reads every result file first and writes nothing when one of them is faulty.
// Returns the exit status: 0, or 1 with the reason on err.
int writeReport(const ReportOptions& options, std::ostream& out, std::ostream& err);
