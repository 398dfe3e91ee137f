#include "run/Driver.h"

#include <iostream>
#include <set>
#include <vector>

#include "hits/ResultFile.h"
#include "run/Checks.h"
#include "run/Interrupt.h"
#include "run/Progress.h"
#include "run/RawFiles.h"
#include "run/Settings.h"

namespace {

void tickProgress(void* progress, const RawData& reader) {
    static_cast<Progress*>(progress)->tick(reader.readsTaken(), reader.bytesConsumed());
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
        if ((n & 0x3FFF) == 0) {
            if (tick) tick(context, reader);
            if (stopRequested()) break;  // the caller drops this file's hits
        }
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
    bool ok = true;
    std::vector<std::string> completed;
    for (const auto& [path, base] : files) {
        if (stopRequested()) break;
        c.out << "Thread: " << share << "\t" << base << std::endl;
        {
            FileHits hits(path, s.treeLength);
            RawData reader(path, c.out, c.pause, s.typeByName ? rawFileTypeByName(path) : 0);
            Progress progress(c.err, c.progress, base);
            searchWindows(reader, tree, genes, hits, s.treeLength, s.speed, s.stopIfHit,
                          c.progress ? &tickProgress : nullptr, &progress);
            if (stopRequested()) break;  // nothing of this file is written
            if (!reader.error().empty()) {
                c.err << "orvalis: error: raw read file '" << path << "': " << reader.error();
                if (reader.readsTaken() > 0) {
                    c.err << "; the " << reader.readsTaken() << " reads before the fault are counted";
                } else {
                    c.err << "; nothing of it was searched";
                }
                c.err << std::endl;
                ok = false;
            }
            // The header row (first file of the run) and the rows: one block, whole or not at all.
            ResultFile result(resultFolder + base + ".txt");
            if (fileNumber == 1) result.append("File\tGene\tNucl Position\tHit Occurence\n");
            hits.print(base, result, c.out);
            if (!result.commit()) {
                c.err << "orvalis: error: cannot write result file '" << result.path() << "': "
                      << result.error() << "; it holds what it held before this raw file" << std::endl;
                ok = false;
            }
        }
        ++fileNumber;
        completed.push_back(path);
    }
    if (stopRequested()) reportStop(files, completed, c.err);
    return ok && !stopRequested();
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
    const SearchSettings settings{Readlength, speed, StopIfHit};
    return searchFiles(files, ResultFolder, settings, share, filenumber, genes, tree, c);
}
