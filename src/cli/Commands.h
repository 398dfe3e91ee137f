// cli/: the command line on CLI11, one file per subcommand, over the engines of run/,
// report/, merge/ and index/.
//
// The command line beside the dialogue: `orvalis run`, `orvalis report`, `orvalis merge`,
// `orvalis index`, `orvalis call`.
// Each subcommand registers its options on the top-level parser and, when chosen, runs
// and leaves its exit status in status.
#pragma once

#include "run/Console.h"

namespace CLI {
class App;
class Validator;
}  // namespace CLI

void addRunCommand(CLI::App& app, Console& c, int& status);
void addReportCommand(CLI::App& app, Console& c, int& status);
void addMergeCommand(CLI::App& app, Console& c, int& status);
void addIndexCommand(CLI::App& app, Console& c, int& status);
void addCallCommand(CLI::App& app, Console& c, int& status);

// A share from 0 to 1; NaN and infinities are not one.
CLI::Validator shareOfOne();

// Parses argv (argv[0] the program), runs the chosen subcommand, returns the exit status:
// 0 clean, 1 when the work failed, 2 for a usage error.
int cliMain(int argc, const char* const* argv, Console& c);
