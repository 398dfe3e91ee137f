// Plain POSIX file work: descriptors owned, writes carried to the end, errors as text.
#pragma once

#include <fcntl.h>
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

// Carries put(data, n, done) (a write of up to n bytes that returns what it took) to the
// end of size bytes: false (errno set; EIO for a write that took nothing) when one fails;
// interrupted and short writes are carried on, in pieces of at most 1 GiB (a larger write
// may be cut short anyway).
template <typename Put>
bool putAll(const void* from, size_t size, Put put) {
    const auto* data = static_cast<const char*>(from);
    size_t done = 0;
    while (done < size) {
        const size_t left = size - done;
        const ssize_t n = put(data + done, left < (size_t(1) << 30) ? left : size_t(1) << 30, done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

inline bool writeAll(int fd, const void* from, size_t size) {
    return putAll(from, size, [fd](const char* p, size_t n, size_t) { return ::write(fd, p, n); });
}

// writeAll at offset (pwrite: the descriptor's own offset and O_APPEND untouched).
inline bool pwriteAll(int fd, const void* from, size_t size, off_t offset) {
    return putAll(from, size, [fd, offset](const char* p, size_t n, size_t done) {
        return ::pwrite(fd, p, n, offset + static_cast<off_t>(done));
    });
}

// open(2) carried over interruptions: the descriptor, or -1 (errno set).
inline int open(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// pread(2) carried over interruptions (not over short reads): what it took, or -1 (errno set).
inline ssize_t pread(int fd, void* to, size_t size, off_t offset) {
    ssize_t n;
    do {
        n = ::pread(fd, to, size, offset);
    } while (n < 0 && errno == EINTR);
    return n;
}

// Up to size bytes at offset, carried over short reads: how many came before the end of
// the file or a fault (errno then set).
inline size_t preadFull(int fd, void* to, size_t size, off_t offset) {
    auto* at = static_cast<char*>(to);
    size_t got = 0;
    while (got < size) {
        const ssize_t n = posix::pread(fd, at + got, size - got, offset + static_cast<off_t>(got));
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

}  // namespace posix
