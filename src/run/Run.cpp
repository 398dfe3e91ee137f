#include "run/Run.h"

#include <algorithm>
#include <ctime>
#include <iostream>

#include "index/IndexFile.h"
#include "index/MemoryBudget.h"
#include "run/Interrupt.h"

void warnRefusedWindows(const DNATree& tree, std::ostream& err) {
    if (tree.refusedWindows() == 0) return;
    err << "orvalis: warning: " << tree.refusedWindows() << " of " << tree.consideredWindows()
        << " windows of " << tree.refusedGenes()
        << " gene(s) were not stored: they hold letters other than A, C, G, T "
           "(N, IUPAC codes, lowercase)"
        << std::endl;
    if (tree.emptyGenes() > 0) {
        err << "orvalis: warning: " << tree.emptyGenes()
            << " gene(s) stored no window at all and cannot be found:";
        for (const std::string& name : tree.emptyGeneNames()) err << ' ' << name;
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

    deferStops();
    const bool searched = search(genes, tree);
    if (stopRequested()) return interruptedStatus();  // no closing lines: the run did not end

    const std::clock_t endMark = std::clock();
    c.out << "\nCheck your results in : " << resultFolder << "\t and import them in Spotfire"
          << std::endl;
    const auto duration =
        (static_cast<unsigned long>(endMark) - static_cast<unsigned long>(startMark)) / 1000000UL;
    c.out << "\n"
          << "DONE --> Total duration: " << duration << " seconds" << std::endl;
    return searched ? 0 : 1;
}

}  // namespace

int runJob(const std::string& fasta, int32_t treeLength, unsigned threads,
           const std::string& resultFolder, Console& c, const SearchStep& search,
           const GeneExtension& extend) {
    installInterruptHandlers();
    const std::clock_t startMark = std::clock();
    Sequencelist genes;
    if (!genes.CreateSequenceList(fasta)) {
        c.err << "orvalis: error: gene database '" << fasta << "': " << genes.error() << std::endl;
        return 1;
    }
    for (const std::string& w : genes.warnings()) {
        c.err << "orvalis: warning: gene database '" << fasta << "': " << w << std::endl;
    }
    if (std::string why; extend && !extend(genes, why)) {
        c.err << "orvalis: error: " << why << std::endl;
        return 1;
    }
    c.out << "Size sequencelist: " << genes.sequencesView().size() << std::endl;

    // Buffers per thread grow with the tree length: checked before they are taken, and again
    // beside the finished tree for the search's scanners. A tree length longer than every
    // gene stores no window and takes none.
    size_t longest = 0;
    for (const auto& [name, seq] : genes.sequencesView()) longest = std::max(longest, seq.size());
    const bool anyWindow = treeLength > 0 && longest >= static_cast<size_t>(treeLength);
    const std::string buffers = "the buffers of " + std::to_string(threads) +
                                " thread(s) at tree length " + std::to_string(treeLength);
    if (anyWindow) {
        const std::string tight = checkMemory(threadBuffersBytes(treeLength, threads), buffers);
        if (!tight.empty()) {
            c.err << "orvalis: error: cannot build the window tree: " << tight << std::endl;
            return 1;
        }
    }
    DNATree tree;
    if (!tree.CreateTreeFile(genes.sequencesView(), treeLength, c.out, threads)) {
        c.err << "orvalis: error: cannot build the window tree: " << tree.error() << std::endl;
        return 1;
    }
    if (anyWindow && tree.countEndNodes() > 0) {
        const std::string tight = checkMemory(threadBuffersBytes(treeLength, threads), buffers);
        if (!tight.empty()) {
            c.err << "orvalis: error: cannot search: " << tight << std::endl;
            return 1;
        }
    }
    return searchAndClose(genes, tree, startMark, resultFolder, c, search);
}

int runJobFromIndex(const std::string& index, unsigned threads, const std::string& resultFolder,
                    Console& c, const SearchStep& search) {
    installInterruptHandlers();
    const std::clock_t startMark = std::clock();
    Sequencelist genes;
    DNATree tree;
    indexfile::IndexInfo info;
    std::vector<std::string> warnings;
    std::string error;
    if (!indexfile::load(index, threads, tree, genes, info, warnings, error)) {
        c.err << "orvalis: error: index '" << index << "' " << error << std::endl;
        return 1;
    }
    for (const std::string& w : warnings) {
        c.err << "orvalis: warning: gene database '" << info.databasePath << "': " << w
              << std::endl;
    }
    c.out << "Size sequencelist: " << genes.sequencesView().size() << std::endl;
    // What the build prints for each gene shorter than the windows.
    for (const auto& [name, seq] : genes.sequencesView()) {
        if (seq.size() < static_cast<size_t>(info.treeLength))
            c.out << "Readlength < GeneSize; Skip it !!!!" << std::endl;
    }
    if (tree.countEndNodes() > 0) {
        const std::string tight =
            checkMemory(threadBuffersBytes(info.treeLength, threads),
                        "the buffers of " + std::to_string(threads) + " thread(s) at tree length " +
                            std::to_string(info.treeLength));
        if (!tight.empty()) {
            c.err << "orvalis: error: cannot search: " << tight << std::endl;
            return 1;
        }
    }
    return searchAndClose(genes, tree, startMark, resultFolder, c, search);
}
