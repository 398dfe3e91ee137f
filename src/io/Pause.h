// The program's pauses go through a function value, so tests can run without sleeping.
#pragma once

#include <cstdint>
#include <functional>

using PauseFn = std::function<void(uint32_t microseconds)>;

// Sleeps for real (usleep).
void realPause(uint32_t microseconds);
