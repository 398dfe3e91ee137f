// Raw files given one by one (`orvalis run ... FILE...`) rather than found in a folder:
// typed and named by their file names, checked before anything is built.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/Path.h"
#include "reads/Filelist.h"
#include "reads/RawFileType.h"

// By the file name (after the last '/'): reads-only when it holds ".reads", else FASTQ
// when it holds ".fastq" or ".fq", else none (not a raw read file).
RawFileType rawFileTypeByName(const std::string& path);

// Result base name of a given file: its name as a folder listing would give it; a name
// with neither ".fastq" nor ".reads" (a ".fq" file) is kept whole.
std::string givenFileBaseName(const std::string& path);

// Path -> base name of each given file, or false with error naming the first file that
// would not be read (no raw read file name, missing, unreadable, a folder, a FIFO, socket
// or device). A file given again (the same device and inode, under any path) is taken
// once, at its first path; repeats, when given, gets a line for each one left out.
bool givenRawFiles(const std::vector<std::string>& paths, RawFileMap& files, std::string& error,
                   std::vector<std::string>* repeats = nullptr);

// Takes out of a folder listing the entries that are FIFOs, sockets or devices (a read
// from them could block for ever); a message for each. Folders stay: they fail as
// unreadable raw files, as they always have.
std::vector<std::string> irregularEntries(RawFileMap& files);
