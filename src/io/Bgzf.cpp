#include "io/Bgzf.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "io/Posix.h"

#ifdef ORVALIS_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace bgzf {

namespace {

constexpr size_t kHeader = 12;  // up to the extra field's length
constexpr size_t kTrailer = 8;  // CRC-32, content size
constexpr size_t kReadSize = size_t(4) << 20;
constexpr uint32_t kMaxContent = 65536;  // the format's limit, in and out

uint32_t le16(const unsigned char* p) { return p[0] | uint32_t(p[1]) << 8; }
uint32_t le32(const unsigned char* p) { return le16(p) | le16(p + 2) << 16; }

// The whole member's length from its "BC" subfield; 0 when there is none.
size_t blockSize(const unsigned char* extra, size_t xlen) {
    for (size_t at = 0; at + 4 <= xlen;) {
        const size_t slen = le16(extra + at + 2);
        if (at + 4 + slen > xlen) return 0;
        if (extra[at] == 'B' && extra[at + 1] == 'C' && slen == 2)
            return le16(extra + at + 4) + size_t(1);
        at += 4 + slen;
    }
    return 0;
}

}  // namespace

bool memberAt(const unsigned char* p, size_t n, size_t& size) {
    // bgzip's form: deflate, FEXTRA alone (no name, comment, header CRC or reserved bits).
    if (n < kHeader || p[0] != 0x1f || p[1] != 0x8b || p[2] != 8 || p[3] != 4) return false;
    const size_t xlen = le16(p + 10);
    if (n < kHeader + xlen) return false;
    size = blockSize(p + kHeader, xlen);
    return size >= kHeader + xlen + kTrailer;
}

bool fileIsBgzf(const std::string& path) {
    const posix::Fd fd(posix::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return false;
    unsigned char head[kHeader + 64];
    const ssize_t n = posix::pread(fd.get(), head, sizeof head, 0);
    size_t size = 0;
    return n > 0 && memberAt(head, static_cast<size_t>(n), size);
}

Members::Members(const std::string& path) {
    fd_ = posix::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) eof_ = true;
    buf_.resize(kReadSize);
}

Members::~Members() {
    if (fd_ >= 0) ::close(fd_);
}

// At least need bytes from begin_ in the buffer, unless the file ends (or fails) first.
bool Members::fill(size_t need) {
    while (end_ - begin_ < need && !eof_) {
        if (begin_ > 0) {
            std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        if (buf_.size() < need) buf_.resize(need);
        const ssize_t n = posix::read(fd_, buf_.data() + end_, buf_.size() - end_);
        if (n <= 0) {
            eof_ = true;  // a read fault is the whole-file reader's to report
            break;
        }
        end_ += static_cast<size_t>(n);
    }
    return end_ - begin_ >= need;
}

bool Members::next(std::vector<unsigned char>& run, size_t target, size_t& content) {
    run.clear();
    content = 0;
    while (content < target) {
        size_t size = 0;
        if (!fill(kHeader)) break;
        const size_t xlen = le16(buf_.data() + begin_ + 10);
        if (!fill(kHeader + xlen) || !memberAt(buf_.data() + begin_, end_ - begin_, size) ||
            !fill(size))
            break;
        const unsigned char* m = buf_.data() + begin_;
        // A member claiming more content than a BGZF block holds is not BGZF: the
        // whole-file reader takes it, and no thread sizes a buffer by the claim.
        if (le32(m + size - 4) > kMaxContent) break;
        run.insert(run.end(), m, m + size);
        content += le32(m + size - 4);
        begin_ += size;
        offset_ += size;
    }
    return !run.empty();
}

#ifdef ORVALIS_HAVE_ISAL
struct Inflater::State {
    inflate_state st;
};

Inflater::Inflater() : state_(std::make_unique<State>()) { isal_inflate_init(&state_->st); }
Inflater::~Inflater() = default;

bool Inflater::inflate(const unsigned char* run, size_t size, char* out, size_t content) {
    inflate_state& st = state_->st;
    size_t at = 0, made = 0;
    while (at < size) {
        size_t member = 0;
        if (!memberAt(run + at, size - at, member) || member > size - at) return false;
        const uint32_t want = le32(run + at + member - 4);
        if (want > content - made) return false;
        isal_inflate_reset(&st);
        st.crc_flag = ISAL_GZIP;
        st.next_in = const_cast<uint8_t*>(run + at);
        st.avail_in = static_cast<uint32_t>(member);
        uint8_t none;  // room for an empty member (the end marker), which must stay empty
        st.next_out = want > 0 ? reinterpret_cast<uint8_t*>(out + made) : &none;
        st.avail_out = want > 0 ? want : 1;
        const int ret = isal_inflate(&st);
        if (want == 0 && st.avail_out == 1) st.avail_out = 0;
        if (ret != ISAL_DECOMP_OK || st.block_state != ISAL_BLOCK_FINISH || st.avail_in != 0 ||
            st.avail_out != 0) {
            return false;
        }
        at += member;
        made += want;
    }
    return made == content;
}
#else
struct Inflater::State {
    z_stream zs{};
    bool ready = false;
};

Inflater::Inflater() : state_(std::make_unique<State>()) {
    state_->ready = inflateInit2(&state_->zs, 15 + 16) == Z_OK;
}

Inflater::~Inflater() {
    if (state_->ready) inflateEnd(&state_->zs);
}

bool Inflater::inflate(const unsigned char* run, size_t size, char* out, size_t content) {
    if (!state_->ready) return false;
    z_stream& zs = state_->zs;
    size_t at = 0, made = 0;
    while (at < size) {
        size_t member = 0;
        if (!memberAt(run + at, size - at, member) || member > size - at) return false;
        const uint32_t want = le32(run + at + member - 4);
        if (want > content - made) return false;
        inflateReset(&zs);
        unsigned char none;  // room for an empty member (the end marker), which must stay empty
        zs.next_in = const_cast<Bytef*>(run + at);
        zs.avail_in = static_cast<uInt>(member);
        zs.next_out = want > 0 ? reinterpret_cast<Bytef*>(out + made) : &none;
        zs.avail_out = want > 0 ? want : 1;
        const int ret = ::inflate(&zs, Z_FINISH);
        if (want == 0 && zs.avail_out == 1) zs.avail_out = 0;
        if (ret != Z_STREAM_END || zs.avail_in != 0 || zs.avail_out != 0) return false;
        at += member;
        made += want;
    }
    return made == content;
}
#endif

}  // namespace bgzf
