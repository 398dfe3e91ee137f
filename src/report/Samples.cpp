#include "report/Samples.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>

namespace {

bool cutSuffix(std::string& s, std::string_view suffix) {
    if (s.size() <= suffix.size() ||
        s.compare(s.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    s.resize(s.size() - suffix.size());
    return true;
}

std::string withoutTxt(std::string_view file) {
    std::string s(file);
    cutSuffix(s, ".txt");
    return s;
}

}  // namespace

std::string sampleNameOf(std::string_view resultFile) {
    std::string s = withoutTxt(resultFile);
    cutSuffix(s, ".gz");
    for (const char* ext : {".fastq", ".fq", ".reads"}) {
        if (cutSuffix(s, ext)) break;
    }
    // Read and lane parts of Illumina's names, and the plain mate numbers of archives.
    static const std::regex illumina("^(.+?)(_S[0-9]+)?(_L[0-9]{3})?(_R[12]|_[12])(_[0-9]{3})?$");
    static const std::regex lane("^(.+?)(_S[0-9]+)?_L[0-9]{3}(_[0-9]{3})?$");
    std::smatch m;
    if (std::regex_match(s, m, illumina) || std::regex_match(s, m, lane)) return m[1].str();
    return s;
}

bool groupSamples(const std::vector<std::string>& files, SampleMode mode, const std::string& sheet,
                  std::vector<SampleGroup>& groups, std::string& error,
                  std::vector<std::string>& warnings) {
    groups.clear();
    std::map<std::string, size_t> byName;
    const auto add = [&](const std::string& sample, const std::string& file) {
        const auto [it, fresh] = byName.try_emplace(sample, groups.size());
        if (fresh) groups.push_back({sample, {}});
        groups[it->second].files.push_back(file);
    };
    if (mode != SampleMode::Sheet) {
        for (const std::string& f : files)
            add(mode == SampleMode::Auto ? sampleNameOf(f) : withoutTxt(f), f);
    } else {
        std::ifstream in(sheet, std::ios::binary);
        if (!in) {
            error = "cannot read sample sheet " + sheet;
            return false;
        }
        const std::set<std::string> present(files.begin(), files.end());
        std::set<std::string> taken;
        std::vector<std::pair<std::string, std::string>> rows;
        std::string line;
        for (size_t lineNo = 1; std::getline(in, line); ++lineNo) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) continue;
            const size_t tab = line.find('\t');
            if (tab == std::string::npos || line.find('\t', tab + 1) != std::string::npos) {
                error = "sample sheet " + sheet + " line " + std::to_string(lineNo) +
                        ": expected two tab-separated fields (sample, result file)";
                return false;
            }
            std::string sample = line.substr(0, tab), file = line.substr(tab + 1);
            if (lineNo == 1 && sample == "sample") continue;
            if (sample.empty()) {
                error = "sample sheet " + sheet + " line " + std::to_string(lineNo) +
                        ": empty sample name";
                return false;
            }
            if (!present.count(file) && present.count(file + ".txt")) file += ".txt";
            if (!present.count(file)) {
                error = "sample sheet " + sheet + " line " + std::to_string(lineNo) +
                        ": no result file " + file + " in the result folder";
                return false;
            }
            if (!taken.insert(file).second) {
                error = "sample sheet " + sheet + " line " + std::to_string(lineNo) + ": " + file +
                        " is given twice";
                return false;
            }
            rows.emplace_back(std::move(sample), std::move(file));
        }
        std::sort(rows.begin(), rows.end(),
                  [](const auto& a, const auto& b) { return a.second < b.second; });
        for (const auto& [sample, file] : rows) add(sample, file);
        for (const std::string& f : files) {
            if (!taken.count(f)) warnings.push_back(f + " is not in the sample sheet; left out");
        }
    }
    for (SampleGroup& g : groups) std::sort(g.files.begin(), g.files.end());
    std::sort(groups.begin(), groups.end(), [](const SampleGroup& a, const SampleGroup& b) {
        return a.files.front() < b.files.front();
    });
    return true;
}
