// SIGINT and SIGTERM (and SIGHUP, SIGPIPE) during a run: during the search the handler only records
// the signal (search/Stop.h), and the search polls stopRequested() at safe points (between
// blocks), so a result file is never left with part of a raw file's rows.
#pragma once

#include "search/Stop.h"

// Installs the handler for SIGINT, SIGTERM, SIGHUP and SIGPIPE (once; later calls do nothing).
// Until deferStops() a signal ends the process at once (status 128 + signal, one line on stderr):
// before the search nothing is written that could be left half done.
void installInterruptHandlers();
// From here on (the search) a signal is only recorded, for stopRequested().
void deferStops();

// The name of the signal that asked for the stop (stopSignal()), and the exit status that
// reports it (128 + signal).
const char* stopSignalName();
int interruptedStatus();

#include <iosfwd>
#include <string>
#include <vector>

#include "reads/Filelist.h"

// The one line on err after a stop: the signal, the raw files completed (their result
// files whole), how many others left their result files as they were.
void reportStop(const RawFileMap& files, const std::vector<std::string>& completed,
                std::ostream& err);
