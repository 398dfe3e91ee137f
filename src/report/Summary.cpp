/*
 * Writes the samples' gene figures as a tab-separated table and makes names fit for that table and
 * for MultiQC. Names in the table go through tsvCell, whose escapes can be undone; MultiQC text
 * goes through multiqcText, which loses what it replaces by '?'. multiqcNames builds on
 * multiqcSampleName, and that on multiqcText, so names are cleaned first and made unique last. No
 * state is shared between the functions.
 */
#include <algorithm>
#include <cstdio>
#include <ostream>
#include <set>

#include "report/Writers.h"

std::string tsvCell(std::string_view s) {
    std::string r;
    r.reserve(s.size());
    for (const char c : s) {
        switch (c) {
            // The backslash is doubled as well, so that a name holding a backslash and a 't' stays
            // distinct from one holding a real tab.
            case '\\':
                r += "\\\\";
                break;
            case '\t':
                r += "\\t";
                break;
            case '\n':
                r += "\\n";
                break;
            case '\r':
                r += "\\r";
                break;
            default:
                r += c;
        }
    }
    return r;
}

std::string multiqcText(std::string_view s) {
    std::string r;
    r.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        // Unsigned, because plain char may be signed and the shifts below would then see bytes
        // from 0x80 up as negative.
        const auto c = static_cast<unsigned char>(s[i]);
        // Length of a well-formed UTF-8 sequence starting here, 0 for a stray byte.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // Lead byte 0xe2 gives n = 3: two more bytes must fit, each with top bits 10. Otherwise n
        // drops to 0, one byte is replaced and the scan resumes at the very next byte.
        if (n > 1) {
            if (i + n > s.size()) n = 0;
            for (size_t k = 1; n && k < n; ++k) {
                if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) n = 0;
            }
        }
        const std::string_view seq = s.substr(i, n ? n : 1);
        // Python splits lines at these too: C0 controls, NEL, the line and paragraph separators.
        const bool breaks = n == 0 || (n == 1 && (c < 0x20 || c == 0x7f)) || seq == "\xc2\x85" ||
                            seq == "\xe2\x80\xa8" || seq == "\xe2\x80\xa9";
        if (breaks) {
            r += '?';
        } else {
            r += seq;
        }
        i += seq.size();
    }
    return r;
}

std::vector<std::string> multiqcNames(const std::vector<SampleRun>& samples) {
    std::vector<std::string> names;
    std::set<std::string> taken;
    for (const SampleRun& b : samples) {
        std::string s = multiqcSampleName(b.sample);
        // A second "a" becomes "a (2)"; where a sample already holds that name, n goes on to 3.
        // Each try starts from the cleaned name, so suffixes do not pile up.
        for (int n = 2; !taken.insert(s).second; ++n)
            s = multiqcSampleName(b.sample) + " (" + std::to_string(n) + ")";
        names.push_back(std::move(s));
    }
    return names;
}

std::string multiqcSampleName(std::string_view sample) {
    // MultiQC cuts a name at a known file ending (".fastq", ".gz", ".txt", ...), trims
    // ".:_-" at its ends and drops control characters; a dot inside stays as "_".
    std::string s = multiqcText(sample);
    std::replace(s.begin(), s.end(), '.', '_');
    // Dots are already "_" here, so a dot at either end is guarded too: "a.b." becomes "a_b_" and
    // then "a_b_s". An empty name becomes "s", which also makes back() below valid.
    if (s.empty() || std::string_view(":_-").find(s.front()) != std::string_view::npos) s = "s" + s;
    if (std::string_view(":_-").find(s.back()) != std::string_view::npos) s += "s";
    return s;
}

void writeSummary(const ReportData& data, std::ostream& out) {
    out << "file\tblock\tgene\tlength\tcovered\tbreadth\tmean_depth\tmedian_depth\tmax_"
           "depth\tpresent"
           "\tsample\twindows\twindows_hit\twindow_breadth\tzero_depth\tcall\tcalled_as"
        << (data.withReads ? "\treads_hit\treads_placed\treads\n" : "\n");
    char numbers[160];
    for (const SampleRun& b : data.samples) {
        const std::string file = tsvCell(b.file), sample = tsvCell(b.sample);
        for (const GeneFigures& g : b.genes) {
            std::snprintf(numbers, sizeof numbers, "%llu\t%llu\t%.4f\t%.2f\t%.1f\t%llu\t%s",
                          static_cast<unsigned long long>(g.length),
                          static_cast<unsigned long long>(g.covered), g.breadth, g.meanDepth,
                          g.medianDepth, static_cast<unsigned long long>(g.maxDepth),
                          g.present ? "yes" : "no");
            out << file << '\t' << b.number << '\t' << tsvCell(g.gene) << '\t' << numbers << '\t'
                << sample;
            // A gene without window figures gets six tabs, so its six cells stay empty and the
            // read columns after them keep their place.
            if (g.windowed) {
                std::snprintf(
                    numbers, sizeof numbers, "\t%llu\t%llu\t%.4f\t",
                    static_cast<unsigned long long>(g.windows),
                    static_cast<unsigned long long>(g.windowsHit),
                    g.windows ? static_cast<double>(g.windowsHit) / static_cast<double>(g.windows)
                              : 0.0);
                out << numbers << g.zeroDepth << '\t' << g.call << '\t' << tsvCell(g.calledAs);
            } else {
                out << "\t\t\t\t\t\t";
            }
            // The report's flag must decide here, as it did for the header; the gene's own flag
            // only chooses between figures and three empty cells.
            if (data.withReads) {
                if (g.withReads) {
                    std::snprintf(numbers, sizeof numbers, "\t%llu\t%llu\t%.1f",
                                  static_cast<unsigned long long>(g.readsHit),
                                  static_cast<unsigned long long>(g.readsPlaced), g.readsAssigned);
                    out << numbers;
                } else {
                    out << "\t\t\t";
                }
            }
            out << '\n';
        }
    }
}
