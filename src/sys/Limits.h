// The defaults and limits every command states: one value each, used where they stand.
#pragma once

#include <cstdint>

inline constexpr int32_t kDefaultTreeLength = 60;  // advised in the dialogue too
inline constexpr int32_t kDefaultSpeed = 1;
inline constexpr int32_t kMaxTreeLength = INT32_MAX;
inline constexpr int32_t kMaxSpeed = INT32_MAX;
inline constexpr unsigned kMaxThreads = 4096;  // --threads, and the build's own bound
