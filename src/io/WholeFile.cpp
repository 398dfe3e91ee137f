/*
 * Content streams through a 64 KiB buffer into a temporary file beside the target, which takes the
 * target's name only after flush, optional sync and close have all succeeded. The first errno met
 * on that path is kept and becomes the error text. The temporary's name carries the writer's
 * process id, and the cleanup that starts each write reads it back to find the owner, so the code
 * that builds names and the code that parses them must agree on the form.
 */
#include "io/WholeFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <streambuf>
#include <string_view>

#include "io/Path.h"
#include "io/Posix.h"

namespace {

// An output buffer over a descriptor that keeps the first write error.
class FdBuffer : public std::streambuf {
  public:
    explicit FdBuffer(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }
    int error() const { return error_; }
    bool flushAll() { return drain() && error_ == 0; }

  protected:
    // Called when the buffer is full: empties it, then stores c as the first byte of the next
    // load. With eof as c it only drains.
    int overflow(int c) override {
        if (!drain()) return traits_type::eof();
        if (c != traits_type::eof()) {
            *pptr() = static_cast<char>(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return drain() ? 0 : -1; }

  private:
    // After the first error nothing more is written, but the buffer is still emptied, so the
    // pointers stay valid and later bytes are dropped. error_ is never reset, so flushAll reports
    // a failure from any earlier drain.
    bool drain() {
        if (error_ == 0 && !posix::writeAll(fd_, pbase(), static_cast<size_t>(pptr() - pbase()))) {
            error_ = errno;
        }
        setp(buffer_, buffer_ + sizeof buffer_);
        return error_ == 0;
    }

    int fd_;
    int error_ = 0;
    char buffer_[1 << 16];
};

}  // namespace

std::string wholeFileTempPrefix(const std::string& target) {
    return folderOf(target) + "." + nameOf(target) + ".orvalis-";
}

std::string temporaryName(const std::string& target, uint64_t n) {
    return wholeFileTempPrefix(target) + std::to_string(::getpid()) + "-" + std::to_string(n);
}

bool writeWholeFile(const std::string& target, const std::function<void(std::ostream&)>& fill,
                    std::string& error, Durability durability) {
    // What writers killed outright left here (a temporary name each) goes first.
    removeDeadTemporaries(folderOf(target));
    auto fail = [&](int why) {
        error = "cannot write " + target + ": " + std::strerror(why);
        return false;
    };
    std::string temp;
    const int fd = createTemporary(target, temp);
    if (fd < 0) return fail(errno);
    FdBuffer buffer(fd);
    {
        std::ostream out(&buffer);
        fill(out);
    }
    const bool synced = durability == Durability::synced;
    int why = buffer.flushAll() ? 0 : buffer.error();
    if (why == 0 && synced && ::fsync(fd) != 0) why = errno;
    // close runs even after an earlier failure, to release the descriptor, but its errno counts
    // only when there was none before. It comes before the rename because some file systems report
    // a failed write only here.
    if (::close(fd) != 0 && why == 0) why = errno;
    if (why == 0 && ::rename(temp.c_str(), target.c_str()) != 0) why = errno;
    if (why != 0) {
        ::unlink(temp.c_str());
        return fail(why);
    }
    if (synced) syncFolderOf(target);
    return true;
}

int createTemporary(const std::string& target, std::string& temporary,
                    const std::function<void(const std::string&)>& named) {
    // N from 0: a name taken (by a writer of this target now, or one of this process id
    // that was killed) is passed over.
    for (uint64_t n = 0;; ++n) {
        temporary = temporaryName(target, n);
        if (named) named(temporary);
        const int fd = posix::open(temporary.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // Only a taken name leads to another try; any other error returns at once. The last try is
        // n = 1001, so a folder full of such names cannot keep the loop going.
        if (fd >= 0 || errno != EEXIST || n > 1000) return fd;
    }
}

void syncFolderOf(const std::string& target) {
    const std::string folder = folderOf(target).empty() ? "." : folderOf(target);
    const posix::Fd dir(posix::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The result is not checked: the rename has already happened, and writeWholeFile reports
    // success either way.
    if (dir.get() >= 0) ::fsync(dir.get());
}

namespace {

// The process id of a temporary name ".NAME.orvalis-PID-N", or 0 for any other name.
pid_t temporaryOwner(const std::string& name) {
    // Parsed from the right, since NAME may itself hold dashes, dots and digits. For
    // ".a.txt.orvalis-812-0" the first scan passes "0", the second "812", and the tag must end
    // right before that, giving 812.
    if (name.size() < 2 || name[0] != '.') return 0;
    size_t end = name.size();
    size_t digits = end;
    while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
    if (digits == end || digits == 0 || name[digits - 1] != '-') return 0;
    end = digits - 1;
    digits = end;
    while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
    constexpr std::string_view tag = ".orvalis-";
    // At most nine digits, so that stol and pid_t cannot overflow; at least one character must
    // stand before the tag.
    if (digits == end || end - digits > 9 || digits < tag.size() + 1 ||
        name.compare(digits - tag.size(), tag.size(), tag) != 0) {
        return 0;
    }
    return static_cast<pid_t>(std::stol(name.substr(digits, end - digits)));
}

}  // namespace

void removeDeadTemporaries(const std::string& folder) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        const pid_t owner = temporaryOwner(name);
        // Signal 0 only asks whether the process exists. A failure other than ESRCH, such as EPERM
        // for another user's process, means it may be alive, so its file stays.
        if (owner <= 0 || owner == ::getpid() || ::kill(owner, 0) == 0 || errno != ESRCH) continue;
        const std::string path = joinPath(folder, name);
        // O_NONBLOCK keeps a FIFO of such a name from hanging the open; fstat then lets only
        // regular files through to the unlink.
        const int fd = posix::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && posix::tryLock(fd)) {
            ::unlink(path.c_str());
        }
        ::close(fd);
    }
    ::closedir(dir);
}
