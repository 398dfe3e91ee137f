#include "io/InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef ORVALIS_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace {

constexpr size_t kBufferSize = size_t(1) << 20;
constexpr size_t kCompressedSize = size_t(1) << 18;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

const char* fileKind(unsigned mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISDIR(mode)) return "a folder";
    return "not a plain file";
}

#ifdef ORVALIS_HAVE_ISAL
struct InputFile::Isal {
    inflate_state state;
};
#else
struct InputFile::Isal {};
#endif

InputFile::InputFile(const std::string& path, bool regularOnly) {
    do {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (regularOnly ? O_NONBLOCK : 0));
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
        setError(std::string("cannot open: ") + std::strerror(errno));
        return;
    }
    if (regularOnly) {
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) {
            setError(std::string("not a regular file (") + fileKind(st.st_mode) +
                     "); only regular files are read");
            ::close(fd_);
            fd_ = -1;
            return;
        }
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    }
    buf_.resize(kBufferSize);
}

InputFile::InputFile(const std::string& path, uint64_t offset, bool gzipMembers) : InputFile(path) {
    if (fd_ < 0) return;
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
        setError(std::string("cannot read: ") + std::strerror(errno));
        return;
    }
    started_ = true;
    if (!gzipMembers) return;
    in_.resize(kCompressedSize);
    startGzip();
    betweenMembers_ = true;
}

InputFile::~InputFile() { close(); }

// The inflater for gzip input: ISA-L where the build has it, else zlib.
void InputFile::startGzip() {
    gzip_ = true;
#ifdef ORVALIS_HAVE_ISAL
    isal_ = std::make_unique<Isal>();
    isal_inflate_init(&isal_->state);
    isal_->state.crc_flag = ISAL_GZIP;
    return;
#endif
    if (inflateInit2(&zs_, 15 + 16) != Z_OK) {
        setError("cannot start gzip decompression");
        return;
    }
    inflateReady_ = true;
}

void InputFile::close() {
    if (inflateReady_) {
        inflateEnd(&zs_);
        inflateReady_ = false;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    eof_ = true;
}

void InputFile::setError(std::string message) {
    if (error_.empty()) error_ = std::move(message);
}

// Reads more compressed bytes after those not yet consumed.
bool InputFile::refillCompressed() {
    if (compressedEof_) return false;
    const size_t keep = zs_.avail_in;
    if (keep > 0 && zs_.next_in != in_.data()) std::memmove(in_.data(), zs_.next_in, keep);
    ssize_t n;
    do {
        n = ::read(fd_, in_.data() + keep, in_.size() - keep);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        setError(std::string("cannot read: ") + std::strerror(errno));
        return false;
    }
    if (n == 0) {
        compressedEof_ = true;
        return false;
    }
    consumed_ += static_cast<uint64_t>(n);
    zs_.next_in = in_.data();
    zs_.avail_in = static_cast<uInt>(keep + static_cast<size_t>(n));
    return true;
}

// Compressed bytes to inflate next: false at the clean end after a member, or with an
// error set (truncated data, something other than a member after one).
bool InputFile::compressedInput() {
    if (betweenMembers_ && !nextMemberFollows()) return false;
    if (zs_.avail_in == 0 && !refillCompressed()) {
        if (!failed()) setError("unexpected end of file: the gzip data is truncated");
        return false;
    }
    return true;
}

// Between gzip members: true when another member follows, false at the clean end of the
// input or when something else follows (then an error is set).
bool InputFile::nextMemberFollows() {
    while (zs_.avail_in < 2 && refillCompressed()) {
    }
    if (failed()) return false;
    if (zs_.avail_in == 0) {
        eof_ = true;
        return false;
    }
    if (zs_.avail_in < 2 || zs_.next_in[0] != 0x1f || zs_.next_in[1] != 0x8b) {
        setError("unexpected data after the end of the gzip stream");
        return false;
    }
    betweenMembers_ = false;
    return !reservedFlagsSet();
}

// zlib refuses a member header with reserved flag bits set (as RFC 1952 asks); ISA-L
// does not look, so its path checks them here, where a member starts.
bool InputFile::reservedFlagsSet() {
    if (!isal_ || zs_.avail_in < 4 || (zs_.next_in[3] & 0xE0) == 0) return false;
    setError("corrupt gzip data (reserved header flags set)");
    return true;
}

// Appends content at end_; 0 means the end of the input or a failure.
size_t InputFile::fill() {
    const size_t n = produce(buf_.data() + end_, buf_.size() - end_);
    end_ += n;
    return n;
}

// Content into dst, up to room bytes; 0 means the end of the input or a failure. The first
// call sniffs the input: gzip or plain text.
size_t InputFile::produce(char* dst, size_t room) {
    if (eof_ || failed() || fd_ < 0 || room == 0) return 0;
    if (!started_) {
        started_ = true;
        in_.resize(kCompressedSize);
        if (!refillCompressed()) {
            eof_ = true;
            return 0;
        }
        if (zs_.avail_in >= 2 && in_[0] == 0x1f && in_[1] == 0x8b) {
            startGzip();
            if (failed() || reservedFlagsSet()) return 0;
        } else {
            // Plain text: what the sniff read is content; any of it beyond room waits in
            // the buffer, which read() serves first.
            const size_t n = zs_.avail_in;
            const size_t now = std::min(n, room);
            std::memcpy(dst, in_.data(), now);
            if (now < n) {
                std::memcpy(buf_.data(), in_.data() + now, n - now);
                begin_ = 0;
                end_ = n - now;
            }
            zs_.avail_in = 0;
            in_.clear();
            in_.shrink_to_fit();
            return now;
        }
    }
    if (isal_) return fillIsal(dst, room);
    return gzip_ ? fillGzip(dst, room) : fillPlain(dst, room);
}

size_t InputFile::read(char* dst, size_t room) {
    if (buf_.empty()) return 0;  // never opened
    if (begin_ < end_) {
        const size_t n = std::min(room, end_ - begin_);
        std::memcpy(dst, buf_.data() + begin_, n);
        begin_ += n;
        return n;
    }
    begin_ = end_ = 0;
    return produce(dst, room);
}

#ifdef ORVALIS_HAVE_ISAL
// As fillGzip, with ISA-L: the compressed bytes stay in zs_'s input fields.
size_t InputFile::fillIsal(char* dst, size_t space) {
    inflate_state& st = isal_->state;
    size_t produced = 0;
    while (produced < space) {
        if (!compressedInput()) return produced;
        const uint32_t room = static_cast<uint32_t>(std::min<size_t>(space - produced, 1u << 30));
        st.next_in = zs_.next_in;
        st.avail_in = zs_.avail_in;
        st.next_out = reinterpret_cast<uint8_t*>(dst + produced);
        st.avail_out = room;
        const int ret = isal_inflate(&st);
        zs_.next_in = st.next_in;
        zs_.avail_in = st.avail_in;
        const size_t got = room - st.avail_out;
        produced += got;
        if (ret < 0 || ret == ISAL_NEED_DICT) {
            setError("corrupt gzip data (ISA-L error " + std::to_string(ret) + ")");
            return produced;
        }
        if (st.block_state == ISAL_BLOCK_FINISH) {
            // Another member may follow (bgzip, cat a.gz b.gz).
            isal_inflate_reset(&st);
            st.crc_flag = ISAL_GZIP;
            betweenMembers_ = true;
        }
        if (produced > 0) return produced;
    }
    return produced;
}
#else
size_t InputFile::fillIsal(char* dst, size_t room) { return fillGzip(dst, room); }
#endif

size_t InputFile::fillPlain(char* dst, size_t room) {
    ssize_t n;
    do {
        n = ::read(fd_, dst, room);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        setError(std::string("cannot read: ") + std::strerror(errno));
        return 0;
    }
    if (n == 0) {
        eof_ = true;
        return 0;
    }
    consumed_ += static_cast<uint64_t>(n);
    return static_cast<size_t>(n);
}

size_t InputFile::fillGzip(char* dst, size_t space) {
    size_t produced = 0;
    while (produced < space) {
        if (!compressedInput()) return produced;
        const uInt room = static_cast<uInt>(std::min<size_t>(space - produced, 1u << 30));
        zs_.next_out = reinterpret_cast<Bytef*>(dst + produced);
        zs_.avail_out = room;
        const int ret = inflate(&zs_, Z_NO_FLUSH);
        const size_t got = room - zs_.avail_out;
        produced += got;
        if (ret == Z_STREAM_END) {
            // Another member may follow (bgzip, cat a.gz b.gz).
            inflateReset(&zs_);
            betweenMembers_ = true;
            if (produced > 0) return produced;
            continue;
        }
        if (ret == Z_OK || ret == Z_BUF_ERROR) {
            if (produced > 0) return produced;
            continue;
        }
        setError(std::string("corrupt gzip data (") + (zs_.msg ? zs_.msg : "inflate failed") + ")");
        return produced;
    }
    return produced;
}

// Moves the unread rest to the front and grows the buffer when it is full.
bool InputFile::makeRoom() {
    if (begin_ > 0) {
        std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == buf_.size()) {
        if (buf_.size() >= kMaxRecord) {
            setError("a read (or line) is longer than 1 GiB");
            return false;
        }
        buf_.resize(std::min(buf_.size() * 2, kMaxRecord));
    }
    return true;
}

bool InputFile::nextLine(std::string_view& line) {
    if (buf_.empty()) return false;  // never opened
    size_t scan = begin_;
    for (;;) {
        if (const void* hit = std::memchr(buf_.data() + scan, '\n', end_ - scan)) {
            const size_t pos = static_cast<const char*>(hit) - buf_.data();
            line = std::string_view(buf_.data() + begin_, pos - begin_);
            begin_ = pos + 1;
            return true;
        }
        const size_t scanned = end_ - begin_;
        if (eof_ || failed() || fd_ < 0) break;
        if (!makeRoom()) return false;
        scan = begin_ + scanned;
        fill();
    }
    if (failed() || begin_ >= end_) return false;
    line = std::string_view(buf_.data() + begin_, end_ - begin_);
    begin_ = end_;
    return true;
}

bool InputFile::nextWord(std::string_view& word) {
    if (buf_.empty()) return false;
    // Skip white space, reading on as needed.
    for (;;) {
        while (begin_ < end_ && isSpace(buf_[begin_])) ++begin_;
        if (begin_ < end_) break;
        begin_ = end_ = 0;
        if (fill() == 0) return false;
    }
    size_t scan = begin_;
    for (;;) {
        while (scan < end_ && !isSpace(buf_[scan])) ++scan;
        if (scan < end_) break;
        const size_t scanned = scan - begin_;
        if (eof_ || failed() || fd_ < 0) break;
        if (!makeRoom()) return false;
        scan = begin_ + scanned;
        fill();
    }
    if (failed()) return false;
    word = std::string_view(buf_.data() + begin_, scan - begin_);
    begin_ = scan;
    return true;
}

bool InputFile::nextChunk(std::string_view& chunk) {
    if (buf_.empty()) return false;
    if (begin_ >= end_) {
        begin_ = end_ = 0;
        if (fill() == 0) return false;
    }
    chunk = std::string_view(buf_.data() + begin_, end_ - begin_);
    begin_ = end_;
    return true;
}
