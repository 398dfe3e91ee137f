// report/: orvalis report's engine (this header), its reader of result files
// (ResultReader), samples (Samples), figures (Figures) and outputs (Writers: the summary,
// the calls' files, MultiQC's files, the HTML page).
//
// orvalis report: reads a result folder and writes the per-gene summary, the MultiQC
// custom-content files and the HTML coverage report.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "call/GeneNames.h"
#include "db/Sequencelist.h"
#include "hits/KeptRows.h"
#include "report/Samples.h"

class Panel;
namespace typing {
struct Scheme;
}

struct ReportOptions {
    std::string resultDir;
    std::string outDir;  // empty: the result folder
    std::string
        db;  // FASTA or saved index; empty: lengths from the rows, only genes with rows, no calls
    double minBreadth = 0.9;  // without a database: breadth at which a gene is present
    int32_t treeLength = 0;   // of the run that wrote the result files; 0: an index's, else 60
    SampleMode samples = SampleMode::Auto;
    std::string sheet = {};       // with SampleMode::Sheet
    std::string dbVersion = {};   // empty: the database file's name and the start of its SHA-256
    unsigned threads = 0;         // 0: the processors available
    double minCallBreadth = 0.3;  // share of positions covered for a call (a variant)
    // Calls from the evidence files beside the result files where there are (else from
    // window hits, as before them).
    bool fromReads = true;
    std::vector<std::string> schemes = {};  // typing schemes' folders (typing/Scheme.h)
    std::string novelDir = {};              // with schemes: FASTA of the novel alleles here
    NameForm names = NameForm::Auto;        // how the gene ids are read for symbols and classes
    std::string annotation = {};            // a table of symbols, accessions, classes (GeneNames.h)
    std::vector<std::string> commandLine = {};  // written with the calls
    // The panel of db at treeLength already made from a tree in hand (orvalis run --report,
    // from the run's own tree): the calls use it instead of building the index again.
    const Panel* panel = nullptr;
    // The blocks of the result files the run just created (orvalis run --report), taken
    // instead of reading those files back; the files are read where they do not fit the
    // database as the rows would.
    KeptRows* kept = nullptr;
    // The letters of an index's genes the run already read from its database for the
    // evidence (orvalis run --report --index), taken instead of reading that file again.
    const SequenceMap* letters = nullptr;
    // The schemes the run already read from `schemes` (orvalis run --report), taken instead
    // of reading the folders again.
    std::vector<typing::Scheme>* loadedSchemes = nullptr;
};

// Output file names, in outDir.
inline constexpr const char* kSummaryFile = "orvalis_summary.tsv";
inline constexpr const char* kGeneralStatsFile = "orvalis_general_stats_mqc.json";
inline constexpr const char* kHeatmapFile = "orvalis_breadth_mqc.tsv";
inline constexpr const char* kHtmlFile = "orvalis_report.html";
inline constexpr const char* kCallsFile = "orvalis_calls.tsv";
inline constexpr const char* kHamronizationFile = "orvalis_hamronization.tsv";
inline constexpr const char* kCallsJsonFile = "orvalis_calls.json";
inline constexpr const char* kCallsMultiqcFile = "orvalis_calls_mqc.json";
inline constexpr const char* kMatrixFile = "orvalis_matrix.tsv";
inline constexpr const char* kPresenceFile = "orvalis_presence.tsv";

// Reads every result file first and writes nothing when one of them is faulty.
// Returns the exit status: 0, or 1 with the reason on err.
int writeReport(const ReportOptions& options, std::ostream& out, std::ostream& err);
