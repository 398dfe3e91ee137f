// `orvalis call`: the search with the settings that give the best calls, then the report,
// in one command (as one run of a read-level typing tool).
#include <CLI/CLI.hpp>
#include <climits>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <streambuf>

#include "call/Panel.h"
#include "cli/Commands.h"
#include "cli/Search.h"
#include "io/Log.h"
#include "io/NullStream.h"
#include "io/WholeFile.h"
#include "report/Report.h"
#include "run/RawFiles.h"
#include "sys/Threads.h"

namespace {

// The tree length of `orvalis call` unless given: the one the accuracy benchmark's real
// set found best for calls from reads (bench/accuracy: at 31 more carried and divergent
// genes found and more of the novel letters named than at 60, for about 30 % more time).
constexpr int32_t kCallTreeLength = 31;

// The sample sheet `orvalis call` writes for its report: one row per raw file.
constexpr const char* kSampleSheetFile = "orvalis_samples.tsv";

// The constructor sets the tree length before addCallCommand binds the option to the field, so
// this command's default stands until the command line overwrites it.
struct CallOptions : SearchOptions {
    CallOptions() { treeLength = kCallTreeLength; }
    std::string sheet;
    std::vector<std::string> schemes;
    std::string novelDir;
    bool compress = false;
};

constexpr const char* kDescription =
    "Call the alleles of a gene database in raw reads: the search (every window of every read, "
    "with read evidence) into OUT, then the report of OUT, as orvalis run --stop-if-hit false "
    "--report would, with the calls made from the reads.";

constexpr const char* kFooter =
    "Raw data: --raw DIR (its read files), FILEs, or --sheet SHEET (tab-separated lines "
    "'sample<TAB>raw file', paths from the working folder; a first line starting 'sample\\t' is "
    "a header): the two files of a pair and a library's lanes are one sample by their Illumina "
    "names, or as the sheet says.\n"
    "Writes into OUT the result and evidence files of each raw file, then the report's files "
    "(orvalis_calls.tsv, orvalis_summary.tsv, orvalis_hamronization.tsv, ...); with --sheet also "
    "orvalis_samples.tsv, the sheet by result file.\n"
    "Exit status: 0 clean; 1 when something failed; 2 for a usage error; 130 (SIGINT) or 143 "
    "(SIGTERM) when stopped.";

// The sheet's rows: (sample, raw file). A usage error for a sheet that is not one.
std::vector<std::pair<std::string, std::string>> readSheet(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw CLI::ValidationError("--sheet", "cannot read sample sheet '" + path + "'");
    std::vector<std::pair<std::string, std::string>> rows;
    std::string line;
    // Blank lines are skipped but still counted, so the number in an error is the line an editor
    // shows.
    for (size_t number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const size_t tab = line.find('\t');
        // Exactly one tab, with text on both sides: "s1<TAB>" fails because tab + 1 is the line's
        // size, and a third column fails by its second tab.
        if (tab == std::string::npos || line.find('\t', tab + 1) != std::string::npos || tab == 0 ||
            tab + 1 == line.size()) {
            throw CLI::ValidationError("--sheet", "sample sheet '" + path + "' line " +
                                                      std::to_string(number) +
                                                      ": expected 'sample<TAB>raw file'");
        }
        // Tested after the shape check, so a header needs two columns as well. Only the file's
        // first line can be one; further down, "sample" is an ordinary sample name.
        if (number == 1 && line.rfind("sample\t", 0) == 0) continue;
        rows.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    if (rows.empty())
        throw CLI::ValidationError("--sheet", "sample sheet '" + path + "' names no raw file");
    return rows;
}

// Throws on the first broken rule, before any file is touched. It asks cmd.count rather than the
// strings, which tells an option left out from one given an empty name.
void checkUsage(const CallOptions& o, CLI::App& cmd) {
    // Each source adds 0 or 1 however many files it names, so three FILEs are one source, while
    // --raw with one FILE makes 2 and is refused.
    const int sources = (cmd.count("--raw") > 0) + !o.files.empty() + (cmd.count("--sheet") > 0);
    if (sources == 0)
        throw CLI::ValidationError("no raw data: give --raw DIR, raw files or --sheet SHEET");
    if (sources > 1)
        throw CLI::ValidationError("give one of --raw DIR, raw files and --sheet SHEET");
    if (cmd.count("--raw") > 0 && o.raw.empty())
        throw CLI::ValidationError("--raw", "the folder name is empty");
    const bool haveIndex = cmd.count("--index") > 0;
    if (haveIndex && cmd.count("--db") > 0)
        throw CLI::ValidationError("give either --db FILE or --index INDEX, not both");
    if (!haveIndex && cmd.count("--db") == 0)
        throw CLI::ValidationError("--db FILE or --index INDEX is required");
    if (haveIndex && o.index.empty())
        throw CLI::ValidationError("--index", "the file name is empty");
    if (!haveIndex && o.db.empty()) throw CLI::ValidationError("--db", "the file name is empty");
    if (cmd.count("--out") == 0) throw CLI::RequiredError("--out");
    if (o.out.empty()) throw CLI::ValidationError("--out", "the folder name is empty");
}

int callCommand(const CallOptions& o, CLI::App& cmd, Console& c) {
    checkUsage(o, cmd);
    // The tree length field holds a value either way, so whether the user gave it has to be passed
    // separately.
    SearchJob job = searchJobOf(o, cmd.count("--tree-length") > 0);
    job.stopIfHit = false;  // every window of every read: the evidence's
    job.compress = o.compress;
    std::vector<std::pair<std::string, std::string>> sheet;
    if (!o.sheet.empty()) {
        sheet = readSheet(o.sheet);
        // The sheet's files go through the same search as FILEs would. checkUsage has ruled out
        // FILEs beside --sheet, so nothing else is mixed in.
        for (const auto& [sample, file] : sheet) job.files.push_back(file);
    }
    if (!o.novelDir.empty() && o.schemes.empty())
        throw CLI::ValidationError("--write-novel needs --scheme");
    RawFileMap given;
    std::string rawFolder;
    // The map filled here, from raw file to result name, drives the search and later turns the
    // sheet's raw files into result files.
    if (const int status = findRawFiles(job, c, given, rawFolder)) return status;
    // Loaded before the search, so that a scheme that cannot be read ends the command before the
    // long work starts.
    if (std::string why; !typing::loadSchemes(o.schemes, job.schemes, why)) {
        logError(c.err) << why << std::endl;
        return 1;
    }
    // A new folder, as a typing tool's output folder is.
    std::error_code ec;
    // Asked first because create_directories also returns false for a folder that exists already,
    // which is no failure here. The ec overloads report through ec instead of throwing.
    if (!std::filesystem::is_directory(o.out, ec) &&
        !std::filesystem::create_directories(o.out, ec)) {
        logError(c.err) << "cannot create the output folder '" << o.out << "': " << ec.message()
                        << std::endl;
        return 1;
    }
    // The report takes from the search what run --report takes: the panel made from its
    // tree, the rows it wrote, an index's letters.
    Panel panel;
    // With --db the search fills the panel; with --index it fills the letters below. Job and
    // report hold only pointers to these locals, so they have to live until writeReport returns.
    if (o.index.empty()) job.panel = &panel;
    KeptRows kept;
    job.keep = &kept;
    SearchJob::Letters letters;
    if (!o.index.empty()) job.letters = &letters;
    // A variable of its own because an index brings its own tree length: the report takes the
    // value as it stands after searchJob, not the option's.
    int32_t treeLength = job.treeLength;
    RawFileMap searched;
    const int status = searchJob(job, given, rawFolder, c, treeLength, &searched);
    // After a stop, or when the search never began (its failure is named already), no report.
    if (status > 1 || (status != 0 && searched.empty())) return status;

    const std::string resultFolder = withOneSlash(o.out);
    ReportOptions report{resultFolder, "", o.index.empty() ? o.db : o.index, 0.9};
    report.treeLength = treeLength;
    report.threads = job.threads;
    report.schemes = o.schemes;
    report.novelDir = o.novelDir;
    // Without genes in the panel, or letters read, the report's pointer keeps its default rather
    // than pointing at an empty object.
    if (panel.genes() > 0) report.panel = &panel;
    report.kept = &kept;
    if (letters.read) report.letters = &letters.genes.sequencesView();
    if (!sheet.empty()) {
        // The sheet by result file, for the report; a file given twice is searched once.
        std::string text = "sample\tresult_file\n", error;
        std::set<std::string> written;
        for (const auto& [sample, file] : sheet) {
            const auto it = given.find(file);
            // A row whose file is not in the map is left out. Of rows leading to the same result
            // the first wins: x.fq listed under A and then under B gives one line, for A.
            if (it == given.end() || !written.insert(it->second).second) continue;
            // The map's name has no ending, so it is added to match job.compress: sample s1 with
            // result r1 becomes "s1<TAB>r1.txt.gz" when compressing. A wrong ending would name a
            // file the search did not write.
            text += sample + "\t" + it->second + (o.compress ? ".txt.gz\n" : ".txt\n");
        }
        const std::string path = resultFolder + kSampleSheetFile;
        // A failure here ends the command with 1 and no report, though the search's files are
        // already in the folder.
        if (!writeWholeFile(
                path, [&](std::ostream& out) { out << text; }, error)) {
            logError(c.err) << error << std::endl;
            return 1;
        }
        report.samples = SampleMode::Sheet;
        report.sheet = path;
    }
    // With --quiet the report still runs in full and writes its files; only its standard output
    // goes to this buffer. Errors keep going to c.err.
    NullBuffer nothing;
    std::ostream null(&nothing);
    const int reported = writeReport(report, o.quiet ? null : c.out, c.err);
    // The search's failure outranks the report's result, so a report that went well cannot hide a
    // raw file that failed.
    return status != 0 ? status : reported;
}

}  // namespace

// The options are shared with the callback because CLI11 fills them and runs it during parsing,
// after this function has returned. The console and status are held by reference, so the caller
// keeps both alive until parsing is over; status changes only when this subcommand runs.
void addCallCommand(CLI::App& app, Console& c, int& status) {
    auto o = std::make_shared<CallOptions>();
    // Set before the options are added, since the help text of --threads below prints this value.
    o->threads = static_cast<int>(availableThreads());
    CLI::App* cmd = app.add_subcommand(
        "call", "Call alleles from raw reads: the search and the report in one command");
    cmd->description(kDescription);
    cmd->footer(kFooter);
    // Neither --db nor --index is marked required: the rule is one of the two, which checkUsage
    // enforces.
    cmd->add_option("--db", o->db, "Gene database, a FASTA file (plain or gzip); this or --index")
        ->type_name("FILE");
    cmd->add_option("--index", o->index,
                    "Saved index of the gene database (orvalis index); its tree length is used")
        ->type_name("INDEX");
    cmd->add_option("--raw", o->raw, "Raw data folder, listed as orvalis run --raw lists it")
        ->type_name("DIR");
    cmd->add_option("--sheet", o->sheet, "Sample sheet: 'sample<TAB>raw file' per line")
        ->type_name("SHEET");
    // Required through checkUsage too, so a missing raw data source or database is reported before
    // a missing --out.
    cmd->add_option("--out", o->out, "Folder for the result, evidence and report files (required)")
        ->type_name("DIR");
    cmd->add_option("--tree-length", o->treeLength,
                    "Window length in nucleotides (default " + std::to_string(kCallTreeLength) +
                        ", or the index's)")
        ->type_name("N")
        ->check(CLI::Range(1, INT32_MAX));
    cmd->add_option("--threads", o->threads,
                    "Worker threads, 1 to 4096 (default: the processors available, here " +
                        std::to_string(o->threads) + ")")
        ->type_name("N")
        ->check(threadCount(RangeWords::cli11)
                    .description("INT in [1 - " + std::to_string(kMaxThreads) +
                                 "]"));  // as CLI::Range put it
    cmd->add_flag("--quiet", o->quiet, "Nothing on standard output; errors and warnings still");
    cmd->add_flag("--compress", o->compress,
                  "Write each result file as BGZF (RESULT.txt.gz), as orvalis run --compress "
                  "does; the read evidence stays plain");
    // Without allow_extra_args(false) an option bound to a vector would also take the words after
    // its value: in "--scheme S r1.fq" the raw file would be read as a second scheme. More schemes
    // need --scheme repeated.
    cmd->add_option("--scheme", o->schemes,
                    "Typing scheme folder in PubMLST's layout (repeatable), typed as orvalis "
                    "report --scheme does")
        ->type_name("DIR")
        ->allow_extra_args(false);
    cmd->add_option("--write-novel", o->novelDir,
                    "With --scheme: FASTA of each novel allele into this folder")
        ->type_name("DIR");
    cmd->add_option("FILE", o->files, "Raw read files instead of --raw (as for orvalis run)")
        ->type_name("");
    // Runs once the fields are filled. The validation errors thrown inside pass out through
    // CLI11's parse like its own, which makes them usage errors.
    cmd->callback([o, cmd, &c, &status] { status = callCommand(*o, *cmd, c); });
}
