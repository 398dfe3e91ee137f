// `orvalis run`: the dialogue's run from options, for pipelines. The same engine
// (runJob, searchFiles) as the dialogue, so result files are byte for byte the same;
// no pauses; usage errors before anything is read.
#include <CLI/CLI.hpp>
#include <charconv>
#include <climits>
#include <cstring>
#include <iostream>
#include <streambuf>

#include "call/Panel.h"
#include "cli/Commands.h"
#include "index/IndexFile.h"
#include "reads/Filelist.h"
#include "report/Report.h"
#include "run/Checks.h"
#include "run/Driver.h"
#include "run/RawFiles.h"
#include "run/Run.h"
#include "search/Stop.h"
#include "sys/Threads.h"

namespace {

// Standard output under --quiet.
class NullBuffer : public std::streambuf {
  protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

struct RunOptions {
    std::string db;
    std::string index;
    std::string raw;
    std::string out;
    std::vector<std::string> files;
    int32_t treeLength = 60;
    int32_t speed = 1;
    std::string stopIfHit = "true";
    int threads = 1;
    bool quiet = false;
    bool list = false;
    bool report = false;
    double minBreadth = 0.9;
};

constexpr const char* kDescription =
    "Search raw read files for the genes of a gene database, as the dialogue does, with no "
    "questions and no pauses. The raw files are those of --raw DIR (listed as the dialogue "
    "lists a folder) or the FILEs given, searched in byte order of their paths.";

constexpr const char* kFooter =
    "Standard output: the run's lines from \"Size sequencelist: \" to the \"DONE\" line, as the "
    "dialogue prints them (given FILEs print no folder-listing line). Result files are "
    "appended to, each raw file's rows whole or not at all.\n"
    "Exit status: 0 clean; 1 when something failed (database, a raw file, a result file); "
    "2 for a usage error; 130 (SIGINT) or 143 (SIGTERM) when stopped, with the completed "
    "raw files named on standard error.";

// A name as --list prints it: a backslash, a tab and a line break escaped (\\, \t, \n), so
// every line is one file and every tab the one between its two fields.
std::string listField(const std::string& name) {
    std::string text;
    text.reserve(name.size());
    for (const char ch : name) {
        if (ch == '\\') {
            text += "\\\\";
        } else if (ch == '\t') {
            text += "\\t";
        } else if (ch == '\n') {
            text += "\\n";
        } else {
            text += ch;
        }
    }
    return text;
}

// A whole number in [low, high], said in the dialogue's words when it is not.
CLI::Validator wholeNumber(long long low, long long high) {
    return CLI::Validator(
        [low, high](std::string& text) -> std::string {
            long long value = 0;
            const char* begin =
                text.data() + (text.size() > 1 && text[0] == '+' && text[1] != '-' ? 1 : 0);
            const char* end = text.data() + text.size();
            const auto [ptr, ec] = std::from_chars(begin, end, value);
            if (ec == std::errc() && ptr == end && value >= low && value <= high) return "";
            return "must be a whole number from " + std::to_string(low) + " to " +
                   std::to_string(high) + " (given '" + text + "')";
        },
        "");
}

// The checks CLI11 cannot express; each failure is a usage error (exit status 2).
void checkUsage(const RunOptions& o, CLI::App& run) {
    const bool haveRaw = run.count("--raw") > 0;
    if (haveRaw && !o.files.empty()) {
        throw CLI::ValidationError("give either --raw DIR or raw files, not both");
    }
    if (!haveRaw && o.files.empty())
        throw CLI::ValidationError("no raw data: give --raw DIR or raw files");
    if (haveRaw && o.raw.empty()) throw CLI::ValidationError("--raw", "the folder name is empty");
    if (o.list) return;
    const bool haveIndex = run.count("--index") > 0;
    if (haveIndex && run.count("--db") > 0) {
        throw CLI::ValidationError("give either --db FILE or --index INDEX, not both");
    }
    if (!haveIndex && run.count("--db") == 0)
        throw CLI::ValidationError("--db FILE or --index INDEX is required");
    if (run.count("--out") == 0) throw CLI::RequiredError("--out");
    if (haveIndex && o.index.empty())
        throw CLI::ValidationError("--index", "the file name is empty");
    if (!haveIndex && o.db.empty()) throw CLI::ValidationError("--db", "the file name is empty");
    if (o.out.empty()) throw CLI::ValidationError("--out", "the folder name is empty");
}

int runCommand(const RunOptions& o, CLI::App& run, Console& c) {
    checkUsage(o, run);
    RawFileMap given;
    std::string problem;
    std::vector<std::string> repeats;
    if (!o.files.empty() && !givenRawFiles(o.files, given, problem, &repeats))
        throw CLI::ValidationError(problem);
    for (const std::string& r : repeats)
        c.err << "orvalis: warning: " << r << "; searched once" << std::endl;

    const std::string rawFolder = o.files.empty() ? withOneSlash(o.raw) : "";
    if (o.files.empty() && !FolderOpens(rawFolder)) {
        const int why = errno;
        c.err << "orvalis: error: cannot open the raw data folder '" << rawFolder
              << "': " << std::strerror(why) << blankHint(o.raw) << std::endl;
        return 1;
    }
    NullBuffer nothing;
    std::ostream null(&nothing);
    const PauseFn noPause = [](uint32_t) {};
    if (o.list) {
        RawFileMap files = given;
        if (o.files.empty()) {
            files = ReturnThreadFileList(rawFolder, 0, 1, null, noPause);
            for (const std::string& why : irregularEntries(files))
                c.err << "orvalis: warning: " << why << std::endl;
        }
        for (const auto& [path, base] : files)
            c.out << listField(path) << '\t' << listField(base) << '\n';
        c.out << std::flush;
        return 0;
    }

    const std::string resultFolder = withOneSlash(o.out);
    std::string why;
    if (!resultFolderWritable(resultFolder, why)) {
        c.err << "orvalis: error: cannot create result files under '" << resultFolder
              << "': " << why << blankHint(o.out) << std::endl;
        return 1;
    }
    int32_t treeLength = o.treeLength;
    if (!o.index.empty()) {
        // The index's own tree length; another one asked for is a usage error.
        indexfile::IndexInfo info;
        if (!indexfile::readInfo(o.index, info, why)) {
            c.err << "orvalis: error: index '" << o.index << "' " << why << std::endl;
            return 1;
        }
        if (run.count("--tree-length") > 0 && o.treeLength != info.treeLength) {
            throw CLI::ValidationError("--tree-length " + std::to_string(o.treeLength) +
                                       " differs from the tree length " +
                                       std::to_string(info.treeLength) + " of index '" + o.index +
                                       "'; leave it out, or build an index of tree length " +
                                       std::to_string(o.treeLength));
        }
        treeLength = info.treeLength;
    }
    Console rc{c.in, o.quiet ? null : c.out, c.err, noPause, c.progress};
    SearchSettings settings{o.speed, o.stopIfHit == "true", static_cast<unsigned>(o.threads)};
    settings.typeByName = !o.files.empty();
    // The report's calls take the panel from the run's tree while it is there, instead of
    // building the index a second time.
    Panel panel;
    bool havePanel = false;
    const SearchStep search = [&](const Sequencelist& genes, const DNATree& tree) {
        RawFileMap files = given;
        if (o.files.empty())
            files = listRawFolder(rawFolder, 0, 1, rc);  // as the dialogue's driver
        warnExistingResults(files, resultFolder, rc);
        int32_t fileNumber = 1;
        const bool searched =
            searchFiles(files, resultFolder, settings, 0, fileNumber, genes, tree, rc);
        if (o.report && o.index.empty() && !stopRequested()) {
            panel.build(genes.sequencesView(), tree, treeLength);
            havePanel = true;
        }
        return searched;
    };
    const int status = o.index.empty()
                           ? runJob(o.db, treeLength, settings.threads, resultFolder, rc, search)
                           : runJobFromIndex(o.index, settings.threads, resultFolder, rc, search);
    // The report reads the whole result folder, as `orvalis report` would; not after a stop.
    if (!o.report || status > 1) return status;
    // Its lines go to standard error: standard output stays the run's own lines.
    ReportOptions report{resultFolder, "", o.index.empty() ? o.db : o.index, o.minBreadth};
    report.treeLength = treeLength;
    report.threads = settings.threads;
    if (havePanel) report.panel = &panel;
    const int reported = writeReport(report, o.quiet ? rc.out : c.err, c.err);
    return status != 0 ? status : reported;
}

}  // namespace

void addRunCommand(CLI::App& app, Console& c, int& status) {
    auto o = std::make_shared<RunOptions>();
    o->threads = static_cast<int>(availableThreads());
    CLI::App* run = app.add_subcommand(
        "run", "Search raw read files for the genes of a database (no questions)");
    run->description(kDescription);
    run->footer(kFooter);
    run->add_option(
           "--db", o->db,
           "Gene database, a FASTA file (plain or gzip); this or --index required unless --list")
        ->type_name("FILE");
    run->add_option(
           "--index", o->index,
           "Saved index of a gene database (orvalis index), mapped instead of building the "
           "tree; its tree length is the run's")
        ->type_name("INDEX");
    run->add_option(
           "--raw", o->raw,
           "Raw data folder: its entries whose paths hold '.fastq' or '.reads' (joined to the "
           "folder with one '/')")
        ->type_name("DIR");
    run->add_option("--out", o->out,
                    "Result folder (joined to file names with one '/'); required unless --list")
        ->type_name("DIR");
    run->add_option("--tree-length", o->treeLength,
                    "Window length in nucleotides, 1 or more (default 60)")
        ->type_name("N")
        ->check(wholeNumber(1, INT32_MAX));
    run->add_option(
           "--speed", o->speed,
           "A window at every N-th start of a read, 1 or more; 1 is most thorough (default 1)")
        ->type_name("N")
        ->check(wholeNumber(1, INT32_MAX));
    run->add_option("--stop-if-hit", o->stopIfHit,
                    "true: stop searching a read at its first hit; false: search all its windows "
                    "(default true)")
        ->type_name("true|false")
        ->check(CLI::IsMember({"true", "false"}).description(""));
    run->add_option(
           "--threads", o->threads,
           "Worker threads of the search, 1 to 4096 (default: the processors available, here " +
               std::to_string(o->threads) + ")")
        ->type_name("N")
        ->check(wholeNumber(1, 4096));
    run->add_flag("--quiet", o->quiet,
                  "Nothing on standard output (but the list of --list); errors and warnings still "
                  "on standard error");
    run->add_flag("--list", o->list,
                  "Print each raw file that would be searched as 'path<TAB>result base name', in "
                  "search order, and exit 0 without searching (--db, --out not needed); in names a "
                  "backslash, tab and line break are written \\\\, \\t and \\n");
    run->add_flag("--report", o->report,
                  "After the run, write the report of the result folder into it (as orvalis report "
                  "OUT --db FILE does)");
    run->add_option("--min-breadth", o->minBreadth,
                    "With --report: breadth at which a gene is called present (default 0.9)")
        ->type_name("X")
        ->check(shareOfOne());
    run->add_option("FILE", o->files,
                    "Raw read files instead of --raw: names holding '.fastq' or '.fq' are FASTQ, "
                    "'.reads' reads-only (it wins); each must exist and be readable")
        ->type_name("");
    run->callback([o, run, &c, &status] { status = runCommand(*o, *run, c); });
}
