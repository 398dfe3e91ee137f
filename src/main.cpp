#include <unistd.h>

#include <iostream>

#include "cli/Commands.h"
#include "run/Dialogue.h"

// Without arguments the console dialogue; with them the command line.
int main(int argc, char** argv) {
    Console console{std::cin, std::cout, std::cerr, realPause, ::isatty(STDERR_FILENO) == 1};
    if (argc <= 1) return RunOrvalis(console);
    return cliMain(argc, argv, console);
}
