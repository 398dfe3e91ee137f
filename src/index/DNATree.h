// The window tree: every window of the tree length of every gene, forward and as reverse
// complement. Each end node lists the (gene, position) pairs of the windows that spell its
// path, in the order they were stored.
//
// The tree is held compactly: each distinct window 2-bit packed (A 0, G 1, C 2, T 3, first
// letter in the top bits), found by an open-addressing hash table, its pairs in one array.
// The four-way prefix tree it stands for is never built, but its numbers are: node
// indices follow from each new window's longest common prefix with the windows stored
// before it (the nodes a letter-by-letter insertion would have created), so SearchTree,
// the node count and the statistics give what that tree would give.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>
#include <map>
#include <memory>

#include "index/HitPair.h"
#include "index/HugeAlloc.h"
#include "index/Node.h"
#include "db/Sequencelist.h"

// Folder that receives the statistics files of outStats; ends with a path separator.
extern std::string StatsFolder;

class DNATree {
public:
    DNATree();

    // Stores all windows of length treeLength of all genes on both strands. Prints
    // "Readlength < GeneSize; Skip it !!!!" for each gene shorter than the tree length.
    // False when a limit of the tree is reached or memory runs out; error() says which.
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

    // findWindow along the windows of reads, as the run asks: windows at start, start +
    // speed, ... of one read. The cursor packs the windows of a read ahead in batches,
    // rolling the packed letters from one window to the next, and starts fetching what
    // their lookups will touch, since lookups are bound by memory latency. One per raw
    // file, made for a finished tree; no allocation per window.
    class Cursor {
    public:
        explicit Cursor(const DNATree& tree);
        // The stored window at start in the read (all of the current read); readNumber
        // tells reads apart. -1 when none.
        int64_t find(std::string_view read, uint64_t readNumber, int64_t start, int32_t speed);
        // After a find: how many of the windows that follow in the same read are already
        // known to be absent; they count as looked up. The caller moves its reader past them.
        size_t skipMisses();

    private:
        void prepare(std::string_view read, int64_t start, int32_t speed);
        static constexpr size_t kBatch = 96;
        const DNATree& tree_;
        std::vector<uint64_t> keys_;     // kBatch packed windows
        std::vector<uint64_t> hashes_;   // their hashes
        std::vector<uint8_t> pass_;      // 1 for a window that may be stored (filter passed)
        std::vector<uint32_t> codes_;    // filter word at each position of the batch's span;
                                         // kNoWord where a letter has no code
        std::vector<uint64_t> present_;  // bit per position: its word is in the filter
        std::vector<uint64_t> allPass_;  // bit per position: all checked words of a window there are
        static constexpr uint32_t kNoWord = ~uint32_t(0);
        std::vector<uint64_t> rolling_;  // the key being rolled along the read
        uint64_t read_ = ~uint64_t(0);
        int64_t first_ = 0;             // start of the batch's first window
        int64_t count_ = 0;
        size_t next_ = 0;               // index of the window expected next
        int32_t speed_ = 0;
    };

    std::span<const GeneHit> windowHits(int64_t window) const {
        return {hits_.data() + offsets_[static_cast<size_t>(window)],
                hits_.data() + offsets_[static_cast<size_t>(window) + 1]};
    }
    const std::string& geneName(int32_t gene) const { return names_[static_cast<size_t>(gene)]; }

    void printStats(std::ostream& out) const;
    void printStats() const;
    // Histogram into StatsFolder + label + ".txt" (replaced); summary lines to out.
    void outStats(int32_t label, std::ostream& out) const;
    void outStats(int32_t label) const;
    int32_t getTreeSize() const { return treeSize; }
    int64_t countEndNodes() const;
    int64_t countNodes() const;
    // The node of the described tree: its count of windows below and its four children.
    // Slow (a search over the sorted windows); nothing in a run asks for it.
    Node node(int64_t index) const;

    const std::string& error() const { return error_; }
    // Build summary: start positions refused for letters other than A, C, G, T, the
    // number of genes that had any, and up to ten genes that stored no window at all.
    uint64_t refusedWindows() const { return refusedWindows_; }
    uint64_t consideredWindows() const { return consideredWindows_; }
    uint64_t refusedGenes() const { return refusedGenes_; }
    uint64_t emptyGenes() const { return emptyGenes_; }
    const std::vector<std::string>& emptyGeneNames() const { return emptyGeneNames_; }
    // Bytes held by the index (keys, hash table, pairs, node numbers).
    size_t memoryBytes() const;

private:
    struct Place {
        int64_t window = -1;  // window whose insertion created the node; -1 for the root
        int32_t depth = 0;
    };

    bool setLength(int32_t treeLength);
    int32_t geneIndex(const std::string& gene);
    bool pack(const char* letters, uint64_t* key) const;
    const uint64_t* keyOf(size_t window) const { return store_.at(window); }
    uint64_t hashOf(const uint64_t* key) const;
    int64_t probe(const uint64_t* key) const { return probe(key, hashOf(key)); }
    int64_t probe(const uint64_t* key, uint64_t hash) const;
    // Short-word filter: a bit for every word of kmer_ letters that a stored window holds
    // at one of the checked offsets (0, kmer_, 2 kmer_, ..., tree length - kmer_). A window
    // can only be stored when all its checked words are; windows of reads that come from
    // no gene almost never pass, and never touch the hash table.
    bool kmerPresent(uint64_t code) const { return (kmerBits_[code >> 6] >> (code & 63)) & 1; }
    uint64_t kmerAt(const uint64_t* key, int32_t offset) const;
    void buildFilter();
    uint32_t findOrInsert(const uint64_t* key);
    uint32_t findOrInsert(const uint64_t* key, uint64_t hash);
    void rehash(size_t slots, unsigned idBits);
    uint64_t slotTag(uint64_t hash) const { return (hash >> 32) & (~idMask_ & 0xFFFFFFFFULL) >> idBits_; }
    void storeDirect(const uint64_t* key, int32_t gene, int32_t position);
    template <typename F>
    void forEachWindow(const SequenceMap& genes, bool report, std::ostream& out, F&& f);
    template <typename F>
    void forEachKeyBatched(const SequenceMap& genes, bool report, std::ostream& out, F&& f);
    bool finalize();
    void ensureFinal() const;
    std::map<int32_t, int32_t> histogram() const;
    // Inner-node support: windows in key order, the range sharing a prefix, node places.
    // With adjacent, also the common prefix of each window with the one before it.
    const std::vector<uint32_t>& keyOrder(std::vector<int32_t>* adjacent = nullptr) const;
    std::pair<size_t, size_t> prefixRange(const uint64_t* key, int32_t depth) const;
    Place locate(int64_t index) const;
    int64_t nodeIndexOf(const uint64_t* prefix, int32_t depth) const;

    int32_t length_ = 0;  // tree length; 0 until the first window is stored
    size_t words_ = 0;    // 64-bit words per packed window
    template <typename T>
    using Big = std::vector<T, HugeAlloc<T>>;
    // Packed windows by window number (the order first stored), in blocks that never move.
    class KeyStore {
    public:
        void reset(size_t words) {
            words_ = words;
            blocks_.clear();
            size_ = 0;
        }
        size_t size() const { return size_; }
        const uint64_t* at(size_t i) const { return blocks_[i >> kShift].get() + (i & kMask) * words_; }
        void push(const uint64_t* key) {
            if ((size_ >> kShift) == blocks_.size()) blocks_.push_back(std::make_unique<uint64_t[]>((kMask + 1) * words_));
            uint64_t* to = blocks_[size_ >> kShift].get() + (size_ & kMask) * words_;
            for (size_t w = 0; w < words_; ++w) to[w] = key[w];
            ++size_;
        }
        size_t bytes() const { return blocks_.size() * (kMask + 1) * words_ * 8; }

    private:
        static constexpr unsigned kShift = 16;
        static constexpr size_t kMask = (size_t(1) << kShift) - 1;
        size_t words_ = 0;
        size_t size_ = 0;
        std::vector<std::unique_ptr<uint64_t[]>> blocks_;
    };
    KeyStore store_;
    Big<uint32_t> slots_;      // hash table (see probe); 0 for empty
    unsigned idBits_ = 32;
    uint64_t idMask_ = 0xFFFFFFFFULL;
    uint64_t slotMask_ = 0;
    Big<uint32_t> offsets_;    // pairs of window w: hits_[offsets_[w] .. offsets_[w+1])
    Big<GeneHit> hits_;
    Big<uint32_t> endNode_;    // end-node index by window number, ascending
    int32_t kmer_ = 0;  // letters per filter word; 0 for no filter (short tree lengths)
    std::vector<int32_t> kmerOffsets_;
    Big<uint64_t> kmerBits_;
    int64_t nodeCount_ = 1;
    int32_t treeSize = 0;

    // Windows stored one by one (addSequence) wait here until the next query merges them.
    std::vector<uint32_t> pendingWindow_;
    std::vector<GeneHit> pendingHits_;
    bool dirty_ = false;
    mutable std::vector<uint32_t> keyOrder_;
    mutable std::vector<uint64_t> scratch_;

    std::vector<std::string> names_;
    std::unordered_map<std::string, int32_t> nameIndex_;
    std::string error_;
    uint64_t refusedWindows_ = 0;
    uint64_t consideredWindows_ = 0;
    uint64_t refusedGenes_ = 0;
    uint64_t emptyGenes_ = 0;
    std::vector<std::string> emptyGeneNames_;
};
