#include "search/FileSearch.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "evidence/ReadAligner.h"
#include "index/ReadScanner.h"
#include "io/Bgzf.h"
#include "io/Packing.h"
#include "reads/BlockLayout.h"
#include "reads/BlockReads.h"
#include "reads/RecordBlocks.h"
#include "search/Block.h"
#include "search/PieceReader.h"
#include "search/RadixSort.h"
#include "search/ThreadTimes.h"

namespace {

// One worker's own scanner; read numbers only need to tell its reads apart.
struct Scanner {
    Scanner(const DNATree& tree, const EvidenceGenes* evidence) : windows(tree) {
        if (evidence)
            aligner = std::make_unique<ReadAligner>(*evidence, ReadScanner::tableOf(tree));
    }
    ReadScanner windows;
    std::unique_ptr<ReadAligner> aligner;  // with read evidence
    uint64_t readNumber = 0;
    std::unique_ptr<bgzf::Inflater> inflater;  // made at its first BGZF piece
    std::vector<int64_t> foundScratch;         // for sorting a block's hits
};

// A block's reads searched (see ReadScanner::forEachHit), their hits' windows collected,
// then each window once with how often it was hit (see Block::found).
void scanBlock(Block& b, RawFileType fileType, Scanner& sc, const SearchSettings& s) {
    b.reads = 0;
    b.found.clear();
    b.layout.reset();
    b.evidence.clear();
    const std::string_view content(b.data.data() + b.begin, b.size);
    forEachRead(
        content, fileType,
        [&](std::string_view read) {
            ++b.reads;
            if (ReadAligner* aligner = sc.aligner.get()) {
                aligner->beginRead();
                sc.windows.forEachHitAt(read, ++sc.readNumber, s.speed, s.stopIfHit,
                                        [&b, aligner](int64_t window, int64_t start) {
                                            b.found.push_back(window);
                                            aligner->addHit(window, start);
                                        });
                aligner->finishRead(read, b.evidence);
                return;
            }
            sc.windows.forEachHit(read, ++sc.readNumber, s.speed, s.stopIfHit,
                                  [&b](int64_t window) { b.found.push_back(window); });
        },
        [&b](std::string_view line) { b.layout.line(line); });
    radixSort(b.found, sc.foundScratch,
              [](int64_t w) { return static_cast<uint64_t>(w) ^ (uint64_t(1) << 63); });
    auto& f = b.found;
    size_t kept = 0;
    for (size_t i = 0; i < f.size();) {
        size_t j = i + 1;
        while (j < f.size() && f[j] == f[i]) ++j;
        f[kept++] = Block::windowTimes(f[i], j - i);
        i = j;
    }
    f.resize(kept);
}

// What a file's blocks add up to, block after block in file order.
struct Tally {
    Tally(const std::string& path, int32_t treeLength, const EvidenceGenes* evidenceGenes,
          const SearchSettings& s)
        : file{FileHits(path, treeLength), 0, {}, {}, false, {}, false, {}, {}},
          rowlessWindows(s.rowlessWindows) {
        if (evidenceGenes) evidence = std::make_unique<EvidenceTally>(*evidenceGenes);
        file.hits.leaveOut(s.rowless);
    }
    SearchedFile file;
    FastqLayout layout;
    std::unique_ptr<EvidenceTally> evidence;
    const std::vector<uint8_t>* rowlessWindows;
};

// A block's hits into hits.
void countWindows(const Block& b, const DNATree& tree, const Sequencelist& genes, FileHits& hits,
                  const std::vector<uint8_t>* rowlessWindows) {
    // Windows ascending: their numbers follow the genes' order, so the pairs come gene
    // after gene much as the genes' counts lie.
    for (const int64_t wt : b.found) {
        const int64_t w = Block::windowOf(wt);
        if (rowlessWindows && (*rowlessWindows)[static_cast<size_t>(w)]) continue;
        const int64_t times = Block::timesOf(wt);
        for (const GeneHit& pair : tree.windowHits(w)) hits.addHit(pair, tree, genes, times);
    }
}

// A block's reads and evidence, and with hitsToo its hits.
void countHits(const Block& b, const DNATree& tree, const Sequencelist& genes, Tally& t,
               bool hitsToo = true) {
    t.file.reads += b.reads;
    if (t.evidence) t.evidence->add(b.evidence, b.reads);
    if (hitsToo) countWindows(b, tree, genes, t.file.hits, t.rowlessWindows);
}

// The file's fault: a failed read, else a four-line FASTQ file that ends inside a record.
// deferEvidence: the evidence is finished by SearchedFile::takeEvidence (see there), on
// threads threads.
void settle(Tally& t, const std::string& readError, RawFileType fileType,
            bool deferEvidence = false, unsigned threads = 1) {
    t.file.error = readError;
    if (t.file.error.empty() && fileType == RawFileType::Fastq && t.layout.fault()) {
        t.file.error = t.layout.fault();
    }
    if (t.evidence) {
        t.file.hasEvidence = true;
        if (deferEvidence) {
            t.file.finishEvidence = [tally = t.evidence.get(), threads] {
                return tally->finish(threads);
            };
            return;
        }
        t.file.evidence = t.evidence->finish(threads);
        // Its tallies (depth steps, dense counts, classes) are not needed past this point;
        // freed now, they do not sit beside the next file's while this one waits its turn.
        t.evidence.reset();
    }
}

// How a file's content is read on several threads: by pieces that any thread reads
// (plain files) or inflates (BGZF) on its own, or in order by its reader (the rest).
enum class Reading { inOrder, plainPieces, bgzfPieces };

Reading readingOf(const RawFile& file) {
    if (file.type == RawFileType::None) return Reading::inOrder;
    switch (io::packingOf(file.path)) {
        case io::Packing::plain:
            return Reading::plainPieces;
        case io::Packing::bgzf:
            return Reading::bgzfPieces;
        default:
            return Reading::inOrder;
    }
}

// One raw file while it is searched: read by its reader, scanned by any worker, counted in
// block order by whichever worker finishes the next block.
struct FileState {
    FileState(size_t i, const RawFile& file, int32_t treeLength, size_t blockBytes,
              const EvidenceGenes* evidence, const SearchSettings& s)
        : index(i),
          tally(file.path, treeLength, evidence, s),
          pieces(file.path, file.type, blockBytes) {}
    const size_t index;
    size_t reader = 0;               // the reader thread's number (its profile line)
    std::atomic<uint64_t> bytes{0};  // taken from the file so far (the progress line)
    std::mutex mutex;                // guards what follows
    Tally tally;
    // Hits add up in any order, so a scanned block is counted at once (by one worker at a
    // time) and its buffer goes back; only the layout check waits for the file's order.
    std::vector<Block*> toCount;
    // When this file is the last one unfinished, blocks piling up for the one counting worker
    // (a file's hits may all lie at its end, as in a genome-ordered simulation) would hold
    // the reader back and then make the run's tail: other workers count their hits into
    // tables of their own (helpers; added to the file's once it is complete) and leave
    // their reads and evidence to it (hitsCounted).
    std::vector<Block*> hitsCounted;
    std::vector<std::unique_ptr<FileHits>> helpers;  // not in use
    size_t helpersMade = 0;
    // A few: each holds the dense counts of every gene its blocks hit.
    static constexpr size_t kHelpers = 3;
    // Blocks waiting to be counted past which helpers count.
    static constexpr size_t kBacklog = 4;
    std::map<uint64_t, BlockLayout> layouts;  // of counted blocks, until their turn
    uint64_t nextLayout = 0;                  // sequence number of the next block's layout
    uint64_t counted = 0;
    bool counting = false;  // a worker is counting blocks (see Search::count)
    uint64_t blocksRead = 0;
    bool readingDone = false;
    std::string readError;
    // Read by pieces (see readPieces): placed by the reader, which waits until they are
    // all taken in turn (piecesTaken), filled and handed in by the workers.
    PieceReader pieces;
    std::condition_variable piecesTaken;
};

// What the work needs: a block per worker being scanned, and per file in flight one being put
// together, one being read and a few filled ahead.
size_t blocksFor(int32_t threads, size_t inFlight) {
    return static_cast<size_t>(threads) + 4 * inFlight + 2;
}

// Readers (one per file in flight) cut files into blocks; workers scan them and count them in
// order; the calling thread hands finished files back in order. Everything shared is under
// mutex_ or a file's own mutex.
class Search {
  public:
    Search(const std::vector<RawFile>& raw, const DNATree& tree, const Sequencelist& genes,
           const SearchSettings& s, const FileSearchHooks& hooks, size_t inFlight, size_t alive,
           size_t blockBytes, const EvidenceGenes* evidence)
        : raw_(raw),
          tree_(tree),
          genes_(genes),
          s_(s),
          hooks_(hooks),
          inFlight_(inFlight),
          alive_(std::max(alive, inFlight)),
          blockBytes_(blockBytes),
          evidence_(evidence),
          files_(raw.size()),
          complete_(raw.size(), false) {
        unfinished_ = raw.size();
        const size_t blocks = blocksFor(s.threads, inFlight);
        for (size_t i = 0; i < blocks; ++i) {
            all_.push_back(std::make_unique<Block>());
            free_.push_back(all_.back().get());
        }
    }

    void run() {
        if (profileWanted()) times_.resize(inFlight_ + s_.threads);
        std::vector<std::thread> threads;
        for (size_t r = 0; r < inFlight_; ++r) threads.emplace_back([this, r] { readFiles(r); });
        for (unsigned w = 0; w < s_.threads; ++w) {
            threads.emplace_back([this, w] { scanBlocks(inFlight_ + w); });
        }
        handBack();
        for (std::thread& t : threads) t.join();
        printProfile(times_, inFlight_);
    }

    // The calling thread's profile line, or nowhere when there is no profile.
    void mark(size_t thread, int part) {
        if (thread < times_.size()) times_[thread].mark(part);
    }

  private:
    struct Item {
        FileState* file = nullptr;
        uint64_t seq = 0;
        Block* block = nullptr;
        bool piece = false;  // a piece to fill (seq: its number), else a block to scan
    };

    // Each reader takes the next file not yet taken once its own is read: files are handed
    // back in order, so a reader that waited for its file's turn would leave its share of
    // the inflating idle behind one slow file. The tables alive stay at most alive_.
    void readFiles(size_t r) {
        if (r < times_.size()) times_[r].last = ThreadTimes::Clock::now();
        while (readFile(r)) {
        }
        {
            std::lock_guard lock(mutex_);
            ++readersDone_;
        }
        changed_.notify_all();
        workReady_.notify_all();
    }

    bool stopAsked() {
        if (!hooks_.stop || !hooks_.stop()) return false;
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
        blockFree_.notify_all();
        return true;
    }

    // The next file, read by reader r: false when there is none or the search was stopped
    // (the file is then never complete).
    bool readFile(size_t r) {
        FileState* f;
        size_t i;
        {
            std::unique_lock lock(mutex_);
            if (nextFile_ == raw_.size()) return false;
            i = nextFile_++;
            changed_.wait(lock, [&] { return stopped_ || i < handedBack_ + alive_; });
            if (stopped_) return false;
            files_[i] = std::make_unique<FileState>(i, raw_[i], tree_.treeLength(), blockBytes_,
                                                    evidence_, s_);
            f = files_[i].get();
            f->reader = r;
        }
        const Reading reading = readingOf(raw_[i]);
        std::unique_ptr<RecordBlocks> blocks;
        uint64_t base = 0;  // where blocks starts in the file
        if (reading == Reading::inOrder) {
            blocks = std::make_unique<RecordBlocks>(raw_[i].path, raw_[i].type, blockBytes_);
        } else {
            bool stopped = false;
            blocks = readPieces(*f, reading, base, stopped);
            if (stopped) return false;
        }
        while (blocks) {
            if (stopAsked()) return false;
            Block* b = takeBlock();
            mark(f->reader, 1);
            if (!b) return false;
            b->begin = 0;
            const bool more = blocks->next(b->data, b->size);
            mark(f->reader, 0);
            if (!more) {
                giveBlock(b);
                break;
            }
            f->bytes = base + blocks->bytesConsumed();
            uint64_t seq;
            {
                std::lock_guard lock(f->mutex);
                seq = f->blocksRead++;
            }
            if (seq == 0) profileStep("first block read");
            queue(Item{f, seq, b, false});
        }
        profileStep("reading ends");
        bool complete;
        {
            std::lock_guard lock(f->mutex);
            if (blocks) f->readError = blocks->error();
            f->readingDone = true;
            complete = !f->counting && f->counted == f->blocksRead;
        }
        if (complete) finish(*f);
        return true;
    }

    // Sends the file's pieces to the workers, waits until they are all taken in turn, and
    // gives back the reader in order that goes on from there (none after too long a line).
    std::unique_ptr<RecordBlocks> readPieces(FileState& f, Reading reading, uint64_t& base,
                                             bool& stopped) {
        PieceReader& pieces = f.pieces;
        pieces.open(reading == Reading::bgzfPieces);
        for (;;) {
            if (stopAsked()) {
                stopped = true;
                break;
            }
            Block* b = takeBlock();
            mark(f.reader, 1);
            if (!b) {
                stopped = true;
                break;
            }
            if (!pieces.place(*b)) {
                giveBlock(b);
                break;
            }
            uint64_t seq;
            {
                std::lock_guard lock(f.mutex);
                if (pieces.stopped()) {
                    giveBlock(b);
                    break;
                }
                seq = pieces.send();
            }
            f.bytes = pieces.offset();
            queue(Item{&f, seq, b, true});
            mark(f.reader, 0);
        }
        std::unique_lock lock(f.mutex);
        f.piecesTaken.wait(lock, [&] { return pieces.allTaken(); });
        mark(f.reader, 2);
        Block* spare = nullptr;
        std::unique_ptr<RecordBlocks> rest = pieces.rest(stopped, base, f.readError, spare);
        lock.unlock();
        if (spare) giveBlock(spare);
        return rest;
    }

    void queue(const Item& item) {
        {
            std::lock_guard lock(mutex_);
            work_.push_back(item);
        }
        workReady_.notify_one();
    }

    void scanBlocks(size_t me) {
        if (me < times_.size()) times_[me].last = ThreadTimes::Clock::now();
        Scanner scanner(tree_, evidence_);
        std::vector<Item> ready;
        std::vector<Block*> ended, spare;
        for (;;) {
            Item item;
            {
                std::unique_lock lock(mutex_);
                workReady_.wait(lock, [&] { return !work_.empty() || readersDone_ == inFlight_; });
                if (work_.empty()) return;
                item = work_.front();
                work_.pop_front();
            }
            mark(me, 0);
            if (item.piece) {
                FileState& f = *item.file;
                f.pieces.fill(*item.block, scanner.inflater);
                ready.clear();
                ended.clear();
                spare.clear();
                {
                    std::lock_guard lock(f.mutex);
                    f.pieces.take(item.seq, item.block, ended, spare);
                    for (Block* b : ended) ready.push_back(Item{&f, f.blocksRead++, b, false});
                    if (f.pieces.allTaken()) f.piecesTaken.notify_all();
                }
                for (Block* b : spare) giveBlock(b);
                mark(me, 1);
                if (ready.empty()) continue;
                // Blocks ended: the first scanned here, the rest ahead of other work.
                if (ready.size() > 1) {
                    {
                        std::lock_guard lock(mutex_);
                        work_.insert(work_.begin(), ready.begin() + 1, ready.end());
                    }
                    workReady_.notify_all();
                }
                item = ready.front();
            }
            scanBlock(*item.block, raw_[item.file->index].type, scanner, s_);
            mark(me, 2);
            count(item);
            mark(me, 3);
        }
    }

    // Counts the block: at once when no other worker counts the file, else that worker
    // takes it too. The tally is the counting worker's own while it counts, outside the lock.
    void count(const Item& item) {
        FileState& f = *item.file;
        item.block->seq = item.seq;
        std::unique_lock lock(f.mutex);
        f.toCount.push_back(item.block);
        // Only for the one file left unfinished: beside another file's search the threads
        // have work, and the helpers' tables would add to that file's peak.
        if (f.counting && (unfinished_.load() > 1 || f.toCount.size() < FileState::kBacklog))
            return;
        while (f.counting && !f.toCount.empty() &&
               (!f.helpers.empty() || f.helpersMade < FileState::kHelpers)) {
            Block* b = f.toCount.back();
            f.toCount.pop_back();
            std::unique_ptr<FileHits> table;
            if (!f.helpers.empty()) {
                table = std::move(f.helpers.back());
                f.helpers.pop_back();
            } else {
                ++f.helpersMade;
            }
            lock.unlock();
            if (!table) {
                table = std::make_unique<FileHits>(raw_[f.index].path, tree_.treeLength());
                table->leaveOut(s_.rowless);
            }
            countWindows(*b, tree_, genes_, *table, s_.rowlessWindows);
            lock.lock();
            f.helpers.push_back(std::move(table));
            f.hitsCounted.push_back(b);
        }
        // The counting worker went on meanwhile, or left (then this one takes its place).
        if (f.counting) return;
        f.counting = true;
        while (!f.toCount.empty() || !f.hitsCounted.empty()) {
            const bool hitsToo = f.hitsCounted.empty();
            std::vector<Block*>& from = hitsToo ? f.toCount : f.hitsCounted;
            Block* b = from.back();
            from.pop_back();
            lock.unlock();
            countHits(*b, tree_, genes_, f.tally, hitsToo);
            BlockLayout layout = b->layout;
            const uint64_t seq = b->seq;
            giveBlock(b);
            if (hooks_.tick) {
                std::lock_guard console(console_);
                hooks_.tick(f.index, f.tally.file.reads, f.bytes);
            }
            lock.lock();
            ++f.counted;
            f.layouts.emplace(seq, layout);
            for (auto it = f.layouts.begin(); it != f.layouts.end() && it->first == f.nextLayout;
                 it = f.layouts.erase(it)) {
                it->second.applyTo(f.tally.layout);
                ++f.nextLayout;
            }
        }
        f.counting = false;
        const bool complete = f.readingDone && f.counted == f.blocksRead;
        lock.unlock();
        if (complete) finish(f);
    }

    // The file is read and counted: nothing else touches it until it is handed back.
    void finish(FileState& f) {
        profileStep("counted");
        // Every helper table is back by now: its block is counted only after it.
        for (const std::unique_ptr<FileHits>& table : f.helpers)
            f.tally.file.hits.addFrom(*table, genes_);
        f.helpers.clear();
        // The last file has every thread: its evidence is finished beside its rows.
        const bool last = finished_.fetch_add(1) + 1 == raw_.size();
        unfinished_.fetch_sub(1);
        settle(f.tally, f.readError, raw_[f.index].type, last && hooks_.prepare,
               last ? s_.threads : 1);
        profileStep("settled");
        if (hooks_.prepare) hooks_.prepare(f.index, f.tally.file);
        f.tally.file.takeEvidence();
        f.tally.evidence.reset();
        profileStep("prepared");
        markComplete(f.index);
    }

    // Files in order, each once complete, on the calling thread; after a stop, none past
    // the first that is not complete.
    void handBack() {
        for (size_t i = 0; i < raw_.size(); ++i) {
            std::unique_ptr<FileState> file;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(
                    lock, [&] { return complete_[i] || (stopped_ && readersDone_ == inFlight_); });
                if (!complete_[i]) return;
                file = std::move(files_[i]);
            }
            if (hooks_.done) {
                std::lock_guard console(console_);
                hooks_.done(i, file->tally.file);
            }
            profileStep("handed back");
            file.reset();
            // The file's tables and evidence came from the workers' heaps; without this the
            // freed pages stay with them and the next file's add to the peak. After the last
            // file nothing is left to add. With many files in flight, the files alive make
            // the peak and their freed pages are taken again soon: trimmed once a round of
            // them (after each file, a batch of 24 gzip files took 6 % more processor time).
            const bool few = inFlight_ <= 2 || (i + 1) % inFlight_ == 0;
            if (i + 1 < raw_.size() && few) malloc_trim(0);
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

    const std::vector<RawFile>& raw_;
    const DNATree& tree_;
    const Sequencelist& genes_;
    const SearchSettings& s_;
    const FileSearchHooks& hooks_;
    const size_t inFlight_;
    const size_t alive_;  // files taken and not yet handed back, at most
    const size_t blockBytes_;
    const EvidenceGenes* evidence_;  // null without read evidence

    std::mutex console_;                 // done and tick never run at once
    std::mutex mutex_;                   // guards what follows
    std::condition_variable changed_;    // a file complete or handed back, a stop, a reader done
    std::condition_variable workReady_;  // a block to scan, or no more to come
    std::condition_variable blockFree_;  // a block back in the pool
    std::vector<std::unique_ptr<FileState>> files_;
    std::vector<bool> complete_;
    std::deque<Item> work_;
    std::vector<std::unique_ptr<Block>> all_;
    std::vector<Block*> free_;
    std::vector<ThreadTimes> times_;  // with ORVALIS_PROFILE: readers, then workers
    size_t handedBack_ = 0;
    size_t nextFile_ = 0;              // the next file a reader takes
    std::atomic<size_t> finished_{0};  // files counted whole
    // Files not yet counted whole, of those not yet taken too.
    std::atomic<size_t> unfinished_{0};
    size_t readersDone_ = 0;
    bool stopped_ = false;
};

// One thread: each file read, scanned and counted in turn, with the pipeline's own steps
// (scanBlock, countHits, settle), so the outcome is the same.
void searchInline(const std::vector<RawFile>& raw, const DNATree& tree, const Sequencelist& genes,
                  const SearchSettings& s, const FileSearchHooks& hooks, size_t blockBytes,
                  const EvidenceGenes* evidence) {
    Scanner scanner(tree, evidence);
    Block b;
    for (size_t i = 0; i < raw.size(); ++i) {
        const RawFileType type = raw[i].type;
        Tally t(raw[i].path, tree.treeLength(), evidence, s);
        RecordBlocks blocks(raw[i].path, type, blockBytes);
        for (;;) {
            if (hooks.stop && hooks.stop()) return;
            if (type == RawFileType::None || !blocks.next(b.data, b.size)) break;
            scanBlock(b, type, scanner, s);
            countHits(b, tree, genes, t);
            b.layout.applyTo(t.layout);
            if (hooks.tick) hooks.tick(i, t.file.reads, blocks.bytesConsumed());
        }
        settle(t, blocks.error(), type);
        if (hooks.prepare) hooks.prepare(i, t.file);
        if (hooks.done) hooks.done(i, t.file);
    }
}

}  // namespace
void searchFilesInParallel(const std::vector<RawFile>& raw, const DNATree& tree,
                           const Sequencelist& genes, const SearchSettings& s,
                           const FileSearchHooks& hooks, size_t blockBytes) {
    if (raw.empty()) return;
    profileStep("search begins");
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<EvidenceGenes> evidence;
    if (s.readEvidence) evidence = std::make_unique<EvidenceGenes>(tree, genes);
    profileStep("evidence genes made");
    if (s.threads <= 1) {
        searchInline(raw, tree, genes, s, hooks, blockBytes, evidence.get());
    } else {
        // Files at once: enough to keep the threads busy on many small files (a file's
        // counting and rows take one thread each), few enough that the tables of the files
        // in flight (8 bytes per gene letter at most) stay small.
        size_t letters = 0;
        for (const auto& [name, seq] : genes.sequencesView()) letters += seq.size();
        const size_t byMemory =
            std::max<size_t>(1, (size_t(512) << 20) / std::max<size_t>(1, 8 * letters));
        const size_t inFlight =
            std::min({static_cast<size_t>(s.threads), size_t(12), byMemory, raw.size()});
        // The build's scratch, freed by now, goes back to the system first: the search's
        // blocks come from other threads' heaps and would otherwise add to the build's peak.
        malloc_trim(0);
        // The pool's blocks are many on many threads (one per worker, four per file in
        // flight): past 16 MB of them they are cut smaller (not below 256 KB), which bounds
        // the pool and what each block's hits and evidence grow to. Halving to 512 KB cost
        // wall time at 15 threads; 640 KB did not. Past two files in flight the budget grows
        // by 2 MB a file: at a batch's twelve, 256 KB blocks cost a tenth more processor time
        // (each block is a few hand-overs between threads) than 512 KB ones.
        const size_t blocks = blocksFor(s.threads, inFlight);
        size_t bytes = blockBytes;
        const size_t budget = (size_t(16) + 2 * (std::max<size_t>(inFlight, 2) - 2)) << 20,
                     grain = size_t(64) << 10;
        if (bytes * blocks > budget)
            bytes = std::max(std::min(bytes, 4 * grain), budget / blocks / grain * grain);
        // A file read and waiting for its turn holds its table and evidence, no block: up to
        // as many again as are read at once, within the tables' budget.
        const size_t alive = std::min(byMemory, 2 * inFlight);
        Search(raw, tree, genes, s, hooks, inFlight, alive, bytes, evidence.get()).run();
        profileStep("search threads joined");
    }
    if (profileWanted()) {
        std::fprintf(
            stderr, "search profile: the search took %.3f s on %u threads\n",
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            s.threads);
    }
}
