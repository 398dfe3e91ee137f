#include "run/Interrupt.h"

#include <signal.h>

#include <atomic>
#include <ostream>

namespace {

std::atomic<int> caught{0};
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");

extern "C" void onStopSignal(int signal) { caught.store(signal, std::memory_order_relaxed); }

}  // namespace

void installInterruptHandlers() {
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        // Restarted calls: reads and writes in progress complete rather than fail.
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
        return true;
    }();
    (void)installed;
}

bool stopRequested() { return caught.load(std::memory_order_relaxed) != 0; }

int stopSignal() { return caught.load(std::memory_order_relaxed); }

const char* stopSignalName() {
    switch (stopSignal()) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case 0: return "";
        default: return "a signal";
    }
}

int interruptedStatus() { return 128 + stopSignal(); }

void requestStop(int signal) { caught.store(signal, std::memory_order_relaxed); }

void clearStopRequest() { caught.store(0, std::memory_order_relaxed); }

void reportStop(const RawFileMap& files, const std::vector<std::string>& completed, std::ostream& err) {
    err << "orvalis: error: stopped by " << stopSignalName() << "; " << completed.size() << " of "
        << files.size() << " raw file(s) completed, their result files whole";
    const char* sep = ": ";
    for (const std::string& path : completed) {
        err << sep << "'" << path << "'";
        sep = ", ";
    }
    err << "; the result files of the other " << files.size() - completed.size()
        << " are as they were" << std::endl;
}
