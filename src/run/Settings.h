// Run settings of the dialogue, filled once by it. Only the dialogue and the driver read
// them; everything below the driver gets what it needs as arguments.
#pragma once

#include <cstdint>
#include <string>

extern std::string InputFasta;
extern std::string RawDataFolder;
extern std::string ResultFolder;
extern int32_t Readlength;
extern int32_t speed;
extern bool StopIfHit;
extern int32_t maxcore;
extern int32_t filenumber;

// Values at start (a run in process may follow another).
void resetSettings();
