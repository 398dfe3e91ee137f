// Plain POSIX file work: descriptors owned, writes carried to the end, errors as text.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

namespace posix {

inline std::string errnoText(int e) { return std::strerror(e); }

// Owns one descriptor.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Gives the descriptor up without closing it.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now; false (errno set) when close reports a failed write.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

// False (errno set; EIO for a write that took nothing) when a write fails; interrupted and
// short writes are carried on, in pieces of at most 1 GiB (a larger write may be cut short
// anyway).
inline bool writeAll(int fd, const void* from, size_t size) {
    const auto* data = static_cast<const char*>(from);
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size < (size_t(1) << 30) ? size : size_t(1) << 30);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// writeAll at offset (pwrite: the descriptor's own offset and O_APPEND untouched).
inline bool pwriteAll(int fd, const void* from, size_t size, off_t offset) {
    const auto* data = static_cast<const char*>(from);
    while (size > 0) {
        const ssize_t n =
            ::pwrite(fd, data, size < (size_t(1) << 30) ? size : size_t(1) << 30, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

}  // namespace posix
