// The stop the search polls: once set (by the signal handlers of run/Interrupt.h, or a
// test) the search ends at its next safe point, between blocks, so no result file is left
// with part of a raw file's rows.
#pragma once

// True once a stop was asked for. A relaxed read of a lock-free atomic: cheap enough for a
// hot loop, and safe from any thread.
bool stopRequested();
// The signal that asked for the stop, 0 when none did.
int stopSignal();
// Records a stop by signal; async-signal-safe. clearStopRequest forgets it (tests in process).
void requestStop(int signal);
void clearStopRequest();
