/*
 * Registers `orvalis report` and holds the option checks and naming options that `orvalis run`
 * shares with it. CLI11 validates the text of each option and stores it; the callback then turns
 * the words for samples and naming into enums, adds the stored command line and hands everything
 * to writeReport, whose result becomes the exit status. Options that depend on one another are
 * checked by CLI11's needs or in the callback, before any report work starts.
 */
#include <CLI/CLI.hpp>
#include <charconv>
#include <memory>

#include "cli/Commands.h"
#include "report/Report.h"

// Reads the whole text as a double with std::from_chars, which ignores the locale and takes no
// leading '+' or blank. "0.9" and "1e-1" pass, while "0.9x" leaves characters over and is refused.
CLI::Validator shareOfOne() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            double value = 0;
            const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
            // from_chars does parse "nan" and "inf". NaN fails both comparisons and infinity fails
            // the upper one, so the range test also keeps these out.
            if (ec == std::errc() && ptr == text.data() + text.size() && value >= 0 && value <= 1)
                return "";
            return "must be a number from 0 to 1 (given '" + text + "')";
        },
        "");
}

// Parses the form only to see whether it is known and drops the result. The option stays a string,
// and the commands parse it again when they fill their ReportOptions.
CLI::Validator nameForm() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            NameForm form;
            if (parseNameForm(text, form)) return "";
            return "must be auto, srst2, resfinder, card, amrfinder or plain (given '" + text +
                   "')";
        },
        "");
}

// CLI11 keeps references to names and annotation and writes them during parsing, so both strings
// must outlive this call. The lead tells in each command's help when the options take effect.
void addNameOptions(CLI::App& cmd, std::string& names, std::string& annotation,
                    const std::string& lead) {
    cmd.add_option("--names", names,
                   lead +
                       "how gene ids are read for symbols, accessions and drug classes: auto "
                       "(each id's own form), srst2 (cluster__symbol__allele__id), resfinder "
                       "(symbol_variant_accession), card (gb|ACC|...|ARO:N|Name), amrfinder "
                       "(AMRFinderPlus AMR_CDS), plain (the id as it stands)")
        ->type_name("FORM")
        ->default_val("auto")
        ->check(nameForm());
    cmd.add_option("--annotation", annotation,
                   lead +
                       "TSV of gene symbols, accessions, drug classes and phenotypes by gene id, "
                       "symbol or accession: columns gene, symbol, family, name, accession, "
                       "drug_class, phenotype; or ResFinder's phenotypes.txt, AMRFinderPlus's "
                       "ReferenceGeneCatalog.txt, CARD's aro_index.tsv")
        ->type_name("TSV");
}

void addReportCommand(CLI::App& app, Console& c, int& status) {
    // Shared ownership keeps the option targets alive after this function returns; the callback's
    // copies hold them until parsing is over.
    auto options = std::make_shared<ReportOptions>();
    auto samples = std::make_shared<std::string>("auto");
    auto names = std::make_shared<std::string>("auto");
    CLI::App* cmd = app.add_subcommand("report",
                                       "Summarise a result folder: allele calls (with --db), "
                                       "per-gene summary (TSV), MultiQC files and an "
                                       "HTML coverage report");
    cmd->add_option("RESULT_DIR", options->resultDir, "Folder holding the result files (*.txt)")
        ->required();
    cmd->add_option("--out", options->outDir, "Folder for the report files (default: RESULT_DIR)");
    CLI::Option* db =
        cmd->add_option("--db", options->db,
                        "Gene database of the run (FASTA, or its saved index from orvalis index): "
                        "lengths from it, its genes "
                        "without hits reported as uncovered, and the allele calls");
    cmd->add_option(
           "--tree-length", options->treeLength,
           "Tree length of the run that wrote the result files (default: 60, or the index's)")
        ->check(CLI::Range(1, 1 << 30));
    cmd->add_option("--samples", *samples,
                    "auto: group result files by Illumina names (R1/R2, lanes); files: one sample "
                    "per result file; or "
                    "a sample sheet (TSV: sample, result file)")
        ->default_val("auto");
    cmd->add_option(
        "--db-version", options->dbVersion,
        "Database version for the calls (default: the file's name and the start of its SHA-256)");
    cmd->add_option("--min-breadth", options->minBreadth,
                    "Without --db: share of a gene's positions that must be covered for it to "
                    "count as present")
        ->default_val(0.9)
        ->check(shareOfOne());
    cmd->add_option(
           "--min-call-breadth", options->minCallBreadth,
           "With --db: share of the best allele's positions that must be covered for a call")
        ->default_val(0.3)
        ->check(shareOfOne());
    // One folder per --scheme: without this limit, a RESULT_DIR written after it would be taken as
    // another scheme.
    cmd->add_option("--scheme", options->schemes,
                    "Typing scheme folder in PubMLST's layout (repeatable): each sample's loci and "
                    "ST from its read evidence, into orvalis_mlst.tsv")
        ->type_name("DIR")
        ->allow_extra_args(false);
    cmd->add_option("--write-novel", options->novelDir,
                    "With --scheme: write each novel allele's sequence (FASTA) into this folder")
        ->type_name("DIR");
    addNameOptions(*cmd, *names, options->annotation, "With --db: ");
    // Must follow addNameOptions, which creates the option looked up here. Giving --annotation
    // without --db then becomes a usage error.
    cmd->get_option("--annotation")->needs(db);
    cmd->callback([options, samples, names, &c, &status] {
        if (!options->novelDir.empty() && options->schemes.empty())
            throw CLI::ValidationError("--write-novel needs --scheme");
        // The result needs no check, because nameForm has already refused any form that does not
        // parse, and the default is "auto".
        parseNameForm(*names, options->names);
        options->commandLine = commandLine();
        // The two words win over file names; any other text is the path of a sample sheet. A sheet
        // that is itself called "auto" has to be given as ./auto.
        if (*samples == "auto") {
            options->samples = SampleMode::Auto;
        } else if (*samples == "files") {
            options->samples = SampleMode::Files;
        } else {
            options->samples = SampleMode::Sheet;
            options->sheet = *samples;
        }
        status = writeReport(*options, c.out, c.err);
    });
}
