#include "run/FileSearch.h"

#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_pipeline.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "reads/BlockReads.h"
#include "reads/RecordBlocks.h"
#include "run/Driver.h"

namespace {

constexpr size_t kBlockBytes = size_t(1) << 20;

struct Block {
    std::vector<char> data;
    size_t size = 0;
    uint64_t reads = 0;
    std::vector<uint32_t> found;  // window numbers of the hits, sorted
};

// Blocks handed between the stages of every file's pipeline; reused, so memory stays at
// tokens x block size.
class BlockPool {
public:
    Block* take() {
        std::lock_guard lock(mutex_);
        if (free_.empty()) {
            all_.push_back(std::make_unique<Block>());
            return all_.back().get();
        }
        Block* b = free_.back();
        free_.pop_back();
        return b;
    }
    void give(Block* b) {
        std::lock_guard lock(mutex_);
        free_.push_back(b);
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<Block>> all_;
    std::vector<Block*> free_;
};

// One worker's own scanner; read numbers only need to tell its reads apart.
struct Scanner {
    explicit Scanner(const DNATree& tree) : windows(tree) {}
    DNATree::Cursor windows;
    uint64_t readNumber = 0;
};

// The window loop of searchWindows over a block's reads: windows at 0, speed, 2 speed, ...
// of each read; with stopIfHit a hit ends its read.
void scanBlock(Block& b, int fileType, Scanner& sc, const SearchSettings& s) {
    b.reads = 0;
    b.found.clear();
    const int64_t R = s.treeLength, S = s.speed;
    if (R < 1 || S < 1) {
        forEachRead({b.data.data(), b.size}, fileType, [&](std::string_view) { ++b.reads; });
        return;
    }
    forEachRead({b.data.data(), b.size}, fileType, [&](std::string_view read) {
        ++b.reads;
        const uint64_t number = ++sc.readNumber;
        const auto last = static_cast<int64_t>(read.size()) - R;
        for (int64_t p = 0; p <= last; p += S) {
            const int64_t found = sc.windows.find(read, number, p, s.speed);
            if (found >= 0) {
                b.found.push_back(static_cast<uint32_t>(found));
                if (s.stopIfHit) break;
            } else if (const size_t misses = sc.windows.skipMisses()) {
                p += static_cast<int64_t>(misses) * S;  // windows the filter has turned away
            }
        }
    });
    std::sort(b.found.begin(), b.found.end());
}

// Counts a block's hits: each distinct window once, with its multiplicity.
void countBlock(const Block& b, const DNATree& tree, const Sequencelist& genes, FileHits& hits) {
    const auto& f = b.found;
    for (size_t i = 0; i < f.size();) {
        size_t j = i + 1;
        while (j < f.size() && f[j] == f[i]) ++j;
        hits.addHits(tree.windowHits(f[i]), tree, genes, static_cast<int64_t>(j - i));
        i = j;
    }
}

struct Context {
    const DNATree& tree;
    const Sequencelist& genes;
    const SearchSettings& settings;
    const FileSearchHooks& hooks;
    BlockPool pool;
    tbb::enumerable_thread_specific<Scanner> scanners;
    size_t tokens;
    std::atomic<bool> stopped{false};  // set by any file's reader, read by all
    std::mutex consoleMutex;  // done and tick never run at once

    Context(const DNATree& t, const Sequencelist& g, const SearchSettings& s, const FileSearchHooks& h,
            size_t tok)
        : tree(t), genes(g), settings(s), hooks(h), scanners([&t] { return Scanner(t); }), tokens(tok) {}
};

void searchOne(Context& ctx, const std::string& path, int fileType, size_t index, SearchedFile& out) {
    RecordBlocks blocks(path, fileType, kBlockBytes);
    bool stopped = false;
    tbb::parallel_pipeline(
        ctx.tokens,
        tbb::make_filter<void, Block*>(tbb::filter_mode::serial_in_order,
                                       [&](tbb::flow_control& fc) -> Block* {
                                           if (stopped || (ctx.hooks.stop && ctx.hooks.stop())) {
                                               stopped = true;
                                               fc.stop();
                                               return nullptr;
                                           }
                                           Block* b = ctx.pool.take();
                                           if (fileType == 0 || !blocks.next(b->data, b->size)) {
                                               ctx.pool.give(b);
                                               fc.stop();
                                               return nullptr;
                                           }
                                           return b;
                                       }) &
            tbb::make_filter<Block*, Block*>(tbb::filter_mode::parallel,
                                             [&](Block* b) {
                                                 scanBlock(*b, fileType, ctx.scanners.local(), ctx.settings);
                                                 return b;
                                             }) &
            tbb::make_filter<Block*, void>(tbb::filter_mode::serial_in_order, [&](Block* b) {
                countBlock(*b, ctx.tree, ctx.genes, out.hits);
                out.reads += b->reads;
                ctx.pool.give(b);
                if (ctx.hooks.tick) {
                    std::lock_guard lock(ctx.consoleMutex);
                    ctx.hooks.tick(index, out.reads, blocks.bytesConsumed());
                }
            }));
    out.error = blocks.error();
    if (stopped) ctx.stopped = true;
}

}  // namespace

void searchFilesInParallel(const std::vector<std::string>& paths, const std::vector<int>& fileTypes,
                           const DNATree& tree, const Sequencelist& genes,
                           const SearchSettings& s, const FileSearchHooks& hooks) {
    if (paths.empty()) return;
    const unsigned threads = std::max(1u, s.threads);
    // Files at once: enough to keep the threads busy on many small files, few enough that
    // the tables of the files in flight (8 bytes per gene letter at most) stay small.
    size_t letters = 0;
    for (const auto& [name, seq] : genes.sequencesView()) letters += seq.size();
    const size_t byMemory = std::max<size_t>(1, (size_t(512) << 20) / std::max<size_t>(1, 8 * letters));
    const size_t inFlight = std::min({static_cast<size_t>(threads), size_t(4), byMemory, paths.size()});
    Context ctx(tree, genes, s, hooks, 2 * static_cast<size_t>(threads));

    // One slot per file: filled by the file's search, emptied once handed back.
    std::vector<std::optional<SearchedFile>> results(paths.size());
    tbb::task_arena arena(static_cast<int>(threads));
    arena.execute([&] {
        size_t next = 0;
        tbb::parallel_pipeline(
            inFlight,
            tbb::make_filter<void, size_t>(tbb::filter_mode::serial_in_order,
                                           [&](tbb::flow_control& fc) -> size_t {
                                               if (next == paths.size() || ctx.stopped) {
                                                   fc.stop();
                                                   return 0;
                                               }
                                               results[next].emplace(SearchedFile{FileHits(paths[next], s.treeLength), 0, {}});
                                               return next++;
                                           }) &
                tbb::make_filter<size_t, size_t>(tbb::filter_mode::parallel,
                                                 [&](size_t i) {
                                                     searchOne(ctx, paths[i], fileTypes[i], i, *results[i]);
                                                     return i;
                                                 }) &
                tbb::make_filter<size_t, void>(tbb::filter_mode::serial_in_order, [&](size_t i) {
                    if (!ctx.stopped && hooks.done) {
                        std::lock_guard lock(ctx.consoleMutex);
                        hooks.done(i, *results[i]);
                    }
                    results[i].reset();
                }));
    });
}
