// The kind of a raw read file, which decides how its reads are taken.
#pragma once

// The numbers are those the console lines print ("Filetype : 1") and RawData's filetype holds.
enum class RawFileType {
    None = 0,   // not a raw read file: no reads
    Fastq = 1,  // the line after each header line
    Reads = 2,  // reads-only: white-space separated words
};

inline int typeNumber(RawFileType type) { return static_cast<int>(type); }
