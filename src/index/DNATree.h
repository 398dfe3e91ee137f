// The index stage (src/index/), and this its face: the window tree, every window of the
// tree length of every gene, forward and as reverse complement. Each end node lists the
// (gene, position) pairs of the windows that spell its path, in the order they were stored.
// Built once from the gene database (or loaded from an index file), then only read, by any
// number of threads. Callers outside the folder build and search through this header, and
// save or load through IndexFile.h.
//
// The compact index behind it never builds the four-way prefix tree it stands for. Its parts,
// each in its own files and held privately here (TreeInternals.h opens them to the index
// file and the tests):
//   WindowTable      each distinct window, 2-bit packed (WindowKey), with its pairs; big
//                    arrays in IndexArray / HugeAlloc memory;
//   TableBuild       its build in one pass, ParallelBuild in two lean passes on many threads,
//                    as the BuildPlan chosen from the thread count and MemoryBudget says;
//   ShortWordFilter  turns away most windows of reads before the table is touched;
//   ReadScanner      what a run searches with, one per thread;
//   TreeNumbers      the described tree's node numbers, node count, inner nodes and
//                    statistics, from the windows in key order (SortedWindows), so that
//                    SearchTree and the statistics give what that tree would give;
//   IndexFile        the saved index, checked by its Checksums, mapped read-only.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/Sequencelist.h"
#include "index/HitPair.h"
#include "index/Node.h"

class ReadScanner;
class ShortWordFilter;
class WindowTable;

// Folder that receives the statistics files of outStats; ends with a path separator.
extern std::string StatsFolder;

class DNATree {
  public:
    DNATree();
    ~DNATree();
    DNATree(DNATree&&) noexcept;
    DNATree& operator=(DNATree&&) noexcept;

    // Stores all windows of length treeLength of all genes on both strands. Prints
    // "Readlength < GeneSize; Skip it !!!!" for each gene shorter than the tree length.
    // False when a limit of the tree is reached or memory runs out; error() says which.
    // Built on threads threads (same numbers and output whatever the count); the
    // overloads without a count use availableThreads() (sys/Threads.h).
    bool CreateTreeFile(const SequenceMap& genes, int32_t treeLength, std::ostream& out,
                        unsigned threads);
    bool CreateTreeFile(const SequenceMap& genes, int32_t treeLength, std::ostream& out);
    bool CreateTreeFile(const SequenceMap& genes, int32_t treeLength);

    // Forward strand; false (tree unchanged) when the window holds a letter without a code,
    // or is not as long as the windows already stored.
    bool addSequence(std::string_view window, const std::string& gene, int32_t position,
                     int32_t treeLength);
    // Reverse complement of the window under the same pair; nothing for a refused window.
    void addSequenceRevCompl(std::string_view window, const std::string& gene, int32_t position,
                             int32_t treeLength);

    // End node reached by the window from node start, or -1. Letters past an end node are
    // not looked at; a window that ends early or leaves the tree gives -1.
    int64_t SearchTree(std::string_view window, int64_t start) const;
    // Number of pairs at the node; 0 for a node without a hit list.
    int32_t ReturnIdsEndnodeSize(int64_t node) const;
    // First pair of the node; an empty pair with position -1 for a node without pairs.
    HitPair returnHitPair(int64_t node) const;
    HitPairList returnHitPairList(int64_t node) const;

    // The search as the run uses it: the stored window that the first tree-length letters
    // spell, as a window number (-1 when none), and its pairs. Windows are numbered 0 to
    // countEndNodes() - 1, one end node each.
    int64_t findWindow(std::string_view window) const;
    // (findWindow along the windows of reads is a ReadScanner over the tree: one per thread
    // or raw file, made for a finished tree.)
    // The window's pairs without copies (gene by index, see geneName), for a finished tree.
    // Per window found: two loads, no call.
    std::span<const GeneHit> windowHits(int64_t window) const {
        const auto w = static_cast<size_t>(window);
        return {pairs_ + offsets_[w], pairs_ + offsets_[w + 1]};
    }
    const std::string& geneName(int32_t gene) const;
    size_t geneCount() const;  // genes numbered 0 to geneCount() - 1

    void printStats(std::ostream& out) const;
    void printStats() const;
    // Histogram into StatsFolder + label + ".txt" (replaced); summary lines to out.
    void outStats(int32_t label, std::ostream& out) const;
    void outStats(int32_t label) const;
    int64_t getTreeSize() const { return stored_; }
    int32_t treeLength() const;  // the windows' length; 0 before any window is stored
    int64_t countEndNodes() const;
    int64_t countNodes() const;
    // The node of the described tree: its count of windows below and its four children.
    // Slow (a search over the sorted windows); nothing in a run asks for it.
    Node node(int64_t index) const;

    const std::string& error() const { return error_; }
    // Build summary: start positions refused for letters other than A, C, G, T, the
    // number of genes that had any, and up to ten genes that stored no window at all.
    uint64_t refusedWindows() const;
    uint64_t consideredWindows() const;
    uint64_t refusedGenes() const;
    uint64_t emptyGenes() const;
    const std::vector<std::string>& emptyGeneNames() const;
    // Bytes held by the index (keys, hash table, pairs, node numbers, filter).
    size_t memoryBytes() const;
    // Loaded from an index file (read-only: addSequence refuses, a build fails).
    bool loaded() const;

    // A finished tree as an index file keeps it (defined in TreeInternals.h).
    struct Stored;

  private:
    friend class ReadScanner;
    friend struct TreeInternals;
    struct Impl;

    // The parts, for the read scanner and TreeInternals; a tree changed by addSequence is
    // brought up to date first.
    const WindowTable& table() const;
    const ShortWordFilter& filter() const;
    Stored stored() const;
    bool restore(Stored stored, std::shared_ptr<const void> storage);

    bool build(const SequenceMap& genes, int32_t treeLength, std::ostream& out, unsigned threads);
    bool storeDirect(std::string_view window, bool reverse, const std::string& gene,
                     int32_t position);
    bool finalize();
    void ensureFinal() const;
    // The node's pairs without copies; empty for none.
    std::span<const GeneHit> endNodeHits(int64_t node) const;
    // windowHits' view of the table's pair lists, taken again whenever they may have moved.
    void viewPairs();

    std::unique_ptr<Impl> impl_;
    const uint32_t* offsets_ = nullptr;  // the table's pair offsets, one more than windows
    const GeneHit* pairs_ = nullptr;
    int64_t stored_ = 0;     // pairs stored
    bool dirty_ = false;     // direct adds not yet merged and numbered
    bool numbered_ = false;  // nodes counted during the build already
    std::string error_;
};
