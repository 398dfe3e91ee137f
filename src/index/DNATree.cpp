#include "index/DNATree.h"

#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <limits>
#include <new>

#include "index/MemoryBudget.h"
#include "index/ParallelBuild.h"
#include "sys/Threads.h"

namespace {
#if defined(__SANITIZE_THREAD__)
// Debian builds oneTBB without ThreadSanitizer, so its own hand-overs between threads look
// like races to it; the sanitizer build keeps TBB's work on the calling thread. (The build's
// results on any thread count are checked against one thread in the ordinary tests.)
constexpr unsigned kMaxBuildThreads = 1;
const tbb::global_control kOneThreadUnderTsan(tbb::global_control::max_allowed_parallelism, 1);
#else
constexpr unsigned kMaxBuildThreads = 4096;
#endif
}  // namespace

std::string StatsFolder = "./";

namespace {
constexpr int64_t kMaxIndex = std::numeric_limits<int32_t>::max();
// Pairs are counted and window numbers held in 32 bits.
constexpr int64_t kMaxStored = std::numeric_limits<uint32_t>::max() - 1;
}  // namespace

bool DNATree::storeDirect(std::string_view window, bool reverse, const std::string& gene,
                          int32_t position) {
    if (loaded() || window.size() > static_cast<size_t>(kMaxIndex) ||
        !table_.setLength(static_cast<int32_t>(window.size())) || stored_ == kMaxStored) {
        return false;
    }
    const size_t W = table_.words();
    uint64_t local[4];
    std::vector<uint64_t> heap(W > 4 ? W : 0);
    uint64_t* key = W > 4 ? heap.data() : local;
    if (reverse)
        windowkey::packReverseComplement(window, W, key);
    else
        windowkey::pack(window.data(), table_.length(), W, key);
    const uint32_t id = table_.findOrInsert(key, table_.hashOf(key));
    table_.addPending(id, GeneHit{table_.geneIndex(gene), position});
    ++stored_;
    dirty_ = true;
    return true;
}

bool DNATree::addSequence(std::string_view window, const std::string& gene, int32_t position,
                          int32_t) {
    if (!checkNoIUPAC(window)) return false;
    if (window.empty()) return true;
    return storeDirect(window, false, gene, position);
}

void DNATree::addSequenceRevCompl(std::string_view window, const std::string& gene,
                                  int32_t position, int32_t) {
    if (!checkNoIUPAC(window) || window.empty()) return;
    storeDirect(window, true, gene, position);
}

bool DNATree::CreateTreeFile(const SequenceMap& genes, int32_t treeLength) {
    return CreateTreeFile(genes, treeLength, std::cout, availableThreads());
}

bool DNATree::CreateTreeFile(const SequenceMap& genes, int32_t treeLength, std::ostream& out) {
    return CreateTreeFile(genes, treeLength, out, availableThreads());
}

bool DNATree::CreateTreeFile(const SequenceMap& genes, int32_t treeLength, std::ostream& out,
                             unsigned threads) {
    threads = std::clamp(threads, 1u, kMaxBuildThreads);
    // More threads than processors when asked for (TBB would cap them, with a warning).
    tbb::global_control allow(tbb::global_control::max_allowed_parallelism, threads);
    tbb::task_arena arena(static_cast<int>(threads));
    bool built = false;
    arena.execute([&] { built = build(genes, treeLength, out, threads > 1); });
    return built;
}

bool DNATree::build(const SequenceMap& genes, int32_t treeLength, std::ostream& out,
                    bool parallel) {
    try {
        if (loaded()) {
            error_ = "the tree was loaded from an index file and takes no more windows";
            return false;
        }
        if (treeLength <= 0) {
            // Every gene counts as shorter than a negative tree length, none as shorter than 0.
            if (treeLength < 0) {
                for (size_t g = 0; g < genes.size(); ++g)
                    out << "Readlength < GeneSize; Skip it !!!!" << std::endl;
            }
            return true;
        }
        if (!table_.setLength(treeLength)) {
            error_ = "the tree already holds windows of length " + std::to_string(table_.length());
            return false;
        }
        if (!finalize()) return false;
        // Longer than every gene: nothing to store, and no buffer sized by the length.
        if (std::none_of(genes.begin(), genes.end(), [&](const auto& g) {
                return g.second.size() >= static_cast<size_t>(treeLength);
            })) {
            for (size_t g = 0; g < genes.size(); ++g)
                out << "Readlength < GeneSize; Skip it !!!!" << std::endl;
            return true;
        }
        // The many-thread build starts from an empty table; windows already stored (direct
        // adds, an earlier build) go the one-thread way, after which new ones are numbered.
        const bool fresh = table_.size() == 0 && stored_ == 0;
        if (!parallel || !fresh) {
            // The one-thread build grows as it goes: it must fit even if every window is
            // distinct. A fresh database that might not goes the many-thread way, which
            // checks again once the distinct windows are known.
            uint64_t upper = static_cast<uint64_t>(stored_);
            for (const auto& [name, seq] : genes) {
                if (seq.size() >= static_cast<size_t>(treeLength))
                    upper += 2 * (seq.size() - static_cast<size_t>(treeLength) + 1);
            }
            const std::string tight =
                checkMemory(indexBytes(upper, upper, treeLength),
                            "the window tree (up to " + std::to_string(upper) +
                                " stored windows, tree length " + std::to_string(treeLength) + ")");
            if (!tight.empty() && !fresh) {
                error_ = tight;
                return false;
            }
            parallel = !tight.empty();
        }
        // The node count needs the keys only: counted in one round while the pairs do not
        // take memory yet.
        const auto countNodes = [this] {
            numbers_.number(table_, 1);
            numbered_ = true;
        };
        if (!(parallel
                  ? buildTableParallel(table_, genes, out, summary_, stored_, error_, countNodes)
                  : buildTable(table_, genes, out, summary_, stored_, error_))) {
            return false;
        }
        dirty_ = true;
        return finalize();
    } catch (const std::bad_alloc&) {
        error_ = "out of memory while building the tree (" + std::to_string(table_.size()) +
                 " distinct windows, tree length " + std::to_string(treeLength) + ")";
        return false;
    }
}

// Merges windows stored one by one into the pair lists, numbers the nodes, builds the filter.
bool DNATree::finalize() {
    if (!dirty_) return true;
    dirty_ = false;
    table_.merge();
    if (!numbered_) numbers_.number(table_);
    numbered_ = false;
    filter_.build(table_, static_cast<uint64_t>(stored_));
    return true;
}

void DNATree::ensureFinal() const {
    // Only a tree changed by addSequence is ever out of date; a const tree never is.
    if (dirty_) const_cast<DNATree*>(this)->finalize();
}

int64_t DNATree::findWindow(std::string_view window) const {
    ensureFinal();
    const int32_t L = table_.length();
    if (L == 0 || window.size() < static_cast<size_t>(L)) return -1;
    const size_t W = table_.words();
    uint64_t local[4];
    std::vector<uint64_t> heap(W > 4 ? W : 0);
    uint64_t* key = W > 4 ? heap.data() : local;
    if (!windowkey::pack(window.data(), L, W, key)) return -1;
    return table_.probe(key);
}

int64_t DNATree::SearchTree(std::string_view window, int64_t start) const {
    ensureFinal();
    if (start != 0) return numbers_.below(table_, start, window);
    const int64_t id = findWindow(window);
    return id < 0 ? int64_t(-1) : numbers_.endNodeOf(id);
}

int64_t DNATree::countEndNodes() const {
    ensureFinal();
    return static_cast<int64_t>(table_.listedWindows());
}

int64_t DNATree::countNodes() const {
    ensureFinal();
    return numbers_.nodeCount();
}

Node DNATree::node(int64_t index) const {
    ensureFinal();
    return numbers_.node(table_, index);
}

std::span<const GeneHit> DNATree::endNodeHits(int64_t node) const {
    ensureFinal();
    const int64_t window = numbers_.windowAt(node);
    if (window < 0) return {};
    return table_.hits(window);
}

int32_t DNATree::ReturnIdsEndnodeSize(int64_t node) const {
    return static_cast<int32_t>(endNodeHits(node).size());
}

HitPair DNATree::returnHitPair(int64_t node) const {
    auto hits = endNodeHits(node);
    if (hits.empty()) return HitPair{};
    return HitPair{geneName(hits.front().gene), hits.front().position};
}

HitPairList DNATree::returnHitPairList(int64_t node) const {
    HitPairList list;
    for (const GeneHit& h : endNodeHits(node))
        list.push_back(HitPair{geneName(h.gene), h.position});
    return list;
}

size_t DNATree::memoryBytes() const { return table_.bytes() + numbers_.bytes(); }

void DNATree::printStats() const { printStats(std::cout); }

DNATree::Stored DNATree::stored() const {
    ensureFinal();
    Stored s;
    s.table = table_.parts();
    s.names.reserve(table_.geneCount());
    for (size_t g = 0; g < table_.geneCount(); ++g)
        s.names.push_back(table_.geneName(static_cast<int32_t>(g)));
    s.filterWordLength = filter_.wordLength();
    s.filterBits = filter_.bitWords();
    s.stored = stored_;
    s.nodeCount = countNodes();
    s.summary = summary_;
    s.histogram = loaded() ? histogram_ : pairCountHistogram(table_);
    return s;
}

bool DNATree::restore(Stored s, std::shared_ptr<const void> storage) {
    if (!filter_.view(s.table.length, s.filterWordLength, s.filterBits)) {
        error_ = "a short-word filter of words of " + std::to_string(s.filterWordLength) +
                 " letters does not fit windows of " + std::to_string(s.table.length);
        return false;
    }
    table_.viewParts(s.table, std::move(s.names));
    numbers_.restore(table_, s.nodeCount);
    summary_ = std::move(s.summary);
    histogram_ = std::move(s.histogram);
    stored_ = s.stored;
    dirty_ = false;
    numbered_ = false;
    storage_ = std::move(storage);
    return true;
}

void DNATree::printStats(std::ostream& out) const {
    out << "Tree size = " << stored_ << std::endl;
    out << "Number of nodes = " << countNodes() << std::endl;
    out << "Number of end nodes = " << countEndNodes() << std::endl;
    for (const auto& [length, count] : loaded() ? histogram_ : pairCountHistogram(table())) {
        out << length << " --> " << count << std::endl;
    }
}

void DNATree::outStats(int32_t label) const { outStats(label, std::cout); }

void DNATree::outStats(int32_t label, std::ostream& out) const {
    std::ofstream file(StatsFolder + std::to_string(label) + ".txt", std::ios::trunc);
    out << "Tree size = " << stored_ << std::endl;
    out << "Number of nodes = " << countNodes() << std::endl;
    out << "Number of end nodes = " << countEndNodes() << std::endl;
    if (!file) return;
    for (const auto& [length, count] : pairCountHistogram(table()))
        file << length << '\t' << count << '\n';
}
