// The rows a run wrote, kept in memory for the report it makes (`orvalis run --report`),
// which then need not read them back: per result file the run created, its one block as
// the report's reader would make it of the file (report/ResultReader.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "evidence/ReadEvidence.h"

// One gene's rows in one block: the count of each position, 0 to length - 1.
struct GeneDepth {
    std::string gene;
    std::vector<uint64_t> depth;
};

// One run's block of a result file: the depths of its genes, in byte order of their names.
struct RunDepths {
    std::vector<GeneDepth> genes;
};

// By result file name (NAME.txt or NAME.txt.gz). Filled by the run on one thread; the
// report takes each file's block out once (files of different samples at once).
struct KeptRows {
    std::map<std::string, RunDepths> files;
    // By the same name: the read evidence of a result file whose evidence file the run
    // created beside it, the one section reading that file back would give; while the
    // sections kept stay within evidenceRoom bytes (a batch's would otherwise all be held
    // at once, where the report reads them back a few at a time).
    std::map<std::string, FileEvidence> evidence;
    size_t evidenceRoom = size_t(256) << 20;
};
