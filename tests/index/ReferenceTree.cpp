/*
 * Grows a tree of DNA windows letter by letter in one array of nodes, where a branch holds the
 * index of the next node. The build slides a window over each gene, and store walks each strand
 * down from node 0, adds the missing nodes and files gene and position under the last one.
 * SearchTree follows the same branches and returns a node index, which the hit methods look up in
 * endNodes. Windows must share one length, because a search takes a node that no window passes
 * through as the end of a window.
 */
#include "ReferenceTree.h"

#include <fstream>
#include <iostream>
#include <limits>
#include <new>

#include "db/DNA.h"
#include "index/DNATree.h"

namespace {
// Node indexes, the window count and positions are all kept as int32_t, so each is checked against
// this bound before it is narrowed.
constexpr int64_t kMaxIndex = std::numeric_limits<int32_t>::max();
}

// The root takes index 0 and is nobody's child, which leaves 0 free to mean "no branch" in a node.
ReferenceTree::ReferenceTree() { nodes.emplace_back(); }

// The index is the size of names_ before the push, so names_ and nameIndex_ stay in step. A name
// seen before, even in an earlier build, keeps its index.
int32_t ReferenceTree::geneIndex(const std::string& gene) {
    auto [it, inserted] = nameIndex_.try_emplace(gene, static_cast<int32_t>(names_.size()));
    if (inserted) names_.push_back(gene);
    return it->second;
}

// With Reverse the window is read from its end in complement codes, without a reversed copy: ACG
// walks C, G, T. Each letter must have a code, since the code is used directly as an index into
// branches.
template <bool Reverse>
bool ReferenceTree::store(std::string_view window, int32_t gene, int32_t position) {
    if (window.empty()) return true;
    // Tested before the walk, so a full tree is left unchanged.
    if (treeSize == kMaxIndex) {
        error_ = "more than 2147483647 windows to store";
        return false;
    }
    const size_t n = window.size();
    int64_t current = 0;
    for (size_t i = 0; i < n; ++i) {
        const int32_t c = Reverse ? N2intCompl(window[n - 1 - i]) : N2int(window[i]);
        Node& here = nodes[static_cast<size_t>(current)];
        // Counts the windows that pass through, not the distinct children; an end node stays at 0.
        ++here.numBranches;
        int32_t next = here.branches[static_cast<size_t>(c)];
        if (next == 0) {
            if (static_cast<int64_t>(nodes.size()) >= kMaxIndex) {
                error_ = "more than 2147483647 tree nodes needed";
                return false;
            }
            next = static_cast<int32_t>(nodes.size());
            // The branch must be set before emplace_back, which may move the array and leave the
            // reference here dangling.
            here.branches[static_cast<size_t>(c)] = next;
            nodes.emplace_back();
        }
        current = next;
    }
    ++treeSize;
    // A window stored again, or a palindrome on its second strand, adds another pair to the same
    // list.
    endNodes[current].push_back(GeneHit{gene, position});
    return true;
}

bool ReferenceTree::addSequence(std::string_view window, const std::string& gene, int32_t position,
                                int32_t) {
    // Checked before geneIndex runs, so a refused window does not register its gene name either.
    if (!checkNoIUPAC(window)) return false;
    store<false>(window, geneIndex(gene), position);
    return true;
}

void ReferenceTree::addSequenceRevCompl(std::string_view window, const std::string& gene,
                                        int32_t position, int32_t) {
    if (!checkNoIUPAC(window)) return;
    store<true>(window, geneIndex(gene), position);
}

bool ReferenceTree::CreateTreeFile(const SequenceMap& genes, int32_t treeLength) {
    return CreateTreeFile(genes, treeLength, std::cout);
}

bool ReferenceTree::CreateTreeFile(const SequenceMap& genes, int32_t treeLength,
                                   std::ostream& out) {
    try {
        // Unsigned, so a negative tree length counts as longer than every gene.
        const size_t L = static_cast<size_t>(static_cast<int64_t>(treeLength));
        for (const auto& [name, seq] : genes) {
            if (seq.size() < L) {
                out << "Readlength < GeneSize; Skip it !!!!" << std::endl;
                continue;
            }
            // Without this, L - 1 below would wrap round to a huge unsigned number.
            if (L == 0) continue;
            // The bound is on the last start position, which must fit the int32_t of a pair.
            if (seq.size() - L > static_cast<size_t>(kMaxIndex)) {
                error_ = "gene '" + name + "' is longer than 2147483647 letters";
                return false;
            }
            const int32_t gene = geneIndex(name);
            const std::string_view s(seq);
            const size_t last = seq.size() - L;
            // Start of the window that first excludes the latest letter without a code.
            size_t validFrom = 0;
            // Covers the first L - 1 letters, so that the main loop needs to look only at the one
            // letter entering each window. With L = 3 and ACNGTA, the N enters at p = 0 and sets
            // validFrom to 3: starts 0 to 2 are refused and GTA at 3 is stored.
            for (size_t i = 0; i < L - 1; ++i) {
                if (N2int(s[i]) < 0) validFrom = i + 1;
            }
            uint64_t refused = 0;
            for (size_t p = 0; p <= last; ++p) {
                if (N2int(s[p + L - 1]) < 0) validFrom = p + L;
                if (p < validFrom) {
                    ++refused;
                    continue;
                }
                const std::string_view window = s.substr(p, L);
                const auto pos = static_cast<int32_t>(p);
                // Windows stored before a failure stay in the tree; nothing is rolled back.
                if (!store<false>(window, gene, pos) || !store<true>(window, gene, pos)) {
                    error_ += " (tree length " + std::to_string(treeLength) + ")";
                    return false;
                }
            }
            // Counts start positions, not strands: an accepted start adds two to treeSize. These
            // totals run on over repeated builds.
            consideredWindows_ += last + 1;
            if (refused > 0) {
                refusedWindows_ += refused;
                ++refusedGenes_;
                if (refused == last + 1) {
                    if (emptyGeneNames_.size() < 10) emptyGeneNames_.push_back(name);
                    ++emptyGenes_;
                }
            }
        }
    } catch (const std::bad_alloc&) {
        error_ = "out of memory while building the tree (" + std::to_string(nodes.size()) +
                 " nodes, tree length " + std::to_string(treeLength) + ")";
        return false;
    }
    return true;
}

int64_t ReferenceTree::SearchTree(std::string_view window, int64_t start) const {
    if (start < 0 || start >= static_cast<int64_t>(nodes.size())) return -1;
    int64_t current = start;
    for (char letter : window) {
        const int32_t c = N2int(letter);
        if (c < 0) return -1;
        const int32_t next = nodes[static_cast<size_t>(current)].branches[static_cast<size_t>(c)];
        if (next == 0) return -1;
        current = next;
        // Tested after each step, so an empty window gives -1 even at the root, and ACGT in a tree
        // of three-letter windows ends at G.
        if (nodes[static_cast<size_t>(current)].numBranches == 0) return current;
    }
    return -1;
}

std::span<const GeneHit> ReferenceTree::endNodeHits(int64_t node) const {
    auto it = endNodes.find(node);
    if (it == endNodes.end()) return {};
    // The span views the vector inside endNodes, so it must not be kept across further adds to
    // that node.
    return it->second;
}

int32_t ReferenceTree::ReturnIdsEndnodeSize(int64_t node) const {
    return static_cast<int32_t>(endNodeHits(node).size());
}

HitPair ReferenceTree::returnHitPair(int64_t node) const {
    auto hits = endNodeHits(node);
    if (hits.empty()) return HitPair{};
    return HitPair{geneName(hits.front().gene), hits.front().position};
}

HitPairList ReferenceTree::returnHitPairList(int64_t node) const {
    HitPairList list;
    for (const GeneHit& h : endNodeHits(node))
        list.push_back(HitPair{geneName(h.gene), h.position});
    return list;
}

std::map<int32_t, int32_t> ReferenceTree::histogram() const {
    std::map<int32_t, int32_t> h;
    // Maps list length to number of end nodes: lists of 1, 1 and 3 pairs give 1 --> 2 and 3 --> 1.
    for (const auto& [index, list] : endNodes) ++h[static_cast<int32_t>(list.size())];
    return h;
}

void ReferenceTree::printStats() const { printStats(std::cout); }

void ReferenceTree::printStats(std::ostream& out) const {
    out << "Tree size = " << treeSize << std::endl;
    out << "Number of nodes = " << nodes.size() << std::endl;
    out << "Number of end nodes = " << endNodes.size() << std::endl;
    for (const auto& [length, count] : histogram()) {
        out << length << " --> " << count << std::endl;
    }
}

void ReferenceTree::outStats(int32_t label) const { outStats(label, std::cout); }

void ReferenceTree::outStats(int32_t label, std::ostream& out) const {
    std::ofstream file(StatsFolder + std::to_string(label) + ".txt", std::ios::trunc);
    out << "Tree size = " << treeSize << std::endl;
    out << "Number of nodes = " << nodes.size() << std::endl;
    out << "Number of end nodes = " << endNodes.size() << std::endl;
    // If the file cannot be opened, the summary has already gone to out and only the histogram is
    // left out.
    if (!file) return;
    for (const auto& [length, count] : histogram()) file << length << '\t' << count << '\n';
}
