// SIGINT and SIGTERM during a run: the handler only records the signal; the search
// polls stopRequested() at safe points (between windows batches and between files), so
// a result file is never left with part of a raw file's rows.
#pragma once

// Installs the handler for SIGINT and SIGTERM (once; later calls do nothing).
void installInterruptHandlers();

// True once SIGINT or SIGTERM arrived. A relaxed read of a lock-free atomic: cheap enough
// for a hot loop and safe from any thread.
bool stopRequested();

// The signal that asked for the stop (0 when none did), its name, and the exit status
// that reports it (128 + signal).
int stopSignal();
const char* stopSignalName();
int interruptedStatus();

// For tests in process: records a stop as the handler would, or forgets it.
void requestStop(int signal);
void clearStopRequest();

#include <iosfwd>
#include <string>
#include <vector>

#include "reads/Filelist.h"

// The one line on err after a stop: the signal, the raw files completed (their result
// files whole), how many others left their result files as they were.
void reportStop(const RawFileMap& files, const std::vector<std::string>& completed, std::ostream& err);
