#include <CLI/CLI.hpp>

#include <memory>

#include "cli/Commands.h"
#include "report/Report.h"

void addReportCommand(CLI::App& app, Console& c, int& status) {
    auto options = std::make_shared<ReportOptions>();
    CLI::App* cmd = app.add_subcommand(
        "report", "Summarise a result folder: per-gene summary (TSV), MultiQC files and an HTML coverage report");
    cmd->add_option("RESULT_DIR", options->resultDir, "Folder holding the result files (*.txt)")->required();
    cmd->add_option("--out", options->outDir, "Folder for the report files (default: RESULT_DIR)");
    cmd->add_option("--db", options->db,
                    "Gene database (FASTA): lengths from it, and its genes without hits reported as uncovered");
    cmd->add_option("--min-breadth", options->minBreadth,
                    "Share of a gene's positions that must be covered for it to count as present")
        ->default_val(0.9)
        ->check(CLI::Range(0.0, 1.0));
    cmd->callback([options, &c, &status] { status = writeReport(*options, c.out, c.err); });
}
