/*
 * Answers questions about the nodes of a letter tree that is never built, using the window table
 * and two arrays derived from it. The nodes a window creates have consecutive indices that finish
 * at its end node, so a binary search in the ascending end nodes finds the creator and depth of a
 * node. Questions about what lies under a prefix use a range of the key order instead. number or
 * restore must come first; both drop the derived arrays, which are filled again when first needed.
 */
#include "index/TreeNumbers.h"

#include <algorithm>
#include <limits>

#include "index/SortedWindows.h"

void TreeNumbers::number(const WindowTable& table, size_t rounds) {
    table_ = &table;
    keyOrder_ = std::vector<uint32_t>();
    endNode_ = BigVector<uint64_t>();
    // A once_flag cannot be reset, so a new one is what makes endNodes count again for this table.
    endNodesReady_ = std::make_unique<std::once_flag>();
    nodeCount_ = countTreeNodes(table, rounds);
}

void TreeNumbers::restore(const WindowTable& table, int64_t nodeCount) {
    table_ = &table;
    keyOrder_ = std::vector<uint32_t>();
    endNode_ = BigVector<uint64_t>();
    endNodesReady_ = std::make_unique<std::once_flag>();
    // Taken as given. It must be the table's true count, since locate relies on it to stay within
    // the end nodes.
    nodeCount_ = nodeCount;
}

const BigVector<uint64_t>& TreeNumbers::endNodes() const {
    // Threads that ask at the same time wait here until one of them has filled the array.
    std::call_once(*endNodesReady_, [this] { numberEndNodes(); });
    return endNode_;
}

void TreeNumbers::numberEndNodes() const {
    if (!table_) return;
    const WindowTable& table = *table_;
    const size_t D = table.size();
    const int32_t L = table.length();
    // The longest common prefix of a window with those stored before it is the longer of
    // those shared with the nearest earlier window on either side in key order (common
    // prefixes shrink with distance), found for all windows at once with a stack per
    // direction. First that prefix, then, in the same array, the index of the end node.
    std::vector<int32_t> adjacent;
    std::vector<uint32_t> order = sortWindows(table, &adjacent);
    endNode_.assign(D, 0);
    BigVector<uint64_t>& best = endNode_;
    std::vector<std::pair<uint32_t, int32_t>> stack;  // window, common prefix with the one below
    for (int dir = 0; dir < 2; ++dir) {
        stack.clear();
        for (size_t k = 0; k < D; ++k) {
            const size_t i = dir == 0 ? k : D - 1 - k;
            const uint32_t id = order[i];
            int32_t run = 0;
            if (k > 0) {
                // adjacent[i] belongs to the pair i - 1 and i. Going backwards, the window just
                // visited is at i + 1, so the pair's entry is there.
                run = adjacent[dir == 0 ? i : i + 1];
                // Windows with a larger number were stored later and cannot have made nodes for
                // this one. Dropping one takes the minimum, which is the common prefix with the
                // window below it. They are not missed later either: for any higher number still
                // to come, this window is nearer. Numbers therefore rise up the stack, and each
                // window is pushed and popped at most once per direction.
                while (!stack.empty() && stack.back().first > id) {
                    run = std::min(run, stack.back().second);
                    stack.pop_back();
                }
                if (!stack.empty()) best[id] = std::max(best[id], static_cast<uint64_t>(run));
            }
            stack.emplace_back(id, run);
        }
    }
    int64_t nodes = 1;
    for (size_t id = 0; id < D; ++id) {
        // Windows are distinct, so each adds at least one node and the end nodes rise strictly, as
        // the binary searches need. With L = 3 and GAA, AAG, AAA stored in that order, the
        // prefixes 0, 0, 2 become the end nodes 3, 6, 7.
        nodes += L - static_cast<int64_t>(best[id]);
        endNode_[id] = static_cast<uint64_t>(nodes - 1);
    }
}

int64_t TreeNumbers::windowAt(int64_t node) const {
    if (node <= 0 || node >= nodeCount_) return -1;
    const auto& ends = endNodes();
    const auto it = std::lower_bound(ends.begin(), ends.end(), static_cast<uint64_t>(node));
    if (it == ends.end() || *it != static_cast<uint64_t>(node)) return -1;
    return it - ends.begin();
}

// The window whose insertion created node index, and the node's depth.
TreeNumbers::Place TreeNumbers::locate(int32_t length, int64_t index) const {
    // Depth tells the cases apart for callers: 0 is the root, which no window created, and -1
    // means there is no such node.
    if (index == 0) return Place{-1, 0};
    if (index < 0 || index >= nodeCount_) return Place{-1, -1};
    const auto& ends = endNodes();
    const auto it = std::lower_bound(ends.begin(), ends.end(), static_cast<uint64_t>(index));
    const auto window = static_cast<int64_t>(it - ends.begin());
    // The end node lies at depth length, and each index before it is one letter higher. With end
    // nodes 3, 6, 7 and length 3, index 5 gives window 1 and depth 3 - (6 - 5) = 2.
    return Place{window, static_cast<int32_t>(length - (static_cast<int64_t>(*it) - index))};
}

int64_t TreeNumbers::below(const WindowTable& table, int64_t start, std::string_view rest) const {
    const int32_t L = table.length();
    const Place at = locate(L, start);
    if (at.depth < 0 || at.depth == L) return -1;  // not a node, or an end node
    const auto n = static_cast<size_t>(L - at.depth);
    // Letters of rest beyond the n needed are ignored; fewer than n, or one that checkNoIUPAC
    // turns down, means no window.
    if (rest.size() < n || !checkNoIUPAC(rest.substr(0, n))) return -1;
    const size_t W = table.words();
    uint64_t local[4];
    std::vector<uint64_t> heap(W > 4 ? W : 0);
    uint64_t* key = W > 4 ? heap.data() : local;
    std::copy(table.key(static_cast<size_t>(at.window)),
              table.key(static_cast<size_t>(at.window)) + W, key);
    for (size_t i = 0; i < n; ++i) {
        windowkey::setBase(key, static_cast<size_t>(at.depth) + i,
                           static_cast<uint64_t>(N2int(rest[i])));
    }
    const int64_t id = table.probe(key);
    return id < 0 ? int64_t(-1) : endNodeOf(id);
}

std::pair<size_t, size_t> TreeNumbers::prefixRange(const WindowTable& table, const uint64_t* prefix,
                                                   int32_t depth) const {
    // The order is kept between calls and sorted again only when the sizes differ, so a changed
    // table of equal size goes unnoticed unless number or restore ran. No lock guards this.
    if (keyOrder_.size() != table.size()) keyOrder_ = sortWindows(table, nullptr);
    const auto& order = keyOrder_;
    const size_t W = table.words();
    // Compares only the first depth letters, so a window that has the prefix is neither below nor
    // above it. The int stands for the searched value, which goes unused: the prefix is captured.
    // upper_bound passes it first, hence the swapped parameters of above.
    const auto below = [&](uint32_t id, int) {
        const uint64_t* k = table.key(id);
        const int32_t lcp = windowkey::commonPrefix(k, prefix, W, depth);
        return lcp < depth && windowkey::baseAt(k, static_cast<size_t>(lcp)) <
                                  windowkey::baseAt(prefix, static_cast<size_t>(lcp));
    };
    const auto above = [&](int, uint32_t id) {
        const uint64_t* k = table.key(id);
        const int32_t lcp = windowkey::commonPrefix(k, prefix, W, depth);
        return lcp < depth && windowkey::baseAt(k, static_cast<size_t>(lcp)) >
                                  windowkey::baseAt(prefix, static_cast<size_t>(lcp));
    };
    const auto lo = std::lower_bound(order.begin(), order.end(), 0, below);
    const auto hi = std::upper_bound(lo, order.end(), 0, above);
    return {static_cast<size_t>(lo - order.begin()), static_cast<size_t>(hi - order.begin())};
}

// Index of the node that spells the prefix, or 0 when no stored window has it.
int64_t TreeNumbers::nodeIndexOf(const WindowTable& table, const uint64_t* prefix,
                                 int32_t depth) const {
    const auto [lo, hi] = prefixRange(table, prefix, depth);
    if (lo == hi) return 0;
    uint32_t first = std::numeric_limits<uint32_t>::max();
    // The lowest window number was stored first and so created this node and all those from it
    // down to its own end node. Continuing the example, AA is shared by windows 1 and 2, so its
    // node is 6 - (3 - 2) = 5.
    for (size_t i = lo; i < hi; ++i) first = std::min(first, keyOrder_[i]);
    return endNodeOf(first) - (table.length() - depth);
}

Node TreeNumbers::node(const WindowTable& table, int64_t index) const {
    Node n;
    const int32_t L = table.length();
    const Place at = locate(L, index);
    if (at.depth < 0 || at.depth == L || L == 0) return n;
    const size_t W = table.words();
    std::vector<uint64_t> prefix(W, 0);
    if (at.window >= 0) {
        std::copy(table.key(static_cast<size_t>(at.window)),
                  table.key(static_cast<size_t>(at.window)) + W, prefix.begin());
    }
    windowkey::truncate(prefix.data(), W, at.depth);
    const auto [lo, hi] = prefixRange(table, prefix.data(), at.depth);
    // Adds up pairs, so a window with three pairs counts three times.
    for (size_t i = lo; i < hi; ++i) n.numBranches += table.pairCount(keyOrder_[i]);
    for (uint64_t c = 0; c < 4; ++c) {
        windowkey::setBase(prefix.data(), static_cast<size_t>(at.depth), c);
        // A child of 0 means none, which is unambiguous because the root is nobody's child.
        n.branches[c] = nodeIndexOf(table, prefix.data(), at.depth + 1);
    }
    return n;
}

std::map<int64_t, int64_t> pairCountHistogram(const WindowTable& table) {
    // Most windows have few pairs: those counted in a flat array.
    std::vector<int64_t> few(256, 0);
    std::map<int64_t, int64_t> h;
    for (size_t id = 0; id < table.listedWindows(); ++id) {
        const uint32_t n = table.pairCount(id);
        if (n < few.size())
            ++few[n];
        else
            ++h[n];
    }
    // The map holds only counts of 256 and up so far, so nothing is overwritten. Counts that no
    // window has are left out: pair counts 1, 1, 300 give {1: 2, 300: 1}.
    for (size_t n = 0; n < few.size(); ++n) {
        if (few[n] > 0) h[static_cast<int64_t>(n)] = few[n];
    }
    return h;
}
