#include <cstdio>
#include <ostream>
#include <set>

#include "report/Writers.h"

std::string tsvCell(std::string_view s) {
    std::string r;
    r.reserve(s.size());
    for (const char c : s) {
        switch (c) {
            case '\\': r += "\\\\"; break;
            case '\t': r += "\\t"; break;
            case '\n': r += "\\n"; break;
            case '\r': r += "\\r"; break;
            default: r += c;
        }
    }
    return r;
}

std::vector<std::string> multiqcNames(const std::vector<Block>& blocks) {
    std::vector<std::string> names;
    std::set<std::string> taken;
    for (const Block& b : blocks) {
        std::string s = multiqcSampleName(b.sample);
        for (int n = 2; !taken.insert(s).second; ++n) s = multiqcSampleName(b.sample) + " (" + std::to_string(n) + ")";
        names.push_back(std::move(s));
    }
    return names;
}

std::string multiqcSampleName(std::string_view sample) {
    // MultiQC cuts a name at a known file ending (".fastq", ".gz", ".txt", ...), trims
    // ".:_-" at its ends and drops control characters; a dot inside stays as "_".
    std::string s;
    for (const char c : sample) {
        const auto u = static_cast<unsigned char>(c);
        s += c == '.' ? '_' : (u < 0x20 || u == 0x7f) ? '?' : c;
    }
    if (s.empty() || std::string_view(":_-").find(s.front()) != std::string_view::npos) s = "s" + s;
    if (std::string_view(":_-").find(s.back()) != std::string_view::npos) s += "s";
    return s;
}

void writeSummary(const ReportData& data, std::ostream& out) {
    out << "file\tblock\tgene\tlength\tcovered\tbreadth\tmean_depth\tmedian_depth\tmax_depth\tpresent"
           "\tsample\twindows\twindows_hit\twindow_breadth\tzero_depth\tcall\tcalled_as\n";
    char numbers[160];
    for (const Block& b : data.blocks) {
        const std::string file = tsvCell(b.file), sample = tsvCell(b.sample);
        for (const GeneFigures& g : b.genes) {
            std::snprintf(numbers, sizeof numbers, "%llu\t%llu\t%.4f\t%.2f\t%.1f\t%llu\t%s",
                          static_cast<unsigned long long>(g.length), static_cast<unsigned long long>(g.covered),
                          g.breadth, g.meanDepth, g.medianDepth, static_cast<unsigned long long>(g.maxDepth),
                          g.present ? "yes" : "no");
            out << file << '\t' << b.number << '\t' << tsvCell(g.gene) << '\t' << numbers << '\t' << sample;
            if (g.windowed) {
                std::snprintf(numbers, sizeof numbers, "\t%llu\t%llu\t%.4f\t", static_cast<unsigned long long>(g.windows),
                              static_cast<unsigned long long>(g.windowsHit),
                              g.windows ? static_cast<double>(g.windowsHit) / static_cast<double>(g.windows) : 0.0);
                out << numbers << g.zeroDepth << '\t' << g.call << '\t' << tsvCell(g.calledAs) << '\n';
            } else {
                out << "\t\t\t\t\t\t\n";
            }
        }
    }
}
