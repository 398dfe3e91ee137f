#include <unistd.h>

#include <iostream>

#include "run/Dialogue.h"

int main() {
    Console console{std::cin, std::cout, std::cerr, realPause, ::isatty(STDERR_FILENO) == 1};
    return RunOrvalis(console);
}
