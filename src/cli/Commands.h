// cli/: the command line on CLI11, one file per subcommand, over the engines of run/,
// report/, merge/ and index/.
//
// The command line beside the dialogue: `orvalis run`, `orvalis report`, `orvalis merge`,
// `orvalis index`, `orvalis call`.
// Each subcommand registers its options on the top-level parser and, when chosen, runs
// and leaves its exit status in status.
#pragma once

#include <string>
#include <vector>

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

// The command line orvalis was started with (argv), set by cliMain before any subcommand
// runs: the provenance the report and the run write.
const std::vector<std::string>& commandLine();

// How a number out of its range is said: in orvalis run's words ("must be a whole number
// from LOW to HIGH (given 'TEXT')"), or in CLI11's (orvalis index and orvalis call, as
// their CLI::Range said it: "Value TEXT not in range LOW to HIGH").
enum class RangeWords { run, cli11 };
// A whole number from low to high (decimal digits, an optional leading '+'): the one
// check of the commands' counts.
CLI::Validator wholeNumber(long long low, long long high, RangeWords words = RangeWords::run);
// --threads N: 1 to kMaxThreads, the same check for every command.
CLI::Validator threadCount(RangeWords words);

// A share from 0 to 1; NaN and infinities are not one.
CLI::Validator shareOfOne();
// --names FORM and --annotation TSV (call/GeneNames.h), each help text starting with lead.
void addNameOptions(CLI::App& cmd, std::string& names, std::string& annotation,
                    const std::string& lead);

// Parses argv (argv[0] the program), runs the chosen subcommand, returns the exit status:
// 0 clean, 1 when the work failed, 2 for a usage error.
int cliMain(int argc, const char* const* argv, Console& c);
