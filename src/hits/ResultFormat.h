// The result file's format, in one place for the run that writes it, the merge that
// appends it and the report that reads it: the header row and the file of a base name.
#pragma once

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
