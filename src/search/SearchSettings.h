// The search stage (search/): raw read files searched window by window in the finished
// tree, on any number of worker threads, their hits counted per file; what it needs from
// the run, and the stop it polls. The driver (run/) lists the files, prints their console
// lines and writes their result files.
#pragma once

#include <cstdint>
#include <vector>

// What the search of raw files needs from the run settings.
// The tree length is the tree's own (DNATree::treeLength).
struct SearchSettings {
    int32_t speed = 0;
    bool stopIfHit = false;
    unsigned threads = 1;       // worker threads of the search (sys/Threads.h gives the default)
    bool typeByName = false;    // files given one by one: typed by file name (run/RawFiles.h)
    bool readEvidence = false;  // each file's read evidence too (evidence/ReadAligner.h)
    bool compress = false;      // result files written as BGZF, NAME.txt.gz (hits/BgzfWrite.h)
    // When given: the blocks of the result files the run creates, kept for its report.
    struct KeptRows* keep = nullptr;
    // When given, by tree gene: 1 for a gene whose hits get no rows (a typing scheme's
    // alleles, typed from the read evidence alone: their rows were read only to be dropped).
    const std::vector<uint8_t>* rowless = nullptr;
    // With rowless, by window: 1 where every pair is of a rowless gene (not counted at all).
    const std::vector<uint8_t>* rowlessWindows = nullptr;
};
