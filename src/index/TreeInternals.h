// The window tree's insides, for the code of the index that works on them directly: the
// index file (the stored form) and the index's tests. Callers outside src/index/ use the
// face, DNATree.h; the read scanner is the tree's friend.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "index/DNATree.h"
#include "index/ShortWordFilter.h"
#include "index/TableBuild.h"
#include "index/TreeNumbers.h"
#include "index/WindowTable.h"

// A finished tree as an index file keeps it (IndexFile.h): everything the search and the
// statistics need, the big parts as views of memory that storage keeps mapped.
struct DNATree::Stored {
    WindowTable::Parts table;
    std::vector<std::string> names;  // gene names by the tree's gene index
    int32_t filterWordLength = 0;
    std::span<const uint64_t> filterBits;
    int64_t stored = 0;
    int64_t nodeCount = 1;
    BuildSummary summary;
    std::map<int64_t, int64_t> histogram;  // windows by count of pairs
};

struct TreeInternals {
    // The tree's parts; a tree changed by addSequence is brought up to date first.
    static const WindowTable& table(const DNATree& tree) { return tree.table(); }
    static const ShortWordFilter& filter(const DNATree& tree) { return tree.filter(); }
    // The stored form of a finished tree, the big parts as views of its own memory.
    static DNATree::Stored stored(const DNATree& tree) { return tree.stored(); }
    // The tree becomes the stored one, read-only from then on (addSequence refuses, a build
    // fails). False (tree.error() says why) when the filter's word length does not fit;
    // the other parts must have been checked by the caller.
    static bool restore(DNATree& tree, DNATree::Stored stored,
                        std::shared_ptr<const void> storage) {
        return tree.restore(std::move(stored), std::move(storage));
    }
};
