// Listing of the raw data folder: raw read files by full path, with their result base names.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "io/Pause.h"

// Full path (folder text + entry name) to result base name, byte-wise order of paths.
using RawFileMap = std::map<std::string, std::string>;

// Base name of an accepted entry: the name less its last ".fastq.txt" / ".reads.txt".
std::string RawBaseName(const std::string& name);

// The raw read files (path holds ".reads" or ".fastq") of one share: accepted entries in
// directory order dealt out in rotation among shareCount shares. Prints
// "Opening inDir Thread: " when the folder opens; an empty map when it does not.
RawFileMap ReturnThreadFileList(const std::string& folder, int32_t share, int32_t shareCount,
                                std::ostream& out, const PauseFn& pause);
RawFileMap ReturnThreadFileList(const std::string& folder, int32_t share, int32_t shareCount);

// Lists the ".txt" entries of the folder and discards the list (console lines only).
void CreateFileList(const std::string& folder, std::ostream& out);
void CreateFileList(const std::string& folder);
// The ".txt" entries, each with its name up to its last ".txt".
RawFileMap ReturnFileList(const std::string& folder, std::ostream& out);
RawFileMap ReturnFileList(const std::string& folder);

// Entry names that look like read files but are not read: they hold ".fq", ".fa" or
// ".fasta" and neither ".fastq" nor ".reads". Sorted.
std::vector<std::string> UnreadLookalikes(const std::string& folder);
// True when the folder text names a folder that can be listed.
bool FolderOpens(const std::string& folder);
