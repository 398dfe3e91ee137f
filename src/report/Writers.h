// The report's outputs, each written from the blocks read.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "report/ResultFile.h"

struct ReportData {
    std::string resultDir;
    double minBreadth = 0.9;
    bool withDb = false;
    std::vector<Block> blocks;
};

// One row per block and gene.
void writeSummary(const ReportData& data, std::ostream& out);
// MultiQC custom content: genes present per sample for the general statistics table.
void writeGeneralStats(const ReportData& data, std::ostream& out);
// MultiQC custom content: breadth heatmap, genes x samples.
void writeBreadthHeatmap(const ReportData& data, std::ostream& out);
// The self-contained HTML page.
void writeHtml(const ReportData& data, std::ostream& out);

// Genes with any covered position in any block, in byte order: the heatmaps' rows.
std::vector<std::string> heatmapGenes(const ReportData& data);
