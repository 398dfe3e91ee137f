/*
 * Builds the top-level parser, lets the five subcommands register themselves on it, parses argv
 * and turns the outcome into an exit status. Parsing also runs the chosen subcommand's callback,
 * which writes its result into the status variable owned by cliMain. Usage errors travel as
 * CLI::ParseError, whether CLI11 or a callback throws them, and end here as one line on standard
 * error and status 2. The arguments are stored before parsing because the callbacks read them
 * through commandLine.
 */
#include <CLI/CLI.hpp>
#include <charconv>
#include <iostream>

#include "cli/Commands.h"
#include "io/Log.h"
#include "sys/Limits.h"

namespace {

// CLI11 messages may span lines; a usage error is one line.
std::string oneLine(std::string text) {
    for (char& ch : text) {
        if (ch == '\n' || ch == '\r') ch = ' ';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace

namespace {
std::vector<std::string> startedWith;
}  // namespace

const std::vector<std::string>& commandLine() { return startedWith; }

CLI::Validator wholeNumber(long long low, long long high, RangeWords words) {
    return CLI::Validator(
        [low, high, words](std::string& text) -> std::string {
            long long value = 0;
            // std::from_chars takes no leading '+', so one is stepped over: "+5" is read as "5". A
            // lone "+" and "+-5" keep theirs and fail in from_chars.
            const char* begin =
                text.data() + (text.size() > 1 && text[0] == '+' && text[1] != '-' ? 1 : 0);
            const char* end = text.data() + text.size();
            const auto [ptr, ec] = std::from_chars(begin, end, value);
            // A number that overflows long long sets ec, and "12x" leaves ptr before end, so both
            // are refused like a value outside the bounds.
            if (ec == std::errc() && ptr == end && value >= low && value <= high) return "";
            if (words == RangeWords::cli11)
                return "Value " + text + " not in range " + std::to_string(low) + " to " +
                       std::to_string(high);
            return "must be a whole number from " + std::to_string(low) + " to " +
                   std::to_string(high) + " (given '" + text + "')";
        },
        "");
}

CLI::Validator threadCount(RangeWords words) { return wholeNumber(1, kMaxThreads, words); }

int cliMain(int argc, const char* const* argv, Console& c) {
    startedWith.assign(argv, argv + argc);
    CLI::App app{
        "Orvalis: which genes of a gene database occur in raw sequencing reads, where and how "
        "often."};
    app.name("orvalis");
    app.footer(
        "Without arguments, orvalis asks its six questions on standard input (the dialogue).\n"
        "Exit status: 0 clean, 1 when something failed, 2 for a usage error, 130/143 when stopped "
        "by SIGINT/SIGTERM.");
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string(ORVALIS_VERSION), "Print the version and exit");
    app.set_help_flag("--help,-h", "Print this help (every subcommand with its options) and exit");
    app.get_formatter()->column_width(34);
    int status = 0;
    addRunCommand(app, c, status);
    addReportCommand(app, c, status);
    addMergeCommand(app, c, status);
    addIndexCommand(app, c, status);
    addCallCommand(app, c, status);
    // Subcommands inherit the parent's help flag when they are added, with its text about every
    // subcommand; this loop runs after the registrations to replace it.
    for (CLI::App* sub : app.get_subcommands({}))
        sub->set_help_flag("--help,-h", "Print this help and exit");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // Top level: every subcommand with its options; `orvalis run --help`: that one.
        const bool top = app.get_subcommands().empty();
        c.out << app.help("", top ? CLI::AppFormatMode::All : CLI::AppFormatMode::Normal)
              << std::flush;
        return 0;
    } catch (const CLI::CallForVersion&) {
        c.out << "orvalis " << ORVALIS_VERSION << std::endl;
        return 0;
    } catch (const CLI::ParseError& e) {
        const auto chosen = app.get_subcommands();
        const std::string help =
            chosen.empty() ? "orvalis --help" : "orvalis " + chosen.front()->get_name() + " --help";
        std::string what = oneLine(e.what());
        // No subcommand matched and the first argument is no option, so it is taken as a mistyped
        // command. `orvalis foo` gets the list of commands instead of CLI11's own message.
        if (chosen.empty() && argc > 1 && argv[1][0] != '-') {
            what = "unknown command '" + std::string(argv[1]) + "'; the commands are";
            const char* sep = " ";
            for (const CLI::App* sub : app.get_subcommands({})) {
                what += sep + sub->get_name();
                sep = ", ";
            }
        }
        logError(c.err) << what << " (see '" << help << "')" << std::endl;
        return 2;
    }
    return status;
}
