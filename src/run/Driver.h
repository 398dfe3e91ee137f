// The driver of the search: the raw files listed (a folder's share, or given one by one),
// searched by the search stage (search/), and in path order each file's console lines
// printed and its rows appended to its result file.
#pragma once

#include <cstdint>
#include <string>

#include "db/Sequencelist.h"
#include "index/DNATree.h"
#include "reads/Filelist.h"
#include "run/Console.h"
#include "search/SearchSettings.h"

// One warning per result file of files that exists already (rows are appended to it).
// compressed: the result files are NAME.txt.gz.
void warnExistingResults(const RawFileMap& files, const std::string& resultFolder, Console& c,
                         bool compressed = false);

// Searches files (path -> result base name) in path order into resultFolder + base +
// ".txt", appending. fileNumber counts the files of the run across calls (1 for the first,
// whose result file gets the header row); share is the number "Thread: " prints. False
// when some file could not be read or some result could not be written (each on err), or
// when SIGINT/SIGTERM stopped the search (run/Interrupt.h): the file being searched then
// leaves nothing, and err names the files completed.
bool searchFiles(const RawFileMap& files, const std::string& resultFolder,
                 const SearchSettings& settings, int32_t share, int32_t& fileNumber,
                 const Sequencelist& genes, const DNATree& tree, Console& c);

// The share's raw files of folder (ReturnThreadFileList, its lines on out), with warnings
// on err for a folder without raw read files and for entries named like reads but not read.
RawFileMap listRawFolder(const std::string& folder, int32_t share, int32_t shareCount, Console& c);

// The dialogue's driver: lists the share's raw files of RawDataFolder and searches them
// with the run settings on threads threads (the dialogue's count, sys/Threads.h).
bool zero(int32_t share, const Sequencelist& genes, const DNATree& tree, Console& console,
          unsigned threads);
