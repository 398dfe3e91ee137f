// The build of the window table from a gene database: every window of the table's length
// of every gene (in name order, positions ascending), forward and as reverse complement,
// windows with a letter without a code left out. Window numbers follow the order in which
// the windows are first met, pairs the order in which they are met, both as a
// window-by-window insertion would give them.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "db/Sequencelist.h"
#include "index/WindowTable.h"

// What the build turned away: start positions refused for letters other than A, C, G, T,
// the genes that had any, and up to ten genes that stored no window at all.
struct BuildSummary {
    uint64_t refusedWindows = 0;
    uint64_t consideredWindows = 0;
    uint64_t refusedGenes = 0;
    uint64_t emptyGenes = 0;
    std::vector<std::string> emptyGeneNames;
};

// How the index builds its table, chosen from the thread count and the memory budget
// (DNATree::build): OnePass (buildTable) grows the table as the windows come, on one
// thread, and may add to windows stored before; TwoPassLean (buildTableTwoPass,
// ParallelBuild.h) counts the distinct windows first and then takes exactly their memory,
// on every thread of the caller's arena, into an empty table only. Both give the same
// numbers, pairs and order.
enum class BuildPlan { OnePass, TwoPassLean };

// Pairs are counted, and window numbers held, in 32 bits: at most this many stored windows
// (their pairs alone would take 32 GiB).
constexpr uint64_t kMaxStoredWindows = 4294967294ULL;

// Adds the windows of the genes to the table, whose length is set. Prints
// "Readlength < GeneSize; Skip it !!!!" to out for each gene shorter than that. stored
// counts the pairs stored so far and is moved on; false with error set when a limit is
// reached. Throws std::bad_alloc when memory runs out.
bool buildTable(WindowTable& table, const SequenceMap& genes, std::ostream& out,
                BuildSummary& summary, int64_t& stored, std::string& error);
