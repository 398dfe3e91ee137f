#include "run/Driver.h"

#include <fstream>
#include <iostream>
#include <set>

#include "run/Checks.h"
#include "run/FileSearch.h"
#include "run/Progress.h"
#include "run/Settings.h"
#include "run/Threads.h"

namespace {

// What the run does with a searched file, in file order: its console lines, the header row
// for the run's first file, its rows. False when it could not be read or its rows not written.
bool finishFile(const std::string& path, const std::string& base, SearchedFile& searched,
                const std::string& resultFolder, int32_t share, int32_t& fileNumber, Console& c) {
    bool ok = true;
    c.out << "Thread: " << share << "\t" << base << std::endl;
    const std::string resultPath = resultFolder + base + ".txt";
    std::ofstream result(resultPath, std::ios::app | std::ios::binary);
    bool written = static_cast<bool>(result);
    if (fileNumber == 1 && written) {
        result << "File\tGene\tNucl Position\tHit Occurence" << std::endl;
        written = static_cast<bool>(result);
    }
    PrintFileType(path, c.out);
    const int type = RawFileType(path);
    if (type == 1 || type == 2) c.out << "Get first read of filetype: " << type << std::endl;
    c.pause(999999);
    if (!searched.error.empty()) {
        c.err << "orvalis: error: raw read file '" << path << "': " << searched.error;
        if (searched.reads > 0) {
            c.err << "; the " << searched.reads << " reads before the fault are counted";
        } else {
            c.err << "; nothing of it was searched";
        }
        c.err << std::endl;
        ok = false;
    }
    written = searched.hits.print(base, resultFolder, c.out) && written;
    ++fileNumber;
    result.close();
    if (!written || result.fail()) {
        c.err << "orvalis: error: cannot write result file '" << resultPath << "'" << std::endl;
        ok = false;
    }
    return ok;
}

}  // namespace

void searchWindows(RawData& reader, const DNATree& tree, const Sequencelist& genes, FileHits& hits,
                   int32_t readLength, int32_t step, bool stopIfHit,
                   void (*tick)(void*, const RawData&), void* context) {
    DNATree::Cursor windows(tree);
    int32_t hitflag = 0;
    for (uint64_t n = 1;; ++n) {
        const std::string_view window = reader.PartRawDataLine(readLength, step, hitflag);
        if (stopIfHit) hitflag = 0;
        if (window.empty()) break;
        const int64_t found =
            windows.find(reader.currentReadView(), reader.readsTaken(), reader.windowStart(), step);
        if (found >= 0) {
            if (stopIfHit) hitflag = 1;
            hits.addHits(tree.windowHits(found), tree, genes);
        } else if (const size_t misses = windows.skipMisses()) {
            reader.skipWindows(misses, step);  // windows the filter has turned away
        }
        if (tick && (n & 0x3FFF) == 0) tick(context, reader);
    }
}

void warnExistingResults(const RawFileMap& files, const std::string& resultFolder, Console& c) {
    std::set<std::string> warned;
    for (const auto& [path, base] : files) {
        const std::string result = resultFolder + base + ".txt";
        if (pathExists(result) && warned.insert(result).second) {
            c.err << "orvalis: warning: result file '" << result
                  << "' already exists; the rows of this run are appended to it" << std::endl;
        }
    }
}

bool searchFiles(const RawFileMap& files, const std::string& resultFolder,
                 const SearchSettings& s, int32_t share, int32_t& fileNumber,
                 const Sequencelist& genes, const DNATree& tree, Console& c) {
    std::vector<std::string> paths, bases;
    std::vector<int> types;
    for (const auto& [path, base] : files) {
        paths.push_back(path);
        bases.push_back(base);
        types.push_back(RawFileType(path));
    }
    bool ok = true;
    Progress progress(c.err, c.progress);
    FileSearchHooks hooks;
    hooks.done = [&](size_t i, SearchedFile& searched) {
        progress.clear();
        ok = finishFile(paths[i], bases[i], searched, resultFolder, share, fileNumber, c) && ok;
    };
    if (c.progress) {
        hooks.tick = [&](size_t i, uint64_t reads, uint64_t bytes) { progress.tick(bases[i], reads, bytes); };
    }
    searchFilesInParallel(paths, types, tree, genes, s, hooks);
    return ok;
}

bool zero(int32_t share, const Sequencelist& genes, const DNATree& tree, Console& c) {
    const RawFileMap files = ReturnThreadFileList(RawDataFolder, share, maxcore, c.out, c.pause);
    if (files.empty()) {
        c.err << "orvalis: warning: the raw data folder '" << RawDataFolder
              << "' holds no raw read file (names holding '.fastq' or '.reads'); nothing was "
                 "searched"
              << std::endl;
    }
    for (const std::string& name : UnreadLookalikes(RawDataFolder)) {
        c.err << "orvalis: warning: '" << RawDataFolder << name
              << "' is not read: only names holding '.fastq' or '.reads' are raw read files"
              << std::endl;
    }
    warnExistingResults(files, ResultFolder, c);
    const SearchSettings settings{Readlength, speed, StopIfHit, availableThreads()};
    return searchFiles(files, ResultFolder, settings, share, filenumber, genes, tree, c);
}
