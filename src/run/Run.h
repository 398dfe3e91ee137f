// run/: the described run: the dialogue (Dialogue), its settings (Settings), the folder
// checks, the job's steps (this header), the driver over the raw files (Driver: listing,
// console lines, result files), interruption, progress.
//
// The steps of a run once its settings are known: the gene database, the window tree and
// its statistics, the search, and the closing lines with the processor time taken.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "db/Sequencelist.h"
#include "index/DNATree.h"
#include "run/Console.h"

// The search step: given the database and the finished tree, searches and writes the
// result files; false when something failed (already reported on err).
using SearchStep = std::function<bool(const Sequencelist& genes, const DNATree& tree)>;

// From "Size sequencelist: " to the "DONE" line on out; threads: for the tree's build.
// Returns the exit status: 0 clean,
// 1 when the database or tree could not be built or the search step failed; 128 + the
// signal, without the closing lines, when SIGINT or SIGTERM stopped it (run/Interrupt.h).
// extend, when given, adds genes to the database before the tree is built (a typing
// scheme's alleles); false with error stops the run (exit status 1).
using GeneExtension = std::function<bool(Sequencelist& genes, std::string& error)>;
int runJob(const std::string& fasta, int32_t treeLength, unsigned threads,
           const std::string& resultFolder, Console& c, const SearchStep& search,
           const GeneExtension& extend = {});
// The same from a saved index (index/IndexFile.h) instead of the database: mapped and
// checked on threads threads instead of built, with the very lines a build of its database
// prints (its warnings too, naming the database). 1 for a bad index. ready, when given,
// is waited for once the index is mapped, before anything is said: false (its reason said)
// stops the run with 1.
int runJobFromIndex(const std::string& index, unsigned threads, const std::string& resultFolder,
                    Console& c, const SearchStep& search, const std::function<bool()>& ready = {});

// The opening every run and build shares. Reads the gene database and announces it:
// its warnings, naming it, then "Size sequencelist: N". False, reported on c.err, when it
// cannot be read.
// extend, when given, adds genes after the database's warnings and before the announcement.
bool openDatabase(const std::string& fasta, Sequencelist& genes, Console& c,
                  const GeneExtension& extend = {});
// The same announcement for a database read another way (a saved index's).
void announceDatabase(const std::string& fasta, const std::vector<std::string>& warnings,
                      const Sequencelist& genes, Console& c);
// Builds the window tree of genes on threads threads (the skip lines on c.out), once their
// buffers are known to fit; false, reported on c.err, when it cannot be built.
bool buildTree(const Sequencelist& genes, int32_t treeLength, unsigned threads, DNATree& tree,
               Console& c);
// Do the search's buffers for threads threads fit beside the finished tree? False,
// reported on c.err, when they do not.
bool searchBuffersFit(const DNATree& tree, unsigned threads, Console& c);

// The warnings of a build that stored not every window (letters other than A, C, G, T).
void warnRefusedWindows(const DNATree& tree, std::ostream& err);
