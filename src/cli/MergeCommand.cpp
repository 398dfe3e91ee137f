/*
 * Registers `orvalis merge`, which appends the result files of shard folders to a result folder.
 * The callback first drops repeated shards, then takes the folder's lock, plans the steps and
 * applies them, in that order, so that the plan is made and carried out under one lock. While the
 * steps are applied, stop signals are turned into a flag that applyMerge watches; the same flag
 * later decides the exit status. Failures leave status at 1, or at 128 plus the signal after a
 * stop.
 */
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <filesystem>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "io/Log.h"
#include "merge/Merge.h"
#include "sys/Signals.h"

namespace {

// volatile sig_atomic_t is the type a handler may write while ordinary code reads it. Zero means
// that no signal has come.
volatile std::sig_atomic_t mergeStopSignal = 0;

extern "C" void onMergeStopSignal(int sig) { mergeStopSignal = sig; }

// The stop signals (sys/Signals.h) only set the flag the merge reads between writes, so it
// can cut its targets back itself; a file size limit shows as a failed write, not a killed
// process.
class MergeSignals {
  public:
    // The flag is cleared before the handlers go in; the other way round, a signal arriving
    // between the two steps would be forgotten.
    MergeSignals() {
        mergeStopSignal = 0;
        installStopHandler(onMergeStopSignal, &previous_);
        previousFsz_ = std::signal(SIGXFSZ, SIG_IGN);
    }
    // Puts back the handlers that were there before, but leaves mergeStopSignal as it is, because
    // the callback reads it after this object is gone.
    ~MergeSignals() {
        restoreStopHandlers(previous_);
        std::signal(SIGXFSZ, previousFsz_);
    }
    // A copy would restore the same handlers a second time, possibly over newer ones.
    MergeSignals(const MergeSignals&) = delete;
    MergeSignals& operator=(const MergeSignals&) = delete;

  private:
    StopHandlers previous_;
    void (*previousFsz_)(int);
};

struct MergeOptions {
    std::string out;
    std::vector<std::string> shards;
    std::string record;
    bool quiet = false;
};

}  // namespace

void addMergeCommand(CLI::App& app, Console& c, int& status) {
    auto options = std::make_shared<MergeOptions>();
    CLI::App* merge = app.add_subcommand(
        "merge",
        "Append the result files of shard runs to a result folder, as one run over all their "
        "raw files would have written them (all or nothing)");
    merge
        ->add_option("--out", options->out, "The result folder; result files there are appended to")
        ->required()
        ->type_name("DIR")
        ->check(CLI::ExistingDirectory.description(""));
    merge
        ->add_option("SHARD_DIR", options->shards,
                     "Shard result folders in order; the first holds the result of the run's "
                     "first raw file (the only header row kept)")
        ->required()
        ->type_name("DIR")
        ->check(CLI::ExistingDirectory.description(""));
    merge
        ->add_option("--record", options->record,
                     "A file that makes the merge safe to repeat: written before the first "
                     "append, complete after the last; run again with it, a complete merge "
                     "is not appended twice and one that was killed is undone first")
        ->type_name("FILE");
    merge->add_flag("--quiet", options->quiet, "Nothing on standard output");
    merge->callback([options, &c, &status] {
        std::error_code ec;
        std::vector<std::string>
            shards;  // each folder once (by device and inode), first place kept
        std::set<std::pair<dev_t, ino_t>> seen;
        for (const std::string& shard : options->shards) {
            // Compares folder identity, so another spelling or a symbolic link is caught as well;
            // merging a folder into itself would append its rows to themselves. If the comparison
            // fails, the error_code form yields false and the shard goes on to the next check.
            if (std::filesystem::equivalent(shard, options->out, ec)) {
                logError(c.err) << "shard folder '" << shard << "' is the result folder"
                                << std::endl;
                status = 1;
                return;
            }
            struct stat st {};
            // insert().second is false when the device and inode were seen already: the shards a,
            // b, ./a become a, b. A folder whose stat fails is kept, which leaves its error to the
            // plan.
            if (::stat(shard.c_str(), &st) == 0 && !seen.insert({st.st_dev, st.st_ino}).second) {
                logWarning(c.err) << "shard folder '" << shard
                                  << "' was given before (the same folder); merged once"
                                  << std::endl;
                continue;
            }
            shards.push_back(shard);
        }
        std::string why;
        // Declared at this level so that it stays in scope through planning, applying and
        // reporting.
        MergeLock lock;
        if (!lock.take(options->out, why)) {
            logError(c.err) << why << "; nothing was merged" << std::endl;
            status = 1;
            return;
        }
        std::vector<MergeStep> steps;
        if (!planMerge(shards, options->out, steps, why)) {
            logError(c.err) << why << "; nothing was merged" << std::endl;
            status = 1;
            return;
        }
        bool ok = false;
        MergeRecordNote note;
        {
            // The inner block ends the redirection of signals as soon as the steps are applied;
            // the messages below run under the previous handlers.
            MergeSignals signals;
            ok = applyMerge(steps, why, &mergeStopSignal, options->record, &note);
        }
        if (note.recovered) {
            logWarning(c.err) << "the merge of record '" << options->record
                              << "' had been interrupted; its appends were undone before this merge"
                              << std::endl;
        }
        if (!ok) {
            logError(c.err) << why << "; the result folder is as it was" << std::endl;
            // A failure after a stop signal reports that signal, as 143 for SIGTERM (15). A signal
            // that came too late to make the merge fail does not change the success status.
            status = mergeStopSignal != 0 ? 128 + mergeStopSignal : 1;
            return;
        }
        if (note.alreadyDone) {
            if (!options->quiet) {
                c.out << "Already merged (record " << options->record << "): nothing appended"
                      << std::endl;
            }
            status = 0;
            return;
        }
        if (!options->quiet) {
            // Counts the folders left after repeats were dropped, not the arguments given.
            c.out << "Merged " << shards.size() << " shard folder(s), " << steps.size()
                  << " result file(s), into " << options->out << std::endl;
        }
        status = 0;
    });
}
