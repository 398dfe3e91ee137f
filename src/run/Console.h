// Where a run talks: the dialogue and results on out, problems on err, the progress line
// on err only when it is a terminal. Tests pass string streams and a pause that returns.
#pragma once

#include <iosfwd>

#include "io/Pause.h"

struct Console {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    PauseFn pause;
    bool progress = false;
};
