// The result file's format, in one place for the run that writes it, the merge that
// appends it and the report that reads it: the header row, the file of a base name, and a
// row's write and parse. A row is "<file>\t<gene>\t<position>\t<count>\n": the raw file's
// base name, the gene, a 0-based position on the gene and the windows covering it.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

// The header row, with its line end; written at the start of a run's first raw file's rows.
inline constexpr std::string_view kResultHeader = "File\tGene\tNucl Position\tHit Occurence\n";
// The header row as a line, without its line end.
inline constexpr std::string_view kResultHeaderLine =
    kResultHeader.substr(0, kResultHeader.size() - 1);

// The result file of a result base name: the folder text, the base name, ".txt".
inline std::string resultPath(const std::string& folder, const std::string& base) {
    return folder + base + ".txt";
}
// The compressed result file's ending (BGZF, `orvalis run --compress`): "NAME.txt.gz".
inline constexpr std::string_view kCompressedEnding = ".gz";
inline std::string resultPath(const std::string& folder, const std::string& base, bool compressed) {
    return resultPath(folder, base) + (compressed ? std::string(kCompressedEnding) : "");
}

// A result file's name less its ending, ".txt" or a compressed one's ".txt.gz"; the name
// itself when it has neither or is nothing but one.
inline std::string_view resultStem(std::string_view name) {
    for (const std::string_view end : {std::string_view(".txt.gz"), std::string_view(".txt")}) {
        if (name.size() > end.size() && name.substr(name.size() - end.size()) == end)
            return name.substr(0, name.size() - end.size());
    }
    return name;
}
inline bool isResultName(std::string_view name) { return resultStem(name).size() < name.size(); }

// The start of every row of one gene in one raw file's rows: "<file>\t<gene>\t". A tab,
// line break or carriage return in the file's name is written \t, \n, \r, so that its
// rows stay rows of four fields; every other name is written as it is.
inline std::string resultRowPrefix(std::string_view file, std::string_view gene) {
    std::string prefix;
    prefix.reserve(file.size() + gene.size() + 2);
    for (const char c : file) {
        if (c == '\t') {
            prefix += "\\t";
        } else if (c == '\n') {
            prefix += "\\n";
        } else if (c == '\r') {
            prefix += "\\r";
        } else {
            prefix += c;
        }
    }
    prefix.append(1, '\t').append(gene).append(1, '\t');
    return prefix;
}

// Appends one row to rows: the prefix, the position and the count. Once per row of
// millions: digits through to_chars, nothing allocated but the growth of rows.
inline void appendResultRow(std::string& rows, std::string_view prefix, int64_t position,
                            int64_t count) {
    char digits[24];
    rows += prefix;
    rows.append(digits, std::to_chars(digits, digits + sizeof digits, position).ptr);
    rows += '\t';
    rows.append(digits, std::to_chars(digits, digits + sizeof digits, count).ptr);
    rows += '\n';
}

// A row as read: views into its line.
struct ResultRow {
    std::string_view file;
    std::string_view gene;
    uint64_t position = 0;
    uint64_t count = 0;
};

// What is wrong with a line that parseResultRow refused: "truncated row (2 of 4 fields)",
// "negative count '-1'", ... Out of line: called only for a line that is no row.
std::string resultRowFault(std::string_view line, bool lastWithoutEnd);

// Parses a line (without its line end; a '\r' before it removed) as a row: four
// tab-separated fields, a non-empty gene, two whole numbers. Empty when it is one, else what
// is wrong with it (row then partly set). lastWithoutEnd: the file ended inside this line.
// Inline: once per row as the report reads them.
inline std::string parseResultRow(std::string_view line, bool lastWithoutEnd, ResultRow& row) {
    std::string_view field[4];
    size_t n = 0, from = 0;
    // One pass over the line: rows are short, so a call per tab would cost more than the scan.
    for (size_t i = 0; i <= line.size(); ++i) {
        if (i < line.size() && line[i] != '\t') continue;
        if (n == 4) return resultRowFault(line, lastWithoutEnd);
        field[n++] = line.substr(from, i - from);
        from = i + 1;
    }
    const auto whole = [](std::string_view text, uint64_t& value) {
        const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
        return !text.empty() && r.ec == std::errc() && r.ptr == text.data() + text.size();
    };
    if (n < 4 || lastWithoutEnd || field[1].empty() || !whole(field[2], row.position) ||
        !whole(field[3], row.count))
        return resultRowFault(line, lastWithoutEnd);
    row.file = field[0];
    row.gene = field[1];
    return {};
}
