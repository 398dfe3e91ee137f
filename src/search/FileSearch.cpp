#include "search/FileSearch.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "index/ReadScanner.h"
#include "io/Bgzf.h"
#include "reads/BlockLayout.h"
#include "reads/BlockReads.h"
#include "reads/PieceCuts.h"
#include "reads/RecordBlocks.h"

namespace {

// Room past a piece's content for the head of the next piece, which ends its block.
constexpr size_t kHeadRoom = size_t(64) << 10;

struct Block {
    std::vector<char> data;
    size_t begin = 0;  // the content is data[begin, begin + size)
    size_t size = 0;
    // As a piece of the file (see Search::readPieces): where it starts (in the file for
    // plain input, its first member's offset for BGZF), its content's size, its members,
    // and whether it was filled whole.
    uint64_t at = 0;
    size_t want = 0;
    std::vector<unsigned char> packed;
    bool filled = false;
    uint64_t seq = 0;  // its place among the file's blocks, while counted
    uint64_t reads = 0;
    std::vector<int64_t> found;  // window numbers of the hits
    // The hits' pairs with how often each was hit, by gene and position: counting them
    // then walks each gene's counts in order, which the one thread that counts a file
    // does much faster than jumping about.
    struct PairHits {
        GeneHit pair;
        int64_t times;
    };
    std::vector<PairHits> pairs;
    BlockLayout layout;  // FASTQ: its lines, judged for the file's layout check
};

// One worker's own scanner; read numbers only need to tell its reads apart.
struct Scanner {
    explicit Scanner(const DNATree& tree) : windows(tree) {}
    ReadScanner windows;
    uint64_t readNumber = 0;
    std::unique_ptr<bgzf::Inflater> inflater;  // made at its first BGZF piece
    std::vector<int64_t> foundScratch;         // for sorting a block's hits
    std::vector<Block::PairHits> pairScratch;
};

// Sorts v by the 64-bit key key(x), a byte at a time from the lowest (stable), passing over
// bytes all keys share (the high bytes of gene numbers and positions, mostly): a few passes
// over a block's hits instead of a comparison sort's many.
template <typename T, typename Key>
void radixSort(std::vector<T>& v, std::vector<T>& scratch, Key key) {
    const size_t n = v.size();
    if (n < 256) {
        std::sort(v.begin(), v.end(), [&](const T& x, const T& y) { return key(x) < key(y); });
        return;
    }
    static thread_local uint32_t counts[8][256];
    std::memset(counts, 0, sizeof counts);
    for (const T& x : v) {
        const uint64_t k = key(x);
        for (int d = 0; d < 8; ++d) ++counts[d][(k >> (8 * d)) & 0xFF];
    }
    scratch.resize(n);
    T* from = v.data();
    T* to = scratch.data();
    const uint64_t first = key(v[0]);
    for (int d = 0; d < 8; ++d) {
        uint32_t* c = counts[d];
        if (c[(first >> (8 * d)) & 0xFF] == n) continue;
        uint32_t sum = 0;
        for (int b = 0; b < 256; ++b) sum += std::exchange(c[b], sum);
        for (size_t i = 0; i < n; ++i) to[c[(key(from[i]) >> (8 * d)) & 0xFF]++] = from[i];
        std::swap(from, to);
    }
    if (from != v.data()) std::copy(from, from + n, v.data());
}

// A block's reads searched (see ReadScanner::forEachHit), their hits' windows collected.
void scanBlock(Block& b, RawFileType fileType, Scanner& sc, const SearchSettings& s) {
    b.reads = 0;
    b.found.clear();
    b.pairs.clear();
    b.layout.reset();
    const std::string_view content(b.data.data() + b.begin, b.size);
    forEachRead(
        content, fileType,
        [&](std::string_view read) {
            ++b.reads;
            sc.windows.forEachHit(read, ++sc.readNumber, s.speed, s.stopIfHit,
                                  [&b](int64_t window) { b.found.push_back(window); });
        },
        [&b](std::string_view line) { b.layout.line(line); });
    radixSort(b.found, sc.foundScratch,
              [](int64_t w) { return static_cast<uint64_t>(w) ^ (uint64_t(1) << 63); });
    const auto& f = b.found;
    for (size_t i = 0; i < f.size();) {
        size_t j = i + 1;
        while (j < f.size() && f[j] == f[i]) ++j;
        for (const GeneHit& pair : sc.windows.pairsOf(f[i]))
            b.pairs.push_back({pair, static_cast<int64_t>(j - i)});
        i = j;
    }
    // By gene and position: counting then walks each gene's counts in order.
    radixSort(b.pairs, sc.pairScratch, [](const Block::PairHits& p) {
        return uint64_t(static_cast<uint32_t>(p.pair.gene) ^ 0x80000000u) << 32 |
               (static_cast<uint32_t>(p.pair.position) ^ 0x80000000u);
    });
}

// What a file's blocks add up to, block after block in file order.
struct Tally {
    Tally(const std::string& path, int32_t treeLength)
        : file{FileHits(path, treeLength), 0, {}, {}, false} {}
    SearchedFile file;
    FastqLayout layout;
};

// Counts a block's hits and its reads, and follows the layout check over its lines.
void countHits(const Block& b, const DNATree& tree, const Sequencelist& genes, Tally& t) {
    t.file.reads += b.reads;
    for (const Block::PairHits& p : b.pairs) t.file.hits.addHit(p.pair, tree, genes, p.times);
}

// The file's fault: a failed read, else a four-line FASTQ file that ends inside a record.
void settle(Tally& t, const std::string& readError, RawFileType fileType) {
    t.file.error = readError;
    if (t.file.error.empty() && fileType == RawFileType::Fastq && t.layout.fault()) {
        t.file.error = t.layout.fault();
    }
}

// How a file's content is read on several threads: by pieces that any thread reads
// (plain files) or inflates (BGZF) on its own, or in order by its reader (the rest).
enum class Reading { inOrder, plainPieces, bgzfPieces };

Reading readingOf(const std::string& path, RawFileType fileType) {
    if (fileType == RawFileType::None) return Reading::inOrder;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Reading::inOrder;
    int fd;
    // Without blocking: a regular file reads the same, anything put in its place meanwhile
    // goes to the reader in order, which refuses it.
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Reading::inOrder;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Reading::inOrder;
    }
    unsigned char magic[2] = {0, 0};
    ssize_t n;
    do {
        n = ::pread(fd, magic, 2, 0);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n == 2 && magic[0] == 0x1f && magic[1] == 0x8b) {
        return bgzf::fileIsBgzf(path) ? Reading::bgzfPieces : Reading::inOrder;
    }
    return n >= 0 ? Reading::plainPieces : Reading::inOrder;
}

// Where each thread's time goes, for ORVALIS_PROFILE=1 (bench/compare prints it): a line
// per thread on stderr at the end of the search. Each thread adds to its own line only.
struct alignas(64) ThreadTimes {
    using Clock = std::chrono::steady_clock;
    double parts[4] = {0, 0, 0, 0};
    Clock::time_point last = Clock::now();
    // Time since the last mark goes to part.
    void mark(int part) {
        const Clock::time_point now = Clock::now();
        parts[part] += std::chrono::duration<double>(now - last).count();
        last = now;
    }
};

// One raw file while it is searched: read by its reader, scanned by any worker, counted in
// block order by whichever worker finishes the next block.
struct FileState {
    FileState(size_t i, const std::string& path, int32_t treeLength, RawFileType fileType)
        : index(i), tally(path, treeLength), cuts(fileType) {}
    const size_t index;
    std::atomic<uint64_t> bytes{0};  // taken from the file so far (the progress line)
    int fd = -1;                     // plain pieces: the file, for any thread to read
    std::mutex mutex;                // guards what follows
    Tally tally;
    // Hits add up in any order, so a scanned block is counted at once (by one worker at a
    // time) and its buffer goes back; only the layout check waits for the file's order.
    std::vector<Block*> toCount;
    std::map<uint64_t, BlockLayout> layouts;  // of counted blocks, until their turn
    uint64_t nextLayout = 0;                  // sequence number of the next block's layout
    uint64_t counted = 0;
    bool counting = false;  // a worker is counting blocks (see Search::count)
    uint64_t blocksRead = 0;
    bool readingDone = false;
    std::string readError;
    // Pieces: filled ones wait here for their turn; in turn, each one's head ends the
    // block being put together (pending), which its tail then starts.
    PieceCuts cuts;
    std::map<uint64_t, Block*> filled;
    uint64_t piecesSent = 0;  // by the reader
    uint64_t nextPiece = 0;   // the next to take in turn
    Block* pending = nullptr;
    uint64_t pendingStart = 0;   // file offset of the content pending starts with
    bool piecesStopped = false;  // a piece not filled whole, or too long a line
    bool tooLong = false;
    uint64_t resumeAt = 0;                // where the reader goes on in order after a stop
    std::condition_variable piecesTaken;  // the reader waits for its pieces to be taken
};

// Readers (one per file in flight) cut files into blocks; workers scan them and count them in
// order; the calling thread hands finished files back in order. Everything shared is under
// mutex_ or a file's own mutex.
class Search {
  public:
    Search(const std::vector<std::string>& paths, const std::vector<RawFileType>& types,
           const DNATree& tree, const Sequencelist& genes, const SearchSettings& s,
           const FileSearchHooks& hooks, size_t inFlight, size_t blockBytes)
        : paths_(paths),
          types_(types),
          tree_(tree),
          genes_(genes),
          s_(s),
          hooks_(hooks),
          inFlight_(inFlight),
          blockBytes_(blockBytes),
          files_(paths.size()),
          complete_(paths.size(), false) {
        // What the work needs: a block per worker being scanned, and per file in flight
        // one being put together, one being read and a few filled ahead.
        const size_t blocks = static_cast<size_t>(s.threads) + 4 * inFlight + 2;
        for (size_t i = 0; i < blocks; ++i) {
            all_.push_back(std::make_unique<Block>());
            free_.push_back(all_.back().get());
        }
    }

    void run() {
        const char* profile = std::getenv("ORVALIS_PROFILE");
        if (profile && *profile && *profile != '0') times_.resize(inFlight_ + s_.threads);
        std::vector<std::thread> threads;
        for (size_t r = 0; r < inFlight_; ++r) threads.emplace_back([this, r] { readFiles(r); });
        for (unsigned w = 0; w < s_.threads; ++w) {
            threads.emplace_back([this, w] { scanBlocks(inFlight_ + w); });
        }
        handBack();
        for (std::thread& t : threads) t.join();
        for (size_t i = 0; i < times_.size(); ++i) {
            const double* p = times_[i].parts;
            if (i < inFlight_) {
                std::fprintf(stderr,
                             "search profile: reader %zu: reading %.3f s, waiting for blocks %.3f "
                             "s, for pieces %.3f s\n",
                             i, p[0], p[1], p[2]);
            } else {
                std::fprintf(stderr,
                             "search profile: worker %zu: busy %.3f s (filling %.3f, scanning "
                             "%.3f, counting %.3f), waiting %.3f s\n",
                             i - inFlight_, p[1] + p[2] + p[3], p[1], p[2], p[3], p[0]);
            }
        }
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

    // Reader r takes files r, r + inFlight, ...; a file starts once the file inFlight places
    // before it has been handed back, so at most inFlight tables are alive.
    void readFiles(size_t r) {
        if (r < times_.size()) times_[r].last = ThreadTimes::Clock::now();
        for (size_t i = r; i < paths_.size() && readFile(i); i += inFlight_) {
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

    // False when the search was stopped (the file is then never complete).
    bool readFile(size_t i) {
        FileState* f;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stopped_ || i < handedBack_ + inFlight_; });
            if (stopped_) return false;
            files_[i] = std::make_unique<FileState>(i, paths_[i], tree_.treeLength(), types_[i]);
            f = files_[i].get();
        }
        const Reading reading = readingOf(paths_[i], types_[i]);
        std::unique_ptr<RecordBlocks> blocks;
        uint64_t base = 0;  // where blocks starts in the file
        if (reading == Reading::inOrder) {
            blocks = std::make_unique<RecordBlocks>(paths_[i], types_[i], blockBytes_);
        } else {
            bool stopped = false;
            blocks = readPieces(*f, reading, base, stopped);
            if (stopped) return false;
        }
        while (blocks) {
            if (stopAsked()) return false;
            Block* b = takeBlock();
            mark(f->index % inFlight_, 1);
            if (!b) return false;
            b->begin = 0;
            const bool more = blocks->next(b->data, b->size);
            mark(f->index % inFlight_, 0);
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
            queue(Item{f, seq, b, false});
        }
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
        const std::string& path = paths_[f.index];
        const bool bgzfInput = reading == Reading::bgzfPieces;
        std::unique_ptr<bgzf::Members> members;
        uint64_t size = 0, offset = 0;
        if (bgzfInput) {
            members = std::make_unique<bgzf::Members>(path);
        } else {
            do {
                f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            } while (f.fd < 0 && errno == EINTR);
            struct stat st {};
            if (f.fd >= 0 && ::fstat(f.fd, &st) == 0) size = static_cast<uint64_t>(st.st_size);
        }
        for (;;) {
            if (stopAsked()) {
                stopped = true;
                break;
            }
            Block* b = takeBlock();
            mark(f.index % inFlight_, 1);
            if (!b) {
                stopped = true;
                break;
            }
            if (bgzfInput) {
                b->at = members->offset();
                if (!members->next(b->packed, blockBytes_, b->want)) {
                    giveBlock(b);
                    break;
                }
                offset = members->offset();
            } else {
                if (offset >= size) {
                    giveBlock(b);
                    break;
                }
                b->at = offset;
                b->want = static_cast<size_t>(std::min<uint64_t>(blockBytes_, size - offset));
                offset += b->want;
            }
            uint64_t seq;
            {
                std::lock_guard lock(f.mutex);
                if (f.piecesStopped) {
                    giveBlock(b);
                    break;
                }
                seq = f.piecesSent++;
            }
            f.bytes = offset;
            queue(Item{&f, seq, b, true});
            mark(f.index % inFlight_, 0);
        }
        if (bgzfInput) offset = members->offset();
        std::unique_lock lock(f.mutex);
        f.piecesTaken.wait(lock, [&] { return f.nextPiece == f.piecesSent; });
        mark(f.index % inFlight_, 2);
        if (f.fd >= 0) ::close(f.fd);
        f.fd = -1;
        Block* pending = f.pending;
        f.pending = nullptr;
        std::unique_ptr<RecordBlocks> rest;
        if (f.tooLong) {
            f.readError = "a read (or line) is longer than 1 GiB";
        } else if (!stopped) {
            base = f.piecesStopped ? f.resumeAt : offset;
            std::vector<char> carry;
            if (pending)
                carry.assign(pending->data.data() + pending->begin,
                             pending->data.data() + pending->begin + pending->size);
            const size_t run = static_cast<size_t>(f.cuts.runStart() -
                                                   std::min(f.cuts.runStart(), f.pendingStart));
            rest = std::make_unique<RecordBlocks>(path, types_[f.index], blockBytes_, base,
                                                  bgzfInput, std::move(carry), pending ? run : 0);
        }
        lock.unlock();
        if (pending) giveBlock(pending);
        return rest;
    }

    // A piece's content into its block: read from the file, or its members inflated.
    void fillPiece(Block& b, const FileState& f, Scanner& sc) {
        if (b.data.size() < b.want + kHeadRoom) b.data.resize(b.want + kHeadRoom);
        b.begin = 0;
        b.size = b.want;
        if (f.fd < 0) {
            if (!sc.inflater) sc.inflater = std::make_unique<bgzf::Inflater>();
            b.filled =
                sc.inflater->inflate(b.packed.data(), b.packed.size(), b.data.data(), b.want);
            return;
        }
        size_t got = 0;
        while (got < b.want) {
            const ssize_t n =
                ::pread(f.fd, b.data.data() + got, b.want - got, static_cast<off_t>(b.at + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // a fault or a shorter file: the reader in order says what it is
            got += static_cast<size_t>(n);
        }
        b.filled = got == b.want;
    }

    // Appends n bytes to the pending block.
    static void append(Block& to, const char* p, size_t n) {
        if (to.data.size() < to.begin + to.size + n)
            to.data.resize(to.begin + to.size + n + kHeadRoom);
        std::memcpy(to.data.data() + to.begin + to.size, p, n);
        to.size += n;
    }

    // Under f's mutex: the filled pieces next in turn, each cutting the pending block off
    // at its first possible start; ended blocks go to ready, numbered in file order.
    void takePieces(FileState& f, std::vector<Item>& ready) {
        for (auto it = f.filled.begin(); it != f.filled.end() && it->first == f.nextPiece;
             it = f.filled.erase(it)) {
            ++f.nextPiece;
            Block* p = it->second;
            if (f.piecesStopped) {
                giveBlock(p);
                continue;
            }
            if (!p->filled) {
                f.piecesStopped = true;
                f.resumeAt = p->at;
                giveBlock(p);
                continue;
            }
            const uint64_t start = f.cuts.taken();
            const PieceCuts::Step step = f.cuts.next(p->data.data(), p->want);
            if (step.tooLong) {
                f.piecesStopped = f.tooLong = true;
                if (f.pending) {
                    f.pending->size = static_cast<size_t>(f.cuts.runStart() - f.pendingStart);
                    endPending(f, ready);
                }
                giveBlock(p);
                continue;
            }
            if (step.cut == PieceCuts::kNone) {
                if (f.pending) {
                    append(*f.pending, p->data.data(), p->want);
                    giveBlock(p);
                } else {
                    f.pending = p;
                    f.pendingStart = start;
                }
                continue;
            }
            if (f.pending) append(*f.pending, p->data.data(), step.cut);
            endPending(f, ready);
            p->begin = step.cut;
            p->size = p->want - step.cut;
            f.pending = p;
            f.pendingStart = start + step.cut;
        }
    }

    void endPending(FileState& f, std::vector<Item>& ready) {
        if (!f.pending) return;
        if (f.pending->size == 0) {
            giveBlock(f.pending);
        } else {
            ready.push_back(Item{&f, f.blocksRead++, f.pending, false});
        }
        f.pending = nullptr;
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
        Scanner scanner(tree_);
        std::vector<Item> ready;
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
                fillPiece(*item.block, f, scanner);
                ready.clear();
                {
                    std::lock_guard lock(f.mutex);
                    f.filled.emplace(item.seq, item.block);
                    takePieces(f, ready);
                    if (f.nextPiece == f.piecesSent) f.piecesTaken.notify_all();
                }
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
            scanBlock(*item.block, types_[item.file->index], scanner, s_);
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
        if (f.counting) return;
        f.counting = true;
        while (!f.toCount.empty()) {
            Block* b = f.toCount.back();
            f.toCount.pop_back();
            lock.unlock();
            countHits(*b, tree_, genes_, f.tally);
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
                changed_.wait(
                    lock, [&] { return complete_[i] || (stopped_ && readersDone_ == inFlight_); });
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
    const std::vector<RawFileType>& types_;
    const DNATree& tree_;
    const Sequencelist& genes_;
    const SearchSettings& s_;
    const FileSearchHooks& hooks_;
    const size_t inFlight_;
    const size_t blockBytes_;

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
    size_t readersDone_ = 0;
    bool stopped_ = false;
};

// One thread: each file read, scanned and counted in turn, with the pipeline's own steps
// (scanBlock, countHits, settle), so the outcome is the same.
void searchInline(const std::vector<std::string>& paths, const std::vector<RawFileType>& types,
                  const DNATree& tree, const Sequencelist& genes, const SearchSettings& s,
                  const FileSearchHooks& hooks, size_t blockBytes) {
    Scanner scanner(tree);
    Block b;
    for (size_t i = 0; i < paths.size(); ++i) {
        Tally t(paths[i], tree.treeLength());
        RecordBlocks blocks(paths[i], types[i], blockBytes);
        for (;;) {
            if (hooks.stop && hooks.stop()) return;
            if (types[i] == RawFileType::None || !blocks.next(b.data, b.size)) break;
            scanBlock(b, types[i], scanner, s);
            countHits(b, tree, genes, t);
            b.layout.applyTo(t.layout);
            if (hooks.tick) hooks.tick(i, t.file.reads, blocks.bytesConsumed());
        }
        settle(t, blocks.error(), types[i]);
        if (hooks.prepare) hooks.prepare(i, t.file);
        if (hooks.done) hooks.done(i, t.file);
    }
}

}  // namespace
void searchFilesInParallel(const std::vector<std::string>& paths,
                           const std::vector<RawFileType>& fileTypes, const DNATree& tree,
                           const Sequencelist& genes, const SearchSettings& s,
                           const FileSearchHooks& hooks, size_t blockBytes) {
    if (paths.empty()) return;
    const char* profile = std::getenv("ORVALIS_PROFILE");
    const auto start = std::chrono::steady_clock::now();
    if (s.threads <= 1) {
        searchInline(paths, fileTypes, tree, genes, s, hooks, blockBytes);
    } else {
        // Files at once: enough to keep the threads busy on many small files (a file's
        // counting and rows take one thread each), few enough that the tables of the files
        // in flight (8 bytes per gene letter at most) stay small.
        size_t letters = 0;
        for (const auto& [name, seq] : genes.sequencesView()) letters += seq.size();
        const size_t byMemory =
            std::max<size_t>(1, (size_t(512) << 20) / std::max<size_t>(1, 8 * letters));
        const size_t inFlight =
            std::min({static_cast<size_t>(s.threads), size_t(12), byMemory, paths.size()});
        // The build's scratch, freed by now, goes back to the system first: the search's
        // blocks come from other threads' heaps and would otherwise add to the build's peak.
        malloc_trim(0);
        Search(paths, fileTypes, tree, genes, s, hooks, inFlight, blockBytes).run();
    }
    if (profile && *profile && *profile != '0') {
        std::fprintf(
            stderr, "search profile: the search took %.3f s on %u threads\n",
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            s.threads);
    }
}
