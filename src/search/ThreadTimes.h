// The search's profile, for ORVALIS_PROFILE=1 (bench/compare prints it): where each
// thread's time goes, a line per thread on stderr at the end of the search.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <vector>

// Is the profile asked for (ORVALIS_PROFILE set, and not to 0)?
inline bool profileWanted() {
    const char* profile = std::getenv("ORVALIS_PROFILE");
    return profile && *profile && *profile != '0';
}

// With the profile, a line on stderr: what happened, and when since the process began (its
// first static start); where the whole run's wall time goes, step after step.
inline void profileStep(const char* what) {
    static const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    if (!profileWanted()) return;
    std::fprintf(stderr, "run profile: %.3f s %s\n",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                 what);
}
namespace profile_detail {
inline const bool started = (profileStep("started"), true);
}

// One thread's times, in parts. Each thread adds to its own only.
struct alignas(64) ThreadTimes {
    using Clock = std::chrono::steady_clock;
    double parts[4] = {0, 0, 0, 0};
    Clock::time_point last = Clock::now();
    // Time since the last mark goes to part.
    void mark(int part) {
        const Clock::time_point now = Clock::now();
        parts[part] += std::chrono::duration<double>(now - last).count();
        last = now;
    }
};

// The pipeline's lines: its readers first (parts: reading, waiting for blocks, waiting for
// pieces), then its workers (parts: waiting, filling, scanning, counting).
inline void printProfile(const std::vector<ThreadTimes>& times, size_t readers) {
    for (size_t i = 0; i < times.size(); ++i) {
        const double* p = times[i].parts;
        if (i < readers) {
            std::fprintf(
                stderr,
                "search profile: reader %zu: reading %.3f s, waiting for blocks %.3f s, for pieces %.3f s\n",
                i, p[0], p[1], p[2]);
        } else {
            std::fprintf(
                stderr,
                "search profile: worker %zu: busy %.3f s (filling %.3f, scanning %.3f, counting %.3f), waiting %.3f s\n",
                i - readers, p[1] + p[2] + p[3], p[1], p[2], p[3], p[0]);
        }
    }
}
