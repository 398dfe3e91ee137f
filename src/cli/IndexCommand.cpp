// `orvalis index`: builds the window tree of a gene database once and saves it
// (index/IndexFile.h), for `orvalis run --index`; with --check, says whether an index is
// sound and, given --db, whether it was built from that database.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <climits>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "cli/Commands.h"
#include "index/Checksum.h"
#include "index/IndexFile.h"
#include "io/Log.h"
#include "io/Path.h"
#include "io/Sha256.h"
#include "io/WholeFile.h"
#include "run/Run.h"
#include "sys/Limits.h"
#include "sys/Signals.h"
#include "sys/Threads.h"
#include "typing/Scheme.h"

namespace {

struct IndexOptions {
    std::string db;
    std::string out;
    std::string check;
    int32_t treeLength = kDefaultTreeLength;
    int threads = 1;
    bool quiet = false;
    std::vector<std::string> schemes;
};

// The temporary file being written, for the signal handler to remove.
char temporaryPath[PATH_MAX + 1];
// Guards temporaryPath: the handler reads the path only while this is true, so it must be false
// whenever the path is being rewritten.
std::atomic<bool> temporaryExists{false};

// Removes the temporary file, if one is announced, and ends the process at once without
// destructors or stream flushes. The status follows the shell's custom: SIGINT (2) gives 130,
// SIGTERM (15) gives 143.
extern "C" void onIndexSignal(int signal) {
    // Only async-signal-safe calls here.
    if (temporaryExists.load()) ::unlink(temporaryPath);
    // The pieces are measured with strlen and written separately, so the prefix must end in a NUL;
    // joining them into a string would allocate, which a signal handler must not do.
    const char* parts[] = {kErrorPrefix.data(), "stopped by a signal; no index was written\n"};
    for (const char* part : parts) {
        [[maybe_unused]] const ssize_t w = ::write(2, part, std::strlen(part));
    }
    ::_exit(128 + signal);
}

// Handed to indexfile::write as the callback that announces the temporary file's name. An empty
// path withdraws the announcement, after which the handler removes nothing.
void setTemporary(const std::string& path) {
    temporaryExists.store(false);
    // The buffer holds PATH_MAX characters and the closing NUL. A longer path is not stored, and
    // the flag stays false so that the handler never unlinks a cut-off name.
    if (path.empty() || path.size() > PATH_MAX) return;
    std::memcpy(temporaryPath, path.c_str(), path.size() + 1);
    // Raised last, once the whole path with its NUL is in place; a signal during the copy finds
    // the flag still false.
    temporaryExists.store(true);
}

// Loads the index to validate it, then, if a database was named, compares that file's checksum and
// size with the ones recorded in the index. Returns 0 when all of this holds and 1 otherwise; an
// index that fails to load is reported before the database is opened.
int checkIndex(const IndexOptions& o, Console& c) {
    DNATree tree;
    Sequencelist genes;
    indexfile::IndexInfo info;
    std::vector<std::string> warnings;
    std::string error;
    indexfile::LoadLimits checkOnly;
    checkOnly.genes = false;  // lengths are checked, never made into letters
    if (!indexfile::load(o.check, static_cast<unsigned>(o.threads), tree, genes, info, warnings,
                         error, checkOnly)) {
        logError(c.err) << "index '" << o.check << "' " << error << std::endl;
        return 1;
    }
    const std::string about = "tree length " + std::to_string(info.treeLength) + ", " +
                              std::to_string(info.genes) + " genes, built from '" +
                              info.databasePath + "' by " + info.program;
    if (o.db.empty()) {
        c.out << "index '" << o.check << "' is sound (" << about << ")" << std::endl;
        return 0;
    }
    uint64_t sum = 0, bytes = 0;
    if (!checksum::ofFile(o.db, sum, bytes, error)) {
        logError(c.err) << "gene database '" << o.db << "': cannot be read: " << error << std::endl;
        return 1;
    }
    // Both values have to match. When the sizes are equal the difference lies in the bytes, so the
    // message adds "and other contents"; otherwise the two sizes it prints already show it.
    if (sum != info.databaseChecksum || bytes != info.databaseBytes) {
        logError(c.err) << "index '" << o.check << "' was not built from gene database '" << o.db
                        << "' (" << about << ", of " << info.databaseBytes
                        << " bytes; this file has " << bytes << " bytes"
                        << (bytes == info.databaseBytes ? " and other contents" : "")
                        << "); build it again: orvalis index --db " << o.db << " --tree-length "
                        << info.treeLength << " --out " << o.check << std::endl;
        return 1;
    }
    c.out << "index '" << o.check << "' is sound and was built from gene database '" << o.db
          << "' (" << about << ")" << std::endl;
    return 0;
}

// Runs the build in stages, each ending the command with status 1 when it fails: output checks,
// fingerprints of the database, loading, tree, writing, reading back. The cheap checks stand
// first, and the stop handler is installed before any temporary file can exist.
int buildIndex(const IndexOptions& o, Console& c) {
    installStopHandler(onIndexSignal);

    // The output's folder before the build: a missing folder or a folder given as the
    // index is said at once, not after minutes of building.
    const std::string folder = folderOf(o.out).empty() ? "." : folderOf(o.out);
    struct stat outStat {
    }, folderStat{};
    // A failing stat is no error here, since the index usually does not exist yet. An existing
    // regular file passes too and is replaced.
    if (::stat(o.out.c_str(), &outStat) == 0 && S_ISDIR(outStat.st_mode)) {
        logError(c.err) << "index '" << o.out
                        << "' is a folder; give the index file's name (as DIR/NAME.orvi)"
                        << std::endl;
        return 1;
    }
    // Creating and renaming a file needs both write and search permission on the folder, so W_OK
    // and X_OK are asked for together.
    if (::stat(folder.c_str(), &folderStat) != 0 || !S_ISDIR(folderStat.st_mode) ||
        ::access(folder.c_str(), W_OK | X_OK) != 0) {
        logError(c.err) << "index '" << o.out << "': its folder '" << folder
                        << "' is not a folder that takes a file: " << std::strerror(errno)
                        << std::endl;
        return 1;
    }
    // Temporaries of writers killed outright (kill -9) go first, as a run's do.
    removeDeadTemporaries(folder);

    indexfile::Source source;
    source.path = o.db;
    std::string error;
    // This checksum and byte count identify the database in the index; checkIndex recomputes them
    // from --db to tell whether the two belong together.
    if (!checksum::ofFile(o.db, source.checksum, source.bytes, error)) {
        logError(c.err) << "gene database '" << o.db << "': cannot be read: " << error << std::endl;
        return 1;
    }
    // The SHA-256 too: a report names the database's version the same from the FASTA or
    // the index.
    if (!sha256File(o.db, source.sha256, error)) {
        logError(c.err) << "gene database '" << o.db << "': " << error << std::endl;
        return 1;
    }
    Sequencelist genes;
    std::vector<typing::Scheme> schemes;
    // Loading comes first because the alleles are taken from the loaded schemes; the && stops at
    // the first failure, so why keeps that reason. The schemes live outside the lambda because
    // source.kept consults them again later.
    const GeneExtension addSchemes = [&](Sequencelist& all, std::string& why) {
        return typing::loadSchemes(o.schemes, schemes, why) &&
               typing::addSchemeGenes(schemes, all, why);
    };
    if (!openDatabase(o.db, genes, c, addSchemes)) return 1;
    source.warnings = genes.warnings();
    // The database's letters: a run adds the alleles of the schemes it asks for.
    source.kept = [&](const std::string& gene) { return !typing::isSchemeGene(schemes, gene); };
    DNATree tree;
    if (!buildTree(genes, o.treeLength, static_cast<unsigned>(o.threads), tree, c)) return 1;
    warnRefusedWindows(tree, c.err);
    tree.printStats(c.out);
    // Passing setTemporary lets a stop signal during the write remove the unfinished file.
    if (!indexfile::write(o.out, tree, genes, source, error, setTemporary)) {
        logError(c.err) << "index '" << o.out << "': " << error << std::endl;
        return 1;
    }
    indexfile::IndexInfo info;
    // Reading the written file back supplies the size and tree length for the last line, and an
    // index whose information cannot be read ends in status 1 instead of a success message.
    if (!indexfile::readInfo(o.out, info, error)) {
        logError(c.err) << "index '" << o.out << "' " << error << std::endl;
        return 1;
    }
    c.out << "Index written: " << o.out << " (" << info.fileBytes << " bytes, tree length "
          << info.treeLength << ")" << std::endl;
    return 0;
}

}  // namespace

void addIndexCommand(CLI::App& app, Console& c, int& status) {
    // CLI11 stores into these fields during parsing, after this function has returned. The
    // callback holds a copy of the shared pointer, which keeps them alive until then.
    auto o = std::make_shared<IndexOptions>();
    // Set before the options are registered, since the help text of --threads is built from this
    // value.
    o->threads = static_cast<int>(availableThreads());
    CLI::App* cmd = app.add_subcommand(
        "index",
        "Build the window tree of a gene database once and save it, for orvalis run --index");
    cmd->description(
        "Build the window tree of a gene database and save it as an index file, which "
        "`orvalis run --index INDEX` maps instead of building the tree again; or, with --check, "
        "check an index (and, given --db, that it was built from that database).");
    cmd->footer(
        "Standard output: the build's lines as a run prints them (\"Size sequencelist: \" to the "
        "statistics), then \"Index written: INDEX (N bytes, tree length N)\". The index is "
        "written beside INDEX under a temporary name and renamed when whole: INDEX is never a "
        "part of one.\n"
        "Exit status: 0 done (--check: the index is sound and belongs to the database); 1 when "
        "something failed or the index is bad or belongs to another database; 2 for a usage "
        "error.");
    cmd->add_option("--db", o->db, "Gene database, a FASTA file (plain or gzip)")
        ->type_name("FILE");
    cmd->add_option("--out", o->out, "Index file to write (replaced when it exists)")
        ->type_name("INDEX");
    cmd->add_option("--check", o->check,
                    "Check this index instead of building one (with --db: against that database)")
        ->type_name("INDEX");
    cmd->add_option("--tree-length", o->treeLength,
                    "Window length in nucleotides, 1 or more (default 60)")
        ->type_name("N")
        ->check(CLI::Range(1, kMaxTreeLength).description(""));
    cmd->add_option("--threads", o->threads,
                    "Threads of the build, 1 to 4096 (default: the processors available, here " +
                        std::to_string(o->threads) + ")")
        ->type_name("N")
        ->check(threadCount(RangeWords::cli11));
    cmd->add_flag("--quiet", o->quiet,
                  "Nothing on standard output; errors and warnings still on standard error");
    // With extra arguments off, each --scheme takes one folder; a vector option would otherwise go
    // on to swallow the words after it.
    cmd->add_option("--scheme", o->schemes,
                    "Typing scheme folder in PubMLST's layout (repeatable): its alleles join the "
                    "index as SCHEME::LOCUS_N")
        ->type_name("DIR")
        ->allow_extra_args(false);
    // Runs inside app.parse, so the errors thrown here reach cliMain as usage errors with status
    // 2. The checks ask count() as well as the strings, which tells an option left out from one
    // given an empty name.
    cmd->callback([o, cmd, &c, &status] {
        if (cmd->count("--check") > 0) {
            if (cmd->count("--out") > 0)
                throw CLI::ValidationError("give either --out INDEX or --check INDEX, not both");
            if (o->check.empty()) throw CLI::ValidationError("--check", "the file name is empty");
        } else {
            if (cmd->count("--db") == 0) throw CLI::RequiredError("--db");
            if (cmd->count("--out") == 0)
                throw CLI::ValidationError("--out INDEX (or --check INDEX) is required");
            if (o->out.empty()) throw CLI::ValidationError("--out", "the file name is empty");
        }
        if (cmd->count("--db") > 0 && o->db.empty())
            throw CLI::ValidationError("--db", "the file name is empty");
        std::error_code same;
        // Compares the files themselves, not their spelling: --db genes.fa with --out ./genes.fa
        // is refused before the database could be replaced. The error_code overload keeps an
        // output that does not exist yet from throwing.
        if (!o->out.empty() && std::filesystem::equivalent(o->db, o->out, same)) {
            throw CLI::ValidationError("--out '" + o->out + "' is the gene database itself");
        }
        // The buffer has no storage, so each character comes to overflow. Returning anything but
        // end-of-file counts as success; otherwise the stream would go bad.
        struct NullBuffer : std::streambuf {
            int overflow(int ch) override { return traits_type::not_eof(ch); }
        } nothing;
        std::ostream null(&nothing);
        // Only standard output is swapped for --quiet. The null stream and its buffer must outlive
        // this console, which is why they are locals of the same callback.
        Console quiet{c.in, o->quiet ? null : c.out, c.err, c.pause, c.progress};
        status = cmd->count("--check") > 0 ? checkIndex(*o, quiet) : buildIndex(*o, quiet);
    });
}
