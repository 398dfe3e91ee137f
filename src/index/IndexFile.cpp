#include "index/IndexFile.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <string_view>
#include <unordered_map>

#include "index/Checksum.h"
#include "index/TableBuild.h"
#include "index/TreeInternals.h"
#include "io/Posix.h"

namespace indexfile {
namespace {

using posix::Fd;
using posix::writeAll;

constexpr char kMagic[16] = {'O', 'R', 'V', 'A', 'L', 'I',  'S',  '-',
                             'I', 'N', 'D', 'E', 'X', '\r', '\n', '\x1a'};
constexpr uint32_t kByteOrder = 0x01020304;
constexpr uint32_t kOtherByteOrder = 0x04030201;
constexpr uint64_t kAlign = 4096;
constexpr uint64_t kMaxName = uint64_t(1) << 20;
constexpr uint64_t kMaxWarnings = 4096;

enum Section : size_t { kMeta, kKeys, kSlots, kOffsets, kPairs, kFilter, kSections };
constexpr const char* kSectionNames[kSections] = {
    "gene list", "window keys", "hash slots", "pair offsets", "pairs", "short-word filter"};

struct SectionEntry {
    uint64_t offset;
    uint64_t bytes;
    uint64_t checksum;
};

struct Header {
    // Fixed in every format version.
    char magic[16];
    uint32_t byteOrder;
    uint32_t version;
    uint32_t headerBytes;
    uint32_t wordBytes;
    char program[32];
    // Format version 1.
    uint64_t fileBytes;
    uint64_t databaseChecksum;
    uint64_t databaseBytes;
    int32_t treeLength;
    uint32_t idBits;
    int32_t filterWordLength;
    uint32_t unused;
    uint64_t distinct;
    uint64_t slots;
    uint64_t pairs;
    int64_t nodeCount;
    uint64_t genes;
    uint64_t treeGenes;
    uint64_t refusedWindows;
    uint64_t consideredWindows;
    uint64_t refusedGenes;
    uint64_t emptyGenes;
    SectionEntry sections[kSections];
    uint64_t reserved[22];
    uint64_t headerChecksum;  // of every byte before it
};
static_assert(sizeof(Header) == 512);
static_assert(offsetof(Header, fileBytes) == 64);
static_assert(offsetof(Header, byteOrder) == kByteOrderOffset &&
              offsetof(Header, version) == kVersionOffset);
static_assert(std::endian::native == std::endian::little ||
              std::endian::native == std::endian::big);

uint64_t headerChecksum(const Header& h) {
    return checksum::ofBytes(&h, offsetof(Header, headerChecksum));
}

uint64_t alignUp(uint64_t n) { return (n + kAlign - 1) / kAlign * kAlign; }

std::string programName() { return std::string("orvalis ") + ORVALIS_VERSION; }

std::string fixedText(const char* text, size_t n) { return std::string(text, strnlen(text, n)); }

// The gene list and statistics, little structures in a byte string.
class MetaWriter {
  public:
    void u32(uint32_t v) { bytes_.append(reinterpret_cast<const char*>(&v), 4); }
    void u64(uint64_t v) { bytes_.append(reinterpret_cast<const char*>(&v), 8); }
    void text(const std::string& s) {
        u32(static_cast<uint32_t>(s.size()));
        bytes_ += s;
    }
    const std::string& bytes() const { return bytes_; }

  private:
    std::string bytes_;
};

class MetaReader {
  public:
    explicit MetaReader(std::string_view bytes) : bytes_(bytes) {}
    bool u32(uint32_t& v) { return take(&v, 4); }
    bool u64(uint64_t& v) { return take(&v, 8); }
    bool text(std::string& s) {
        uint32_t n = 0;
        if (!u32(n) || n > kMaxName || n > bytes_.size() - at_) return false;
        s.assign(bytes_.data() + at_, n);
        at_ += n;
        return true;
    }
    bool done() const { return at_ == bytes_.size(); }

  private:
    bool take(void* to, size_t n) {
        if (n > bytes_.size() - at_) return false;
        std::memcpy(to, bytes_.data() + at_, n);
        at_ += n;
        return true;
    }
    std::string_view bytes_;
    size_t at_ = 0;
};

struct Meta {
    std::string databasePath;
    std::vector<std::string> warnings;
    std::vector<std::string> emptyGeneNames;
    std::vector<std::pair<std::string, uint64_t>> genes;  // name order
    std::vector<uint32_t> treeGenes;                      // tree's gene index -> gene
    std::map<int64_t, int64_t> histogram;
};

std::string encodeMeta(const Meta& m) {
    MetaWriter w;
    w.text(m.databasePath);
    w.u64(m.warnings.size());
    for (const std::string& s : m.warnings) w.text(s);
    w.u64(m.emptyGeneNames.size());
    for (const std::string& s : m.emptyGeneNames) w.text(s);
    w.u64(m.genes.size());
    for (const auto& [name, length] : m.genes) {
        w.u64(length);
        w.text(name);
    }
    w.u64(m.treeGenes.size());
    for (uint32_t g : m.treeGenes) w.u32(g);
    w.u64(m.histogram.size());
    for (const auto& [pairs, windows] : m.histogram) {
        w.u64(static_cast<uint64_t>(pairs));
        w.u64(static_cast<uint64_t>(windows));
    }
    return w.bytes();
}

// The gene list against the header; empty when it holds together, else the problem.
std::string decodeMeta(std::string_view bytes, const Header& h, const LoadLimits& limits, Meta& m) {
    MetaReader r(bytes);
    const std::string bad = "the gene list is malformed";
    uint64_t n = 0;
    if (!r.text(m.databasePath) || !r.u64(n) || n > kMaxWarnings) return bad;
    m.warnings.resize(n);
    for (std::string& s : m.warnings) {
        if (!r.text(s)) return bad;
    }
    if (!r.u64(n) || n > 10 || n > h.emptyGenes) return bad;
    m.emptyGeneNames.resize(n);
    for (std::string& s : m.emptyGeneNames) {
        if (!r.text(s)) return bad;
    }
    if (!r.u64(n) || n != h.genes || n > bytes.size() / 12) return bad;
    m.genes.resize(n);
    uint64_t letters = 0, considered = 0;
    const auto L = static_cast<uint64_t>(h.treeLength);
    for (size_t g = 0; g < m.genes.size(); ++g) {
        auto& [name, length] = m.genes[g];
        if (!r.u64(length) || !r.text(name)) return bad;
        if (g > 0 && !(m.genes[g - 1].first < name)) return "the gene list is not in name order";
        if (length > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
            return "a gene is longer than 2147483647 letters";
        letters += length;
        if (length >= L) considered += length - L + 1;
    }
    if (letters > limits.maxGeneLetters) {
        return "its genes hold " + std::to_string(letters) + " letters, more than the " +
               std::to_string(limits.maxGeneLetters) + " allowed";
    }
    if (considered != h.consideredWindows)
        return "the gene lengths do not give the windows the header counts";
    if (!r.u64(n) || n != h.treeGenes || n > m.genes.size()) return bad;
    m.treeGenes.resize(n);
    for (uint32_t& g : m.treeGenes) {
        if (!r.u32(g) || g >= m.genes.size()) return bad;
    }
    if (!r.u64(n) || n > h.distinct + 1) return bad;
    uint64_t windows = 0, pairs = 0;
    for (uint64_t i = 0; i < n; ++i) {
        uint64_t p = 0, w = 0;
        if (!r.u64(p) || !r.u64(w) || p > h.pairs || w == 0 || w > h.distinct) return bad;
        if (!m.histogram.emplace(static_cast<int64_t>(p), static_cast<int64_t>(w)).second)
            return bad;
        windows += w;
        pairs += p * w;  // both at most 2^32: no overflow
        if (windows > h.distinct || pairs > h.pairs) return bad;
    }
    if (windows != h.distinct || pairs != h.pairs) return "the statistics do not match the pairs";
    if (!r.done()) return bad;
    return "";
}

class MappedFile {
  public:
    MappedFile(const void* base, size_t size) : base_(base), size_(size) {}
    ~MappedFile() { ::munmap(const_cast<void*>(base_), size_); }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    const uint8_t* bytes() const { return static_cast<const uint8_t*>(base_); }

  private:
    const void* base_;
    size_t size_;
};

bool preadAll(int fd, void* to, size_t n, uint64_t offset) {
    auto* p = static_cast<char*>(to);
    while (n > 0) {
        const ssize_t got = ::pread(fd, p, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

std::string rebuildHint() { return "; build it again with 'orvalis index'"; }

// Opens the file and checks its header: magic, byte order, version, header checksum,
// word size and file size; then the sections' places and sizes against the header.
bool openChecked(const Fd& fd, Header& h, uint64_t& size, std::string& error) {
    if (fd.get() < 0) {
        error = std::string("cannot be opened: ") + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        error = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = "is a directory, not an index file";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "is not a regular file";
        return false;
    }
    size = static_cast<uint64_t>(st.st_size);
    if (size == 0) {
        error = "is empty (0 bytes): not an Orvalis index" + rebuildHint();
        return false;
    }
    std::memset(&h, 0, sizeof h);
    const size_t head = static_cast<size_t>(std::min<uint64_t>(size, sizeof h));
    if (!preadAll(fd.get(), &h, head, 0)) {
        error = std::string("cannot be read: ") + std::strerror(errno != 0 ? errno : EIO);
        return false;
    }
    if (std::memcmp(h.magic, kMagic, std::min<size_t>(head, sizeof kMagic)) != 0) {
        error = "is not an Orvalis index (it does not start with the index's magic string)";
        return false;
    }
    const std::string truncated = "is truncated: " + std::to_string(size) + " bytes";
    if (head < offsetof(Header, fileBytes)) {
        error = truncated + ", too short for the index header" + rebuildHint();
        return false;
    }
    if (h.byteOrder == kOtherByteOrder) {
        error = std::string("was written on a machine of the other byte order (") +
                (std::endian::native == std::endian::little ? "big" : "little") +
                "-endian); an index is read where it was built: build it again on this machine";
        return false;
    }
    if (h.byteOrder != kByteOrder) {
        error = "has a corrupt header (byte-order mark)" + rebuildHint();
        return false;
    }
    if (h.version != kFormatVersion) {
        error = "is in index format version " + std::to_string(h.version) + " (written by " +
                fixedText(h.program, sizeof h.program) + "); this orvalis (" + ORVALIS_VERSION +
                ") reads format version " + std::to_string(kFormatVersion) + rebuildHint();
        return false;
    }
    if (head < sizeof h) {
        error = truncated + ", too short for the index header" + rebuildHint();
        return false;
    }
    if (h.headerBytes != sizeof h || h.headerChecksum != headerChecksum(h)) {
        error = "has a corrupt header (checksum mismatch)" + rebuildHint();
        return false;
    }
    if (h.wordBytes != sizeof(void*)) {
        error = "was written with a word size of " + std::to_string(h.wordBytes) +
                " bytes, this machine's is " + std::to_string(sizeof(void*)) + rebuildHint();
        return false;
    }
    if (size != h.fileBytes) {
        error = size < h.fileBytes
                    ? "is truncated: " + std::to_string(size) + " of " +
                          std::to_string(h.fileBytes) + " bytes"
                    : "has " + std::to_string(size - h.fileBytes) + " bytes past its end (" +
                          std::to_string(h.fileBytes) + " bytes)";
        error += rebuildHint();
        return false;
    }
    return true;
}

// The table's scalars and the sections' sizes against each other.
std::string checkGeometry(const Header& h) {
    const std::string bad = "has a corrupt header";
    if (h.treeLength < 1) return bad + " (tree length " + std::to_string(h.treeLength) + ")";
    if (h.distinct > kMaxStoredWindows || h.pairs > kMaxStoredWindows || h.distinct > h.pairs)
        return bad + " (window counts)";
    if (h.idBits < 1 || h.idBits > 32 || (h.idBits < 32 && h.distinct >= (uint64_t(1) << h.idBits)))
        return bad + " (slot layout)";
    if (!std::has_single_bit(h.slots) || h.slots <= h.distinct || h.slots > (uint64_t(1) << 33))
        return bad + " (slot count)";
    if (h.refusedWindows > h.consideredWindows ||
        h.pairs != 2 * (h.consideredWindows - h.refusedWindows))
        return bad + " (window counts)";
    if (h.nodeCount < 1 || h.treeGenes > h.genes || h.refusedGenes > h.genes ||
        h.emptyGenes > h.genes)
        return bad + " (counts)";
    const int32_t k = h.filterWordLength;
    // No filter below 12 letters, nor for a tree without windows (built at once, unfiltered).
    if (!(k == 0 && (h.treeLength < 12 || h.distinct == 0)) &&
        !(k >= 12 && k <= 14 && k <= h.treeLength))
        return bad + " (filter)";
    const uint64_t W = windowkey::wordsFor(h.treeLength);
    const uint64_t expected[kSections] = {
        h.sections[kMeta].bytes, h.distinct * W * 8,        h.slots * 4,
        (h.distinct + 1) * 4,    h.pairs * sizeof(GeneHit), ShortWordFilter::wordsFor(k) * 8};
    uint64_t end = sizeof(Header);
    for (size_t s = 0; s < kSections; ++s) {
        const SectionEntry& e = h.sections[s];
        if (e.bytes != expected[s]) return bad + " (size of the " + kSectionNames[s] + ")";
        if (e.offset % kAlign != 0 || e.offset < end || e.offset > h.fileBytes ||
            e.bytes > h.fileBytes - e.offset) {
            return bad + " (place of the " + kSectionNames[s] + ")";
        }
        end = e.offset + e.bytes;
    }
    if (h.sections[kMeta].bytes > (uint64_t(1) << 36)) return bad + " (size of the gene list)";
    return "";
}

std::string corrupt(size_t section) {
    return std::string("is corrupt: the ") + kSectionNames[section] +
           " do not match their checksum" + rebuildHint();
}

}  // namespace

bool isIndex(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    char magic[sizeof kMagic];
    return fd.get() >= 0 && preadAll(fd.get(), magic, sizeof magic, 0) &&
           std::memcmp(magic, kMagic, sizeof magic) == 0;
}

bool write(const std::string& path, const DNATree& tree, const Sequencelist& genes,
           const Source& source, std::string& error, const TemporaryHook& hook) {
    const WindowTable& table = TreeInternals::table(tree);
    DNATree::Stored st = TreeInternals::stored(tree);
    if (table.length() < 1) {
        error = "the tree holds no windows of any length";
        return false;
    }
    Meta meta;
    meta.databasePath = source.path;
    meta.warnings = source.warnings;
    meta.emptyGeneNames = st.summary.emptyGeneNames;
    std::unordered_map<std::string_view, uint32_t> byName;
    for (const auto& [name, seq] : genes.sequencesView()) {
        byName.emplace(name, static_cast<uint32_t>(meta.genes.size()));
        meta.genes.emplace_back(name, seq.size());
    }
    for (const std::string& name : st.names) {
        const auto it = byName.find(name);
        if (it == byName.end()) {
            error = "gene '" + name + "' of the tree is not in the database";
            return false;
        }
        meta.treeGenes.push_back(it->second);
    }
    meta.histogram = st.histogram;
    const std::string metaBytes = encodeMeta(meta);

    Header h{};
    std::memcpy(h.magic, kMagic, sizeof kMagic);
    h.byteOrder = kByteOrder;
    h.version = kFormatVersion;
    h.headerBytes = sizeof h;
    h.wordBytes = sizeof(void*);
    std::strncpy(h.program, programName().c_str(), sizeof h.program - 1);
    h.databaseChecksum = source.checksum;
    h.databaseBytes = source.bytes;
    h.treeLength = table.length();
    h.idBits = st.table.idBits;
    h.filterWordLength = st.filterWordLength;
    h.distinct = table.size();
    h.slots = st.table.slots.size();
    h.pairs = st.table.pairs.size();
    h.nodeCount = st.nodeCount;
    h.genes = meta.genes.size();
    h.treeGenes = meta.treeGenes.size();
    h.refusedWindows = st.summary.refusedWindows;
    h.consideredWindows = st.summary.consideredWindows;
    h.refusedGenes = st.summary.refusedGenes;
    h.emptyGenes = st.summary.emptyGenes;

    const size_t W = table.words();
    const uint64_t keyBytes = uint64_t(table.size()) * W * 8;
    const uint64_t blockBytes = WindowTable::keyBlock() * W * 8;
    const auto asBytes = [](const auto& span) {
        return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(span.data()),
                                        span.size_bytes());
    };
    const auto contiguous = [](std::span<const uint8_t> all) {
        return checksum::Pieces(
            [all](uint64_t at) { return all.subspan(static_cast<size_t>(at)); });
    };
    checksum::Pieces pieces[kSections] = {
        contiguous(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(metaBytes.data()),
                                            metaBytes.size())),
        [&](uint64_t at) {
            const uint64_t block = at / blockBytes;
            const size_t first = static_cast<size_t>(block * WindowTable::keyBlock());
            const size_t n = std::min(WindowTable::keyBlock(), table.size() - first);
            return asBytes(table.keyRun(first, n))
                .subspan(static_cast<size_t>(at - block * blockBytes));
        },
        contiguous(asBytes(st.table.slots)),
        contiguous(asBytes(st.table.offsets)),
        contiguous(asBytes(st.table.pairs)),
        contiguous(asBytes(st.filterBits)),
    };
    const uint64_t sizes[kSections] = {metaBytes.size(),
                                       keyBytes,
                                       asBytes(st.table.slots).size(),
                                       asBytes(st.table.offsets).size(),
                                       asBytes(st.table.pairs).size(),
                                       asBytes(st.filterBits).size()};
    uint64_t end = sizeof h;
    for (size_t s = 0; s < kSections; ++s) {
        h.sections[s].offset = alignUp(end);
        h.sections[s].bytes = sizes[s];
        h.sections[s].checksum = checksum::ofSection(pieces[s], sizes[s]);
        end = h.sections[s].offset + sizes[s];
    }
    h.fileBytes = end;
    h.headerChecksum = headerChecksum(h);

    // Beside the final name, so that the rename stays within one file system.
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temporary;
    int raw = -1;
    for (int attempt = 0; raw < 0 && attempt < 100; ++attempt) {
        temporary = folder + "." + name + ".orvalis-" + std::to_string(::getpid()) + "-" +
                    std::to_string(attempt);
        // Named to the hook before it exists: a signal between the two cannot leave it.
        if (hook) hook(temporary);
        raw = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (raw < 0 && errno != EEXIST) break;
    }
    if (raw < 0) {
        error = "cannot create '" + temporary + "' beside '" + path + "': " + std::strerror(errno);
        if (hook) hook("");
        return false;
    }
    Fd fd(raw);
    const auto fail = [&](const std::string& what) {
        error = what + " '" + temporary + "' (for '" + path + "'): " + std::strerror(errno);
        ::close(fd.release());
        ::unlink(temporary.c_str());
        if (hook) hook("");
        return false;
    };
    static const std::vector<uint8_t> zeros(kAlign, 0);
    uint64_t at = 0;
    uint64_t flushed = 0;
    constexpr uint64_t kFlushBytes = uint64_t(32) << 20;
    if (!writeAll(fd.get(), &h, sizeof h)) return fail("cannot write");
    at = sizeof h;
    for (size_t s = 0; s < kSections; ++s) {
        if (!writeAll(fd.get(), zeros.data(), static_cast<size_t>(h.sections[s].offset - at)))
            return fail("cannot write");
        for (uint64_t done = 0; done < sizes[s];) {
            const std::span<const uint8_t> run = pieces[s](done);
            const uint64_t n = std::min<uint64_t>(run.size(), sizes[s] - done);
            if (!writeAll(fd.get(), run.data(), static_cast<size_t>(n)))
                return fail("cannot write");
            done += n;
            // The disk starts on what is written while the rest is: the sync at the end
            // then waits for less.
            const uint64_t written = h.sections[s].offset + done;
            if (written - flushed >= kFlushBytes) {
                ::sync_file_range(fd.get(), static_cast<off_t>(flushed),
                                  static_cast<off_t>(written - flushed), SYNC_FILE_RANGE_WRITE);
                flushed = written;
            }
        }
        at = h.sections[s].offset + sizes[s];
    }
    if (::fsync(fd.get()) != 0) return fail("cannot sync");
    if (::close(fd.release()) != 0) {
        error = "cannot write '" + temporary + "' (for '" + path + "'): " + std::strerror(errno);
        ::unlink(temporary.c_str());
        if (hook) hook("");
        return false;
    }
    // The rename and the hook's forgetting of the temporary name as one step for a signal
    // handler that removes it.
    sigset_t stops, before;
    sigemptyset(&stops);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&stops, signal);
    pthread_sigmask(SIG_BLOCK, &stops, &before);
    const bool renamed = ::rename(temporary.c_str(), path.c_str()) == 0;
    const int why = errno;
    if (!renamed) ::unlink(temporary.c_str());
    if (hook) hook("");
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (!renamed) {
        error = "cannot rename '" + temporary + "' to '" + path + "': " + std::strerror(why);
        return false;
    }
    // The rename itself made lasting.
    Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return true;
}

bool readInfo(const std::string& path, IndexInfo& info, std::string& error) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    Header h;
    uint64_t size = 0;
    if (!openChecked(fd, h, size, error)) return false;
    error = checkGeometry(h);
    if (!error.empty()) return false;
    info.version = h.version;
    info.program = fixedText(h.program, sizeof h.program);
    info.treeLength = h.treeLength;
    info.databaseChecksum = h.databaseChecksum;
    info.databaseBytes = h.databaseBytes;
    info.fileBytes = h.fileBytes;
    info.genes = h.genes;
    return true;
}

namespace {

bool readMeta(int fd, const Header& h, const LoadLimits& limits, Meta& meta, std::string& error) {
    const SectionEntry& e = h.sections[kMeta];
    std::string bytes;
    try {
        bytes.resize(static_cast<size_t>(e.bytes));
    } catch (const std::bad_alloc&) {
        error = "has a gene list too large to read (" + std::to_string(e.bytes) + " bytes)";
        return false;
    }
    if (!preadAll(fd, bytes.data(), bytes.size(), e.offset)) {
        error = std::string("cannot be read: ") + std::strerror(errno != 0 ? errno : EIO);
        return false;
    }
    if (checksum::ofSection(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                     bytes.size())) != e.checksum) {
        error = corrupt(kMeta);
        return false;
    }
    const std::string problem = decodeMeta(bytes, h, limits, meta);
    if (!problem.empty()) {
        error = "is corrupt: " + problem + rebuildHint();
        return false;
    }
    return true;
}

void infoOf(const Header& h, const Meta& meta, IndexInfo& info) {
    info.version = h.version;
    info.program = fixedText(h.program, sizeof h.program);
    info.treeLength = h.treeLength;
    info.databasePath = meta.databasePath;
    info.databaseChecksum = h.databaseChecksum;
    info.databaseBytes = h.databaseBytes;
    info.fileBytes = h.fileBytes;
    info.genes = h.genes;
}

}  // namespace

bool readGenes(const std::string& path, SequenceMap& genes, IndexInfo& info, std::string& error) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    Header h;
    uint64_t size = 0;
    Meta meta;
    if (!openChecked(fd, h, size, error)) return false;
    error = checkGeometry(h);
    if (!error.empty() || !readMeta(fd.get(), h, LoadLimits{}, meta, error)) return false;
    try {
        SequenceMap out;
        for (const auto& [name, length] : meta.genes)
            out.emplace_hint(out.end(), name, std::string(length, 'N'));
        genes = std::move(out);
    } catch (const std::bad_alloc&) {
        error = "has genes too long to hold in memory";
        return false;
    }
    infoOf(h, meta, info);
    return true;
}

bool load(const std::string& path, unsigned threads, DNATree& tree, Sequencelist& genes,
          IndexInfo& info, std::vector<std::string>& warnings, std::string& error,
          const LoadLimits& limits) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    Header h;
    uint64_t size = 0;
    Meta meta;
    if (!openChecked(fd, h, size, error)) return false;
    error = checkGeometry(h);
    if (!error.empty() || !readMeta(fd.get(), h, limits, meta, error)) return false;

    void* base = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd.get(), 0);
    if (base == MAP_FAILED) {
        error = std::string("cannot be mapped into memory: ") + std::strerror(errno);
        return false;
    }
    auto mapping = std::make_shared<const MappedFile>(base, static_cast<size_t>(size));
    const uint8_t* bytes = mapping->bytes();
    const auto section = [&](size_t s) {
        return std::span<const uint8_t>(bytes + h.sections[s].offset,
                                        static_cast<size_t>(h.sections[s].bytes));
    };
    const auto* slots = reinterpret_cast<const uint32_t*>(section(kSlots).data());
    const auto* offsets = reinterpret_cast<const uint32_t*>(section(kOffsets).data());
    const auto* pairs = reinterpret_cast<const GeneHit*>(section(kPairs).data());
    std::vector<uint64_t> lastStart(
        meta.treeGenes.size());  // last position a window may start at, + 1
    for (size_t g = 0; g < meta.treeGenes.size(); ++g) {
        const uint64_t length = meta.genes[meta.treeGenes[g]].second;
        lastStart[g] = length >= static_cast<uint64_t>(h.treeLength)
                           ? length - static_cast<uint64_t>(h.treeLength) + 1
                           : 0;
    }

    // Every chunk of every array: its hash, and what the search relies on in it.
    struct Task {
        size_t section;
        uint64_t chunk;
    };
    std::vector<Task> tasks;
    std::vector<std::vector<uint64_t>> hashes(kSections);
    for (size_t s = kKeys; s < kSections; ++s) {
        hashes[s].resize(checksum::chunksOf(h.sections[s].bytes));
        for (uint64_t c = 0; c < hashes[s].size(); ++c) tasks.push_back({s, c});
    }
    std::atomic<uint64_t> usedSlots{0};
    std::atomic<int> badSection{-1};
    const uint64_t idMask = (uint64_t(1) << h.idBits) - 1;
    const auto check = [&](const Task& t) {
        const std::span<const uint8_t> all = section(t.section);
        hashes[t.section][t.chunk] =
            checksum::ofChunk([all](uint64_t at) { return all.subspan(static_cast<size_t>(at)); },
                              all.size(), t.chunk);
        const uint64_t from = t.chunk * checksum::kChunkBytes;
        const uint64_t to = std::min<uint64_t>(all.size(), from + checksum::kChunkBytes);
        bool ok = true;
        if (t.section == kSlots) {
            uint64_t used = 0;
            for (uint64_t i = from / 4; i < to / 4; ++i) {
                const uint64_t id = slots[i] & idMask;
                used += id != 0;
                ok &= id <= h.distinct;
            }
            usedSlots.fetch_add(used, std::memory_order_relaxed);
        } else if (t.section == kOffsets) {
            for (uint64_t i = std::max<uint64_t>(from / 4, 1); i < to / 4; ++i)
                ok &= offsets[i] >= offsets[i - 1];
        } else if (t.section == kPairs) {
            for (uint64_t i = from / sizeof(GeneHit); i < to / sizeof(GeneHit); ++i) {
                const GeneHit p = pairs[i];
                ok &= p.gene >= 0 && static_cast<uint64_t>(p.gene) < lastStart.size() &&
                      p.position >= 0 &&
                      static_cast<uint64_t>(p.position) < lastStart[static_cast<size_t>(p.gene)];
            }
        }
        if (!ok) {
            int none = -1;
            badSection.compare_exchange_strong(none, static_cast<int>(t.section));
        }
    };
#if defined(__SANITIZE_THREAD__)
    threads = 1;  // as the build (DNATree.cpp): Debian's oneTBB is not built for ThreadSanitizer
#endif
    threads = std::clamp(threads, 1u, 4096u);
    // More threads than processors when asked for (TBB would cap them, with a warning).
    tbb::global_control allow(tbb::global_control::max_allowed_parallelism, threads);
    tbb::task_arena arena(static_cast<int>(threads));
    arena.execute(
        [&] { tbb::parallel_for(size_t(0), tasks.size(), [&](size_t i) { check(tasks[i]); }); });
    for (size_t s = kKeys; s < kSections; ++s) {
        if (checksum::ofChunkHashes(hashes[s]) != h.sections[s].checksum) {
            error = corrupt(s);
            return false;
        }
    }
    const int bad = badSection.load();
    if (bad == kSlots || usedSlots.load() != h.distinct) {
        error = "is corrupt: the hash slots do not hold each window once" + rebuildHint();
        return false;
    }
    if (bad == kOffsets || offsets[0] != 0 || offsets[h.distinct] != h.pairs) {
        error =
            "is corrupt: the pair offsets do not run from 0 to the number of pairs" + rebuildHint();
        return false;
    }
    if (bad == kPairs) {
        error = "is corrupt: a pair names a gene or position that the gene list does not hold" +
                rebuildHint();
        return false;
    }

    DNATree::Stored st;
    st.table.length = h.treeLength;
    st.table.keys = {reinterpret_cast<const uint64_t*>(section(kKeys).data()),
                     static_cast<size_t>(h.sections[kKeys].bytes / 8)};
    st.table.slots = {slots, static_cast<size_t>(h.slots)};
    st.table.idBits = h.idBits;
    st.table.offsets = {offsets, static_cast<size_t>(h.distinct + 1)};
    st.table.pairs = {pairs, static_cast<size_t>(h.pairs)};
    st.filterWordLength = h.filterWordLength;
    st.filterBits = {reinterpret_cast<const uint64_t*>(section(kFilter).data()),
                     static_cast<size_t>(h.sections[kFilter].bytes / 8)};
    st.stored = static_cast<int64_t>(h.pairs);
    st.nodeCount = h.nodeCount;
    st.summary.refusedWindows = h.refusedWindows;
    st.summary.consideredWindows = h.consideredWindows;
    st.summary.refusedGenes = h.refusedGenes;
    st.summary.emptyGenes = h.emptyGenes;
    st.summary.emptyGeneNames = meta.emptyGeneNames;
    st.histogram = meta.histogram;
    Sequencelist list;
    try {
        st.names.reserve(meta.treeGenes.size());
        for (uint32_t g : meta.treeGenes) st.names.push_back(meta.genes[g].first);
        for (const auto& [name, length] : meta.genes)
            list.InsertPairToList(">" + name, std::string(length, 'N'));
    } catch (const std::bad_alloc&) {
        error = "has genes too long to hold in memory";
        return false;
    }
    if (!TreeInternals::restore(tree, std::move(st), mapping)) {
        error = "is corrupt: " + tree.error() + rebuildHint();
        return false;
    }
    genes = std::move(list);
    warnings = meta.warnings;
    infoOf(h, meta, info);
    return true;
}

std::vector<SectionPlace> sections(const std::string& image) {
    Header h;
    if (image.size() < sizeof h) return {};
    std::memcpy(&h, image.data(), sizeof h);
    std::vector<SectionPlace> places;
    for (size_t s = 0; s < kSections; ++s)
        places.push_back({kSectionNames[s], h.sections[s].offset, h.sections[s].bytes});
    return places;
}

bool reseal(std::string& image) {
    Header h;
    if (image.size() < sizeof h) return false;
    std::memcpy(&h, image.data(), sizeof h);
    if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0) return false;
    for (size_t s = 0; s < kSections; ++s) {
        const SectionEntry& e = h.sections[s];
        if (e.offset > image.size() || e.bytes > image.size() - e.offset) continue;
        h.sections[s].checksum = checksum::ofSection(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(image.data()) + e.offset,
                                     static_cast<size_t>(e.bytes)));
    }
    h.headerChecksum = headerChecksum(h);
    std::memcpy(image.data(), &h, sizeof h);
    return true;
}

}  // namespace indexfile
