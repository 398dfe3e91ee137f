// The console program: greeting, the six questions, the echo, the checks of the answers,
// then the run over the raw data folder.
#pragma once

#include "run/Console.h"

// The whole program; returns the exit status (0 clean, 1 when anything failed).
int RunOrvalis(Console& console);
