// How many threads a run uses by default: the processors this process may run on (its
// affinity mask, so `taskset -c 0` gives 1), lowered to a cgroup CPU quota where one is set.
#pragma once

unsigned availableThreads();
