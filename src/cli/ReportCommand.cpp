#include <CLI/CLI.hpp>

#include "cli/Commands.h"

// Placeholder until the subcommand lands.
void addReportCommand(CLI::App& app, Console& c, int& status) {
    app.add_subcommand("report", "(not built yet)")->callback([&c, &status] {
        c.err << "orvalis: error: 'report' is not built yet" << std::endl;
        status = 1;
    });
}
