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
#include <cstring>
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

// Genes of hits in parts of about partRows rows each.
std::vector<Slice> partsOf(const std::vector<const HitEntry*>& genes, size_t partRows) {
    std::vector<Slice> parts;
    for (size_t g = 0, inSlice = 0; g < genes.size(); ++g) {
        if (parts.empty() || inSlice >= partRows) {
            parts.push_back(Slice{g, g, 0});
            inSlice = 0;
        }
        parts.back().last = g + 1;
        inSlice += genes[g]->rowCount();
    }
    return parts;
}

struct Filler {
    char* at;
    char* end;
};

bool fillAt(void* context, std::string& rows) {
    auto& f = *static_cast<Filler*>(context);
    if (rows.size() > static_cast<size_t>(f.end - f.at)) return false;
    std::memcpy(f.at, rows.data(), rows.size());
    f.at += rows.size();
    rows.clear();
    return true;
}

// A compressed stage: the rows formatted by the threads into their places in a window of
// the text (at most kWindow bytes at a time, so memory stays bounded), each window then
// deflated by the threads (ResultFile::compress); the bytes of one thread's writeRows.
bool compressedRows(const FileHits& hits, const std::string& base, ResultFile& stage,
                    unsigned threads, size_t partRows) {
    constexpr size_t kWindow = size_t(64) << 20;
    stage.compress(threads);
    std::vector<const HitEntry*> genes;
    genes.reserve(hits.entries().size());
    for (const auto& [name, entry] : hits.entries()) genes.push_back(&entry);
    const std::vector<Slice> parts = partsOf(genes, partRows);
    std::atomic<bool> failed{false};
    std::string text;
    tbb::task_arena arena(static_cast<int>(threads));
    arena.execute([&] {
        std::vector<size_t> bytes(parts.size());
        tbb::parallel_for(size_t(0), parts.size(), [&](size_t p) {
            for (size_t g = parts[p].first; g < parts[p].last; ++g)
                bytes[p] += genes[g]->rowBytes(base);
        });
        for (size_t from = 0; from < parts.size() && stage.ok();) {
            size_t to = from, size = 0;
            std::vector<size_t> offset;
            while (to < parts.size() && (to == from || size + bytes[to] <= kWindow)) {
                offset.push_back(size);
                size += bytes[to++];
            }
            text.resize(size);
            tbb::parallel_for(from, to, [&](size_t p) {
                char* begin = text.data() + offset[p - from];
                Filler f{begin, begin + bytes[p]};
                std::string buffer;
                buffer.reserve(kBuffer + 256);
                bool ok = true;
                for (size_t g = parts[p].first; ok && g < parts[p].last; ++g)
                    ok = genes[g]->appendRows(base, buffer, kBuffer, fillAt, &f);
                ok = ok && fillAt(&f, buffer) && f.at == f.end;
                if (!ok) failed.store(true, std::memory_order_relaxed);
            });
            if (failed.load()) break;
            stage.write(text);
            from = to;
        }
    });
    if (failed.load()) {
        errno = EIO;  // the lengths were wrong
        return false;
    }
    stage.flush();
    return stage.ok();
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
    if (stage.compressed() && (threads <= 1 || rows < std::max<size_t>(minRows, 1))) {
        hits.writeRows(base, stage);
        stage.flush();
        return stage.ok();
    }
    if (!stage.compressed()) stage.flush();
    if (threads <= 1 || rows < std::max<size_t>(minRows, 1) || !stage.ok()) {
        hits.writeRows(base, stage);
        stage.flush();
        return stage.ok();
    }
    if (stage.compressed()) return compressedRows(hits, base, stage, threads, partRows);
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
    std::vector<Slice> parts = partsOf(genes, partRows);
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
