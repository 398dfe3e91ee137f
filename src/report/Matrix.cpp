// Samples by called gene families, as a lab compares isolates: the allele called in each
// cell, and the same table as 1/0 for scripts.
#include <algorithm>
#include <ostream>
#include <set>

#include "report/Writers.h"

// The columns: the family symbols (GeneNames) of the alleles called, in byte order.
// Families the search tells apart but the panel names as one (sul1 and sul2 in SRST2's
// cluster Sul) share a column, as the panel's users expect; an allele the search puts
// beside another cluster's (aac(6')-Ib' in the family of aac(3)-Ib/aac(6')-Ib'') stays
// under its own.
std::vector<std::string> matrixColumns(const ReportData& data) {
    std::set<std::string> families;
    for (const SampleRun& b : data.samples) {
        for (const AlleleCall& c : b.calls)
            families.insert((*data.names)[c.alleles.front()].family);
    }
    return {families.begin(), families.end()};
}

// KPC-2, a tie KPC-2/KPC-3, a variant KPC-2*, a partial call (under 0.9 of its positions
// covered) KPC-2?; calls of one column joined by ';'.
const std::string& matrixColumn(const ReportData& data, const AlleleCall& c) {
    return (*data.names)[c.alleles.front()].family;
}

std::string matrixCell(const ReportData& data, const AlleleCall& c) {
    std::string s = callName(data, c);
    if (c.kind == CallKind::Variant) s += '*';
    if (c.covered * 10 < static_cast<uint64_t>(c.length) * 9) s += '?';
    return s;
}

namespace {

void writeTable(const ReportData& data, std::ostream& out, bool presence) {
    const std::vector<std::string> columns = matrixColumns(data);
    out << "sample";
    for (const std::string& c : columns) out << '\t' << tsvCell(c);
    out << '\n';
    for (const SampleRun& b : data.samples) {
        std::vector<std::string> cells(columns.size());
        for (const AlleleCall& c : b.calls) {
            const size_t k =
                static_cast<size_t>(std::lower_bound(columns.begin(), columns.end(),
                                                     (*data.names)[c.alleles.front()].family) -
                                    columns.begin());
            append(cells[k], ";", matrixCell(data, c));
        }
        out << tsvCell(b.sample);
        for (const std::string& cell : cells) {
            if (presence) {
                out << '\t' << (cell.empty() ? '0' : '1');
            } else {
                out << '\t' << (cell.empty() ? std::string("-") : tsvCell(cell));
            }
        }
        out << '\n';
    }
}

}  // namespace

void writeMatrix(const ReportData& data, std::ostream& out) { writeTable(data, out, false); }

void writePresence(const ReportData& data, std::ostream& out) { writeTable(data, out, true); }
