#include <cstdio>
#include <ostream>

#include "report/Writers.h"

void writeSummary(const ReportData& data, std::ostream& out) {
    out << "file\tblock\tgene\tlength\tcovered\tbreadth\tmean_depth\tmedian_depth\tmax_depth\tpresent\n";
    char numbers[160];
    for (const Block& b : data.blocks) {
        for (const GeneFigures& g : b.genes) {
            std::snprintf(numbers, sizeof numbers, "%llu\t%llu\t%.4f\t%.2f\t%.1f\t%llu\t%s",
                          static_cast<unsigned long long>(g.length), static_cast<unsigned long long>(g.covered),
                          g.breadth, g.meanDepth, g.medianDepth, static_cast<unsigned long long>(g.maxDepth),
                          g.present ? "yes" : "no");
            out << b.file << '\t' << b.number << '\t' << g.gene << '\t' << numbers << '\n';
        }
    }
}
