/*
 * Installs one handler for all the stop signals and puts the earlier ones back; before[i] belongs
 * to kStopSignals[i] in both loops.
 */
#include "sys/Signals.h"

void installStopHandler(void (*handler)(int), StopHandlers* previous) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < kStopSignalCount; ++i)
        sigaction(kStopSignals[i], &action, previous ? &previous->before[i] : nullptr);
}

void restoreStopHandlers(const StopHandlers& previous) {
    for (int i = 0; i < kStopSignalCount; ++i)
        sigaction(kStopSignals[i], &previous.before[i], nullptr);
}
