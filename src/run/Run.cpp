/*
 * Takes a run from gene database to exit status, either by reading the database and building the
 * window tree or by loading both from an index. The two routes meet in searchAndClose(), which
 * prints warnings and statistics, calls the search step it was handed and prints the closing
 * lines. Opening, building and the buffer check report their own failures on c.err and return
 * false, which becomes status 1. Signal handlers are installed before the slow loading starts, and
 * stops are deferred just before the search.
 */
#include "run/Run.h"

#include <algorithm>
#include <ctime>
#include <iostream>

#include "index/IndexFile.h"
#include "index/MemoryBudget.h"
#include "index/SkipLine.h"
#include "io/Log.h"
#include "run/Interrupt.h"
#include "search/ThreadTimes.h"

void warnRefusedWindows(const DNATree& tree, std::ostream& err) {
    if (tree.refusedWindows() == 0) return;
    logWarning(err)
        << tree.refusedWindows() << " of " << tree.consideredWindows() << " windows of "
        << tree.refusedGenes()
        << " gene(s) were not stored: they hold letters other than A, C, G, T (N, IUPAC codes, lowercase)"
        << std::endl;
    if (tree.emptyGenes() > 0) {
        logWarning(err) << tree.emptyGenes()
                        << " gene(s) stored no window at all and cannot be found:";
        for (const std::string& name : tree.emptyGeneNames()) err << ' ' << name;
        // The name list may be shorter than the count; the dots then show that it was cut.
        if (tree.emptyGenes() > tree.emptyGeneNames().size()) err << " ...";
        err << std::endl;
    }
}

namespace {

// From the statistics on: the search, then the closing lines.
int searchAndClose(const Sequencelist& genes, const DNATree& tree, std::clock_t startMark,
                   const std::string& resultFolder, Console& c, const SearchStep& search) {
    warnRefusedWindows(tree, c.err);
    tree.printStats(c.out);

    // Must come before the search writes anything: until this call a signal ends the process on
    // the spot.
    deferStops();
    profileStep("search step begins");
    const bool searched = search(genes, tree);
    profileStep("search step ends");
    // Tested before the search's own result, so that a stopped run reports its signal, such as 143
    // for SIGTERM (15), and not the plain failure status 1.
    if (stopRequested()) return interruptedStatus();  // no closing lines: the run did not end

    const std::clock_t endMark = std::clock();
    c.out << "\nCheck your results in : " << resultFolder << "\t and import them in Spotfire"
          << std::endl;
    // clock() counts processor time summed over the threads, a million ticks to the second on
    // POSIX. The division drops the fraction: 2,900,000 ticks print as 2.
    const auto duration =
        (static_cast<unsigned long>(endMark) - static_cast<unsigned long>(startMark)) / 1000000UL;
    c.out << "\n"
          << "DONE --> Total duration: " << duration << " seconds" << std::endl;
    return searched ? 0 : 1;
}

}  // namespace

bool openDatabase(const std::string& fasta, Sequencelist& genes, Console& c,
                  const GeneExtension& extend) {
    if (!genes.CreateSequenceList(fasta)) {
        logError(c.err) << "gene database '" << fasta << "': " << genes.error() << std::endl;
        return false;
    }
    for (const std::string& w : genes.warnings()) {
        logWarning(c.err) << "gene database '" << fasta << "': " << w << std::endl;
    }
    // An empty extend is skipped. Otherwise it works on the loaded genes, and the size printed
    // below is taken after it.
    if (std::string error; extend && !extend(genes, error)) {
        logError(c.err) << error << std::endl;
        return false;
    }
    c.out << "Size sequencelist: " << genes.sequencesView().size() << std::endl;
    return true;
}

// Gives an index run the same console lines as openDatabase(): the genes are loaded already, and
// fasta only names the database in the warnings.
void announceDatabase(const std::string& fasta, const std::vector<std::string>& warnings,
                      const Sequencelist& genes, Console& c) {
    for (const std::string& w : warnings) {
        logWarning(c.err) << "gene database '" << fasta << "': " << w << std::endl;
    }
    c.out << "Size sequencelist: " << genes.sequencesView().size() << std::endl;
}

namespace {

// Empty when the buffers fit, else the message that says why they do not.
std::string threadBuffers(int32_t treeLength, unsigned threads) {
    return checkMemory(threadBuffersBytes(treeLength, threads),
                       "the buffers of " + std::to_string(threads) + " thread(s) at tree length " +
                           std::to_string(treeLength));
}

}  // namespace

bool buildTree(const Sequencelist& genes, int32_t treeLength, unsigned threads, DNATree& tree,
               Console& c) {
    // Buffers per thread grow with the tree length: checked before they are taken (and
    // again beside the finished tree for the search's scanners, searchBuffersFit). A tree
    // length longer than every gene stores no window and takes none.
    size_t longest = 0;
    for (const auto& [name, seq] : genes.sequencesView()) longest = std::max(longest, seq.size());
    // The sign is tested first, because a negative length cast to size_t would become huge. With a
    // longest gene of 50 letters, length 50 still gives one window and is checked, while 51 is
    // not.
    if (treeLength > 0 && longest >= static_cast<size_t>(treeLength)) {
        const std::string tight = threadBuffers(treeLength, threads);
        if (!tight.empty()) {
            logError(c.err) << "cannot build the window tree: " << tight << std::endl;
            return false;
        }
    }
    if (!tree.CreateTreeFile(genes.sequencesView(), treeLength, c.out, threads)) {
        logError(c.err) << "cannot build the window tree: " << tree.error() << std::endl;
        return false;
    }
    return true;
}

bool searchBuffersFit(const DNATree& tree, unsigned threads, Console& c) {
    if (tree.countEndNodes() == 0) return true;  // no window: the scanners take nothing
    // The length comes from the tree itself, so the check serves a loaded index as well as a fresh
    // build.
    const std::string tight = threadBuffers(tree.treeLength(), threads);
    if (tight.empty()) return true;
    logError(c.err) << "cannot search: " << tight << std::endl;
    return false;
}

// Returns 0 when the search reported success, 1 when a step failed and 128 + signal after a
// recorded stop. The scanners' buffers are checked only once the tree is built, since a failed
// build ends the condition early.
int runJob(const std::string& fasta, int32_t treeLength, unsigned threads,
           const std::string& resultFolder, Console& c, const SearchStep& search,
           const GeneExtension& extend) {
    installInterruptHandlers();
    const std::clock_t startMark = std::clock();
    Sequencelist genes;
    if (!openDatabase(fasta, genes, c, extend)) return 1;
    DNATree tree;
    if (!buildTree(genes, treeLength, threads, tree, c) || !searchBuffersFit(tree, threads, c))
        return 1;
    return searchAndClose(genes, tree, startMark, resultFolder, c, search);
}

int runJobFromIndex(const std::string& index, unsigned threads, const std::string& resultFolder,
                    Console& c, const SearchStep& search, const std::function<bool()>& ready) {
    installInterruptHandlers();
    const std::clock_t startMark = std::clock();
    Sequencelist genes;
    DNATree tree;
    indexfile::IndexInfo info;
    std::vector<std::string> warnings;
    std::string error;
    // The outcome is held back until ready() has run: when ready() returns false the run ends with
    // 1 and a load error is not printed.
    const bool loaded = indexfile::load(index, threads, tree, genes, info, warnings, error);
    if (ready && !ready()) return 1;
    if (!loaded) {
        logError(c.err) << "index '" << index << "' " << error << std::endl;
        return 1;
    }
    profileStep("index loaded");
    announceDatabase(info.databasePath, warnings, genes, c);
    // What the build prints for each gene shorter than the windows.
    for (const auto& [name, seq] : genes.sequencesView()) {
        if (skipsGene(seq.size(), info.treeLength)) c.out << kSkipLine << std::endl;
    }
    if (!searchBuffersFit(tree, threads, c)) return 1;
    return searchAndClose(genes, tree, startMark, resultFolder, c, search);
}
