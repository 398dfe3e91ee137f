#include "hits/ResultFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

ResultFile::ResultFile(std::string path) : path_(std::move(path)) {
    // Exclusive create first, so a cut back knows whether the file was there before.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
        created_ = true;
        return;
    }
    if (errno == EEXIST) fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd_ < 0) {
        fail("");
        return;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        fail("");
        return;
    }
    before_ = st.st_size;
}

ResultFile::~ResultFile() {
    if (!done_) discard();
}

void ResultFile::fail(const char* what) {
    if (error_.empty()) error_ = std::string(what) + std::strerror(errno);
    buffer_.clear();
}

void ResultFile::writeBuffer() {
    if (fd_ < 0 || !error_.empty()) {
        buffer_.clear();
        return;
    }
    const char* p = buffer_.data();
    size_t left = buffer_.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            fail("");
            return;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    buffer_.clear();
}

bool ResultFile::commit() {
    if (done_) return ok();
    writeBuffer();
    if (fd_ >= 0 && ::close(fd_) != 0 && error_.empty()) fail("");
    fd_ = -1;
    if (!ok()) {
        discard();
        return false;
    }
    done_ = true;
    return true;
}

void ResultFile::discard() {
    done_ = true;
    buffer_.clear();
    if (created_) {
        ::unlink(path_.c_str());
    } else if (fd_ >= 0) {
        // Cutting back must work even when the size limit refused the block.
        if (::ftruncate(fd_, before_) != 0 && error_.empty()) fail("cannot cut back: ");
    } else if (!path_.empty() && before_ > 0) {
        if (::truncate(path_.c_str(), before_) != 0 && error_.empty()) fail("cannot cut back: ");
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}
