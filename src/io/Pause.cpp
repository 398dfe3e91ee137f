/*
 * Blocks only the calling thread; 20000 sleeps about 20 ms.
 */
#include "io/Pause.h"

#include <unistd.h>

void realPause(uint32_t microseconds) { ::usleep(microseconds); }
