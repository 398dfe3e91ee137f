// What the tests of the real binary share: the bundled example in a work folder, the
// golden outputs, the one figure (the duration) that differs between runs.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "TestUtil.h"
#include "hits/ResultFormat.h"

namespace testutil {

inline const std::string kSource = ORVALIS_SOURCE_DIR;
inline const std::string kGolden = kSource + "/tests/data/e2e/";
inline const std::string kBinary = ORVALIS_BINARY;
inline const std::string kHeaderRow(kResultHeader);

// db.fa, raw/ (the example's raw files), an empty res/.
inline void copyExample(const TempDir& dir) {
    namespace fs = std::filesystem;
    fs::copy_file(kSource + "/examples/genes.fasta", dir.file("db.fa"));
    const std::string raw = dir.sub("raw");
    dir.sub("res");
    for (const auto& e : fs::directory_iterator(kSource + "/examples/raw")) {
        fs::copy_file(e.path(), raw + e.path().filename().string());
    }
}

inline std::string normalisedDuration(std::string out) {
    const std::string label = "DONE --> Total duration: ";
    const size_t at = out.find(label);
    if (at == std::string::npos) return out;
    const size_t from = at + label.size();
    const size_t to = out.find(' ', from);
    if (to != std::string::npos) out.replace(from, to - from, "N");
    return out;
}

// The run's own lines: from "Size sequencelist: " on.
inline std::string runLines(const std::string& out) {
    const size_t at = out.find("Size sequencelist: ");
    return at == std::string::npos ? std::string() : normalisedDuration(out.substr(at));
}

inline std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Every regular file under dir, by relative path.
inline std::map<std::string, std::string> filesUnder(const std::string& dir) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file())
            files[fs::relative(e.path(), dir).string()] = readFile(e.path().string());
    }
    return files;
}

}  // namespace testutil
