#include "index/MemoryBudget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <fstream>
#include <sstream>

#include "index/WindowKey.h"

namespace {

uint64_t readNumber(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    if (!(in >> text) || text == "max") return 0;
    try {
        return std::stoull(text);
    } catch (...) {
        return 0;
    }
}

// The memory cgroup's limit: v2 from the process's own cgroup, else v1; 0 for none.
uint64_t cgroupLimit() {
    std::ifstream self("/proc/self/cgroup");
    std::string v2Path, v1Path;
    for (std::string line; std::getline(self, line);) {
        if (line.rfind("0::", 0) == 0) v2Path = line.substr(3);
        const size_t colon = line.find(':');
        if (colon != std::string::npos && line.compare(colon + 1, 7, "memory:") == 0)
            v1Path = line.substr(colon + 8);
    }
    uint64_t limit = 0;
    const auto lower = [&](uint64_t n) {
        // v1 reports "no limit" as a number near 2^63.
        if (n > 0 && n < (uint64_t(1) << 60) && (limit == 0 || n < limit)) limit = n;
    };
    lower(readNumber("/sys/fs/cgroup/memory.max"));
    if (!v2Path.empty() && v2Path != "/")
        lower(readNumber("/sys/fs/cgroup" + v2Path + "/memory.max"));
    lower(readNumber("/sys/fs/cgroup/memory/memory.limit_in_bytes"));
    if (!v1Path.empty() && v1Path != "/")
        lower(readNumber("/sys/fs/cgroup/memory" + v1Path + "/memory.limit_in_bytes"));
    return limit;
}

std::string megabytes(uint64_t bytes) { return std::to_string((bytes + 999999) / 1000000) + " MB"; }

}  // namespace

MemoryLimit memoryLimit() {
    MemoryLimit m;
    const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    if (pages > 0 && size > 0)
        m = {static_cast<uint64_t>(pages) * static_cast<uint64_t>(size), "physical memory"};
    const uint64_t cgroup = cgroupLimit();
    if (cgroup > 0 && (m.bytes == 0 || cgroup < m.bytes)) m = {cgroup, "cgroup memory limit"};
    rlimit as{};
    if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY &&
        (m.bytes == 0 || as.rlim_cur < m.bytes)) {
        m = {static_cast<uint64_t>(as.rlim_cur), "address-space limit"};
    }
    return m;
}

uint64_t residentBytes(bool virtualSize) {
    std::ifstream in("/proc/self/statm");
    uint64_t total = 0, resident = 0;
    if (!(in >> total >> resident)) return 0;
    return (virtualSize ? total : resident) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

uint64_t indexBytes(uint64_t stored, uint64_t distinct, int32_t length) {
    const uint64_t keys = distinct * 8 * windowkey::wordsFor(length);
    uint64_t slots = std::bit_ceil(std::max<uint64_t>(1024, distinct * 2));
    if (slots > (uint64_t(1) << 24) && distinct * 10 <= slots / 2 * 7) slots /= 2;
    const uint64_t filter = length < 12            ? 0
                            : stored <= 6'000'000  ? (1 << 21)
                            : stored <= 24'000'000 ? (1 << 23)
                                                   : (1 << 25);
    // Keys, hash slots, pair offsets, pairs, filter; and the node count's sort, a quarter
    // of the window numbers at a time.
    return keys + slots * 4 + distinct * 4 + stored * 8 + filter + distinct + (64 << 20);
}

uint64_t threadBuffersBytes(int32_t length, unsigned threads) {
    const uint64_t words = windowkey::wordsFor(length);
    const uint64_t L = static_cast<uint64_t>(std::max(length, 0));
    // Build: 2 x 64 keys and two rolling ones. Search: 96 keys, the rolling one, one filter
    // word (4 bytes) per letter of the batch's span, and its bit maps.
    const uint64_t build = (2 * 64 + 2) * words * 8;
    const uint64_t search = (96 + 1) * words * 8 + 4 * (L + 95 * 14) + L / 4;
    return static_cast<uint64_t>(threads) * (std::max(build, search) + 4096);
}

uint64_t firstPassBytes(uint64_t stored) {
    // Slots of 8 and counts of 4 bytes, 1.5 per position (two stored windows), then the
    // counts by window number beside them.
    return stored / 2 * 3 / 2 * 12 + stored * 4 + (64 << 20);
}

std::string checkMemory(uint64_t need, const std::string& what, uint64_t freed) {
    const MemoryLimit limit = memoryLimit();
    if (limit.bytes == 0) return "";
    const uint64_t resident = residentBytes(limit.source == "address-space limit");
    const uint64_t held = resident > freed ? resident - freed : 0;
    if (held + need <= limit.bytes) return "";
    std::ostringstream e;
    e << "not enough memory: " << what << " needs about " << megabytes(need) << " beside the "
      << megabytes(held) << " in use, more than the " << megabytes(limit.bytes) << " of "
      << limit.source;
    return e.str();
}
