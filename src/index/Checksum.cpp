/*
 * Computes XXH3 hashes of files and of index sections. A file goes through one running state in
 * read order, while a section's chunk hashes land in a list by chunk number, which is hashed in
 * turn. Chunk borders depend on the size alone, so the result is the same on one thread or many.
 */
#include "index/Checksum.h"

#include <fcntl.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "io/Posix.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace checksum {

uint64_t ofBytes(const void* data, size_t bytes) { return XXH3_64bits(data, bytes); }

// On failure sum is left untouched, though bytes may already hold a partial count.
bool ofFile(const std::string& path, uint64_t& sum, uint64_t& bytes, std::string& error) {
    const posix::Fd fd(posix::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        error = std::strerror(errno);
        return false;
    }
    XXH3_state_t state;
    XXH3_64bits_reset(&state);
    std::vector<char> buffer(size_t(1) << 20);
    bytes = 0;
    for (;;) {
        const ssize_t n = posix::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0) {
            error = std::strerror(errno);
            return false;
        }
        if (n == 0) break;
        XXH3_64bits_update(&state, buffer.data(), static_cast<size_t>(n));
        bytes += static_cast<uint64_t>(n);
    }
    sum = XXH3_64bits_digest(&state);
    return true;
}

// In a section of 20 MiB, chunk 2 covers 16 MiB to 20 MiB, cut short by size.
uint64_t ofChunk(const Pieces& pieces, uint64_t size, uint64_t chunk) {
    const uint64_t from = chunk * kChunkBytes;
    const uint64_t to = std::min(size, from + kChunkBytes);
    XXH3_state_t state;
    XXH3_64bits_reset(&state);
    for (uint64_t at = from; at < to;) {
        const std::span<const uint8_t> run = pieces(at);
        // A run may reach past the chunk, so it is cut there; an empty run would keep the loop
        // from ending.
        const uint64_t n = std::min<uint64_t>(run.size(), to - at);
        XXH3_64bits_update(&state, run.data(), static_cast<size_t>(n));
        at += n;
    }
    return XXH3_64bits_digest(&state);
}

uint64_t ofChunkHashes(std::span<const uint64_t> hashes) {
    return XXH3_64bits(hashes.data(), hashes.size_bytes());
}

uint64_t ofSection(const Pieces& pieces, uint64_t size) {
    std::vector<uint64_t> hashes(chunksOf(size));
    // pieces is called from several threads at once; each chunk writes its own element, so no lock
    // is needed.
    tbb::parallel_for(size_t(0), hashes.size(),
                      [&](size_t c) { hashes[c] = ofChunk(pieces, size, c); });
    return ofChunkHashes(hashes);
}

uint64_t ofSection(std::span<const uint8_t> bytes) {
    return ofSection([bytes](uint64_t at) { return bytes.subspan(static_cast<size_t>(at)); },
                     bytes.size());
}

}  // namespace checksum
