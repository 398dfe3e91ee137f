// The search of `orvalis run`, shared with `orvalis call`: raw files found, then searched
// into a result folder as the dialogue does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/Sequencelist.h"
#include "reads/Filelist.h"
#include "run/Console.h"
#include "sys/Limits.h"

class Panel;
struct KeptRows;
#include "typing/Scheme.h"

struct SearchJob {
    std::string db, index;  // one of them
    std::string raw;        // a folder, or files
    std::vector<std::string> files;
    std::string out;
    int32_t treeLength = kDefaultTreeLength;
    bool treeLengthGiven = false;  // with an index: must then be the index's
    int32_t speed = kDefaultSpeed;
    bool stopIfHit = true;
    unsigned threads = 1;
    bool quiet = false;
    bool readEvidence = true;             // written beside the result files (not from an index)
    std::vector<typing::Scheme> schemes;  // searched with the database (an index holds them)
    // When given: waits for the schemes, read while an index is mapped; false once their
    // error is said (every later call too).
    std::function<bool()> schemesReady;
    // Given for a database (not an index): made from the run's tree after the search, so
    // that a report after it need not build the index again.
    Panel* panel = nullptr;
    std::string include;       // with raw: a glob the entries' names must match
    bool compress = false;     // result files as BGZF, NAME.txt.gz
    KeptRows* keep = nullptr;  // when given: the blocks of the result files the run creates
    // When given, with an index: the database's letters the evidence was written from, kept
    // for a report after the run (read stays false where they were not read).
    struct Letters {
        Sequencelist genes;
        bool read = false;
    }* letters = nullptr;
};

// The options `orvalis run` and `orvalis call` share: what to search, in what, into where.
struct SearchOptions {
    std::string db, index, raw, out;
    std::vector<std::string> files;
    int32_t treeLength = kDefaultTreeLength;
    int threads = 1;
    bool quiet = false;
};

// The job of those options (treeLengthGiven: --tree-length was on the command line); the
// rest (speed, stop-if-hit, evidence, include, schemes, panel) as SearchJob's defaults,
// for the command to set where it differs.
SearchJob searchJobOf(const SearchOptions& o, bool treeLengthGiven);

// The given files checked (a usage error thrown as CLI::ValidationError) or the raw folder
// opened. The exit status: 0, or 1 (said on c.err).
int findRawFiles(const SearchJob& job, Console& c, RawFileMap& given, std::string& rawFolder);

// The search into job.out; treeLength set to the run's (an index's own). The exit status
// of the run (a tree length other than an index's thrown as CLI::ValidationError).
// searched, when given, receives the raw files searched.
int searchJob(const SearchJob& job, const RawFileMap& given, const std::string& rawFolder,
              Console& c, int32_t& treeLength, RawFileMap* searched = nullptr);
