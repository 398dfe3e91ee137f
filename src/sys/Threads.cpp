/*
 * Works out how many threads to use: the processors in the affinity mask, else the hardware count,
 * else 1, lowered to the cgroup quota if that is smaller. allowedThreads is separate and caps a
 * given count by oneTBB's current limit.
 */
#include "sys/Threads.h"

#include <sched.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>

namespace {

// cgroup v2 "cpu.max" ("max 100000" or "<quota> <period>"), else v1's cfs files; 0 for
// no quota.
unsigned quotaThreads() {
    std::ifstream v2("/sys/fs/cgroup/cpu.max");
    std::string quota;
    long long period = 0;
    if (v2 >> quota >> period) {
        if (quota == "max" || period <= 0) return 0;
        const double q = std::stod(quota);
        // Rounded up: a quota of 150000 in a period of 100000 is 1.5 processors and gives 2.
        return q > 0 ? static_cast<unsigned>(std::ceil(q / static_cast<double>(period))) : 0;
    }
    std::ifstream q1("/sys/fs/cgroup/cpu/cpu.cfs_quota_us"),
        p1("/sys/fs/cgroup/cpu/cpu.cfs_period_us");
    long long q = -1;
    // v1 holds -1 for no quota, which q > 0 turns away.
    if (q1 >> q && p1 >> period && q > 0 && period > 0) {
        return static_cast<unsigned>((q + period - 1) / period);
    }
    return 0;
}

}  // namespace

unsigned availableThreads() {
    unsigned n = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<unsigned>(CPU_COUNT(&set));
    if (n == 0) n = std::thread::hardware_concurrency();
    if (n == 0) n = 1;
    const unsigned quota = quotaThreads();
    if (quota > 0 && quota < n) n = quota;
    return n;
}

unsigned allowedThreads(unsigned wanted) {
    const size_t allowed =
        tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
    return static_cast<unsigned>(std::min<size_t>(wanted, std::max<size_t>(allowed, 1)));
}
