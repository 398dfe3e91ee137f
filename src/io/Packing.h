// How a file's bytes are packed, told from its first bytes: the one home of gzip's magic.
#pragma once

#include <cstddef>
#include <string>

namespace io {

// Do the n bytes at p start with gzip's magic (a gzip member, BGZF's included)?
inline bool gzipMagic(const unsigned char* p, size_t n) {
    return n >= 2 && p[0] == 0x1f && p[1] == 0x8b;
}

enum class Packing {
    unread,  // not a regular file, or not opened or read
    plain,   // no gzip magic (an empty or one-byte file too)
    gzip,    // gzip, not BGZF
    bgzf,    // starts with a BGZF member (see bgzf::fileIsBgzf)
};

// Opens path without blocking (a FIFO put in its place is never waited on) and reads its
// first bytes.
Packing packingOf(const std::string& path);

}  // namespace io
