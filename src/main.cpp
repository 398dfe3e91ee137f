#include <signal.h>
#include <unistd.h>

#include <iostream>

#include "cli/Commands.h"
#include "run/Dialogue.h"

// Without arguments the console dialogue; with them the command line.
int main(int argc, char** argv) {
    // A file size limit (ulimit -f) then fails the write with EFBIG, which every command
    // handles as it does a full disk, instead of killing the process mid-block.
    ::signal(SIGXFSZ, SIG_IGN);
    Console console{std::cin, std::cout, std::cerr, realPause, ::isatty(STDERR_FILENO) == 1};
    if (argc <= 1) return RunOrvalis(console);
    return cliMain(argc, argv, console);
}
