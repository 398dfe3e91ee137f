#include "hits/StagedRows.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include "hits/FileHits.h"
#include "hits/ResultFile.h"
#include "io/Posix.h"

namespace {

constexpr size_t kBuffer = size_t(64) << 10;  // per thread: what it formats before it writes

// Genes [first, last) of the file's genes in name order, at offset in the file.
struct Slice {
    size_t first = 0, last = 0;
    off_t offset = 0;
};

struct Writer {
    int fd;
    off_t at;   // where the next byte goes
    off_t end;  // where the part ends: a row past it means the lengths were wrong
};

bool writeAt(void* context, std::string& rows) {
    auto& w = *static_cast<Writer*>(context);
    if (w.at + static_cast<off_t>(rows.size()) > w.end) {
        errno = EIO;
        return false;
    }
    if (!posix::pwriteAll(w.fd, rows.data(), rows.size(), w.at)) return false;
    w.at += static_cast<off_t>(rows.size());
    rows.clear();
    return true;
}

}  // namespace

bool writeStagedRows(const FileHits& hits, const std::string& base, ResultFile& stage,
                     unsigned threads, size_t minRows, size_t partRows) {
    // Never more threads than oneTBB allows now (one under ThreadSanitizer), which it would
    // warn about.
    const size_t allowed =
        tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
    threads = static_cast<unsigned>(std::min<size_t>(threads, std::max<size_t>(allowed, 1)));
    const size_t rows = hits.rowCount();
    if (stage.compressed()) {
        // Formatted in file order; the threads deflate the members.
        if (rows >= std::max<size_t>(minRows, 1)) stage.compress(threads);
        hits.writeRows(base, stage);
        stage.flush();
        return stage.ok();
    }
    stage.flush();
    if (threads <= 1 || rows < std::max<size_t>(minRows, 1) || !stage.ok()) {
        hits.writeRows(base, stage);
        stage.flush();
        return stage.ok();
    }
    // A second descriptor on the block's own file, without O_APPEND (which pwrite would obey).
    posix::Fd file(
        posix::open(stage.path().c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    const int fd = file.get();
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::vector<const HitEntry*> genes;
    genes.reserve(hits.entries().size());
    for (const auto& [name, entry] : hits.entries()) genes.push_back(&entry);
    std::vector<Slice> parts;
    for (size_t g = 0, inSlice = 0; g < genes.size(); ++g) {
        if (parts.empty() || inSlice >= partRows) {
            parts.push_back(Slice{g, g, 0});
            inSlice = 0;
        }
        parts.back().last = g + 1;
        inSlice += genes[g]->rowCount();
    }
    std::atomic<bool> failed{false};
    tbb::task_arena arena(static_cast<int>(threads));
    arena.execute([&] {
        std::vector<size_t> bytes(parts.size());
        tbb::parallel_for(size_t(0), parts.size(), [&](size_t p) {
            for (size_t g = parts[p].first; g < parts[p].last; ++g)
                bytes[p] += genes[g]->rowBytes(base);
        });
        off_t at = st.st_size;
        for (size_t p = 0; p < parts.size(); ++p) {
            parts[p].offset = at;
            at += static_cast<off_t>(bytes[p]);
        }
        tbb::parallel_for(size_t(0), parts.size(), [&](size_t p) {
            if (failed.load(std::memory_order_relaxed)) return;
            Writer w{fd, parts[p].offset, parts[p].offset + static_cast<off_t>(bytes[p])};
            std::string buffer;
            buffer.reserve(kBuffer + 256);
            bool ok = true;
            for (size_t g = parts[p].first; ok && g < parts[p].last; ++g)
                ok = genes[g]->appendRows(base, buffer, kBuffer, writeAt, &w);
            ok = ok && writeAt(&w, buffer) && w.at == w.end;
            if (!ok) failed.store(true, std::memory_order_relaxed);
        });
    });
    const bool closed = file.close();
    return closed && !failed.load();
}
