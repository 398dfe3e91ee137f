// The window table's build in two lean passes (BuildPlan::TwoPassLean) on the threads of
// the caller's arena, into an empty table, with the very numbers, pairs and order of the
// one-pass build (TableBuild.h): first the distinct windows are counted (steps 1 and 2),
// then the table takes exactly their memory and is filled (3 and 4), so it is also the
// build chosen when memory is tight. Each stored window has a place in build order (gene in
// name order, position, strand); the passes over the genes are cut into pieces that any
// thread may take:
//   1. each distinct pair of a window and its reverse complement (they occur at the same
//      positions) with its first position and count, in a table of positions whose keys
//      are packed again from the genes when two must be told apart;
//   2. window numbers: the rank of each first place among all of them;
//   3. keys written by window number and entered into the table's hash slots;
//   4. pairs placed, then each window's pairs sorted into build order.
// Run inside the caller's task arena: the arena decides how many threads take part.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

#include "db/Sequencelist.h"
#include "index/TableBuild.h"
#include "index/WindowTable.h"

// As buildTable, for a table that holds no window yet (its length set). keysDone is
// called once every key is in place, before the pairs take their memory.
bool buildTableTwoPass(WindowTable& table, const SequenceMap& genes, std::ostream& out,
                       BuildSummary& summary, int64_t& stored, std::string& error,
                       const std::function<void()>& keysDone);
