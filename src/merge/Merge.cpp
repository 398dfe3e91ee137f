#include "merge/Merge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

namespace fs = std::filesystem;

std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + '/' + name;
}

namespace {

bool endsWith(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string errnoText(int e) { return std::strerror(e); }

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
    // Closes now; false (errno set) when close reports a failed write.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// True when the file starts with the header row; false (why set) when it cannot be read.
bool startsWithHeader(const std::string& path, bool& header, std::string& why) {
    Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) {
        why = "cannot read shard result file '" + path + "': " + errnoText(errno);
        return false;
    }
    char head[kResultHeader.size()];
    size_t got = 0;
    while (got < sizeof head) {
        const ssize_t n = ::read(in.get(), head + got, sizeof head - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = "cannot read shard result file '" + path + "': " + errnoText(errno);
            return false;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    header = got == sizeof head && std::string_view(head, got) == kResultHeader;
    return true;
}

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

struct Target {
    bool existed = false;
    uint64_t length = 0;  // before the merge
    bool touched = false;  // opened (and, when it did not exist, created) by the merge
};

std::string rollBack(const std::vector<std::string>& order, const std::map<std::string, Target>& targets) {
    std::string problems;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const Target& t = targets.at(*it);
        if (!t.touched) continue;
        if (t.existed) {
            if (::truncate(it->c_str(), static_cast<off_t>(t.length)) != 0) {
                problems += "; and cannot cut '" + *it + "' back to its " +
                            std::to_string(t.length) + " bytes: " + errnoText(errno);
            }
        } else if (::unlink(it->c_str()) != 0 && errno != ENOENT) {
            problems += "; and cannot remove '" + *it + "', which the merge created: " + errnoText(errno);
        }
    }
    return problems;
}

}  // namespace

bool planMerge(const std::vector<std::string>& shardFolders, const std::string& resultFolder,
               std::vector<MergeStep>& steps, std::string& why) {
    steps.clear();
    for (size_t shard = 0; shard < shardFolders.size(); ++shard) {
        const std::string& folder = shardFolders[shard];
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            const std::string path = joinPath(folder, name);
            std::error_code typeEc;
            if (!endsWith(name, ".txt") || !fs::is_regular_file(fs::symlink_status(path, typeEc))) {
                why = "'" + path + "' in shard folder '" + folder +
                      "' is not a result file (a regular file named '*.txt')";
                return false;
            }
            names.push_back(name);
        }
        if (ec) {
            why = "cannot list shard folder '" + folder + "': " + ec.message();
            return false;
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            MergeStep step{joinPath(folder, name), joinPath(resultFolder, name), 0};
            if (shard > 0) {
                bool header = false;
                if (!startsWithHeader(step.source, header, why)) return false;
                if (header) step.skip = kResultHeader.size();
            }
            steps.push_back(std::move(step));
        }
    }
    return true;
}

bool applyMerge(const std::vector<MergeStep>& steps, std::string& why,
                const volatile std::sig_atomic_t* stop) {
    std::map<std::string, Target> targets;
    std::vector<std::string> order;
    // Every target checked before the first byte is written.
    for (const MergeStep& step : steps) {
        if (targets.count(step.target)) continue;
        Target t;
        struct stat st {};
        if (::lstat(step.target.c_str(), &st) == 0) {
            if (!S_ISREG(st.st_mode)) {
                why = "result file '" + step.target + "' exists and is not a regular file";
                return false;
            }
            t.existed = true;
            t.length = static_cast<uint64_t>(st.st_size);
        } else if (errno != ENOENT) {
            why = "cannot examine result file '" + step.target + "': " + errnoText(errno);
            return false;
        }
        targets.emplace(step.target, t);
        order.push_back(step.target);
    }

    auto fail = [&](std::string message) {
        why = std::move(message) + rollBack(order, targets);
        return false;
    };
    auto stopped = [&] { return stop && *stop != 0; };

    static constexpr size_t kChunk = size_t(1) << 20;
    std::vector<char> buffer(kChunk);
    for (const MergeStep& step : steps) {
        if (stopped()) return fail("stopped by a signal before '" + step.source + "' was appended");
        Fd in(::open(step.source.c_str(), O_RDONLY | O_CLOEXEC));
        if (in.get() < 0) {
            return fail("cannot read shard result file '" + step.source + "': " + errnoText(errno));
        }
        if (step.skip > 0 && ::lseek(in.get(), static_cast<off_t>(step.skip), SEEK_SET) < 0) {
            return fail("cannot read shard result file '" + step.source + "': " + errnoText(errno));
        }
        Target& t = targets.at(step.target);
        const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | (t.existed ? 0 : O_CREAT);
        Fd out(::open(step.target.c_str(), flags, 0666));
        if (out.get() < 0) {
            return fail("cannot write result file '" + step.target + "': " + errnoText(errno));
        }
        t.touched = true;
        for (;;) {
            if (stopped()) return fail("stopped by a signal while '" + step.target + "' was appended to");
            const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                return fail("cannot read shard result file '" + step.source + "': " + errnoText(errno));
            }
            if (n == 0) break;
            if (!writeAll(out.get(), buffer.data(), static_cast<size_t>(n))) {
                return fail("cannot write result file '" + step.target + "': " + errnoText(errno));
            }
        }
        if (!out.close()) {
            return fail("cannot write result file '" + step.target + "': " + errnoText(errno));
        }
    }
    return true;
}
