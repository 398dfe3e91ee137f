// Checksums of the index file: 64-bit XXH3 (libxxhash) of a file's bytes, and of the index's
// sections, which are long, so they are hashed in chunks of kChunkBytes on many threads
// and the section's checksum is the hash of its chunks' hashes in order.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace checksum {

constexpr uint64_t kChunkBytes = uint64_t(8) << 20;

uint64_t ofBytes(const void* data, size_t bytes);

// Checksum of the file's bytes and its size; false with error (strerror text) when it
// cannot be read.
bool ofFile(const std::string& path, uint64_t& sum, uint64_t& bytes, std::string& error);

// A section as runs of memory: at(offset) is the memory from that byte of the section on,
// at least one byte and at most to the section's end.
using Pieces = std::function<std::span<const uint8_t>(uint64_t offset)>;

// Hash of chunk number chunk of a section of size bytes.
uint64_t ofChunk(const Pieces& pieces, uint64_t size, uint64_t chunk);
// The section's checksum from its chunks' hashes.
uint64_t ofChunkHashes(std::span<const uint64_t> hashes);
inline uint64_t chunksOf(uint64_t size) { return (size + kChunkBytes - 1) / kChunkBytes; }
// The whole section's checksum, its chunks on the threads of the caller's task arena.
uint64_t ofSection(const Pieces& pieces, uint64_t size);
// The same for one run of memory.
uint64_t ofSection(std::span<const uint8_t> bytes);

}  // namespace checksum
