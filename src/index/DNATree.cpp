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
#include "index/SkipLine.h"
#include "index/TreeInternals.h"
#include "sys/Limits.h"
#include "sys/Threads.h"

namespace {
#if defined(__SANITIZE_THREAD__)
// Debian builds oneTBB without ThreadSanitizer, so its own hand-overs between threads look
// like races to it; the sanitizer build keeps TBB's work on the calling thread. (The build's
// results on any thread count are checked against one thread in the ordinary tests.)
constexpr unsigned kMaxBuildThreads = 1;
const tbb::global_control kOneThreadUnderTsan(tbb::global_control::max_allowed_parallelism, 1);
#else
constexpr unsigned kMaxBuildThreads = kMaxThreads;
#endif
}  // namespace

std::string StatsFolder = "./";

// The parts behind the face (see DNATree.h).
struct DNATree::Impl {
    std::shared_ptr<const void> storage;  // the mapped index file of a loaded tree
    WindowTable table;
    ShortWordFilter filter;
    std::map<int64_t, int64_t> histogram;  // of a loaded tree
    TreeNumbers numbers;
    BuildSummary summary;
};

DNATree::DNATree() : impl_(std::make_unique<Impl>()) { viewPairs(); }
DNATree::~DNATree() = default;
DNATree::DNATree(DNATree&&) noexcept = default;
DNATree& DNATree::operator=(DNATree&&) noexcept = default;

void DNATree::viewPairs() {
    offsets_ = impl_->table.offsets().data();
    pairs_ = impl_->table.pairs().data();
}

namespace {
constexpr int64_t kMaxIndex = std::numeric_limits<int32_t>::max();
// Pairs are counted and window numbers held in 32 bits.
constexpr int64_t kMaxStored = std::numeric_limits<uint32_t>::max() - 1;

// The two lean passes take an empty table only: there they serve many threads, and one
// thread too when the one pass, which grows as it goes and so must fit even if every window
// is distinct, might not (they check again once the distinct windows are known). Windows
// already stored (direct adds, an earlier build) take the one pass, after which new ones
// are numbered; when it might not fit, tight says so.
BuildPlan planBuild(const SequenceMap& genes, int32_t treeLength, int64_t stored, bool emptyTable,
                    unsigned threads, std::string& tight) {
    if (emptyTable && threads > 1) return BuildPlan::TwoPassLean;
    uint64_t upper = static_cast<uint64_t>(stored);
    for (const auto& [name, seq] : genes) {
        if (seq.size() >= static_cast<size_t>(treeLength))
            upper += 2 * (seq.size() - static_cast<size_t>(treeLength) + 1);
    }
    const std::string need =
        checkMemory(indexBytes(upper, upper, treeLength),
                    "the window tree (up to " + std::to_string(upper) +
                        " stored windows, tree length " + std::to_string(treeLength) + ")");
    if (need.empty()) return BuildPlan::OnePass;
    if (!emptyTable) tight = need;
    return BuildPlan::TwoPassLean;
}
}  // namespace

bool DNATree::storeDirect(std::string_view window, bool reverse, const std::string& gene,
                          int32_t position) {
    WindowTable::Writer table(impl_->table);
    if (loaded() || window.size() > static_cast<size_t>(kMaxIndex) ||
        !table.setLength(static_cast<int32_t>(window.size())) || stored_ == kMaxStored) {
        return false;
    }
    const size_t W = impl_->table.words();
    uint64_t local[4];
    std::vector<uint64_t> heap(W > 4 ? W : 0);
    uint64_t* key = W > 4 ? heap.data() : local;
    if (reverse)
        windowkey::packReverseComplement(window, W, key);
    else
        windowkey::pack(window.data(), impl_->table.length(), W, key);
    const uint32_t id = table.findOrInsert(key, impl_->table.hashOf(key));
    table.addPending(id, GeneHit{table.geneIndex(gene), position});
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
    arena.execute([&] { built = build(genes, treeLength, out, threads); });
    viewPairs();  // a failed build may have replaced the pair lists too
    return built;
}

bool DNATree::build(const SequenceMap& genes, int32_t treeLength, std::ostream& out,
                    unsigned threads) {
    try {
        if (loaded()) {
            error_ = "the tree was loaded from an index file and takes no more windows";
            return false;
        }
        if (treeLength <= 0) {
            // Every gene counts as shorter than a negative tree length, none as shorter than 0.
            for (const auto& [name, seq] : genes) {
                if (skipsGene(seq.size(), treeLength)) out << kSkipLine << std::endl;
            }
            return true;
        }
        if (!WindowTable::Writer(impl_->table).setLength(treeLength)) {
            error_ =
                "the tree already holds windows of length " + std::to_string(impl_->table.length());
            return false;
        }
        if (!finalize()) return false;
        // Longer than every gene: nothing to store, and no buffer sized by the length.
        if (std::none_of(genes.begin(), genes.end(), [&](const auto& g) {
                return g.second.size() >= static_cast<size_t>(treeLength);
            })) {
            for (const auto& [name, seq] : genes) {
                if (skipsGene(seq.size(), treeLength)) out << kSkipLine << std::endl;
            }
            return true;
        }
        std::string tight;
        const BuildPlan plan = planBuild(genes, treeLength, stored_,
                                         impl_->table.size() == 0 && stored_ == 0, threads, tight);
        if (!tight.empty()) {
            error_ = tight;
            return false;
        }
        // The node count needs the keys only: counted in one round while the pairs do not
        // take memory yet.
        const auto countNodes = [this] {
            impl_->numbers.number(impl_->table, 1);
            numbered_ = true;
        };
        if (!(plan == BuildPlan::TwoPassLean
                  ? buildTableTwoPass(impl_->table, genes, out, impl_->summary, stored_, error_,
                                      countNodes)
                  : buildTable(impl_->table, genes, out, impl_->summary, stored_, error_))) {
            return false;
        }
        dirty_ = true;
        return finalize();
    } catch (const std::bad_alloc&) {
        error_ = "out of memory while building the tree (" + std::to_string(impl_->table.size()) +
                 " distinct windows, tree length " + std::to_string(treeLength) + ")";
        return false;
    }
}

// Merges windows stored one by one into the pair lists, numbers the nodes, builds the filter.
bool DNATree::finalize() {
    if (!dirty_) return true;
    dirty_ = false;
    WindowTable::Writer(impl_->table).merge();
    if (!numbered_) impl_->numbers.number(impl_->table);
    numbered_ = false;
    // By the distinct windows, not the stored pairs: the filter holds a key's words once
    // however many genes share it (a typing scheme's alleles, a panel's near copies), and a
    // filter larger than the words need spills from the cache on every read position.
    impl_->filter.build(impl_->table, static_cast<uint64_t>(impl_->table.size()));
    viewPairs();
    return true;
}

void DNATree::ensureFinal() const {
    // Only a tree changed by addSequence is ever out of date; a const tree never is.
    if (dirty_) const_cast<DNATree*>(this)->finalize();
}

int64_t DNATree::findWindow(std::string_view window) const {
    ensureFinal();
    const int32_t L = impl_->table.length();
    if (L == 0 || window.size() < static_cast<size_t>(L)) return -1;
    const size_t W = impl_->table.words();
    uint64_t local[4];
    std::vector<uint64_t> heap(W > 4 ? W : 0);
    uint64_t* key = W > 4 ? heap.data() : local;
    if (!windowkey::pack(window.data(), L, W, key)) return -1;
    return impl_->table.probe(key);
}

int64_t DNATree::SearchTree(std::string_view window, int64_t start) const {
    ensureFinal();
    if (start != 0) return impl_->numbers.below(impl_->table, start, window);
    const int64_t id = findWindow(window);
    return id < 0 ? int64_t(-1) : impl_->numbers.endNodeOf(id);
}

int64_t DNATree::countEndNodes() const {
    ensureFinal();
    return static_cast<int64_t>(impl_->table.listedWindows());
}

int64_t DNATree::countNodes() const {
    ensureFinal();
    return impl_->numbers.nodeCount();
}

Node DNATree::node(int64_t index) const {
    ensureFinal();
    return impl_->numbers.node(impl_->table, index);
}

std::span<const GeneHit> DNATree::endNodeHits(int64_t node) const {
    ensureFinal();
    const int64_t window = impl_->numbers.windowAt(node);
    if (window < 0) return {};
    return impl_->table.hits(window);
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

const WindowTable& DNATree::table() const {
    ensureFinal();
    return impl_->table;
}

const ShortWordFilter& DNATree::filter() const {
    ensureFinal();
    return impl_->filter;
}

const std::string& DNATree::geneName(int32_t gene) const { return impl_->table.geneName(gene); }
size_t DNATree::geneCount() const { return impl_->table.geneCount(); }
int32_t DNATree::treeLength() const { return impl_->table.length(); }
bool DNATree::loaded() const { return impl_->storage != nullptr; }
uint64_t DNATree::refusedWindows() const { return impl_->summary.refusedWindows; }
uint64_t DNATree::consideredWindows() const { return impl_->summary.consideredWindows; }
uint64_t DNATree::refusedGenes() const { return impl_->summary.refusedGenes; }
uint64_t DNATree::emptyGenes() const { return impl_->summary.emptyGenes; }
const std::vector<std::string>& DNATree::emptyGeneNames() const {
    return impl_->summary.emptyGeneNames;
}

size_t DNATree::memoryBytes() const { return impl_->table.bytes() + impl_->numbers.bytes(); }

void DNATree::printStats() const { printStats(std::cout); }

DNATree::Stored DNATree::stored() const {
    ensureFinal();
    Stored s;
    s.table = impl_->table.parts();
    s.names.reserve(impl_->table.geneCount());
    for (size_t g = 0; g < impl_->table.geneCount(); ++g)
        s.names.push_back(impl_->table.geneName(static_cast<int32_t>(g)));
    s.filterWordLength = impl_->filter.wordLength();
    s.filterBits = impl_->filter.bitWords();
    s.stored = stored_;
    s.nodeCount = countNodes();
    s.summary = impl_->summary;
    s.histogram = loaded() ? impl_->histogram : pairCountHistogram(impl_->table);
    return s;
}

bool DNATree::restore(Stored s, std::shared_ptr<const void> storage) {
    if (!impl_->filter.view(s.table.length, s.filterWordLength, s.filterBits)) {
        error_ = "a short-word filter of words of " + std::to_string(s.filterWordLength) +
                 " letters does not fit windows of " + std::to_string(s.table.length);
        return false;
    }
    WindowTable::Writer(impl_->table).viewParts(s.table, std::move(s.names));
    impl_->numbers.restore(impl_->table, s.nodeCount);
    impl_->summary = std::move(s.summary);
    impl_->histogram = std::move(s.histogram);
    stored_ = s.stored;
    dirty_ = false;
    numbered_ = false;
    impl_->storage = std::move(storage);
    viewPairs();
    return true;
}

void DNATree::printStats(std::ostream& out) const {
    out << "Tree size = " << stored_ << std::endl;
    out << "Number of nodes = " << countNodes() << std::endl;
    out << "Number of end nodes = " << countEndNodes() << std::endl;
    for (const auto& [length, count] : loaded() ? impl_->histogram : pairCountHistogram(table())) {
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
