#include <CLI/CLI.hpp>

#include "cli/Commands.h"

// Placeholder until the subcommand lands.
void addMergeCommand(CLI::App& app, Console& c, int& status) {
    app.add_subcommand("merge", "(not built yet)")->callback([&c, &status] {
        c.err << "orvalis: error: 'merge' is not built yet" << std::endl;
        status = 1;
    });
}
