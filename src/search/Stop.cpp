/*
 * Holds the stop as one atomic int, 0 for none; relaxed order is enough, as no other data is
 * passed along with it.
 */
#include "search/Stop.h"

#include <atomic>

namespace {

std::atomic<int> caught{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

}  // namespace

bool stopRequested() { return caught.load(std::memory_order_relaxed) != 0; }

int stopSignal() { return caught.load(std::memory_order_relaxed); }

void requestStop(int signal) { caught.store(signal, std::memory_order_relaxed); }

void clearStopRequest() { caught.store(0, std::memory_order_relaxed); }
