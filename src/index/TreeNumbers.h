// The described tree's numbers, derived from a finished window table without building the
// tree: each new window creates the nodes below its longest common prefix with the windows
// stored before it (those a letter-by-letter insertion would have created), so node
// indices, the node count, each window's end node and every inner node follow from the
// windows in key order. Counted once after the build; read-only afterwards, except that
// the inner-node queries (node, below) keep the key order they need, so they are not for
// concurrent use; nothing in a run asks for them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "index/Node.h"
#include "index/WindowTable.h"

class TreeNumbers {
  public:
    // Counts the table's nodes. The table must stay in place and unchanged while its
    // numbers are asked for.
    void number(const WindowTable& table, size_t rounds = 4);
    // The numbers of a table whose node count is known (an index file keeps it); end
    // nodes are counted from the table when first asked for.
    void restore(const WindowTable& table, int64_t nodeCount);

    int64_t nodeCount() const { return nodeCount_; }
    int64_t endNodeOf(int64_t window) const {
        return static_cast<int64_t>(endNodes()[static_cast<size_t>(window)]);
    }
    // Window whose end node is node, or -1 for another node.
    int64_t windowAt(int64_t node) const;
    // The inner node at index: its count of windows below and its four children.
    Node node(const WindowTable& table, int64_t index) const;
    // End node of the window that differs from the one that created node start only in the
    // letters past start's depth, which are given; -1 when start is not an inner node or no
    // such window is stored.
    int64_t below(const WindowTable& table, int64_t start, std::string_view rest) const;
    size_t bytes() const { return endNode_.capacity() * 8; }

  private:
    struct Place {
        int64_t window = -1;  // window whose insertion created the node; -1 for the root
        int32_t depth = 0;
    };
    Place locate(int32_t length, int64_t index) const;
    std::pair<size_t, size_t> prefixRange(const WindowTable& table, const uint64_t* prefix,
                                          int32_t depth) const;
    int64_t nodeIndexOf(const WindowTable& table, const uint64_t* prefix, int32_t depth) const;

    const BigVector<uint64_t>& endNodes() const;
    void numberEndNodes() const;

    const WindowTable* table_ = nullptr;
    int64_t nodeCount_ = 1;
    std::unique_ptr<std::once_flag> endNodesReady_ = std::make_unique<std::once_flag>();
    mutable BigVector<uint64_t> endNode_;  // end-node index by window number, ascending
    mutable std::vector<uint32_t> keyOrder_;
};

// Number of windows by count of pairs.
std::map<int64_t, int64_t> pairCountHistogram(const WindowTable& table);
