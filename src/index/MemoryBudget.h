// The index's memory, predicted before it is allocated, against what this process may
// use: physical memory, lowered to a cgroup memory limit (v2 memory.max, v1
// memory.limit_in_bytes) and the address-space limit (ulimit -v) where one is set. The
// build checks twice: from the database's size before any large allocation, and with
// the exact number of distinct windows once they are known, so that a database that
// cannot fit stops with the estimate instead of an abort from the allocator.
#pragma once

#include <cstdint>
#include <string>

struct MemoryLimit {
    uint64_t bytes = 0;
    std::string source;  // "physical memory", "cgroup limit", "address-space limit"
};

MemoryLimit memoryLimit();
// Bytes this process holds now: its resident set, or with virtual, its address space
// (what an address-space limit counts).
uint64_t residentBytes(bool virtualSize = false);

// What the finished index holds, and the peak of its two-pass build (the table of
// first positions, pass 1, and the finished arrays), for stored windows of which distinct
// are distinct, of length letters.
uint64_t indexBytes(uint64_t stored, uint64_t distinct, int32_t length);
uint64_t firstPassBytes(uint64_t stored);

// The buffers each thread holds that grow with the tree length: a build thread's batch of
// keys, or a search thread's scanner (its batch of keys and the filter words of its span);
// for threads threads. Nothing when no gene is as long as length (the tree stays empty).
uint64_t threadBuffersBytes(int32_t length, unsigned threads);

// Empty when need more bytes fit beside what the process holds (less freed bytes about to
// be given back); else the error, naming the estimate and the limit. what says what the
// estimate stands for.
std::string checkMemory(uint64_t need, const std::string& what, uint64_t freed = 0);
