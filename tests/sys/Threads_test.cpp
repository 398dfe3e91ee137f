// The default thread count follows the processors this process may run on.
#include "sys/Threads.h"

#include <gtest/gtest.h>
#include <sched.h>

TEST(Threads, FollowTheAffinityMask) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    const unsigned available = availableThreads();
    EXPECT_GE(available, 1u);
    EXPECT_LE(available, static_cast<unsigned>(CPU_COUNT(&all)));

    // As `taskset -c <one processor>` leaves it: one thread.
    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(availableThreads(), 1u);
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(availableThreads(), available);
}
