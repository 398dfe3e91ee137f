// The signals that stop a command (SIGINT, SIGTERM, SIGHUP, SIGPIPE), handled one way by
// every command: one handler for all four, installed with SA_RESTART (reads and writes in
// progress complete rather than fail). A closed terminal or output pipe (SIGHUP, SIGPIPE)
// would otherwise end the process between two pieces of a write.
#pragma once

#include <csignal>

inline constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
inline constexpr int kStopSignalCount = sizeof kStopSignals / sizeof kStopSignals[0];

// The handlers in place before, to put back.
struct StopHandlers {
    struct sigaction before[kStopSignalCount];
};

// Installs handler for each stop signal; previous, when given, keeps the handlers before.
void installStopHandler(void (*handler)(int), StopHandlers* previous = nullptr);
// Puts back the handlers installStopHandler replaced.
void restoreStopHandlers(const StopHandlers& previous);
