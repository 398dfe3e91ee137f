#include "hits/ResultFile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "hits/BgzfWrite.h"
#include "io/Posix.h"

namespace {

// Waits for the block's lock; false (errno EINTR) when stop asked to give up. Polled, not
// blocking, so that a signal stops a run whatever thread waits here. Without locks on the
// file system the block is still whole for a single run.
bool lockBlock(int fd, bool (*stop)()) {
    return posix::waitLock(fd, stop != nullptr, [stop] { return stop && stop(); });
}

}  // namespace

ResultFile::ResultFile(std::string path, bool (*stop)()) : path_(std::move(path)) {
    // Several runs may append to one result file (a workflow running many at once): a
    // block holds an exclusive lock from measuring the length to its commit or cut back.
    constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    for (int attempt = 0; attempt < 16; ++attempt) {
        // Exclusive create first, so a cut back knows whether the file was there before.
        fd_ = posix::open(path_.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
        created_ = fd_ >= 0;
        if (fd_ < 0 && errno == EEXIST) fd_ = posix::open(path_.c_str(), kFlags);
        if (fd_ < 0) {
            if (errno == ELOOP) {
                error_ = "it is a symbolic link, which orvalis never writes through";
                return;
            }
            if (errno == ENXIO) {  // a FIFO without a reader
                error_ = "it is not a regular file";
                return;
            }
            fail("");
            return;
        }
        struct stat st {};
        const bool known = ::fstat(fd_, &st) == 0;
        if (!known || !S_ISREG(st.st_mode)) {
            if (known) {
                error_ = "it is not a regular file";
            } else {
                fail("");
            }
            ::close(fd_);
            fd_ = -1;  // length unknown or no file of rows: never cut back
            return;
        }
        if (!lockBlock(fd_, stop)) {
            error_ = "stopped by a signal while waiting for its lock";
            ::close(fd_);
            fd_ = -1;
            // Not removed even if this block created it: the lock's holder opened it and
            // writes into it.
            created_ = false;
            return;
        }
        if (::fstat(fd_, &st) != 0) {
            fail("");
            ::close(fd_);
            fd_ = -1;  // length unknown: never cut back
            return;
        }
        if (st.st_nlink == 0) {  // removed meanwhile by a block that created it and failed
            ::close(fd_);
            fd_ = -1;
            continue;
        }
        before_ = st.st_size;
        opened_ = true;
        return;
    }
    errno = EAGAIN;
    fail("");
}

ResultFile::~ResultFile() {
    if (!done_) discard();
}

void ResultFile::fail(const char* what) {
    if (error_.empty()) error_ = std::string(what) + posix::errnoText(errno);
    buffer_.clear();
}

void ResultFile::compress(unsigned threads) {
    compressed_ = true;
    threads_ = std::max(threads, 1u);
    // Enough text at a time for every thread to have members of its own.
    piece_ = std::max(kPiece, size_t(threads_) * 32 * bgzf::kBgzfContent);
}

void ResultFile::writeBuffer(bool all) {
    if (!compressed_) {
        writeAll(buffer_);
        buffer_.clear();
        return;
    }
    // Members at fixed offsets of the block's text: whole ones now, the last at the end.
    const size_t whole =
        all ? buffer_.size() : buffer_.size() / bgzf::kBgzfContent * bgzf::kBgzfContent;
    writeText(std::string_view(buffer_).substr(0, whole));
    buffer_.erase(0, whole);
}

void ResultFile::writeText(std::string_view text) {
    if (text.empty() || fd_ < 0 || !error_.empty()) return;
    packed_.clear();
    bgzf::deflateMembers(text, packed_, threads_);
    writeAll(packed_);
}

void ResultFile::write(std::string_view text) {
    if (!compressed_) {
        writeBuffer(false);
        writeAll(text);
        return;
    }
    if (buffer_.size() + text.size() < piece_) {
        buffer_ += text;
        return;
    }
    // The buffer made up to a member's end, then text's whole members without a copy.
    const size_t fill =
        (bgzf::kBgzfContent - buffer_.size() % bgzf::kBgzfContent) % bgzf::kBgzfContent;
    const size_t take = std::min(fill, text.size());
    buffer_.append(text.substr(0, take));
    text.remove_prefix(take);
    writeBuffer(false);
    const size_t whole = text.size() / bgzf::kBgzfContent * bgzf::kBgzfContent;
    writeText(text.substr(0, whole));
    buffer_.append(text.substr(whole));
}

void ResultFile::finishText() {
    writeBuffer(true);
    if (compressed_) writeAll(bgzf::endMember());
}

void ResultFile::writeAll(std::string_view text) {
    if (fd_ < 0 || !error_.empty()) return;
    if (!posix::writeAll(fd_, text.data(), text.size())) fail("");
}

bool ResultFile::commit() {
    if (done_) return ok();
    finishText();
    if (ok()) {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) fail("");  // the fd is gone either way; cut back by path
    }
    if (!ok()) {
        discard();
        return false;
    }
    done_ = true;
    return true;
}

bool ResultFile::publishAs(const std::string& target) {
    if (done_ || !created_ || before_ != 0) return false;
    finishText();
    if (ok()) {
        // Closed before it takes the name: whoever opens target then sees every byte.
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) fail("");
    }
    // link, not rename: it never replaces a file that appeared meanwhile.
    if (!ok() || ::link(path_.c_str(), target.c_str()) != 0) {
        discard();
        return false;
    }
    ::unlink(path_.c_str());
    done_ = true;
    return true;
}

void ResultFile::discard() {
    done_ = true;
    buffer_.clear();
    if (created_ && before_ == 0) {
        ::unlink(path_.c_str());
    } else if (opened_) {
        // Cutting back must work even when the size limit refused the block.
        const int fd =
            fd_ >= 0 ? fd_
                     : posix::open(path_.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        uint64_t found = 0;
        const posix::CutBack cut = fd < 0
                                       ? posix::CutBack::failed
                                       : posix::cutBack(fd, static_cast<uint64_t>(before_), found);
        if (cut == posix::CutBack::failed && error_.empty()) {
            fail("cannot cut back: ");
        } else if (cut == posix::CutBack::shorter && error_.empty()) {
            error_ = "it holds " + std::to_string(found) + " bytes, fewer than the " +
                     std::to_string(before_) +
                     " it held before: changed by another program meanwhile, left as it is";
        }
        if (fd >= 0 && fd != fd_) ::close(fd);
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}
