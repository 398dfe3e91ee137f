#include "merge/Merge.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "evidence/EvidenceFile.h"
#include "hits/BgzfWrite.h"
#include "io/Bgzf.h"
#include "io/Posix.h"
#include "merge/MergeRecord.h"

namespace fs = std::filesystem;
using posix::errnoText;
using posix::Fd;
using posix::writeAll;
using Target = MergeTarget;

namespace {

bool endsWith(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A compressed shard result file of a shard but the first: where its first member starts
// with the header row, that member is left out (skip) and its text after the header
// deflated again as prefix. False (error set) when it cannot be read or is not BGZF.
bool compressedHeader(MergeStep& step, std::string& error) {
    const auto fail = [&](const std::string& why) {
        error = "cannot read shard result file '" + step.source + "': " + why;
        return false;
    };
    Fd in(posix::open(step.source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (in.get() < 0) return fail(errnoText(errno));
    std::vector<unsigned char> head(size_t(64) << 10);
    size_t got = 0;
    if (!posix::readFull(in.get(), head.data(), head.size(), got)) return fail(errnoText(errno));
    if (got == 0) return true;
    size_t size = 0;
    if (!bgzf::memberAt(head.data(), got, size) || size > got || size < 26)
        return fail("not a BGZF file (as orvalis run --compress writes)");
    const unsigned char* end = head.data() + size;
    const uint32_t content = uint32_t(end[-4]) | uint32_t(end[-3]) << 8 | uint32_t(end[-2]) << 16 |
                             uint32_t(end[-1]) << 24;
    if (content > (size_t(64) << 10)) return fail("its first BGZF member does not inflate");
    std::string text(content, '\0');
    bgzf::Inflater inflater;
    if (!inflater.inflate(head.data(), size, text.data(), content))
        return fail("its first BGZF member does not inflate");
    if (!std::string_view(text).starts_with(kResultHeader)) return true;
    step.skip = size;
    bgzf::Deflater deflater;
    deflater.members(std::string_view(text).substr(kResultHeader.size()), step.prefix);
    return true;
}

// True when the file starts with the header row; false (error set) when it cannot be read.
bool startsWithHeader(const std::string& path, bool& header, std::string& error) {
    Fd in(posix::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (in.get() < 0) {
        error = "cannot read shard result file '" + path + "': " + errnoText(errno);
        return false;
    }
    char head[kResultHeader.size()];
    size_t got = 0;
    if (!posix::readFull(in.get(), head, sizeof head, got)) {
        error = "cannot read shard result file '" + path + "': " + errnoText(errno);
        return false;
    }
    header = got == sizeof head && std::string_view(head, got) == kResultHeader;
    return true;
}

bool isRegular(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Cuts a target back to length, never past its end (posix::cutBack). Empty when done,
// else the problem.
std::string cutBack(const std::string& path, uint64_t length) {
    Fd fd(posix::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    uint64_t found = 0;
    const posix::CutBack cut =
        fd.get() < 0 ? posix::CutBack::failed : posix::cutBack(fd.get(), length, found);
    if (cut == posix::CutBack::failed) {
        return "; and cannot cut '" + path + "' back to its " + std::to_string(length) +
               " bytes: " + errnoText(errno);
    }
    if (cut == posix::CutBack::shorter) {
        return "; and result file '" + path + "' holds " + std::to_string(found) +
               " bytes, fewer than the " + std::to_string(length) +
               " it held before the merge: changed by another program meanwhile, left as it is";
    }
    return {};
}

// The targets as they were before the merge's first write, in the order first appended to.
struct Targets {
    std::map<std::string, Target> byPath;
    std::vector<std::string> order;

    void add(const std::string& path, const Target& t) {
        if (byPath.emplace(path, t).second) order.push_back(path);
    }
};

// Every touched target cut back to its length before, or removed when the merge created
// it, last first. Empty when done, else the problems.
std::string rollBack(const Targets& targets) {
    std::string problems;
    for (auto it = targets.order.rbegin(); it != targets.order.rend(); ++it) {
        const Target& t = targets.byPath.at(*it);
        if (!t.touched) continue;
        if (t.existed) {
            problems += cutBack(*it, t.length);
        } else if (::unlink(it->c_str()) != 0 && errno != ENOENT) {
            problems +=
                "; and cannot remove '" + *it + "', which the merge created: " + errnoText(errno);
        }
    }
    return problems;
}

// What the record of this merge holds of its sources: each path with the bytes it appends.
bool sourceSizes(const std::vector<MergeStep>& steps,
                 std::vector<std::pair<std::string, uint64_t>>& sources, std::string& error) {
    for (const MergeStep& step : steps) {
        struct stat st {};
        if (::stat(step.source.c_str(), &st) != 0) {
            error = "cannot read shard result file '" + step.source + "': " + errnoText(errno);
            return false;
        }
        const auto size = static_cast<uint64_t>(st.st_size);
        sources.emplace_back(step.source, size > step.skip ? size - step.skip : 0);
    }
    return true;
}

enum class Recovery { Go, AlreadyDone, Failed };

// Phase 1, recover: a record left by an earlier merge. Complete and of these sources: done
// already; complete but of another merge: an error; not complete, its targets cut back
// and the record removed, so that this merge starts from the folder as it was.
Recovery recover(const std::string& record,
                 const std::vector<std::pair<std::string, uint64_t>>& sources,
                 MergeRecordNote& found, std::string& error) {
    struct stat st {};
    if (::lstat(record.c_str(), &st) != 0) {
        if (errno == ENOENT) return Recovery::Go;
        error = "cannot examine merge record '" + record + "': " + errnoText(errno);
        return Recovery::Failed;
    }
    MergeRecord old;
    if (!readRecord(record, old, error)) return Recovery::Failed;
    if (old.complete) {
        if (old.sources == sources) {
            found.alreadyDone = true;
            return Recovery::AlreadyDone;
        }
        error =
            "merge record '" + record +
            "' holds another merge into this result folder, complete; remove it only to append these rows as well";
        return Recovery::Failed;
    }
    if (old.begun) {
        Targets oldTargets;
        for (const auto& [path, t] : old.targets) oldTargets.add(path, t);
        const std::string problems = rollBack(oldTargets);
        if (!problems.empty()) {
            error = "cannot undo the interrupted merge of record '" + record + "'" + problems;
            return Recovery::Failed;
        }
    }
    if (::unlink(record.c_str()) != 0) {
        error = "cannot remove merge record '" + record + "': " + errnoText(errno);
        return Recovery::Failed;
    }
    found.recovered = old.begun;
    return Recovery::Go;
}

// Phase 2, inspect: every target checked, and its length noted, before the first byte is
// written.
bool inspect(const std::vector<MergeStep>& steps, Targets& targets, std::string& error) {
    for (const MergeStep& step : steps) {
        if (targets.byPath.count(step.target)) continue;
        Target t;
        struct stat st {};
        if (::lstat(step.target.c_str(), &st) == 0) {
            if (!S_ISREG(st.st_mode)) {
                error = "result file '" + step.target + "' exists and is not a regular file";
                return false;
            }
            t.existed = true;
            t.length = static_cast<uint64_t>(st.st_size);
        } else if (errno != ENOENT) {
            error = "cannot examine result file '" + step.target + "': " + errnoText(errno);
            return false;
        }
        targets.add(step.target, t);
    }
    return true;
}

// How the copy runs: the signal flag it polls, whether each target is synced (with a
// record), and its buffer for a copy through this process.
struct Copy {
    const volatile std::sig_atomic_t* stop = nullptr;
    bool sync = false;
    std::vector<char> buffer;

    bool stopped() const { return stop && *stop != 0; }
};

constexpr size_t kChunk = size_t(1) << 20;

// One step of phase 3: the source's bytes from step.skip on appended to its target. False
// with error set; the caller rolls back.
bool appendStep(const MergeStep& step, Target& t, Copy& copy, std::string& error) {
    const auto fail = [&](std::string message) {
        error = std::move(message);
        return false;
    };
    if (copy.stopped())
        return fail("stopped by a signal before '" + step.source + "' was appended");
    // Not blocking, and only a regular file: one swapped for a FIFO since the plan must
    // not hang the merge.
    Fd in(posix::open(step.source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (in.get() < 0) {
        return fail("cannot read shard result file '" + step.source + "': " + errnoText(errno));
    }
    if (!isRegular(in.get()))
        return fail("shard result file '" + step.source + "' is not a regular file");
    if (step.skip > 0 && ::lseek(in.get(), static_cast<off_t>(step.skip), SEEK_SET) < 0) {
        return fail("cannot read shard result file '" + step.source + "': " + errnoText(errno));
    }
    // Not O_APPEND, which copy_file_range refuses: the merge is the targets' only
    // writer, so the end found here stays the end.
    const int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (t.existed ? 0 : O_CREAT);
    Fd out(posix::open(step.target.c_str(), flags, 0666));
    if (out.get() < 0) {
        return fail("cannot write result file '" + step.target + "': " + errnoText(errno));
    }
    if (!isRegular(out.get()))
        return fail("result file '" + step.target + "' is not a regular file");
    t.touched = true;
    // Blocks of runs appending to this file meanwhile take turns with the merge's append;
    // polled, so that a signal ends the wait.
    if (!posix::waitLock(out.get(), true, [&copy] { return copy.stopped(); }))
        return fail("stopped by a signal while waiting for the lock of '" + step.target + "'");
    if (::lseek(out.get(), 0, SEEK_END) < 0) {
        return fail("cannot write result file '" + step.target + "': " + errnoText(errno));
    }
    if (!step.prefix.empty() && !writeAll(out.get(), step.prefix.data(), step.prefix.size())) {
        return fail("cannot write result file '" + step.target + "': " + errnoText(errno));
    }
    bool inKernel = true;  // copy_file_range: no trip through this process's memory
    for (;;) {
        if (copy.stopped())
            return fail("stopped by a signal while '" + step.target + "' was appended to");
        if (inKernel) {
            const ssize_t n =
                ::copy_file_range(in.get(), nullptr, out.get(), nullptr, kChunk * 64, 0);
            if (n > 0) continue;
            if (n == 0) break;
            if (errno == EINTR) continue;
            if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
                inKernel = false;  // the plain copy below carries on from the same offsets
                continue;
            }
            return fail("cannot append '" + step.source + "' to result file '" + step.target +
                        "': " + errnoText(errno));
        }
        const ssize_t n = posix::read(in.get(), copy.buffer.data(), copy.buffer.size());
        if (n < 0) {
            return fail("cannot read shard result file '" + step.source + "': " + errnoText(errno));
        }
        if (n == 0) break;
        if (!writeAll(out.get(), copy.buffer.data(), static_cast<size_t>(n))) {
            return fail("cannot write result file '" + step.target + "': " + errnoText(errno));
        }
    }
    if (copy.sync && ::fsync(out.get()) != 0) {
        return fail("cannot write result file '" + step.target + "': " + errnoText(errno));
    }
    if (!out.close()) {
        return fail("cannot write result file '" + step.target + "': " + errnoText(errno));
    }
    return true;
}

// Phase 3, copy: every step in order.
bool copySteps(const std::vector<MergeStep>& steps, Targets& targets, Copy& copy,
               std::string& error) {
    for (const MergeStep& step : steps) {
        if (!appendStep(step, targets.byPath.at(step.target), copy, error)) return false;
    }
    return true;
}

// Phase 4, complete: the folders where the merge created files synced, then "complete"
// added to the record.
bool complete(const std::string& record, const Targets& targets, std::string& error) {
    std::set<std::string> folders;  // where the merge created files
    for (const std::string& target : targets.order) {
        if (!targets.byPath.at(target).existed) folders.insert(parentOf(target));
    }
    for (const std::string& folder : folders) {
        if (!syncFolder(folder)) {
            error = "cannot write result folder '" + folder + "': " + errnoText(errno);
            return false;
        }
    }
    if (!appendSynced(record, "complete\n")) {
        error = "cannot write merge record '" + record + "': " + errnoText(errno);
        return false;
    }
    return true;
}

// What the shards hold of one result base name: the shards with its result file (and the
// file's name), the shards with its evidence file.
struct Stem {
    std::vector<std::pair<size_t, std::string>> results;
    std::vector<size_t> evidence;
};

// The k-th evidence section goes with the k-th block of rows (the report relies on it):
// where any shard brings a base name's rows with evidence, every shard with its rows must. One base
// name's rows in one form throughout, NAME.txt or NAME.txt.gz, and not the other form already in
// the result folder.
bool checkShards(const std::vector<std::string>& shardFolders, const std::string& resultFolder,
                 const std::map<std::string, Stem>& seen, std::string& error) {
    for (const auto& [stem, s] : seen) {
        if (s.results.empty()) continue;  // evidence alone appends as it is
        const std::set<size_t> with(s.evidence.begin(), s.evidence.end());
        size_t without = 0, withOne = 0, both = 0;
        for (const auto& [shard, name] : s.results) {
            if (with.count(shard)) {
                withOne = shard, ++both;
            } else {
                without = shard;
            }
        }
        if (both > 0 && both < s.results.size()) {
            error = "shard folder '" + shardFolders[without] + "' holds rows of " + stem +
                    " without read evidence (a run with --no-read-evidence?), shard folder '" +
                    shardFolders[withOne] +
                    "' holds them with evidence: merged, the evidence sections would not go "
                    "with the blocks of rows; merge shards run alike (all with evidence or none)";
            return false;
        }
        for (const auto& [shard, name] : s.results) {
            if (name == s.results.front().second) continue;
            error = "shard folders '" + shardFolders[s.results.front().first] + "' and '" +
                    shardFolders[shard] + "' hold " + s.results.front().second + " and " + name +
                    ": one raw file's rows in both forms; run the shards alike (all with "
                    "--compress or none)";
            return false;
        }
        const std::string other =
            joinPath(resultFolder,
                     endsWith(s.results.front().second, ".gz") ? stem + ".txt" : stem + ".txt.gz");
        struct stat st {};
        if (::lstat(other.c_str(), &st) == 0) {
            error = "result folder holds '" + other + "'; the shards bring " +
                    s.results.front().second +
                    ": one raw file's rows in both forms would be counted twice";
            return false;
        }
    }
    return true;
}

}  // namespace

bool planMerge(const std::vector<std::string>& shardFolders, const std::string& resultFolder,
               std::vector<MergeStep>& steps, std::string& error) {
    steps.clear();
    std::map<std::string, Stem> seen;
    for (size_t shard = 0; shard < shardFolders.size(); ++shard) {
        const std::string& folder = shardFolders[shard];
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            const std::string path = joinPath(folder, name);
            std::error_code typeEc;
            const bool evidence = endsWith(name, ".evidence.tsv");
            if ((!isResultName(name) && !evidence) ||
                !fs::is_regular_file(fs::symlink_status(path, typeEc))) {
                error = "'" + path + "' in shard folder '" + folder +
                        "' is not a result file (a regular file named '*.txt' or '*.txt.gz') "
                        "nor a read evidence file ('*.evidence.tsv')";
                return false;
            }
            // Sections append as they are, but only whole ones.
            std::vector<FileEvidence> sections;
            std::string problem;
            if (evidence && !readEvidenceFile(path, sections, problem)) {
                error = "shard evidence file: " + problem;
                return false;
            }
            names.push_back(name);
        }
        if (ec) {
            error = "cannot list shard folder '" + folder + "': " + ec.message();
            return false;
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            MergeStep step{joinPath(folder, name), joinPath(resultFolder, name), 0, {}};
            if (endsWith(name, ".evidence.tsv")) {
                seen[name.substr(0, name.size() - std::string_view(".evidence.tsv").size())]
                    .evidence.push_back(shard);
            } else {
                seen[std::string(resultStem(name))].results.emplace_back(shard, name);
                if (shard > 0 && endsWith(name, kCompressedEnding)) {
                    if (!compressedHeader(step, error)) return false;
                } else if (shard > 0) {
                    bool header = false;
                    if (!startsWithHeader(step.source, header, error)) return false;
                    if (header) step.skip = kResultHeader.size();
                }
            }
            steps.push_back(std::move(step));
        }
    }
    return checkShards(shardFolders, resultFolder, seen, error);
}

bool applyMerge(const std::vector<MergeStep>& steps, std::string& error,
                const volatile std::sig_atomic_t* stop, const std::string& record,
                MergeRecordNote* note) {
    MergeRecordNote scratch;
    MergeRecordNote& found = note ? *note : scratch;
    found = {};
    const bool recorded = !record.empty();
    MergeRecord planned;
    if (recorded) {
        if (!sourceSizes(steps, planned.sources, error)) return false;
        switch (recover(record, planned.sources, found, error)) {
            case Recovery::Go:
                break;
            case Recovery::AlreadyDone:
                return true;
            case Recovery::Failed:
                return false;
        }
    }

    Targets targets;
    if (!inspect(steps, targets, error)) return false;
    if (recorded) {
        for (const std::string& path : targets.order)
            planned.targets.emplace_back(path, targets.byPath.at(path));
        if (!createSynced(record, recordText(planned), error)) return false;
    }

    Copy copy{stop, recorded, std::vector<char>(kChunk)};
    std::string failure;
    if (copySteps(steps, targets, copy, failure) &&
        (!recorded || complete(record, targets, failure)))
        return true;
    const std::string problems = rollBack(targets);
    error = std::move(failure) + problems;
    // Kept when the cut-back failed, so that the next merge with it tries again.
    if (recorded && problems.empty()) ::unlink(record.c_str());
    return false;
}

MergeLock::~MergeLock() {
    if (fd_ >= 0) ::close(fd_);
}

bool MergeLock::take(const std::string& resultFolder, std::string& error) {
    fd_ = posix::open(resultFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
        error = "cannot open result folder '" + resultFolder + "': " + errnoText(errno);
        return false;
    }
    if (posix::tryLock(fd_)) return true;
    if (errno == EWOULDBLOCK) {
        error = "another orvalis merge into result folder '" + resultFolder +
                "' is running (it holds the folder's lock); run this one once it has ended";
        return false;
    }
    return true;  // a file system without locks: as before, the merge must be its only writer
}
