/*
 * Turns a path into content bytes: a descriptor is opened and read, the first block decides
 * between plain text and gzip, and later reads either copy from the file or run compressed bytes
 * through an inflater. ByteSource picks the route once and keeps it in form_; GzipMembers holds
 * the compressed input and walks from member to member; the inflater sees one member at a time.
 * Both layers share one FileBytes, whose first recorded fault ends the reading everywhere. A
 * result of 0 bytes means the end or a fault, so callers ask failed() to tell them apart.
 */
#include "io/ByteSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "io/Packing.h"

#ifdef ORVALIS_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace {

// Size of both the sniffed block and the gzip input buffer, so a full sniffed block fits when it
// is handed over to GzipMembers.
constexpr size_t kCompressedSize = size_t(1) << 18;
// Both inflaters count output room in 32 bits; a larger size_t would be cut in the cast, while 1
// GiB fits.
constexpr size_t kMaxStep = size_t(1) << 30;  // output asked of one inflate call, at most

int openForReading(const std::string& path, bool regularOnly, std::string& error) {
    // Without O_NONBLOCK, opening a FIFO for reading would wait until a writer comes. The flag is
    // taken off again once the file's kind is known.
    const int fd = posix::open(path.c_str(), O_RDONLY | O_CLOEXEC | (regularOnly ? O_NONBLOCK : 0));
    if (fd < 0) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return -1;
    }
    if (regularOnly) {
        struct stat st {};
        // A folder passes here, so that its fault comes from the read and not from this check.
        if (::fstat(fd, &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) {
            error = std::string("not a regular file (") + fileKind(st.st_mode) +
                    "); only regular files are read";
            ::close(fd);
            return -1;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    return fd;
}

}  // namespace

const char* fileKind(unsigned mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISDIR(mode)) return "a folder";
    return "not a plain file";
}

// FileBytes

FileBytes::FileBytes(const std::string& path, bool regularOnly)
    : fd_(openForReading(path, regularOnly, error_)) {}

// room must be above 0: a read of 0 bytes also returns 0, which would be taken for the end of the
// file and kept in atEnd_.
size_t FileBytes::read(void* dst, size_t room) {
    if (atEnd_ || failed() || fd_.get() < 0) return 0;
    const ssize_t n = posix::read(fd_.get(), dst, room);
    if (n < 0) {
        fail(std::string("cannot read: ") + std::strerror(errno));
        return 0;
    }
    if (n == 0) {
        atEnd_ = true;
        return 0;
    }
    consumed_ += static_cast<uint64_t>(n);
    return static_cast<size_t>(n);
}

// Leaves consumed_ alone, so the skipped bytes are not counted.
bool FileBytes::seek(uint64_t offset) {
    if (::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) >= 0) return true;
    fail(std::string("cannot read: ") + std::strerror(errno));
    return false;
}

void FileBytes::fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
}

// The inflaters

class GzipMembers::Inflate {
  public:
    enum class Step { More, MemberEnd, Fault };
    virtual ~Inflate() = default;
    // Inflates from [in, in + avail) into out[0, room): in and avail move past what was
    // taken, room becomes the bytes produced; fault says what is wrong on Fault.
    virtual Step step(const unsigned char*& in, size_t& avail, char* out, size_t& room,
                      std::string& fault) = 0;
    // Ready for the next member.
    virtual void reset() = 0;
    // zlib refuses a member header with reserved flag bits set (as RFC 1952 asks); ISA-L
    // does not look, so the framing checks them for it where a member starts.
    virtual bool checksReservedFlags() const = 0;
};

namespace {

class ZlibInflate final : public GzipMembers::Inflate {
  public:
    // 15 asks for the largest window (32 KiB), which any gzip member may need; adding 16 makes
    // zlib take gzip framing only and check the trailer's checksum and length.
    bool start() { return ready_ = inflateInit2(&zs_, 15 + 16) == Z_OK; }
    ~ZlibInflate() override {
        if (ready_) inflateEnd(&zs_);
    }
    Step step(const unsigned char*& in, size_t& avail, char* out, size_t& room,
              std::string& fault) override {
        zs_.next_in = const_cast<Bytef*>(in);
        zs_.avail_in = static_cast<uInt>(avail);
        zs_.next_out = reinterpret_cast<Bytef*>(out);
        zs_.avail_out = static_cast<uInt>(room);
        const int ret = inflate(&zs_, Z_NO_FLUSH);
        in = zs_.next_in;
        avail = zs_.avail_in;
        // zlib leaves the unused room in avail_out: 100 offered and 30 left makes room 70.
        room -= zs_.avail_out;
        if (ret == Z_STREAM_END) return Step::MemberEnd;
        // Z_BUF_ERROR only says that no progress was possible with this input and room; the stream
        // stays usable and goes on with more.
        if (ret == Z_OK || ret == Z_BUF_ERROR) return Step::More;
        fault = std::string("corrupt gzip data (") + (zs_.msg ? zs_.msg : "inflate failed") + ")";
        return Step::Fault;
    }
    void reset() override { inflateReset(&zs_); }
    bool checksReservedFlags() const override { return true; }

  private:
    z_stream zs_{};
    bool ready_ = false;
};

#ifdef ORVALIS_HAVE_ISAL
class IsalInflate final : public GzipMembers::Inflate {
  public:
    IsalInflate() {
        isal_inflate_init(&st_);
        st_.crc_flag = ISAL_GZIP;
    }
    Step step(const unsigned char*& in, size_t& avail, char* out, size_t& room,
              std::string& fault) override {
        st_.next_in = const_cast<uint8_t*>(in);
        st_.avail_in = static_cast<uint32_t>(avail);
        st_.next_out = reinterpret_cast<uint8_t*>(out);
        st_.avail_out = static_cast<uint32_t>(room);
        const int ret = isal_inflate(&st_);
        in = st_.next_in;
        avail = st_.avail_in;
        room -= st_.avail_out;
        // ISAL_NEED_DICT is not negative, so it needs its own test; gzip has no preset
        // dictionaries to supply.
        if (ret < 0 || ret == ISAL_NEED_DICT) {
            fault = "corrupt gzip data (ISA-L error " + std::to_string(ret) + ")";
            return Step::Fault;
        }
        // The member's end shows in the block state, not in the return code.
        return st_.block_state == ISAL_BLOCK_FINISH ? Step::MemberEnd : Step::More;
    }
    void reset() override {
        isal_inflate_reset(&st_);
        st_.crc_flag = ISAL_GZIP;
    }
    bool checksReservedFlags() const override { return false; }

  private:
    inflate_state st_{};
};
#endif

}  // namespace

bool inflaterAvailable(Inflater which) {
#ifdef ORVALIS_HAVE_ISAL
    (void)which;
    return true;
#else
    return which == Inflater::Zlib;
#endif
}

Inflater bestInflater() {
    return inflaterAvailable(Inflater::Isal) ? Inflater::Isal : Inflater::Zlib;
}

// GzipMembers

GzipMembers::GzipMembers(FileBytes& file, Inflater which, std::vector<unsigned char> input,
                         size_t filled)
    : file_(file), in_(std::move(input)), next_(in_.data()), avail_(filled) {
    // The resize may move the storage, so next_ is taken again after it. filled must not exceed
    // kCompressedSize, or avail_ would count bytes cut off here.
    in_.resize(kCompressedSize);
    next_ = in_.data();
#ifdef ORVALIS_HAVE_ISAL
    if (which == Inflater::Isal) {
        inflate_ = std::make_unique<IsalInflate>();
        return;
    }
#endif
    (void)which;
    // Also reached when Isal is asked for in a build without it. If zlib cannot start, inflate_
    // stays null, which read() tests first.
    auto zlib = std::make_unique<ZlibInflate>();
    if (!zlib->start()) {
        file_.fail("cannot start gzip decompression");
        return;
    }
    inflate_ = std::move(zlib);
}

GzipMembers::~GzipMembers() = default;

// Reads more compressed bytes after those not yet inflated.
bool GzipMembers::refill() {
    // Callers refill with at most one byte left, so there is always room to read into. next_ goes
    // back to the front even when nothing is left to move.
    if (avail_ > 0 && next_ != in_.data()) std::memmove(in_.data(), next_, avail_);
    next_ = in_.data();
    const size_t n = file_.read(in_.data() + avail_, in_.size() - avail_);
    avail_ += n;
    return n > 0;
}

// Compressed bytes to inflate next: false at the clean end after a member, or with a fault
// (truncated data, something other than a member after one).
bool GzipMembers::input() {
    if (atMemberStart_ && !nextMemberFollows()) return false;
    // When the refill failed on a read error, that error is already recorded and this message is
    // dropped.
    if (avail_ == 0 && !refill()) {
        file_.fail("unexpected end of file: the gzip data is truncated");
        return false;
    }
    return true;
}

// At a member boundary: true when a member follows, false at the clean end of the file or
// when something else follows (a fault).
bool GzipMembers::nextMemberFollows() {
    // The two magic bytes may be split between two reads. A single byte left at the end of the
    // file is no magic and ends as unexpected data, while none left is the clean end.
    while (avail_ < 2 && refill()) {
    }
    if (file_.failed() || avail_ == 0) return false;
    if (!io::gzipMagic(next_, avail_)) {
        file_.fail("unexpected data after the end of the gzip stream");
        return false;
    }
    atMemberStart_ = false;
    return !reservedFlagsSet();
}

bool GzipMembers::reservedFlagsSet() {
    // The flags are the header's fourth byte and 0xE0 covers its top three bits: 0x04 passes, 0x24
    // leaves 0x20 and is refused.
    if (inflate_->checksReservedFlags() || avail_ < 4 || (next_[3] & 0xE0) == 0) return false;
    file_.fail("corrupt gzip data (reserved header flags set)");
    return true;
}

// Steps until some content comes, since a step may yield none: a header alone, or an empty member
// such as the one bgzip ends its files with. It returns at the first output, so a short count is
// not the end.
size_t GzipMembers::read(char* dst, size_t space) {
    if (!inflate_ || file_.failed()) return 0;
    size_t produced = 0;
    std::string fault;
    while (produced < space) {
        if (!input()) return produced;
        size_t got = std::min(space - produced, kMaxStep);
        const Inflate::Step step = inflate_->step(next_, avail_, dst + produced, got, fault);
        // Counted before the fault is looked at, so content inflated ahead of corrupt data still
        // reaches the caller.
        produced += got;
        if (step == Inflate::Step::Fault) {
            file_.fail(std::move(fault));
            return produced;
        }
        if (step == Inflate::Step::MemberEnd) {
            // Another member may follow (bgzip, cat a.gz b.gz).
            inflate_->reset();
            atMemberStart_ = true;
        }
        if (produced > 0) return produced;
    }
    return produced;
}

// ByteSource

ByteSource::ByteSource(const std::string& path, bool regularOnly) : file_(path, regularOnly) {
    if (file_.failed()) form_ = Form::Over;
}

// Nothing is sniffed here: the caller says which form holds at offset. For gzip the input starts
// empty and the first read looks for a member, so an offset at the file's end gives a clean end.
ByteSource::ByteSource(const std::string& path, uint64_t offset, bool gzipMembers)
    : ByteSource(path, false) {
    if (form_ == Form::Over) return;
    if (!file_.seek(offset)) {
        form_ = Form::Over;
        return;
    }
    if (!gzipMembers) {
        form_ = Form::Plain;
        return;
    }
    form_ = Form::Gzip;
    gzip_ = std::make_unique<GzipMembers>(file_, bestInflater());
}

ByteSource::~ByteSource() = default;

// gzip_ goes first because it refers to file_.
void ByteSource::close() {
    gzip_.reset();
    file_.close();
    form_ = Form::Over;
}

// An empty room returns before the switch, as a count of 0 would otherwise end the content below.
// Bytes that come along with a fault are still returned, and the next call gives 0.
size_t ByteSource::read(char* dst, size_t room) {
    if (room == 0) return 0;
    size_t n = 0;
    switch (form_) {
        case Form::Unread:
            n = sniff(dst, room);
            break;
        case Form::Plain:
            n = readPlain(dst, room);
            break;
        case Form::Gzip:
            n = gzip_->read(dst, room);
            break;
        case Form::Over:
            return 0;
    }
    if (n == 0 || file_.failed()) form_ = Form::Over;
    return n;
}

// The first bytes: gzip when they start with its magic, else plain text, whose sniffed
// bytes beyond room wait in head_.
size_t ByteSource::sniff(char* dst, size_t room) {
    std::vector<unsigned char> head(kCompressedSize);
    const size_t n = file_.read(head.data(), head.size());
    if (n == 0) return 0;
    if (io::gzipMagic(head.data(), n)) {
        form_ = Form::Gzip;
        gzip_ = std::make_unique<GzipMembers>(file_, bestInflater(), std::move(head), n);
        return gzip_->read(dst, room);
    }
    form_ = Form::Plain;
    // With 262144 bytes sniffed and room for 100000, the first 100000 go out now and [100000,
    // 262144) waits in head_.
    const size_t now = std::min(n, room);
    std::memcpy(dst, head.data(), now);
    if (now < n) {
        head_ = std::move(head);
        headAt_ = now;
        headEnd_ = n;
    }
    return now;
}

// Gives the waiting sniffed bytes before touching the file, which is already positioned after
// them. Both marks are equal when nothing waits, and from then on reads go straight into dst.
size_t ByteSource::readPlain(char* dst, size_t room) {
    if (headAt_ == headEnd_) return file_.read(dst, room);
    const size_t n = std::min(room, headEnd_ - headAt_);
    std::memcpy(dst, head_.data() + headAt_, n);
    headAt_ += n;
    if (headAt_ == headEnd_) head_ = {};
    return n;
}
