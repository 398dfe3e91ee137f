#include <CLI/CLI.hpp>

#include "cli/Commands.h"

// Placeholder until the subcommand lands.
void addRunCommand(CLI::App& app, Console& c, int& status) {
    app.add_subcommand("run", "(not built yet)")->callback([&c, &status] {
        c.err << "orvalis: error: 'run' is not built yet" << std::endl;
        status = 1;
    });
}
