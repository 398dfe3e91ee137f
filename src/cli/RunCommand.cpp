// `orvalis run`: the dialogue's run from options, for pipelines. The same engine
// (runJob, searchFiles) as the dialogue, so result files are byte for byte the same;
// no pauses; usage errors before anything is read.
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <climits>
#include <cstring>
#include <future>
#include <iostream>
#include <streambuf>

#include "call/Panel.h"
#include "cli/Commands.h"
#include "cli/RunInputs.h"
#include "cli/Search.h"
#include "hits/ResultFormat.h"
#include "index/Checksum.h"
#include "index/IndexFile.h"
#include "io/Log.h"
#include "io/NullStream.h"
#include "io/WholeFile.h"
#include "reads/Filelist.h"
#include "report/JsonText.h"
#include "report/Report.h"
#include "run/Checks.h"
#include "run/Driver.h"
#include "run/RawFiles.h"
#include "run/Run.h"
#include "search/Stop.h"
#include "search/ThreadTimes.h"
#include "sys/Limits.h"
#include "sys/Threads.h"
#include "typing/Scheme.h"

namespace {

// The options of `orvalis run`, on top of those it has in common with other searches. stopIfHit
// stays text because CLI11 checks it against the words true and false; runCommand turns it into a
// bool.
struct RunOptions : SearchOptions {
    int32_t speed = kDefaultSpeed;
    std::string stopIfHit = "true";
    bool list = false;
    bool report = false;
    bool noReadEvidence = false;
    bool compress = false;
    double minBreadth = 0.9;
    std::vector<std::string> schemes;
    std::string novelDir;
    std::string include;         // with --raw: a glob the entries' names must match
    std::string names = "auto";  // with --report: GeneNames.h
    std::string annotation;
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
        // The backslash is escaped along with the separators, so the escaping can be undone: a
        // real tab becomes \t, while a backslash followed by the letter t becomes \\t.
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

// The checks CLI11 cannot express; each failure is a usage error (exit status 2).
void checkUsage(const RunOptions& o, CLI::App& run) {
    // Asks whether the option was given, not whether its text is empty, so that --raw "" is
    // reported as an empty name and not as missing raw data.
    const bool haveRaw = run.count("--raw") > 0;
    if (haveRaw && !o.files.empty()) {
        throw CLI::ValidationError("give either --raw DIR or raw files, not both");
    }
    if (!haveRaw && o.files.empty())
        throw CLI::ValidationError("no raw data: give --raw DIR or raw files");
    if (haveRaw && o.raw.empty()) throw CLI::ValidationError("--raw", "the folder name is empty");
    // The report's table is read after the search: one that cannot be, said before it.
    if (!o.annotation.empty() && ::access(o.annotation.c_str(), R_OK) != 0)
        throw CLI::ValidationError("--annotation",
                                   "cannot read '" + o.annotation + "': " + std::strerror(errno));
    if (!haveRaw && run.count("--include") > 0)
        throw CLI::ValidationError(
            "--include narrows --raw DIR; give the files themselves instead");
    // Listing needs neither a database nor a result folder, so the checks from here on are
    // skipped. Those above still apply to --list.
    if (o.list) return;
    const bool haveIndex = run.count("--index") > 0;
    if (haveIndex && run.count("--db") > 0) {
        throw CLI::ValidationError("give either --db FILE or --index INDEX, not both");
    }
    if (!haveIndex && run.count("--db") == 0)
        throw CLI::ValidationError("--db FILE or --index INDEX is required");
    if (run.count("--out") == 0) throw CLI::RequiredError("--out");
    // `--index ""` counts as given and passes the tests above; here the empty name is caught
    // before it could be mistaken for a run with --db, which later code recognises by an empty
    // index.
    if (haveIndex && o.index.empty())
        throw CLI::ValidationError("--index", "the file name is empty");
    if (!haveIndex && o.db.empty()) throw CLI::ValidationError("--db", "the file name is empty");
    if (o.out.empty()) throw CLI::ValidationError("--out", "the folder name is empty");
}

constexpr const char* kRunRecordFile = "orvalis_run.json";

// The run's settings, command line and raw files, as JSON.
std::string runRecord(const RunOptions& o, int32_t treeLength, const RawFileMap& files,
                      int status) {
    // The ordered variant keeps the fields in the order they are written here, where the plain
    // json type would sort them by name.
    nlohmann::ordered_json raw = nlohmann::ordered_json::array();
    // The empty folder gives result names without the result folder in front, so the entries stay
    // right when the folder is moved.
    for (const auto& [path, base] : files)
        raw.push_back({{"path", path}, {"result", resultPath("", base, o.compress)}});
    // nlohmann reads a braced list as an object when each of its elements is a pair that starts
    // with a string, and as an array otherwise. A new setting therefore has to be a name and value
    // pair, or the whole list changes its type.
    const nlohmann::ordered_json j = {
        {"software", {{"name", "orvalis"}, {"version", ORVALIS_VERSION}}},
        {"command_line", commandLine()},
        {"settings",
         {{"db", o.db},
          {"index", o.index},
          {"raw", o.raw},
          {"include", o.include},
          {"out", o.out},
          {"tree_length", treeLength},
          {"speed", o.speed},
          {"stop_if_hit", o.stopIfHit == "true"},
          {"threads", o.threads},
          {"min_breadth", o.minBreadth},
          {"names", o.names},
          {"annotation", o.annotation}}},
        {"raw_files", std::move(raw)},
        {"status", status}};
    return jsonText(j);
}

// Takes the run from its options to its exit status: usage checks, raw files, the --list exit,
// checks of the inputs, schemes, the search and, if asked for, the record and report. Usage errors
// are thrown and pass through CLI11's parser to cliMain; other failures are logged and returned as
// 1. Several locals are lent to the job by pointer and reused by the report, so they have to live
// until the end of this function.
int runCommand(const RunOptions& o, CLI::App& run, Console& c) {
    checkUsage(o, run);
    if (!o.novelDir.empty() && (o.schemes.empty() || !o.report))
        throw CLI::ValidationError("--write-novel needs --report and --scheme");
    // The default tree length cannot be told from the same number typed by the user, so whether
    // the option was given is passed on separately; searchJob needs it to compare with an index.
    SearchJob job = searchJobOf(o, run.count("--tree-length") > 0);
    job.speed = o.speed;
    job.stopIfHit = o.stopIfHit == "true";
    job.readEvidence = !o.noReadEvidence;
    job.include = o.include;
    job.compress = o.compress;
    // Filled only when files are named on the command line. With --raw it stays empty, and the
    // folder is listed where the files are needed.
    RawFileMap given;
    std::string rawFolder;
    // Zero means that the raw data can be used and execution goes on; a nonzero status ends the
    // command here.
    if (const int status = findRawFiles(job, c, given, rawFolder)) return status;
    if (o.list) {
        NullBuffer nothing;
        std::ostream null(&nothing);
        const PauseFn noPause = [](uint32_t) {};
        RawFileMap files = given;
        if (o.files.empty()) {
            std::vector<std::string> warnings;
            // The listing's own line goes to the null stream and its warnings to standard error,
            // so standard output carries the file list alone.
            files = runRawListing(rawFolder, o.include, null, warnings);
            for (const std::string& why : warnings) logWarning(c.err) << why << std::endl;
        }
        // Written straight to c.out whatever --quiet says, since the list is the result that was
        // asked for.
        for (const auto& [path, base] : files)
            c.out << listField(path) << '\t' << listField(base) << '\n';
        c.out << std::flush;
        return 0;
    }
    NullBuffer nothing;
    std::ostream null(&nothing);
    // Inputs a search would take for what they are not, refused before anything is built.
    {
        std::vector<std::string> warnings;
        // A --raw folder is listed here for the checks and once more when the search starts. The
        // warnings of this first listing are dropped, because the second one logs them.
        const RawFileMap files =
            o.files.empty() ? runRawListing(rawFolder, o.include, null, warnings) : given;
        const std::vector<std::string> fasta = fastaRawFiles(files);
        // Names the first such file and counts the rest: three FASTA files give the first name and
        // "(and 2 more)".
        if (!fasta.empty()) {
            const std::string what =
                "'" + fasta.front() + "' is a FASTA file (its first byte is " + "'>'), not reads" +
                (fasta.size() > 1 ? " (and " + std::to_string(fasta.size() - 1) + " more)" : "");
            // A file named by the user is a wrong argument, hence a usage error with status 2. One
            // found in the --raw folder is a fault of the data and gives status 1.
            if (!o.files.empty()) throw CLI::ValidationError(what);
            logError(c.err) << "raw read file " << what << "; nothing searched" << std::endl;
            return 1;
        }
        for (const std::string& w : unpairedMates(files)) logWarning(c.err) << w << std::endl;
    }
    // Only a FASTA given with --db is examined; an index is validated when it is opened.
    if (o.index.empty()) {
        std::string notNucleotide;
        if (!nucleotideDatabase(o.db, notNucleotide)) {
            logError(c.err) << "gene database '" << o.db << "': " << notNucleotide
                            << "; nothing searched" << std::endl;
            return 1;
        }
    }

    int32_t treeLength = o.treeLength;
    // With an index and threads to spare the schemes are read while it is mapped (thousands
    // of alleles take as long); the search waits for them before it says anything, so that
    // their error is still the first and only one.
    std::future<std::string> schemesRead;
    bool schemesFailed = false;
    if (!o.index.empty() && !o.schemes.empty() && o.threads > 1) {
        // The task writes job.schemes, so nothing may read them before schemesReady has returned
        // true. On an early return or an exception the future is destroyed before job, being
        // declared later, and the destructor of a std::async future waits for the task, so the
        // task never writes to a dead job.
        schemesRead = std::async(std::launch::async, [&] {
            std::string why;
            // The empty string stands for success. The "!" in front marks a failure even when why
            // is empty, and is cut off again before printing.
            return typing::loadSchemes(o.schemes, job.schemes, why) ? std::string() : "!" + why;
        });
        // May be called repeatedly. The first call waits for the task and logs its error; get()
        // leaves the future invalid, so later calls skip that part and answer from schemesFailed.
        job.schemesReady = [&] {
            if (schemesRead.valid()) {
                if (const std::string why = schemesRead.get(); !why.empty()) {
                    logError(c.err) << why.substr(1) << std::endl;
                    schemesFailed = true;
                }
            }
            return !schemesFailed;
        };
    } else if (std::string why; !typing::loadSchemes(o.schemes, job.schemes, why)) {
        logError(c.err) << why << std::endl;
        return 1;
    }
    RawFileMap searched;  // for the run's record
    // The report's calls take the panel from the run's tree while it is there, instead of
    // building the index a second time.
    Panel panel;
    // Left null with --index, in which case searchJob builds no panel.
    if (o.report && o.index.empty()) job.panel = &panel;
    // And it takes the rows the run writes from memory rather than reading them back.
    KeptRows kept;
    if (o.report) job.keep = &kept;
    // And the letters an index's evidence is written from, rather than reading them again.
    SearchJob::Letters letters;
    if (o.report && !o.index.empty()) job.letters = &letters;
    // treeLength is also an output: with an index it comes back as the index's own length, which
    // the record and the report below must use.
    const int status = searchJob(job, given, rawFolder, c, treeLength, &searched);
    // Asks again because searchJob can end without having asked. An error already logged is not
    // repeated, and a failed scheme makes the status 1 whatever the search returned.
    if (job.schemesReady && !job.schemesReady()) return 1;
    const std::string resultFolder = withOneSlash(o.out);
    // The report reads the whole result folder, as `orvalis report` would; not after a stop,
    // nor when the search never began (its failure is named already).
    if (!o.report || status > 1 || (status != 0 && searched.empty())) return status;
    // Beside the report, what made the result files (only with --report: a shard's folder
    // holds result files alone, as orvalis merge takes it).
    std::string recordError;
    // Written before the report starts, so its status is that of the search alone. If the record
    // cannot be written, no report is made.
    if (!writeWholeFile(
            resultFolder + kRunRecordFile,
            [&](std::ostream& out) { out << runRecord(o, treeLength, searched, status) << '\n'; },
            recordError)) {
        logError(c.err) << recordError << std::endl;
        return 1;
    }
    // Its lines go to standard error: standard output stays the run's own lines.
    ReportOptions report{withOneSlash(o.out), "", o.index.empty() ? o.db : o.index, o.minBreadth};
    report.treeLength = treeLength;
    report.threads = job.threads;
    report.schemes = o.schemes;
    report.novelDir = o.novelDir;
    parseNameForm(o.names, report.names);  // checked as an option
    report.annotation = o.annotation;
    report.commandLine = commandLine();
    // The panel has no genes when it was never built, as with an index or after the search step
    // was refused; the report is then not given it.
    if (panel.genes() > 0) report.panel = &panel;
    report.kept = &kept;
    report.loadedSchemes = &job.schemes;
    // Only a complete set of letters is lent, as the read flag tells. The pointer leads into the
    // local letters, which outlive the call to writeReport.
    if (letters.read) report.letters = &letters.genes.sequencesView();
    profileStep("report begins");
    // --quiet drops the report's progress lines, while its errors still reach standard error
    // through the second stream.
    const int reported = writeReport(report, o.quiet ? null : c.err, c.err);
    profileStep("report ends");
    // A failure of the search wins over the report's result: search 1 and report 0 give 1, search
    // 0 and report 1 give 1 as well.
    return status != 0 ? status : reported;
}

}  // namespace

// Copies the options that searches share. Speed, stop rule, evidence, filter and compression keep
// the defaults of SearchJob until the caller sets them, as runCommand does.
SearchJob searchJobOf(const SearchOptions& o, bool treeLengthGiven) {
    SearchJob job;
    job.db = o.db;
    job.index = o.index;
    job.raw = o.raw;
    job.out = o.out;
    job.files = o.files;
    job.treeLength = o.treeLength;
    job.treeLengthGiven = treeLengthGiven;
    // The conversion relies on the thread option's check, which lets through no value below 1.
    job.threads = static_cast<unsigned>(o.threads);
    job.quiet = o.quiet;
    return job;
}

// Settles where the reads come from. Named files are checked and put into given, and rawFolder is
// left empty; otherwise given stays as it was and rawFolder gets the folder with its closing
// slash. A bad named file is thrown as a usage error, while a folder that does not open is logged
// and returns 1.
int findRawFiles(const SearchJob& job, Console& c, RawFileMap& given, std::string& rawFolder) {
    std::string problem;
    std::vector<std::string> repeats;
    if (!job.files.empty() && !givenRawFiles(job.files, given, problem, &repeats))
        throw CLI::ValidationError(problem);
    for (const std::string& r : repeats) logWarning(c.err) << r << "; searched once" << std::endl;
    rawFolder = job.files.empty() ? withOneSlash(job.raw) : "";
    if (job.files.empty() && !FolderOpens(rawFolder)) {
        // errno is saved at once, since writing the message could change it before strerror reads
        // it.
        const int why = errno;
        logError(c.err) << "cannot open the raw data folder '" << rawFolder
                        << "': " << std::strerror(why) << blankHint(job.raw) << std::endl;
        return 1;
    }
    return 0;
}

// Runs the search for files settled by findRawFiles. It checks the result folder and the index
// first, then hands the search step to runJob, which builds the tree from the database, or to
// runJobFromIndex, which takes it from the index. treeLength receives the length in use; searched,
// which may be null, receives the files once the search step has listed them.
int searchJob(const SearchJob& job, const RawFileMap& given, const std::string& rawFolder,
              Console& c, int32_t& treeLength, RawFileMap* searched) {
    const std::string resultFolder = withOneSlash(job.out);
    std::string why;
    // True when reading the schemes has failed, in which case that error is already printed. It is
    // asked before each error below, so a second message is held back. Without a schemesReady
    // function it is false.
    const auto schemesFail = [&] { return job.schemesReady && !job.schemesReady(); };
    if (!resultFolderWritable(resultFolder, why)) {
        if (schemesFail()) return 1;
        logError(c.err) << "cannot create result files under '" << resultFolder << "': " << why
                        << blankHint(job.out) << std::endl;
        return 1;
    }
    treeLength = job.treeLength;
    if (!job.index.empty()) {
        // The index's own tree length; another one asked for is a usage error.
        indexfile::IndexInfo info;
        if (!indexfile::readInfo(job.index, info, why)) {
            if (schemesFail()) return 1;
            logError(c.err) << "index '" << job.index << "' " << why << std::endl;
            return 1;
        }
        // Only a length the user typed can conflict. With an index of length 50, leaving the
        // option out runs with 50, while --tree-length 60 is refused.
        if (job.treeLengthGiven && job.treeLength != info.treeLength) {
            if (schemesFail()) return 1;
            throw CLI::ValidationError("--tree-length " + std::to_string(job.treeLength) +
                                       " differs from the tree length " +
                                       std::to_string(info.treeLength) + " of index '" + job.index +
                                       "'; leave it out, or build an index of tree length " +
                                       std::to_string(job.treeLength));
        }
        treeLength = info.treeLength;
    }
    NullBuffer nothing;
    std::ostream null(&nothing);
    const PauseFn noPause = [](uint32_t) {};
    // --quiet replaces standard output alone. The pause function does nothing, so the shared
    // engine never waits for a key.
    Console rc{c.in, job.quiet ? null : c.out, c.err, noPause, c.progress};
    SearchSettings settings{job.speed, job.stopIfHit, job.threads};
    settings.typeByName = !job.files.empty();
    settings.readEvidence = job.readEvidence;
    settings.compress = job.compress;
    settings.keep = job.keep;
    // Holds the letters when the caller lends no storage. It is declared outside the search step
    // because the reference below may point to it for as long as that step runs.
    SearchJob::Letters own;
    Sequencelist& letters = (job.letters ? *job.letters : own).genes;
    // The step that runs once genes and tree are ready. It returns false when the search is
    // refused or fails, and uses locals of searchJob by reference, so it may run only within this
    // call.
    const SearchStep search = [&](const Sequencelist& genes, const DNATree& tree) {
        // Reads job.schemes, so a background load has to be finished by now; runJobFromIndex is
        // given schemesReady for that purpose.
        if (std::string missing; !typing::schemesIn(job.schemes, genes, missing)) {
            logError(c.err) << "index '" << job.index << "' " << missing << std::endl;
            return false;
        }
        RawFileMap files = given;
        if (job.files.empty()) {
            std::vector<std::string> warnings;
            // This listing writes to the run's own output, which is where the folder line comes
            // from; named files skip it and print none.
            files = runRawListing(rawFolder, job.include, rc.out, warnings);
            for (const std::string& w : warnings) logWarning(rc.err) << w << std::endl;
        }
        // Stored before the search starts, so that the caller still learns which files were meant
        // when a later one fails. An empty map tells runCommand that the search never began.
        if (searched) *searched = files;
        // A sample's rows in NAME.txt and NAME.txt.gz both would be read twice.
        for (const auto& [path, base] : files) {
            // The negated flag yields the name in the form this run does not write: without
            // --compress, a base S1 looks for S1.txt.gz; with it, for S1.txt.
            const std::string other = resultPath(resultFolder, base, !job.compress);
            if (pathExists(other)) {
                c.err << "orvalis: error: result file '" << other << "' exists; "
                      << (job.compress ? "--compress would write its rows into '"
                                       : "without --compress its rows would go into '")
                      << resultPath(resultFolder, base, job.compress)
                      << "' beside it (run as before, or into another folder); nothing searched"
                      << std::endl;
                // Takes the files back, because nothing was searched; otherwise runCommand would
                // go on to write a record and a report for this refusal.
                if (searched) searched->clear();
                return false;
            }
        }
        warnExistingResults(files, resultFolder, rc, job.compress);
        // A scheme's alleles are typed from the read evidence; their rows (every position
        // of thousands of alleles a locus's reads all hit) were written only to be dropped.
        std::vector<uint8_t> rowless, rowlessWindows;
        if (!job.schemes.empty()) {
            const size_t count = tree.geneCount();
            // One flag per gene, indexed by the tree's gene number; 1 marks an allele of a scheme,
            // whose rows are left out.
            rowless.resize(count);
            for (size_t g = 0; g < count; ++g)
                rowless[g] =
                    typing::isSchemeGene(job.schemes, tree.geneName(static_cast<int32_t>(g)));
            // Most windows of a scheme are its alone: skipped whole, not pair by pair.
            rowlessWindows.resize(static_cast<size_t>(tree.countEndNodes()));
            // The arena keeps the loop within the threads asked for; outside it, TBB would use its
            // default number.
            tbb::task_arena(static_cast<int>(settings.threads)).execute([&] {
                tbb::parallel_for(size_t(0), rowlessWindows.size(), [&](size_t w) {
                    // A window is rowless when all genes it hits are. Hits on two scheme alleles
                    // give 1; one database gene among them gives 0, and the flags of the single
                    // genes then decide.
                    bool all = true;
                    for (const GeneHit& h : tree.windowHits(static_cast<int64_t>(w)))
                        all = all && rowless[static_cast<size_t>(h.gene)];
                    // Tasks write neighbouring elements at the same time. That works because each
                    // flag is a whole byte; std::vector<bool> packs flags into shared words and
                    // would make this a data race.
                    rowlessWindows[w] = all;
                });
            });
            // These pointers lead to locals of this step, so they are valid only until it returns;
            // the searches below all finish before that.
            settings.rowless = &rowless;
            settings.rowlessWindows = &rowlessWindows;
        }
        int32_t fileNumber = 1;
        profileStep("raw files listed");
        // With an index, the letters for the evidence come from the database it was built from,
        // and the scheme alleles are added after them. If either fails, evidence is switched off
        // with a warning and the search goes on below with the index's genes, so the result files
        // are still written.
        if (settings.readEvidence && !job.index.empty()) {
            std::string missing, database;
            if (!indexfile::lettersOfIndex(job.index, letters, missing, database) ||
                !typing::addSchemeGenes(job.schemes, letters, missing)) {
                settings.readEvidence = false;
                logWarning(c.err) << "index '" << job.index
                                  << "': no read evidence is written: its database '" << database
                                  << "': " << missing
                                  << " (run with --db, or with --no-read-evidence)" << std::endl;
            } else {
                profileStep("letters read");
                // Set only after both loading steps succeeded; the caller takes it as leave to use
                // the letters for its report.
                if (job.letters) job.letters->read = true;
                return searchFiles(files, resultFolder, settings, 0, fileNumber, letters, tree, rc);
            }
        }
        const bool done =
            searchFiles(files, resultFolder, settings, 0, fileNumber, genes, tree, rc);
        // Does not depend on done: after a failed raw file the report is still written and can use
        // the panel. After a stop no report follows, so the work is spared.
        if (job.panel && job.index.empty() && !stopRequested()) {
            tbb::task_arena(static_cast<int>(settings.threads)).execute([&] {
                if (job.schemes.empty()) {
                    job.panel->build(genes.sequencesView(), tree, treeLength);
                } else {  // a scheme's alleles are typed, not called: their families cost most
                    job.panel->build(typing::withoutSchemeGenes(job.schemes, genes.sequencesView()),
                                     tree, treeLength);
                }
            });
        }
        return done;
    };
    // With a database the scheme alleles are added to the genes through the last argument. With an
    // index they have to be in it already, which the search step verifies with schemesIn.
    return job.index.empty()
               ? runJob(job.db, treeLength, settings.threads, resultFolder, rc, search,
                        [&](Sequencelist& genes, std::string& error) {
                            return typing::addSchemeGenes(job.schemes, genes, error);
                        })
               : runJobFromIndex(job.index, settings.threads, resultFolder, rc, search,
                                 job.schemesReady);
}

void addRunCommand(CLI::App& app, Console& c, int& status) {
    auto o = std::make_shared<RunOptions>();
    // Has to precede the options, because the help of --threads quotes this number.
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
           "Raw data folder: its entries whose paths hold '.fastq' or '.reads', or whose names "
           "end in '.fq' or '.fq.gz' (joined to the folder with one '/')")
        ->type_name("DIR");
    run->add_option("--include", o->include,
                    "With --raw: only the entries whose names match GLOB (as the shell's, "
                    "e.g. '*_R[12]_001.fastq.gz')")
        ->type_name("GLOB");
    run->add_option("--out", o->out,
                    "Result folder (joined to file names with one '/'); required unless --list")
        ->type_name("DIR");
    run->add_option("--tree-length", o->treeLength,
                    "Window length in nucleotides, 1 or more (default 60)")
        ->type_name("N")
        ->check(wholeNumber(1, kMaxTreeLength));
    run->add_option(
           "--speed", o->speed,
           "A window at every N-th start of a read, 1 or more; 1 is most thorough (default 1)")
        ->type_name("N")
        ->check(wholeNumber(1, kMaxSpeed));
    // Takes a word and not a flag, so that both settings can be written out; the emptied
    // description keeps the set of words from showing twice in the help.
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
        ->check(threadCount(RangeWords::run));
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
    run->add_flag("--no-read-evidence", o->noReadEvidence,
                  "Write no read evidence (RESULT.evidence.tsv beside each result file): the "
                  "search is then faster");
    run->add_flag("--compress", o->compress,
                  "Write each result file as BGZF (RESULT.txt.gz, read by orvalis report and "
                  "orvalis merge; zcat gives the plain rows), each raw file's rows whole or not "
                  "at all as in plain text; the read evidence stays plain");
    run->add_option("--min-breadth", o->minBreadth,
                    "With --report: breadth at which a gene is called present (default 0.9)")
        ->type_name("X")
        ->check(shareOfOne());
    // One folder per use of the option matters here, because raw files may follow it: in `--scheme
    // DIR a.fastq` the second word would otherwise be read as another scheme.
    run->add_option("--scheme", o->schemes,
                    "Typing scheme folder in PubMLST's layout (repeatable): its alleles searched "
                    "with the database (named SCHEME::LOCUS_N); with --index, the index must hold "
                    "them (orvalis index --scheme)")
        ->type_name("DIR")
        ->allow_extra_args(false);
    run->add_option("--write-novel", o->novelDir,
                    "With --report and --scheme: FASTA of each novel allele into this folder")
        ->type_name("DIR");
    addNameOptions(*run, o->names, o->annotation, "With --report: ");
    // A positional list that gathers the words no option claims. checkUsage refuses it together
    // with --raw, and requires one of the two.
    run->add_option("FILE", o->files,
                    "Raw read files instead of --raw: names holding '.fastq' or '.fq' are FASTQ, "
                    "'.reads' reads-only (it wins); each must exist and be readable")
        ->type_name("");
    // Holds the options by shared pointer and the subcommand by plain pointer, which app owns. The
    // callback runs while app.parse is active, so the usage errors of runCommand are caught in
    // cliMain.
    run->callback([o, run, &c, &status] { status = runCommand(*o, *run, c); });
}
