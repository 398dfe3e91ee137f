// Plain POSIX file work, each rule in one place: descriptors owned, opens, reads and writes
// carried over interruptions (and writes to their end), locks waited for, files mapped,
// errors as text.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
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

// The calls below are the only loops over EINTR (reads and writes alike): a call cut short
// by a signal is made again, whatever the signal's handler (the commands install theirs
// with SA_RESTART, but not every call restarts).

// open(2): the descriptor, or -1 (errno set).
inline int open(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// read(2), not carried over short reads: what it took (0 at the end), or -1 (errno set).
inline ssize_t read(int fd, void* to, size_t size) {
    ssize_t n;
    do {
        n = ::read(fd, to, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

// pread(2), likewise.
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

// Up to size bytes from the descriptor's offset, carried over short reads: false (errno
// set) on a fault; got: how many came (fewer than size at the end of the file).
inline bool readFull(int fd, void* to, size_t size, size_t& got) {
    auto* at = static_cast<char*>(to);
    got = 0;
    while (got < size) {
        const ssize_t n = posix::read(fd, at + got, size - got);
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return true;
}

// Everything from the descriptor's offset to the end, appended to text: false (errno set)
// on a fault (text then holds what came before it).
inline bool readAll(int fd, std::string& text) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = posix::read(fd, buffer, sizeof buffer);
        if (n < 0) return false;
        if (n == 0) return true;
        text.append(buffer, static_cast<size_t>(n));
    }
}

// Tries for an exclusive flock on fd without waiting: true once held; false (errno set:
// EWOULDBLOCK when another holds it) otherwise.
inline bool tryLock(int fd) {
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

// Waits for an exclusive flock on fd: true once held, and on a file system without locks
// (nothing to wait for); false (errno EINTR) when stop() asks to give up. poll: try every
// 20 ms, not blocking, so that a signal ends the wait on whatever thread waits (stop is
// asked between tries); else one blocking wait.
template <typename Stop>
bool waitLock(int fd, bool poll, Stop stop) {
    for (;;) {
        if (::flock(fd, LOCK_EX | (poll ? LOCK_NB : 0)) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return true;
        if (stop()) {
            errno = EINTR;
            return false;
        }
        ::poll(nullptr, 0, 20);
    }
}

// What cutBack found.
enum class CutBack {
    done,
    failed,   // errno set
    shorter,  // the file is shorter than the length: left as it is
};

// Cuts the file of fd back to length, never past its end: a file found shorter than that
// (changed by another program meanwhile) is left as it is, as a cut "back" would pad it
// with NUL bytes; found: its size then. The caller words the outcome.
inline CutBack cutBack(int fd, uint64_t length, uint64_t& found) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return CutBack::failed;
    found = static_cast<uint64_t>(st.st_size);
    if (found < length) return CutBack::shorter;
    return ::ftruncate(fd, static_cast<off_t>(length)) == 0 ? CutBack::done : CutBack::failed;
}

// A whole file mapped read-only (shared), unmapped with the object.
class MappedFile {
  public:
    MappedFile() = default;
    ~MappedFile() {
        if (base_) ::munmap(base_, size_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    // Maps the first size bytes of fd: false (errno set) when it cannot.
    bool map(int fd, size_t size) {
        void* base = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        if (base == MAP_FAILED) return false;
        base_ = base;
        size_ = size;
        return true;
    }
    const uint8_t* bytes() const { return static_cast<const uint8_t*>(base_); }
    size_t size() const { return size_; }

  private:
    void* base_ = nullptr;
    size_t size_ = 0;
};

}  // namespace posix
