// Facts of the machine a stage needs (sys/): below every stage, so that the index, the run
// and the report ask the same one function and none of them reaches into another's folder.
//
// How many threads a run uses by default: the processors this process may run on (its
// affinity mask, so `taskset -c 0` gives 1), lowered to a cgroup CPU quota where one is set.
// Resolved once at each entry (a command line's default, the dialogue's run) and passed
// down as a count.
#pragma once

unsigned availableThreads();

// wanted, lowered to what oneTBB allows now (a global_control in force: one thread under
// ThreadSanitizer, a report's --threads), which an arena of more would be warned about.
unsigned allowedThreads(unsigned wanted);
