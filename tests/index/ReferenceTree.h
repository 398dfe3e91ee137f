// The window tree exactly as first built: one node per letter of every stored window, in
// one array linked by index, hit lists in a map by end-node index. Slow and heavy, but
// obviously right; the compact index of DNATree is checked against it.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/Sequencelist.h"
#include "index/HitPair.h"
#include "index/Node.h"

class ReferenceTree {
  public:
    ReferenceTree();

    // Stores all windows of length treeLength of all genes on both strands. Prints
    // "Readlength < GeneSize; Skip it !!!!" for each gene shorter than the tree length.
    // False when a limit of the tree is reached or memory runs out; error() says which.
    bool CreateTreeFile(const SequenceMap& genes, int32_t treeLength, std::ostream& out);
    bool CreateTreeFile(const SequenceMap& genes, int32_t treeLength);

    // Forward strand; false (tree unchanged) when the window holds a letter without a code.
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
    const std::string& geneName(int32_t gene) const { return names_[static_cast<size_t>(gene)]; }

    void printStats(std::ostream& out) const;
    void printStats() const;
    // Histogram into StatsFolder + label + ".txt" (replaced); summary lines to out.
    void outStats(int32_t label, std::ostream& out) const;
    void outStats(int32_t label) const;
    int32_t getTreeSize() const { return treeSize; }
    int64_t countEndNodes() const { return static_cast<int64_t>(endNodes.size()); }
    int64_t countNodes() const { return static_cast<int64_t>(nodes.size()); }
    const Node& node(int64_t index) const { return nodes[static_cast<size_t>(index)]; }

    const std::string& error() const { return error_; }
    // Build summary: start positions refused for letters other than A, C, G, T, the
    // number of genes that had any, and up to ten genes that stored no window at all.
    uint64_t refusedWindows() const { return refusedWindows_; }
    uint64_t consideredWindows() const { return consideredWindows_; }
    uint64_t refusedGenes() const { return refusedGenes_; }
    uint64_t emptyGenes() const { return emptyGenes_; }
    const std::vector<std::string>& emptyGeneNames() const { return emptyGeneNames_; }

  private:
    int32_t geneIndex(const std::string& gene);
    template <bool Reverse>
    bool store(std::string_view window, int32_t gene, int32_t position);
    std::map<int32_t, int32_t> histogram() const;

    std::map<int64_t, std::vector<GeneHit>> endNodes;
    std::vector<Node> nodes;
    int32_t treeSize = 0;

    std::vector<std::string> names_;
    std::unordered_map<std::string, int32_t> nameIndex_;
    std::string error_;
    uint64_t refusedWindows_ = 0;
    uint64_t consideredWindows_ = 0;
    uint64_t refusedGenes_ = 0;
    uint64_t emptyGenes_ = 0;
    std::vector<std::string> emptyGeneNames_;
};
