#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <new>

#include "cli/Commands.h"
#include "io/Log.h"
#include "run/Dialogue.h"
#include "search/ThreadTimes.h"

// Without arguments the console dialogue; with them the command line.
int main(int argc, char** argv) {
    // A file size limit (ulimit -f) then fails the write with EFBIG, which every command
    // handles as it does a full disk, instead of killing the process mid-block.
    ::signal(SIGXFSZ, SIG_IGN);
    profileStep("main");
    std::atexit([] { profileStep("exit"); });
    Console console{std::cin, std::cout, std::cerr, realPause, ::isatty(STDERR_FILENO) == 1};
    try {
        if (argc <= 1) return RunOrvalis(console);
        return cliMain(argc, argv, console);
    } catch (const std::bad_alloc&) {
        // The memory checks come first; this is what is left (the blocks open are cut back
        // on the way out).
        logError(std::cerr) << "out of memory; fewer threads or a shorter tree length need less"
                            << std::endl;
        return 1;
    }
}
