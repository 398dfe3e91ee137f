// The console run: greeting, the six questions, the checks of the answers, the build of
// the gene database and window tree, and the per-file search driver.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "DNATree.h"
#include "FileHits.h"
#include "RawData.h"
#include "Pause.h"
#include "Sequencelist.h"

// Run settings, filled by the dialogue; read only by the run and the driver.
extern std::string InputFasta;
extern std::string RawDataFolder;
extern std::string ResultFolder;
extern int32_t Readlength;
extern int32_t speed;
extern bool StopIfHit;
extern int32_t maxcore;
extern int32_t filenumber;

// Where the run talks: the dialogue and results on out, problems on err, progress on
// err only when it is a terminal. Tests pass string streams and a pause that returns.
struct Console {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    PauseFn pause;
    bool progress = false;
};

// The whole program; returns the exit status (0 clean, 1 when anything failed).
int RunOrvalis(Console& console);

// The search of one raw file: every window the reader gives (stopIfHit: up to the first
// hit of each read), looked up in the tree, its pairs counted in hits. tick, when given,
// is called every few thousand windows with the reader (the progress line).
void searchWindows(RawData& reader, const DNATree& tree, const Sequencelist& genes, FileHits& hits,
                   int32_t readLength, int32_t speed, bool stopIfHit,
                   void (*tick)(void*, const RawData&) = nullptr, void* context = nullptr);

// Searches the share's raw read files and writes their result files. False when some
// file could not be read or some result could not be written (each reported on err).
bool zero(int32_t share, const Sequencelist& genes, const DNATree& tree, Console& console);
