/*
 * Turns stop signals into an immediate exit or a recorded request, chosen by one atomic flag that
 * starts out as immediate. The handler goes in first, deferStops() flips the flag when the search
 * begins, and from then on the text and exit status of a stop are worked out from stopSignal().
 */
#include "run/Interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <ostream>

#include "sys/Signals.h"

namespace {

// Until the search begins nothing has been written, so a stop can end the process at once
// (a large database's tree takes seconds to build); from then on it is only recorded.
std::atomic<bool> immediate{true};

const char* nameOf(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        case SIGPIPE:
            return "SIGPIPE";
        case 0:
            return "";
        default:
            return "a signal";
    }
}

// Runs in signal context, so the message goes out through plain write() in pieces, with no stream,
// allocation or lock. The exit status follows the shell's convention: SIGINT is 2, so 130.
extern "C" void onStopSignal(int signal) {
    if (immediate.load(std::memory_order_relaxed)) {
        // Only async-signal-safe calls here.
        const char* parts[] = {"orvalis: error: stopped by ", nameOf(signal),
                               " before the search; no result file was touched\n"};
        for (const char* part : parts) {
            size_t n = 0;
            while (part[n] != '\0') ++n;
            [[maybe_unused]] const ssize_t w = ::write(2, part, n);
        }
        ::_exit(128 + signal);
    }
    requestStop(signal);
}

}  // namespace

void installInterruptHandlers() {
    static const bool installed = [] {
        installStopHandler(onStopSignal);
        return true;
    }();
    (void)installed;
}

void deferStops() { immediate.store(false, std::memory_order_relaxed); }

const char* stopSignalName() { return nameOf(stopSignal()); }

int interruptedStatus() { return 128 + stopSignal(); }

void reportStop(const RawFileMap& files, const std::vector<std::string>& completed,
                std::ostream& err) {
    err << "orvalis: error: stopped by " << stopSignalName() << "; " << completed.size() << " of "
        << files.size() << " raw file(s) completed, their result files whole";
    // Starts as a colon and turns into a comma after the first path, so an empty list prints
    // neither.
    const char* sep = ": ";
    for (const std::string& path : completed) {
        err << sep << "'" << path << "'";
        sep = ", ";
    }
    // Unsigned: completed must not hold more paths than files, or the difference wraps.
    err << "; the result files of the other " << files.size() - completed.size()
        << " are as they were" << std::endl;
}
