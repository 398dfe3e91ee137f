/*
 * Puts pieces that were filled in any order back into file order and cuts them into blocks. place
 * sets a piece's range, fill loads it without changing any member, and take works through a map by
 * piece number, keeping one pending block whose end is not known yet. Once all pieces are taken,
 * rest copies what is still pending into a RecordBlocks reader that carries on from there.
 */
#include "search/PieceReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "io/Posix.h"

namespace {

// Appends n bytes to the pending block.
void append(Block& to, const char* p, size_t n) {
    if (to.data.size() < to.begin + to.size + n) to.data.resize(to.begin + to.size + n + kHeadRoom);
    std::memcpy(to.data.data() + to.begin + to.size, p, n);
    to.size += n;
}

}  // namespace

// path is kept by reference, so the caller's string must outlive the reader.
PieceReader::PieceReader(const std::string& path, RawFileType fileType, size_t pieceBytes)
    : path_(path), type_(fileType), pieceBytes_(pieceBytes), cuts_(fileType) {}

PieceReader::~PieceReader() {
    if (fd_ >= 0) ::close(fd_);
}

void PieceReader::open(bool bgzf) {
    bgzf_ = bgzf;
    if (bgzf_) {
        members_ = std::make_unique<bgzf::Members>(path_);
        return;
    }
    // With O_NONBLOCK, opening a named pipe does not wait for a writer. If the open or fstat
    // fails, size_ stays 0: place then gives no piece, and rest starts its reader at offset 0.
    fd_ = posix::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0) size_ = static_cast<uint64_t>(st.st_size);
}

bool PieceReader::place(Block& b) {
    if (bgzf_) {
        b.at = members_->offset();
        if (!members_->next(b.packed, pieceBytes_, b.want)) return false;
        offset_ = members_->offset();
        return true;
    }
    if (offset_ >= size_) return false;
    b.at = offset_;
    b.want = static_cast<size_t>(std::min<uint64_t>(pieceBytes_, size_ - offset_));
    offset_ += b.want;
    return true;
}

// Plain reads pass their own offset, so threads share fd_ without moving a common file position.
// The inflater is made at the first BGZF piece and stays with the caller for the next ones.
void PieceReader::fill(Block& b, std::unique_ptr<bgzf::Inflater>& inflater) const {
    if (b.data.size() < b.want + kHeadRoom) b.data.resize(b.want + kHeadRoom);
    b.begin = 0;
    b.size = b.want;
    if (bgzf_) {
        if (!inflater) inflater = std::make_unique<bgzf::Inflater>();
        b.filled = inflater->inflate(b.packed.data(), b.packed.size(), b.data.data(), b.want);
        return;
    }
    // A fault or a shorter file leaves it short: the reader in order says what it is.
    b.filled = posix::preadFull(fd_, b.data.data(), b.want, static_cast<off_t>(b.at)) == b.want;
}

void PieceReader::take(uint64_t seq, Block* piece, std::vector<Block*>& ended,
                       std::vector<Block*>& spare) {
    filled_.emplace(seq, piece);
    // Piece 2 handed in before piece 1 waits in the map; when 1 comes, this loop takes both.
    for (auto it = filled_.begin(); it != filled_.end() && it->first == next_;
         it = filled_.erase(it)) {
        ++next_;
        Block* p = it->second;
        // After a stop, pieces still count in next_, or allTaken would never become true.
        if (stopped_) {
            spare.push_back(p);
            continue;
        }
        if (!p->filled) {
            stopped_ = true;
            resumeAt_ = p->at;
            spare.push_back(p);
            continue;
        }
        const uint64_t start = cuts_.taken();
        const PieceCuts::Step step = cuts_.next(p->data.data(), p->want);
        if (step.tooLong) {
            stopped_ = tooLong_ = true;
            if (pending_) {
                // Both are offsets in the content: with the run at 1600 and pending from 1000,
                // pending keeps its first 600 bytes.
                pending_->size = static_cast<size_t>(cuts_.runStart() - pendingStart_);
                endPending(ended, spare);
            }
            spare.push_back(p);
            continue;
        }
        if (step.cut == PieceCuts::kNone) {
            if (pending_) {
                append(*pending_, p->data.data(), p->want);
                spare.push_back(p);
            } else {
                pending_ = p;
                pendingStart_ = start;
            }
            continue;
        }
        if (pending_) append(*pending_, p->data.data(), step.cut);
        endPending(ended, spare);
        // A piece of 1000 bytes cut at 40 gives 40 to the old block and becomes the new one
        // without a copy, with begin 40 and size 960.
        p->begin = step.cut;
        p->size = p->want - step.cut;
        pending_ = p;
        pendingStart_ = start + step.cut;
    }
}

void PieceReader::endPending(std::vector<Block*>& ended, std::vector<Block*>& spare) {
    if (!pending_) return;
    (pending_->size == 0 ? spare : ended).push_back(pending_);
    pending_ = nullptr;
}

std::unique_ptr<RecordBlocks> PieceReader::rest(bool stopped, uint64_t& base, std::string& error,
                                                Block*& spare) {
    if (bgzf_) offset_ = members_->offset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    Block* pending = pending_;
    pending_ = nullptr;
    spare = pending;
    if (tooLong_) {
        error = "a read (or line) is longer than 1 GiB";
        return nullptr;
    }
    if (stopped) return nullptr;
    // After a piece that failed, reading starts again at that piece's beginning; what pending
    // holds comes before it and goes along as carry.
    base = stopped_ ? resumeAt_ : offset_;
    std::vector<char> carry;
    if (pending)
        carry.assign(pending->data.data() + pending->begin,
                     pending->data.data() + pending->begin + pending->size);
    // How far into the carry the run starts, 0 if it began before pending.
    const size_t run =
        static_cast<size_t>(cuts_.runStart() - std::min(cuts_.runStart(), pendingStart_));
    return std::make_unique<RecordBlocks>(path_, type_, pieceBytes_, base, bgzf_, std::move(carry),
                                          pending ? run : 0);
}
