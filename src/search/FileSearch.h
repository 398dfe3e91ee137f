// The search stage's pipeline (see search/SearchSettings.h). Per file, one reader cuts the
// file into blocks of whole records (RecordBlocks), workers scan the blocks' reads over the
// shared read-only tree (a scanner each), and the blocks' hits are counted into the file's
// table. Several files are searched at once, and handed back in their order, so the counts,
// the console lines and the result files do not depend on the number of threads. On one
// thread the same blocks are read, scanned and counted in turn, by the calling thread: the
// block just read is still in its cache (the pipeline with one worker was 3 to 5 % slower).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "db/Sequencelist.h"
#include "evidence/ReadEvidence.h"
#include "hits/FileHits.h"
#include "index/DNATree.h"
#include "reads/RawFileType.h"
#include "search/SearchSettings.h"

// A raw file to search, and its type (None: no reads).
struct RawFile {
    std::string path;
    RawFileType type = RawFileType::None;
};

// What the search of one raw file leaves.
struct SearchedFile {
    FileHits hits;
    uint64_t reads = 0;  // reads taken, up to any fault
    std::string error;   // empty unless reading failed or the file was cut short
    std::string rows;    // its result rows, when prepare formatted them
    bool rowsReady = false;
    FileEvidence evidence;  // with SearchSettings::readEvidence (see evidence/ReadAligner.h)
    bool hasEvidence = false;
    std::string evidenceSection;  // its section of the evidence file, when prepare wrote it
    // For the last file on several threads the evidence is finished in prepare, beside its
    // rows (which do not read it): takeEvidence() there fills evidence. After prepare it is
    // always filled.
    std::function<FileEvidence()> finishEvidence;
    void takeEvidence() {
        if (!finishEvidence) return;
        evidence = finishEvidence();
        finishEvidence = nullptr;
    }
};

struct FileSearchHooks {
    // Once a file is complete, on the thread that completed it (files at once, in any
    // order): work that need not wait for the file's turn, such as formatting its rows.
    std::function<void(size_t index, SearchedFile& file)> prepare;
    // After each file, in file order, one at a time: its index in the files and what it left.
    std::function<void(size_t index, SearchedFile& file)> done;
    // Now and then while a file is searched (reads and bytes taken so far); may come from
    // several threads, never at once, nor while done runs.
    std::function<void(size_t index, uint64_t reads, uint64_t bytes)> tick;
    // Asked between blocks: true stops the search (files not finished are not handed back).
    // The run's is stopRequested (search/Stop.h).
    std::function<bool()> stop;
};

// blockBytes: the size blocks are cut at (tests make it small, to cut everywhere).
void searchFilesInParallel(const std::vector<RawFile>& files, const DNATree& tree,
                           const Sequencelist& genes, const SearchSettings& settings,
                           const FileSearchHooks& hooks, size_t blockBytes = size_t(1) << 20);
