#include "run/FileSearch.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "reads/BlockLayout.h"
#include "reads/BlockReads.h"
#include "reads/RecordBlocks.h"
#include "run/Driver.h"

namespace {

struct Block {
    std::vector<char> data;
    size_t size = 0;
    uint64_t reads = 0;
    std::vector<int64_t> found;   // window numbers of the hits
    // The hits' pairs with how often each was hit, by gene and position: counting them
    // then walks each gene's counts in order, which the one thread that counts a file
    // does much faster than jumping about.
    struct PairHits {
        GeneHit pair;
        int64_t times;
    };
    std::vector<PairHits> pairs;
    BlockLayout layout;           // FASTQ: its lines, judged for the file's layout check
};

// One worker's own scanner; read numbers only need to tell its reads apart.
struct Scanner {
    explicit Scanner(const DNATree& tree) : windows(tree) {}
    DNATree::Cursor windows;
    uint64_t readNumber = 0;
};

// The window loop of searchWindows over a block's reads: windows at 0, speed, 2 speed, ...
// of each read; with stopIfHit a hit ends its read.
void scanBlock(Block& b, int fileType, Scanner& sc, const DNATree& tree, const SearchSettings& s) {
    b.reads = 0;
    b.found.clear();
    b.pairs.clear();
    b.layout.reset();
    const auto onLine = [&b](std::string_view line) { b.layout.line(line); };
    const int64_t R = s.treeLength, S = s.speed;
    if (R < 1 || S < 1) {
        forEachRead({b.data.data(), b.size}, fileType, [&](std::string_view) { ++b.reads; }, onLine);
        return;
    }
    forEachRead({b.data.data(), b.size}, fileType, [&](std::string_view read) {
        ++b.reads;
        const uint64_t number = ++sc.readNumber;
        const auto last = static_cast<int64_t>(read.size()) - R;
        for (int64_t p = 0; p <= last; p += S) {
            const int64_t found = sc.windows.find(read, number, p, s.speed);
            if (found >= 0) {
                b.found.push_back(found);
                if (s.stopIfHit) break;
            } else if (const size_t misses = sc.windows.skipMisses()) {
                p += static_cast<int64_t>(misses) * S;  // windows the filter has turned away
            }
        }
    }, onLine);
    std::sort(b.found.begin(), b.found.end());
    const auto& f = b.found;
    for (size_t i = 0; i < f.size();) {
        size_t j = i + 1;
        while (j < f.size() && f[j] == f[i]) ++j;
        for (const GeneHit& pair : tree.windowHits(f[i])) b.pairs.push_back({pair, static_cast<int64_t>(j - i)});
        i = j;
    }
    std::sort(b.pairs.begin(), b.pairs.end(), [](const Block::PairHits& x, const Block::PairHits& y) {
        return x.pair.gene != y.pair.gene ? x.pair.gene < y.pair.gene : x.pair.position < y.pair.position;
    });
}

// What a file's blocks add up to, block after block in file order.
struct Tally {
    Tally(const std::string& path, int32_t treeLength) : file{FileHits(path, treeLength), 0, {}, {}, false} {}
    SearchedFile file;
    FastqLayout layout;
};

// Counts a block's hits and its reads, and follows the layout check over its lines.
void countBlock(const Block& b, const DNATree& tree, const Sequencelist& genes, Tally& t) {
    t.file.reads += b.reads;
    b.layout.applyTo(t.layout);
    for (const Block::PairHits& p : b.pairs) t.file.hits.addHit(p.pair, tree, genes, p.times);
}

// The file's fault: a failed read, else a four-line FASTQ file that ends inside a record.
void settle(Tally& t, const std::string& readError, int fileType) {
    t.file.error = readError;
    if (t.file.error.empty() && fileType == 1 && t.layout.endsInsideRecord()) {
        t.file.error = FastqLayout::kTruncated;
    }
}

// One raw file while it is searched: read by its reader, scanned by any worker, counted in
// block order by whichever worker finishes the next block.
struct FileState {
    FileState(size_t i, const std::string& path, int32_t treeLength) : index(i), tally(path, treeLength) {}
    const size_t index;
    std::atomic<uint64_t> bytes{0};      // taken from the file so far (the progress line)
    std::mutex mutex;                    // guards what follows
    Tally tally;
    uint64_t nextToCount = 0;            // sequence number of the next block to count
    std::map<uint64_t, Block*> waiting;  // scanned blocks that wait for an earlier one
    uint64_t blocksRead = 0;
    bool readingDone = false;
    std::string readError;
};

// Readers (one per file in flight) cut files into blocks; workers scan them and count them in
// order; the calling thread hands finished files back in order. Everything shared is under
// mutex_ or a file's own mutex.
class Search {
public:
    Search(const std::vector<std::string>& paths, const std::vector<int>& types, const DNATree& tree,
           const Sequencelist& genes, const SearchSettings& s, const FileSearchHooks& hooks, size_t inFlight,
           size_t blockBytes)
        : paths_(paths), types_(types), tree_(tree), genes_(genes), s_(s), hooks_(hooks),
          inFlight_(inFlight), blockBytes_(blockBytes), files_(paths.size()), complete_(paths.size(), false) {
        const size_t blocks = 2 * static_cast<size_t>(s.threads) + 2 * inFlight;
        for (size_t i = 0; i < blocks; ++i) {
            all_.push_back(std::make_unique<Block>());
            free_.push_back(all_.back().get());
        }
    }

    void run() {
        std::vector<std::thread> threads;
        for (size_t r = 0; r < inFlight_; ++r) threads.emplace_back([this, r] { readFiles(r); });
        for (unsigned w = 0; w < s_.threads; ++w) threads.emplace_back([this] { scanBlocks(); });
        handBack();
        for (std::thread& t : threads) t.join();
    }

private:
    struct Item {
        FileState* file = nullptr;
        uint64_t seq = 0;
        Block* block = nullptr;
    };

    // Reader r takes files r, r + inFlight, ...; a file starts once the file inFlight places
    // before it has been handed back, so at most inFlight tables are alive.
    void readFiles(size_t r) {
        for (size_t i = r; i < paths_.size() && readFile(i); i += inFlight_) {
        }
        {
            std::lock_guard lock(mutex_);
            ++readersDone_;
        }
        changed_.notify_all();
        workReady_.notify_all();
    }

    // False when the search was stopped (the file is then never complete).
    bool readFile(size_t i) {
        FileState* f;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stopped_ || i < handedBack_ + inFlight_; });
            if (stopped_) return false;
            files_[i] = std::make_unique<FileState>(i, paths_[i], s_.treeLength);
            f = files_[i].get();
        }
        RecordBlocks blocks(paths_[i], types_[i], blockBytes_);
        for (;;) {
            if (hooks_.stop && hooks_.stop()) {
                {
                    std::lock_guard lock(mutex_);
                    stopped_ = true;
                }
                changed_.notify_all();
                blockFree_.notify_all();
                return false;
            }
            Block* b = takeBlock();
            if (!b) return false;
            if (types_[i] == 0 || !blocks.next(b->data, b->size)) {
                giveBlock(b);
                break;
            }
            f->bytes = blocks.bytesConsumed();
            uint64_t seq;
            {
                std::lock_guard lock(f->mutex);
                seq = f->blocksRead++;
            }
            {
                std::lock_guard lock(mutex_);
                work_.push_back(Item{f, seq, b});
            }
            workReady_.notify_one();
        }
        bool complete;
        {
            std::lock_guard lock(f->mutex);
            f->readError = blocks.error();
            f->readingDone = true;
            complete = f->nextToCount == f->blocksRead;
        }
        if (complete) finish(*f);
        return true;
    }

    void scanBlocks() {
        Scanner scanner(tree_);
        for (;;) {
            Item item;
            {
                std::unique_lock lock(mutex_);
                workReady_.wait(lock, [&] { return !work_.empty() || readersDone_ == inFlight_; });
                if (work_.empty()) return;
                item = work_.front();
                work_.pop_front();
            }
            scanBlock(*item.block, types_[item.file->index], scanner, tree_, s_);
            count(item);
        }
    }

    // Counts the file's blocks that are next in order, this one among them.
    void count(const Item& item) {
        FileState& f = *item.file;
        bool complete;
        {
            std::lock_guard lock(f.mutex);
            f.waiting.emplace(item.seq, item.block);
            for (auto it = f.waiting.begin(); it != f.waiting.end() && it->first == f.nextToCount;
                 it = f.waiting.erase(it)) {
                countBlock(*it->second, tree_, genes_, f.tally);
                giveBlock(it->second);
                ++f.nextToCount;
            }
            if (hooks_.tick) {
                std::lock_guard console(console_);
                hooks_.tick(f.index, f.tally.file.reads, f.bytes);
            }
            complete = f.readingDone && f.nextToCount == f.blocksRead;
        }
        if (complete) finish(f);
    }

    // The file is read and counted: nothing else touches it until it is handed back.
    void finish(FileState& f) {
        settle(f.tally, f.readError, types_[f.index]);
        if (hooks_.prepare) hooks_.prepare(f.index, f.tally.file);
        markComplete(f.index);
    }

    // Files in order, each once complete, on the calling thread; after a stop, none past
    // the first that is not complete.
    void handBack() {
        for (size_t i = 0; i < paths_.size(); ++i) {
            std::unique_ptr<FileState> file;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return complete_[i] || (stopped_ && readersDone_ == inFlight_); });
                if (!complete_[i]) return;
                file = std::move(files_[i]);
            }
            if (hooks_.done) {
                std::lock_guard console(console_);
                hooks_.done(i, file->tally.file);
            }
            file.reset();
            std::lock_guard lock(mutex_);
            ++handedBack_;
            changed_.notify_all();
        }
    }

    void markComplete(size_t i) {
        std::lock_guard lock(mutex_);
        complete_[i] = true;
        changed_.notify_all();
    }

    Block* takeBlock() {
        std::unique_lock lock(mutex_);
        blockFree_.wait(lock, [&] { return stopped_ || !free_.empty(); });
        if (stopped_) return nullptr;
        Block* b = free_.back();
        free_.pop_back();
        return b;
    }

    void giveBlock(Block* b) {
        {
            std::lock_guard lock(mutex_);
            free_.push_back(b);
        }
        blockFree_.notify_one();
    }

    const std::vector<std::string>& paths_;
    const std::vector<int>& types_;
    const DNATree& tree_;
    const Sequencelist& genes_;
    const SearchSettings& s_;
    const FileSearchHooks& hooks_;
    const size_t inFlight_;
    const size_t blockBytes_;

    std::mutex console_;  // done and tick never run at once
    std::mutex mutex_;    // guards what follows
    std::condition_variable changed_;    // a file complete or handed back, a stop, a reader done
    std::condition_variable workReady_;  // a block to scan, or no more to come
    std::condition_variable blockFree_;  // a block back in the pool
    std::vector<std::unique_ptr<FileState>> files_;
    std::vector<bool> complete_;
    std::deque<Item> work_;
    std::vector<std::unique_ptr<Block>> all_;
    std::vector<Block*> free_;
    size_t handedBack_ = 0;
    size_t readersDone_ = 0;
    bool stopped_ = false;
};

// One thread: each file read, scanned and counted in turn.
void searchInline(const std::vector<std::string>& paths, const std::vector<int>& types,
                  const DNATree& tree, const Sequencelist& genes, const SearchSettings& s,
                  const FileSearchHooks& hooks, size_t blockBytes) {
    Scanner scanner(tree);
    Block b;
    for (size_t i = 0; i < paths.size(); ++i) {
        Tally t(paths[i], s.treeLength);
        RecordBlocks blocks(paths[i], types[i], blockBytes);
        for (;;) {
            if (hooks.stop && hooks.stop()) return;
            if (types[i] == 0 || !blocks.next(b.data, b.size)) break;
            scanBlock(b, types[i], scanner, tree, s);
            countBlock(b, tree, genes, t);
            if (hooks.tick) hooks.tick(i, t.file.reads, blocks.bytesConsumed());
        }
        settle(t, blocks.error(), types[i]);
        if (hooks.prepare) hooks.prepare(i, t.file);
        if (hooks.done) hooks.done(i, t.file);
    }
}

}  // namespace
void searchFilesInParallel(const std::vector<std::string>& paths, const std::vector<int>& fileTypes,
                           const DNATree& tree, const Sequencelist& genes,
                           const SearchSettings& s, const FileSearchHooks& hooks, size_t blockBytes) {
    if (paths.empty()) return;
    if (s.threads <= 1) return searchInline(paths, fileTypes, tree, genes, s, hooks, blockBytes);
    // Files at once: enough to keep the threads busy on many small files (a file's
    // counting and rows take one thread each), few enough that the tables of the files in
    // flight (8 bytes per gene letter at most) stay small.
    size_t letters = 0;
    for (const auto& [name, seq] : genes.sequencesView()) letters += seq.size();
    const size_t byMemory = std::max<size_t>(1, (size_t(512) << 20) / std::max<size_t>(1, 8 * letters));
    const size_t inFlight = std::min({static_cast<size_t>(s.threads), size_t(12), byMemory, paths.size()});
    Search(paths, fileTypes, tree, genes, s, hooks, inFlight, blockBytes).run();
}
