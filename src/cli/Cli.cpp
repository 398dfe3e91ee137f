#include <CLI/CLI.hpp>

#include <iostream>

#include "cli/Commands.h"

int cliMain(int argc, const char* const* argv, Console& c) {
    CLI::App app{"Orvalis: which genes of a gene database occur in raw sequencing reads, where and how often"};
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string(ORVALIS_VERSION));
    int status = 0;
    addRunCommand(app, c, status);
    addReportCommand(app, c, status);
    addMergeCommand(app, c, status);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        c.out << app.help();
        return 0;
    } catch (const CLI::CallForVersion& e) {
        c.out << ORVALIS_VERSION << "\n";
        return 0;
    } catch (const CLI::ParseError& e) {
        c.err << "orvalis: " << e.what() << "\nRun with --help for more information." << std::endl;
        return 2;
    }
    return status;
}
