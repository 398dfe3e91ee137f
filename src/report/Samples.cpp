/*
 * Sorts result files into samples, going by their names and, if asked, a sample sheet; the result
 * files themselves are not opened. Each mode yields pairs of sample and file for the add function
 * in groupSamples, which gathers the files of equal sample names. Auto mode takes the pairs from
 * groupByName, which splits names with partsOf, as sampleNameOf does. At the end files are sorted
 * within groups and groups by their first file, so the order does not depend on how the pairs came
 * in.
 */
#include "report/Samples.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "hits/ResultFormat.h"
#include "reads/Filelist.h"

namespace {

// Cuts only when something is left: a name that is nothing but the suffix stays whole, so no name
// becomes empty.
bool cutSuffix(std::string& s, std::string_view suffix) {
    if (s.size() <= suffix.size() ||
        s.compare(s.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    s.resize(s.size() - suffix.size());
    return true;
}

std::string withoutTxt(std::string_view file) { return std::string(resultStem(file)); }

// The result file of a stem in the folder: "NAME.txt", or the compressed "NAME.txt.gz".
std::string presentResult(const std::set<std::string>& present, const std::string& stem) {
    // The plain file wins when both are there.
    if (present.count(stem + ".txt")) return stem + ".txt";
    if (present.count(stem + ".txt.gz")) return stem + ".txt.gz";
    return {};
}

}  // namespace

namespace {

// A result file's name in parts: the sample, Illumina's S number and lane ("" when not
// given) and the read (1, 2, or 0 for a file of a whole library).
struct NameParts {
    // Number and lane keep their underscore, as in "_S3" and "_L001".
    std::string sample, number, lane;
    int read = 0;
};

// The stem "t_S3_L001_R2_001.fastq.gz" loses ".gz" and ".fastq", then splits into sample "t",
// number "_S3", lane "_L001" and read 2. A name that fits neither pattern is the sample as it
// stands: "a_S1" has no read or lane, so "_S1" stays in its name.
NameParts partsOf(std::string_view resultFile) {
    std::string s = withoutTxt(resultFile);
    cutSuffix(s, ".gz");
    for (const char* ext : {".fastq", ".fq", ".reads"}) {
        if (cutSuffix(s, ext)) break;
    }
    // Read and lane parts of Illumina's names, and the plain mate numbers of archives.
    static const std::regex illumina("^(.+?)(_S[0-9]+)?(_L[0-9]{3})?(_R[12]|_[12])(_[0-9]{3})?$");
    // The sample part matches as little as it can; a greedy one would swallow the optional "_S3"
    // before the lane.
    static const std::regex lane("^(.+?)(_S[0-9]+)?(_L[0-9]{3})(_[0-9]{3})?$");
    std::smatch m;
    NameParts p;
    if (std::regex_match(s, m, illumina)) {
        // The read part is not optional in this pattern, so its text is never empty and its last
        // character is 1 or 2.
        p = {m[1].str(), m[2].str(), m[3].str(), m[4].str().back() - '0'};
    } else if (std::regex_match(s, m, lane)) {
        p = {m[1].str(), m[2].str(), m[3].str(), 0};
    } else {
        p.sample = s;
    }
    return p;
}

// A sheet's first line without a UTF-8 byte-order mark.
void dropByteOrderMark(std::string& line) {
    if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
}

bool isHeaderWord(const std::string& field) {
    std::string lower = field;
    // tolower is undefined for negative values, which a plain char may hold for bytes above 127;
    // hence the unsigned char.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower == "sample";
}

}  // namespace

std::string sampleNameOf(std::string_view resultFile) { return partsOf(resultFile).sample; }

namespace {

// Auto: the files of each name one sample only when each (lane, read) slot holds one file
// and one S number names them all; a file of a whole library (no read part) takes its lane
// alone. Else they stay apart, warned about by name.
void groupByName(const std::vector<std::string>& files,
                 std::vector<std::pair<std::string, std::string>>& rows,
                 std::vector<std::string>& warnings) {
    std::map<std::string, std::vector<std::pair<std::string, NameParts>>> byName;
    for (const std::string& f : files) {
        NameParts p = partsOf(f);
        // p.sample is still whole when used as the key: std::move is only a cast, and p is emptied
        // inside emplace_back, after the lookup.
        byName[p.sample].emplace_back(f, std::move(p));
    }
    for (const auto& [name, list] : byName) {
        std::set<std::pair<std::string, int>> slots;
        std::set<std::string> numbers, whole, paired;
        bool clash = false;
        for (const auto& [file, p] : list) {
            // "a_R1.fastq" and "a_R1.fq" both fill the slot of no lane and read 1, so they clash.
            clash |= !slots.insert({p.lane, p.read}).second;
            numbers.insert(p.number);
            (p.read == 0 ? whole : paired).insert(p.lane);
        }
        // "a.fastq" beside "a_1.fastq" clashes too: a whole library and a read share the same
        // (empty) lane.
        for (const std::string& l : whole) clash |= paired.count(l) > 0;
        // A missing S number counts as a value of its own, so "a_S1_R1" and "a_R2" are kept apart.
        clash |= numbers.size() > 1;
        if (!clash) {
            for (const auto& entry : list) rows.emplace_back(name, entry.first);
            continue;
        }
        std::string named;
        for (const auto& entry : list) {
            named += (named.empty() ? "" : ", ") + entry.first;
            rows.emplace_back(withoutTxt(entry.first), entry.first);
        }
        warnings.push_back("result files " + named + " would be one sample " + name +
                           " but hold one read or lane twice, or differ in their S number; each "
                           "is its own sample (give --samples SHEET to join them)");
    }
}

}  // namespace

bool groupSamples(const std::vector<std::string>& files, SampleMode mode, const std::string& sheet,
                  std::vector<SampleGroup>& groups, std::string& error,
                  std::vector<std::string>& warnings) {
    // Stays empty on every failure below, because sheet mode adds its rows only after the whole
    // sheet has passed.
    groups.clear();
    std::map<std::string, size_t> byName;
    const auto add = [&](const std::string& sample, const std::string& file) {
        // The map holds indexes and not pointers, since push_back may move the groups. For a new
        // sample, groups.size() is the index it is about to get.
        const auto [it, fresh] = byName.try_emplace(sample, groups.size());
        if (fresh) groups.push_back({sample, {}});
        groups[it->second].files.push_back(file);
    };
    if (mode == SampleMode::Auto) {
        std::vector<std::pair<std::string, std::string>> rows;
        groupByName(files, rows, warnings);
        for (const auto& [sample, file] : rows) add(sample, file);
    } else if (mode == SampleMode::Files) {
        for (const std::string& f : files) add(withoutTxt(f), f);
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
        // The count steps in the loop head, so blank lines skipped by continue still count and
        // messages give the sheet's real line number.
        for (size_t lineNo = 1; std::getline(in, line); ++lineNo) {
            if (lineNo == 1) dropByteOrderMark(line);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) continue;
            const size_t tab = line.find('\t');
            if (tab == std::string::npos || line.find('\t', tab + 1) != std::string::npos) {
                error = "sample sheet " + sheet + " line " + std::to_string(lineNo) +
                        ": expected two tab-separated fields (sample, result file)";
                return false;
            }
            std::string sample = line.substr(0, tab), file = line.substr(tab + 1);
            // Comes after the field check, so a header needs its two fields as well. On later
            // lines "sample" is an ordinary name.
            if (lineNo == 1 && isHeaderWord(sample)) continue;
            if (sample.empty()) {
                error = "sample sheet " + sheet + " line " + std::to_string(lineNo) +
                        ": empty sample name";
                return false;
            }
            // The name as given comes first, then with a result ending, then by its raw base name;
            // the first that is present wins. "s.fastq" finds "s.fastq.txt" here.
            if (const std::string found = presentResult(present, file);
                !present.count(file) && !found.empty())
                file = found;
            // A raw file's name, by the run's own rule for its result's name.
            if (const std::string base = RawBaseName(file); !present.count(file) && !base.empty())
                if (const std::string found = presentResult(present, base); !found.empty())
                    file = found;
            if (!present.count(file)) {
                error = "sample sheet " + sheet + " line " + std::to_string(lineNo) +
                        ": no result file " + file + " in the result folder";
                return false;
            }
            // Tested on the name found, so "s.fastq" and "s.fastq.txt" on two lines are caught as
            // one file.
            if (!taken.insert(file).second) {
                error = "sample sheet " + sheet + " line " + std::to_string(lineNo) + ": " + file +
                        " is given twice";
                return false;
            }
            rows.emplace_back(std::move(sample), std::move(file));
        }
        // Reached by a sheet that is empty or holds just a header and blank lines.
        if (rows.empty()) {
            error = "sample sheet " + sheet + " names no sample";
            return false;
        }
        std::sort(rows.begin(), rows.end(),
                  [](const auto& a, const auto& b) { return a.second < b.second; });
        for (const auto& [sample, file] : rows) add(sample, file);
        // Files the sheet does not name are no error, only a warning each.
        for (const std::string& f : files) {
            if (!taken.count(f)) warnings.push_back(f + " is not in the sample sheet; left out");
        }
    }
    // Must come before the sort of groups, which compares first files. front() is valid because
    // add never makes a group without giving it a file.
    for (SampleGroup& g : groups) std::sort(g.files.begin(), g.files.end());
    std::sort(groups.begin(), groups.end(), [](const SampleGroup& a, const SampleGroup& b) {
        return a.files.front() < b.files.front();
    });
    return true;
}
