// What the tests of the real binary share: the bundled example in a work folder, the
// golden outputs, the one figure (the duration) that differs between runs.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "TestUtil.h"

namespace testutil {

inline const std::string kSource = ORVALIS_SOURCE_DIR;
inline const std::string kGolden = kSource + "/tests/data/e2e/";
inline const std::string kBinary = ORVALIS_BINARY;
inline const std::string kHeaderRow = "File\tGene\tNucl Position\tHit Occurence\n";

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

// The read evidence files `orvalis run` writes beside its result files (NAME.evidence.tsv).
inline bool isEvidenceFile(const std::string& name) {
    const std::string tail = ".evidence.tsv";
    return name.size() >= tail.size() &&
           name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
}

// filesUnder without the read evidence files: what the dialogue and the goldens hold.
inline std::map<std::string, std::string> resultFilesUnder(const std::string& dir) {
    std::map<std::string, std::string> files = filesUnder(dir);
    std::erase_if(files, [](const auto& f) { return isEvidenceFile(f.first); });
    return files;
}

// The read evidence files under dir, by relative path.
inline std::map<std::string, std::string> evidenceFilesUnder(const std::string& dir) {
    std::map<std::string, std::string> files = filesUnder(dir);
    std::erase_if(files, [](const auto& f) { return !isEvidenceFile(f.first); });
    return files;
}

// Every result file NAME.txt under dir has NAME.evidence.tsv beside it, of whole sections,
// and no evidence file is without its result file. Empty when so, else what is wrong.
inline std::string evidenceBesideEachResult(const std::string& dir) {
    const auto results = resultFilesUnder(dir);
    const auto evidence = evidenceFilesUnder(dir);
    std::string wrong;
    for (const auto& [name, text] : results) {
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".txt") != 0) continue;
        const std::string ev = name.substr(0, name.size() - 4) + ".evidence.tsv";
        const auto it = evidence.find(ev);
        if (it == evidence.end()) {
            wrong += "no " + ev + "\n";
        } else if (it->second.rfind("## orvalis read evidence 1\n", 0) != 0 ||
                   it->second.size() < 7 ||
                   it->second.compare(it->second.size() - 7, 7, "## end\n") != 0) {
            wrong += ev + " is not whole sections\n";
        }
    }
    for (const auto& [name, text] : evidence) {
        const std::string txt = name.substr(0, name.size() - 13) + ".txt";
        if (results.count(txt) == 0) wrong += name + " without " + txt + "\n";
    }
    return wrong;
}

}  // namespace testutil
