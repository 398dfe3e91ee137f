// The window tree: every window of the tree length of every gene, forward and as reverse
// complement. Each end node lists the (gene, position) pairs of the windows that spell its
// path, in the order they were stored.
//
// A thin face over the compact index, which never builds the four-way prefix tree it
// stands for: the window table (WindowTable, filled by TableBuild) holds each distinct
// window 2-bit packed (WindowKey) with its pairs, on many threads by ParallelBuild; the
// short-word filter (ShortWordFilter)
// turns away most windows of reads before the table is touched; the read scanner
// (ReadScanner, here as Cursor) is what a run searches with; and the described tree's
// node numbers, node count, inner nodes and statistics are derived from the windows in
// key order (TreeNumbers), so that SearchTree and the statistics give what that tree
// would give.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/Sequencelist.h"
#include "index/HitPair.h"
#include "index/Node.h"
#include "index/ReadScanner.h"
#include "index/ShortWordFilter.h"
#include "index/TableBuild.h"
#include "index/TreeNumbers.h"
#include "index/WindowTable.h"

// Folder that receives the statistics files of outStats; ends with a path separator.
extern std::string StatsFolder;

class DNATree {
  public:
    DNATree() = default;

    // Stores all windows of length treeLength of all genes on both strands. Prints
    // "Readlength < GeneSize; Skip it !!!!" for each gene shorter than the tree length.
    // False when a limit of the tree is reached or memory runs out; error() says which.
    // Built on threads threads (same numbers and output whatever the count); the
    // overloads without a count use availableThreads().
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
    // The node's pairs without copies (gene by index, see geneName); empty for none.
    std::span<const GeneHit> endNodeHits(int64_t node) const;

    // The search as the run uses it: the stored window that the first tree-length letters
    // spell, as a window number (-1 when none), and its pairs.
    int64_t findWindow(std::string_view window) const;
    // findWindow along the windows of reads (see ReadScanner); one per thread or raw file,
    // made for a finished tree.
    using Cursor = ReadScanner;
    std::span<const GeneHit> windowHits(int64_t window) const { return table_.hits(window); }
    const std::string& geneName(int32_t gene) const { return table_.geneName(gene); }

    void printStats(std::ostream& out) const;
    void printStats() const;
    // Histogram into StatsFolder + label + ".txt" (replaced); summary lines to out.
    void outStats(int32_t label, std::ostream& out) const;
    void outStats(int32_t label) const;
    int64_t getTreeSize() const { return stored_; }
    int32_t treeLength() const { return table_.length(); }
    int64_t countEndNodes() const;
    int64_t countNodes() const;
    // The node of the described tree: its count of windows below and its four children.
    // Slow (a search over the sorted windows); nothing in a run asks for it.
    Node node(int64_t index) const;

    const std::string& error() const { return error_; }
    // Build summary: start positions refused for letters other than A, C, G, T, the
    // number of genes that had any, and up to ten genes that stored no window at all.
    uint64_t refusedWindows() const { return summary_.refusedWindows; }
    uint64_t consideredWindows() const { return summary_.consideredWindows; }
    uint64_t refusedGenes() const { return summary_.refusedGenes; }
    uint64_t emptyGenes() const { return summary_.emptyGenes; }
    const std::vector<std::string>& emptyGeneNames() const { return summary_.emptyGeneNames; }
    // Bytes held by the index (keys, hash table, pairs, node numbers, filter).
    size_t memoryBytes() const;

    // The parts, for the read scanner and the tests; a tree changed by addSequence is
    // brought up to date first.
    const WindowTable& table() const {
        ensureFinal();
        return table_;
    }
    const ShortWordFilter& filter() const {
        ensureFinal();
        return filter_;
    }

    // A finished tree as an index file keeps it (IndexFile.h): everything the search and
    // the statistics need, the big parts as views of memory that storage keeps mapped.
    struct Stored {
        WindowTable::Parts table;
        std::vector<std::string> names;  // gene names by the tree's gene index
        int32_t filterWordLength = 0;
        std::span<const uint64_t> filterBits;
        int64_t stored = 0;
        int64_t nodeCount = 1;
        BuildSummary summary;
        std::map<int64_t, int64_t> histogram;  // windows by count of pairs
    };
    // The stored form of this finished tree, the big parts as views of its own memory.
    Stored stored() const;
    // Becomes the stored tree, read-only from then on (addSequence refuses, a build fails).
    // False (error() says why) when the filter's word length does not fit; the other parts
    // must have been checked by the caller.
    bool restore(Stored stored, std::shared_ptr<const void> storage);
    bool loaded() const { return storage_ != nullptr; }

  private:
    bool build(const SequenceMap& genes, int32_t treeLength, std::ostream& out, bool parallel);
    bool storeDirect(std::string_view window, bool reverse, const std::string& gene,
                     int32_t position);
    bool finalize();
    void ensureFinal() const;

    std::shared_ptr<const void> storage_;  // the mapped index file of a loaded tree
    WindowTable table_;
    ShortWordFilter filter_;
    std::map<int64_t, int64_t> histogram_;  // of a loaded tree
    TreeNumbers numbers_;
    BuildSummary summary_;
    int64_t stored_ = 0;     // pairs stored
    bool dirty_ = false;     // direct adds not yet merged and numbered
    bool numbered_ = false;  // nodes counted during the build already
    std::string error_;
};
