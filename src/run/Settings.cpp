/*
 * Defines the run's settings as plain globals whose start values stand both here and in
 * resetSettings, so change both together.
 */
#include "run/Settings.h"

std::string InputFasta;
std::string RawDataFolder;
std::string ResultFolder;
int32_t Readlength = 0;
int32_t speed = 0;
bool StopIfHit = false;
int32_t maxcore = 1;
int32_t filenumber = 1;

void resetSettings() {
    InputFasta.clear();
    RawDataFolder.clear();
    ResultFolder.clear();
    Readlength = 0;
    speed = 0;
    StopIfHit = false;
    maxcore = 1;
    filenumber = 1;
}
