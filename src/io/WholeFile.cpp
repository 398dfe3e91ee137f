#include "io/WholeFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <streambuf>

namespace {

// An output buffer over a descriptor that keeps the first write error.
class FdBuffer : public std::streambuf {
public:
    explicit FdBuffer(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }
    int error() const { return error_; }
    bool flushAll() { return drain() && error_ == 0; }

protected:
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
    bool drain() {
        const char* p = pbase();
        size_t left = static_cast<size_t>(pptr() - pbase());
        while (left > 0 && error_ == 0) {
            const ssize_t n = ::write(fd_, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error_ = n == 0 ? EIO : errno;
                break;
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
        setp(buffer_, buffer_ + sizeof buffer_);
        return error_ == 0;
    }

    int fd_;
    int error_ = 0;
    char buffer_[1 << 16];
};

std::atomic<unsigned> counter{0};

}  // namespace

std::string wholeFileTempPrefix(const std::string& target) {
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    return folder + "." + name + ".orvalis-";
}

bool writeWholeFile(const std::string& target, const std::function<void(std::ostream&)>& fill,
                    std::string& error) {
    const std::string prefix = wholeFileTempPrefix(target) + std::to_string(::getpid()) + "-";
    auto fail = [&](int why) {
        error = "cannot write " + target + ": " + std::strerror(why);
        return false;
    };
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temp = prefix + std::to_string(counter.fetch_add(1));
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt > 1000)) return fail(errno);
    }
    FdBuffer buffer(fd);
    {
        std::ostream out(&buffer);
        fill(out);
    }
    int why = buffer.flushAll() ? 0 : buffer.error();
    if (::close(fd) != 0 && why == 0) why = errno;
    if (why == 0 && ::rename(temp.c_str(), target.c_str()) != 0) why = errno;
    if (why != 0) {
        ::unlink(temp.c_str());
        return fail(why);
    }
    return true;
}
