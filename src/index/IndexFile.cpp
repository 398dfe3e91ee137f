/*
 * Writes a search tree and its gene list as one file of checksummed sections, and reads such a
 * file back in part or whole. Writing works out the sections, their places and the header in
 * memory first, then fills a temporary file and renames it onto the path. The full readers start
 * alike, with the header, its geometry and the gene list, because later steps take their offsets
 * and lengths from these. A load then maps the file or copies it into private memory, checks the
 * arrays in chunks on several threads, and gives the tree spans into that memory together with its
 * owner. The readers' error texts are phrased to follow the file's name, as in "is corrupt: ...".
 */
#include "index/IndexFile.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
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
#include "index/GeneList.h"
#include "index/IndexFormat.h"
#include "index/IndexGuard.h"
#include "index/MemoryBudget.h"
#include "index/TableBuild.h"
#include "index/TreeInternals.h"
#include "io/Posix.h"
#include "io/WholeFile.h"

namespace indexfile {
namespace {

using posix::Fd;
using posix::writeAll;

// Two hex digits a byte, high half first: 0xa7 gives 10 and 7, so "a7". Empty unless the flag is
// exactly 1, which write sets when it was given a well-formed digest.
std::string sha256Of(const Header& h) {
    if (h.hasSha256 != 1) return "";
    static const char* const hex = "0123456789abcdef";
    std::string r;
    for (const uint8_t b : h.databaseSha256) {
        r += hex[b >> 4];
        r += hex[b & 15];
    }
    return r;
}

// Owner of a load's memory and of its guard, held through a shared pointer. The spans in the tree
// point into this memory, so it has to outlive them. Not copyable, since two owners would unmap
// the same range twice.
class MappedFile {
  public:
    MappedFile(const void* base, size_t size, int guard)
        : base_(base), size_(size), guard_(guard) {}
    ~MappedFile() {
        // Let go while the range is still mapped: after munmap the same addresses may be given to
        // another mapping, which the guard would then wrongly stand for.
        release(guard_);
        ::munmap(const_cast<void*>(base_), size_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    const uint8_t* bytes() const { return static_cast<const uint8_t*>(base_); }

  private:
    const void* base_;
    size_t size_;
    int guard_;
};

}  // namespace

// Looks at the leading magic bytes and nothing else, so a file of another format version or with
// damaged sections still counts as an index. O_NONBLOCK keeps the open from waiting when the path
// is a pipe without a writer.
bool isIndex(const std::string& path) {
    Fd fd(posix::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    char magic[sizeof kMagic];
    // The tests run in this order: no read without a descriptor, and no comparison unless the
    // whole magic was read, so a file shorter than it is no index.
    return fd.get() >= 0 && posix::preadFull(fd.get(), magic, sizeof magic, 0) == sizeof magic &&
           std::memcmp(magic, kMagic, sizeof magic) == 0;
}

// Needs genes to hold each gene the tree names. On failure it returns false with error set, and a
// file already at path stays as it was, since the rename near the end is the first step that
// touches it. The hook is told an empty name once there is no temporary file left to remove.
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
    // From a gene's name to its place in meta.genes. The keys are views, not copies, so the names
    // must stay in place while the map is used.
    std::unordered_map<std::string_view, uint32_t> byName;
    for (const auto& [name, seq] : genes.sequencesView()) {
        // The size before the append is the index the gene is about to get.
        byName.emplace(name, static_cast<uint32_t>(meta.genes.size()));
        meta.genes.emplace_back(name, seq.size());
    }
    // The tree numbers its genes in its own order, and pairs keep those numbers. This list
    // translates them: tree names b, a against database genes a, b give 1, 0.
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

    // The hash slots again in window order, on one thread: a parallel build fills them in
    // the order its threads came, and the file is the same bytes on any thread count.
    // Their number and the bits of a window number as the parallel build sets them (the
    // one-thread build grows its table by doubling).
    const size_t distinct = table.size();
    // A power of two, so that a mask can stand for the remainder, and at least twice the windows.
    // 1,000,000 windows ask for 2,000,000 and get 2,097,152 slots.
    size_t slotCount = std::bit_ceil(std::max<size_t>(1024, distinct * 2));
    // Big tables are halved when they would then be at most 70% full. 10,000,000 windows start at
    // 33,554,432 slots; half of that, 16,777,216, is about 60% full, so the half is taken. Free
    // slots remain either way, which the probing below needs to come to an end.
    if (slotCount > (size_t(1) << 24) && distinct * 10 <= slotCount / 2 * 7) slotCount /= 2;
    // Enough bits for the largest stored number, which is distinct itself. 1000 windows take 10
    // bits and leave 22 of the slot's 32 for the tag.
    const unsigned idBits =
        std::clamp(static_cast<unsigned>(std::bit_width(distinct + 1)), 1u, 32u);
    {
        // Asked before the vector is made, so that a lack of memory comes back as an error text
        // rather than an exception. A slot is 4 bytes.
        const std::string tight =
            checkMemory(slotCount * 4, "the index's hash slots in window order");
        if (!tight.empty()) {
            error = "cannot write the index: " + tight;
            return false;
        }
    }
    std::vector<uint32_t> slots(slotCount, 0);
    {
        const uint64_t mask = slots.size() - 1;
        // The tag fills the bits that the window number leaves: 10 bits of number give a mask of
        // 22 ones, 32 bits give no tag at all.
        const uint64_t tagMask = idBits >= 32 ? 0 : (uint64_t(1) << (32 - idBits)) - 1;
        for (size_t w = 0; w < table.size(); ++w) {
            const uint64_t hash = table.hashOf(table.keyRun(w, 1).data());
            // The hash's low bits choose the first slot and taken slots are stepped over, wrapping
            // from the last to the first. If the hash points at slot 5, and 5 and 6 are taken, the
            // window goes to 7.
            uint64_t i = hash & mask;
            while (slots[i] != 0) i = (i + 1) & mask;
            const uint64_t tag = (hash >> 32) & tagMask;
            // The window number is stored plus one, because zero marks a free slot. The tag comes
            // from the hash's upper half, so it tells apart windows whose low bits led them to the
            // same slot.
            slots[i] = static_cast<uint32_t>((idBits >= 32 ? 0 : tag << idBits) | (w + 1));
        }
    }
    Header h{};
    std::memcpy(h.magic, kMagic, sizeof kMagic);
    h.byteOrder = kByteOrder;
    h.version = kFormatVersion;
    h.headerBytes = sizeof h;
    h.wordBytes = sizeof(void*);
    // At most one byte less than the field is copied and the rest is filled with zeros, so a long
    // name is cut and the text still ends in a zero byte.
    std::strncpy(h.program, programName().c_str(), sizeof h.program - 1);
    h.databaseChecksum = source.checksum;
    h.databaseBytes = source.bytes;
    // Any other text leaves the flag unset, and the digest then reads back as empty. Testing the
    // digits first also keeps stoul from throwing on them.
    if (source.sha256.size() == 64 &&
        source.sha256.find_first_not_of("0123456789abcdef") == std::string::npos) {
        for (size_t i = 0; i < 32; ++i)
            h.databaseSha256[i] =
                static_cast<uint8_t>(std::stoul(source.sha256.substr(2 * i, 2), nullptr, 16));
        h.hasSha256 = 1;
    }
    h.treeLength = table.length();
    h.idBits = idBits;
    h.filterWordLength = st.filterWordLength;
    h.distinct = table.size();
    h.slots = slots.size();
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
    // Keys are fetched in runs of keyBlock() windows, so their section is served block by block
    // instead of as one span.
    const uint64_t blockBytes = WindowTable::keyBlock() * W * 8;
    const auto asBytes = [](const auto& span) {
        return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(span.data()),
                                        span.size_bytes());
    };
    // Captures the span but not the bytes: the gene list's text, the slots and the tree's arrays
    // must stay unchanged until the file is written.
    const auto contiguous = [](std::span<const uint8_t> all) {
        return checksum::Pieces(
            [all](uint64_t at) { return all.subspan(static_cast<size_t>(at)); });
    };
    // An entry's place here is its section number, as in sizes and in h.sections; the three must
    // keep one order. Called with a byte position, an entry returns a run starting there, which
    // may end before the section does, so its users ask again.
    checksum::Pieces pieces[kSections] = {
        contiguous(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(metaBytes.data()),
                                            metaBytes.size())),
        [&](uint64_t at) {
            // From a byte position to the rest of its key block. With blocks of 4 one-word keys a
            // block is 32 bytes, so position 40 lies in block 1: the run starts at key 4 and its
            // first 8 bytes are cut off. The last block may hold fewer keys, hence the minimum.
            const uint64_t block = at / blockBytes;
            const size_t first = static_cast<size_t>(block * WindowTable::keyBlock());
            const size_t n = std::min(WindowTable::keyBlock(), table.size() - first);
            return asBytes(table.keyRun(first, n))
                .subspan(static_cast<size_t>(at - block * blockBytes));
        },
        contiguous(asBytes(std::span<const uint32_t>(slots))),
        contiguous(asBytes(st.table.offsets)),
        contiguous(asBytes(st.table.pairs)),
        contiguous(asBytes(st.filterBits)),
    };
    const uint64_t sizes[kSections] = {metaBytes.size(),
                                       keyBytes,
                                       slots.size() * 4,
                                       asBytes(st.table.offsets).size(),
                                       asBytes(st.table.pairs).size(),
                                       asBytes(st.filterBits).size()};
    // The database's letters, so that calls from the index need no database file: between
    // the pairs and the filter, in a gap a reader that knows nothing of them passes over. A
    // bit per gene first: whether its letters follow (a typing scheme's alleles are added by
    // the run that asks for them, as with a database).
    std::string letters;
    {
        const size_t count = genes.sequencesView().size();
        // The bits take whole bytes: 10 genes need 2. Adding the letters of all genes gives an
        // upper bound, since kept may leave some out, and reserving that much keeps the appends
        // from moving the string.
        uint64_t total = (count + 7) / 8;
        for (const auto& [name, seq] : genes.sequencesView()) total += seq.size();
        const std::string tight = checkMemory(total, "the index's copy of the genes' letters");
        if (!tight.empty()) {
            error = "cannot write the index: " + tight;
            return false;
        }
        letters.reserve(static_cast<size_t>(total));
        letters.assign((count + 7) / 8, '\0');
        size_t g = 0;
        for (const auto& [name, seq] : genes.sequencesView()) {
            // Without a kept function the letters of all genes are stored.
            if (!source.kept || source.kept(name)) {
                // Gene 9 is bit 1 of byte 1. The bits follow the order of meta.genes, which is how
                // readStoredLetters finds the gene again.
                letters[g / 8] = static_cast<char>(letters[g / 8] | (1 << (g % 8)));
                letters += seq;
            }
            // Counted for genes left out too, or the bits after them would belong to the wrong
            // genes.
            ++g;
        }
    }
    const std::span<const uint8_t> letterBytes(reinterpret_cast<const uint8_t*>(letters.data()),
                                               letters.size());
    // The letters have an entry of their own in the header, outside the numbered sections, and
    // hasLetters tells a reader whether to look at it.
    h.letters.bytes = letters.size();
    h.letters.checksum = checksum::ofSection(letterBytes);
    h.hasLetters = 1;
    uint64_t end = sizeof h;
    // Settles the places before anything is written, so the header can go out first and complete.
    // The write loop further down has to follow the same order, with the letters just before the
    // filter.
    for (size_t s = 0; s < kSections; ++s) {
        if (s == kFilter) {
            h.letters.offset = alignUp(end);
            end = h.letters.offset + h.letters.bytes;
        }
        h.sections[s].offset = alignUp(end);
        h.sections[s].bytes = sizes[s];
        h.sections[s].checksum = checksum::ofSection(pieces[s], sizes[s]);
        end = h.sections[s].offset + sizes[s];
    }
    h.fileBytes = end;
    // Taken last, when the other header fields have their final values; a field changed after this
    // would no longer match.
    h.headerChecksum = headerChecksum(h);

    // Beside the final name, so that the rename stays within one file system; named to
    // the hook before it exists: a signal between the two cannot leave it.
    std::string temporary;
    const int raw = createTemporary(path, temporary, hook);
    if (raw < 0) {
        error = "cannot create '" + temporary + "' beside '" + path + "': " + std::strerror(errno);
        if (hook) hook("");
        return false;
    }
    Fd fd(raw);
    // Held locked while written: the next writer into the folder removes it only once its
    // process is gone and no process holds it (removeDeadTemporaries).
    posix::tryLock(fd.get());
    // The text is made first, while errno is still that of the failed call; close and unlink may
    // change it. Releasing the descriptor keeps fd from closing it a second time.
    const auto fail = [&](const std::string& what) {
        error = what + " '" + temporary + "' (for '" + path + "'): " + std::strerror(errno);
        ::close(fd.release());
        ::unlink(temporary.c_str());
        if (hook) hook("");
        return false;
    };
    // Source of the padding between sections; a gap must not be longer than this buffer.
    static const std::vector<uint8_t> zeros(kAlign, 0);
    uint64_t at = 0;
    uint64_t flushed = 0;
    constexpr uint64_t kFlushBytes = uint64_t(32) << 20;
    if (!writeAll(fd.get(), &h, sizeof h)) return fail("cannot write");
    at = sizeof h;
    for (size_t s = 0; s < kSections; ++s) {
        // The letters go in at the same point as in the layout loop. Otherwise the position would
        // already be past their offset, and the unsigned difference used as the padding's length
        // would wrap to a huge number.
        if (s == kFilter) {
            if (!writeAll(fd.get(), zeros.data(), static_cast<size_t>(h.letters.offset - at)) ||
                !writeAll(fd.get(), letterBytes.data(), letterBytes.size()))
                return fail("cannot write");
            at = h.letters.offset + h.letters.bytes;
        }
        if (!writeAll(fd.get(), zeros.data(), static_cast<size_t>(h.sections[s].offset - at)))
            return fail("cannot write");
        for (uint64_t done = 0; done < sizes[s];) {
            const std::span<const uint8_t> run = pieces[s](done);
            // Cut to what is left of the section, so that the bytes written agree with the size in
            // the header whatever length the run has.
            const uint64_t n = std::min<uint64_t>(run.size(), sizes[s] - done);
            if (!writeAll(fd.get(), run.data(), static_cast<size_t>(n)))
                return fail("cannot write");
            done += n;
            // The disk starts on what is written while the rest is: the sync at the end
            // then waits for less.
            const uint64_t written = h.sections[s].offset + done;
            // Starts once 32 MiB have gathered since the last call; the first range begins at 0
            // and so takes in the header. This call gives no promise that the data has landed,
            // which is left to fsync.
            if (written - flushed >= kFlushBytes) {
                ::sync_file_range(fd.get(), static_cast<off_t>(flushed),
                                  static_cast<off_t>(written - flushed), SYNC_FILE_RANGE_WRITE);
                flushed = written;
            }
        }
        at = h.sections[s].offset + sizes[s];
    }
    // Before the rename, so that after a crash the final name does not stand for a file whose
    // contents had not reached the disk.
    if (::fsync(fd.get()) != 0) return fail("cannot sync");
    // Some file systems report a failed write only at close, so its result counts. The descriptor
    // is spent after this, which is why the clean-up is written out here instead of going through
    // fail, which closes it.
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
    // A signal that arrives for this thread from here on stays pending until the old mask is back,
    // and by then the hook has dropped the name.
    pthread_sigmask(SIG_BLOCK, &stops, &before);
    const bool renamed = ::rename(temporary.c_str(), path.c_str()) == 0;
    // Kept at once, as unlink and the hook may overwrite errno before the message is made.
    const int why = errno;
    if (!renamed) ::unlink(temporary.c_str());
    if (hook) hook("");
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (!renamed) {
        error = "cannot rename '" + temporary + "' to '" + path + "': " + std::strerror(why);
        return false;
    }
    syncFolderOf(path);  // the rename itself made lasting
    return true;
}

// Reads the header and not the gene list, so it is quick on a large index, but it leaves
// info.databasePath as it was and does not notice damage in the sections. On failure info is
// unchanged.
bool readInfo(const std::string& path, IndexInfo& info, std::string& error) {
    Fd fd(posix::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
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
    info.databaseSha256 = sha256Of(h);
    info.fileBytes = h.fileBytes;
    info.genes = h.genes;
    return true;
}

namespace {

// Reads the section in one piece and compares its checksum before decoding, so plain damage is
// reported as such. decodeMeta still holds the contents against the header, because a matching
// checksum says nothing about whether the two agree.
bool readMeta(int fd, const Header& h, const LoadLimits& limits, Meta& meta, std::string& error) {
    const SectionEntry& e = h.sections[kMeta];
    std::string bytes;
    try {
        bytes.resize(static_cast<size_t>(e.bytes));
    } catch (const std::bad_alloc&) {
        error = "has a gene list too large to read (" + std::to_string(e.bytes) + " bytes)";
        return false;
    }
    if (posix::preadFull(fd, bytes.data(), bytes.size(), static_cast<off_t>(e.offset)) !=
        bytes.size()) {
        // A read that ends early without a system error leaves no errno to report, so EIO stands
        // in for it.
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

// The genes' placeholder letters against the memory this process may use, before they
// are made: a forged length is an error, never the allocator's abort.
std::string genesFit(const Meta& meta) {
    uint64_t letters = 0;
    for (const auto& gene : meta.genes) letters += gene.second;
    // A flat 128 bytes a gene are added to the letters: 1000 genes of 900 letters ask for 900,000
    // + 128,000 = 1,028,000 bytes.
    const std::string tight =
        checkMemory(letters + meta.genes.size() * 128,
                    "its genes (" + std::to_string(letters) + " letters as lengths)");
    return tight.empty() ? "" : "cannot be loaded: " + tight;
}

// Text the index recorded, as printed: control bytes as \xNN, so that a forged path or
// warning never reaches a terminal as escape sequences.
std::string shown(const std::string& text) {
    std::string r;
    for (const char ch : text) {
        // Unsigned, because where char is signed the bytes from 0x80 up would be negative and pass
        // for control bytes. As it is they stay as they are, so UTF-8 text remains readable, while
        // an escape byte becomes the four characters \x1b.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f) {
            static const char* const hex = "0123456789abcdef";
            r += "\\x";
            r += hex[c >> 4];
            r += hex[c & 15];
        } else {
            r += ch;
        }
    }
    return r;
}

// The fuller form of what readInfo gives: the database's path comes from the gene list, made
// printable on the way.
void infoOf(const Header& h, const Meta& meta, IndexInfo& info) {
    info.version = h.version;
    info.program = fixedText(h.program, sizeof h.program);
    info.treeLength = h.treeLength;
    info.databasePath = shown(meta.databasePath);
    info.databaseChecksum = h.databaseChecksum;
    info.databaseBytes = h.databaseBytes;
    info.databaseSha256 = sha256Of(h);
    info.fileBytes = h.fileBytes;
    info.genes = h.genes;
}

// The header and the gene list read and checked: how every reader of the file starts.
bool headerAndMeta(Fd& fd, Header& h, uint64_t& size, Meta& meta, const LoadLimits& limits,
                   std::string& error) {
    if (!openChecked(fd, h, size, error)) return false;
    // The geometry is checked before readMeta, which sizes its buffer and places its read by the
    // header's entry for the gene list.
    error = checkGeometry(h);
    return error.empty() && readMeta(fd.get(), h, limits, meta, error);
}

}  // namespace

// Gives the genes' names and lengths, with the letter N in place of the real letters, even where
// the index stores those. Both genes and info keep their old contents on failure.
bool readGenes(const std::string& path, SequenceMap& genes, IndexInfo& info, std::string& error) {
    Fd fd(posix::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    Header h;
    uint64_t size = 0;
    Meta meta;
    if (!headerAndMeta(fd, h, size, meta, LoadLimits{}, error)) return false;
    error = genesFit(meta);
    if (!error.empty()) return false;
    try {
        // Built apart and moved over at the end, so running out of memory halfway leaves the
        // caller's map whole. The genes come in name order, so the hint at the end makes each
        // insertion cheap.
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

namespace {

// The letters' section read whole into letters and checked: empty, else the problem.
std::string checkedLetters(int fd, const Header& h, std::string& letters) {
    // The steps build on each other: the place is checked before it is used, the memory before the
    // string is made, and the checksum before a caller sees the letters as good.
    const SectionEntry& e = h.letters;
    if (!lettersPlaced(h))
        return "has a corrupt header (place of the genes' letters)" + rebuildHint();
    if (const std::string tight =
            checkMemory(e.bytes, "its genes' letters (" + std::to_string(e.bytes) + " bytes)");
        !tight.empty())
        return "cannot be read: " + tight;
    letters.assign(static_cast<size_t>(e.bytes), '\0');
    if (posix::preadFull(fd, letters.data(), letters.size(), static_cast<off_t>(e.offset)) !=
        letters.size())
        return std::string("cannot be read: ") + std::strerror(errno != 0 ? errno : EIO);
    if (checksum::ofSection(std::span<const uint8_t>(
            reinterpret_cast<const uint8_t*>(letters.data()), letters.size())) != e.checksum)
        return "is corrupt: the genes' letters do not match their checksum" + rebuildHint();
    return "";
}

}  // namespace

// An index without letters is no error: the result is true with stored false, and letters is not
// touched. Since info is filled before the letters are checked, it may be new even when the call
// fails.
bool readStoredLetters(const std::string& path, Sequencelist& letters, bool& stored,
                       IndexInfo& info, std::string& error) {
    Fd fd(posix::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    Header h;
    uint64_t size = 0;
    Meta meta;
    if (!headerAndMeta(fd, h, size, meta, LoadLimits{}, error)) return false;
    infoOf(h, meta, info);
    stored = h.hasLetters == 1;
    if (!stored) return true;
    std::string bytes;
    error = checkedLetters(fd.get(), h, bytes);
    if (!error.empty()) return false;
    const size_t count = meta.genes.size();
    // The bit that write set for gene g: for gene 9, bit 1 of byte 1.
    const auto kept = [&](size_t g) { return (bytes[g / 8] >> (g % 8)) & 1; };
    // Adds up the length the section should have. With 10 genes of which two are kept, 900 and 600
    // letters long, that is 2 + 900 + 600 = 1502. The loop stops once the sum passes the real
    // size, so it neither reads bits beyond a section that is too short nor goes on adding lengths
    // without limit.
    uint64_t total = (count + 7) / 8;
    for (size_t g = 0; g < count && bytes.size() >= total; ++g)
        if (kept(g)) total += meta.genes[g].second;
    if (bytes.size() != total) {
        error = "is corrupt: the genes' letters are not as long as the genes" + rebuildHint();
        return false;
    }
    Sequencelist out;
    // The letters start after the bit bytes and lie end to end. The position moves on for kept
    // genes alone, and the length test above ensures that each piece lies within the section.
    size_t at = (count + 7) / 8;
    for (size_t g = 0; g < count; ++g) {
        if (!kept(g)) continue;
        const auto& [name, length] = meta.genes[g];
        // The name is handed over with the > that a FASTA heading starts with.
        out.InsertPairToList(">" + name, bytes.substr(at, static_cast<size_t>(length)));
        at += static_cast<size_t>(length);
    }
    letters = std::move(out);
    return true;
}

namespace {

// Does the work of both load functions. A failure after the tree is restored can leave it filled,
// so it should be given a fresh tree and its results used only when it returns true.
bool loadInto(const std::string& path, unsigned threads, DNATree& tree, Sequencelist& genes,
              IndexInfo& info, std::vector<std::string>& warnings, std::string& error,
              const LoadLimits& limits) {
    Fd fd(posix::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    Header h;
    uint64_t size = 0;
    Meta meta;
    if (!headerAndMeta(fd, h, size, meta, limits, error)) return false;

    // Shared with other runs while leased; else a private copy, filled as it is checked.
    bool leased = false;
    const int guarded = guard(path, fd.get(), leased, !limits.privateCopy);
    // Both kinds of mapping span the whole file, so the header's offsets hold for either. In the
    // private one the header, gene list and letters are not copied; their untouched pages take
    // next to no memory.
    void* base =
        leased ? ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd.get(), 0)
               : ::mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) {
        // Saved before release can change it. The guard is released by hand here because no
        // MappedFile owns it yet.
        const int why = errno;
        release(guarded);
        error = std::string(leased ? "cannot be mapped into memory: "
                                   : "cannot be copied into memory: ") +
                std::strerror(why);
        return false;
    }
    if (leased) guardMapping(guarded, base, static_cast<size_t>(size));
    // From here on the mapping and the guard belong to this object, so the failures below need no
    // clean-up of their own.
    auto mapping = std::make_shared<const MappedFile>(base, static_cast<size_t>(size), guarded);
    std::atomic<bool> unread{false};
    const uint8_t* bytes = mapping->bytes();
    const auto section = [&](size_t s) {
        return std::span<const uint8_t>(bytes + h.sections[s].offset,
                                        static_cast<size_t>(h.sections[s].bytes));
    };
    // In a private copy these point at zeros until the checks below have read the chunks in.
    // Reading the memory as these types relies on the sections being aligned in the file.
    const auto* slots = reinterpret_cast<const uint32_t*>(section(kSlots).data());
    const auto* offsets = reinterpret_cast<const uint32_t*>(section(kOffsets).data());
    const auto* pairs = reinterpret_cast<const GeneHit*>(section(kPairs).data());
    std::vector<uint64_t> lastStart(
        meta.treeGenes.size());  // last position a window may start at, + 1
    for (size_t g = 0; g < meta.treeGenes.size(); ++g) {
        const uint64_t length = meta.genes[meta.treeGenes[g]].second;
        // A gene of 900 letters with windows of 50 gives 851, so starts 0 to 850 pass. A gene
        // shorter than a window gives 0, which no position is below.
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
    // Starts after the gene list, which readMeta has checked. The hash lists get their full size
    // here, so threads can each write their own element without a lock.
    for (size_t s = kKeys; s < kSections; ++s) {
        hashes[s].resize(checksum::chunksOf(h.sections[s].bytes));
        for (uint64_t c = 0; c < hashes[s].size(); ++c) tasks.push_back({s, c});
    }
    std::atomic<uint64_t> usedSlots{0};
    std::atomic<int> badSection{-1};
    // The low bits of a slot that hold the window number; the tag above them is masked off.
    const uint64_t idMask = (uint64_t(1) << h.idBits) - 1;
    // Runs on several threads at once. What it finds goes into the chunk's own hash element or
    // into atomics, and it does not stop the others; the verdict comes after the loop.
    const auto check = [&](const Task& t) {
        const std::span<const uint8_t> all = section(t.section);
        // The chunk is read into the copy first, and the hash is then taken from the copy, so a
        // file that changes later cannot alter what was checked.
        if (!leased) {
            const uint64_t at = t.chunk * checksum::kChunkBytes;
            const uint64_t n = std::min<uint64_t>(all.size() - at, checksum::kChunkBytes);
            if (posix::preadFull(fd.get(), const_cast<uint8_t*>(all.data()) + at,
                                 static_cast<size_t>(n),
                                 static_cast<off_t>(h.sections[t.section].offset + at)) != n)
                unread.store(true);
        }
        hashes[t.section][t.chunk] =
            checksum::ofChunk([all](uint64_t at) { return all.subspan(static_cast<size_t>(at)); },
                              all.size(), t.chunk);
        const uint64_t from = t.chunk * checksum::kChunkBytes;
        const uint64_t to = std::min<uint64_t>(all.size(), from + checksum::kChunkBytes);
        bool ok = true;
        if (t.section == kSlots) {
            uint64_t used = 0;
            for (uint64_t i = from / 4; i < to / 4; ++i) {
                // Zero is a free slot. A number above distinct would lead a lookup past the keys,
                // so it is refused; the slots in use are counted to be compared with the number of
                // windows.
                const uint64_t id = slots[i] & idMask;
                used += id != 0;
                ok &= id <= h.distinct;
            }
            usedSlots.fetch_add(used, std::memory_order_relaxed);
        } else if (t.section == kOffsets) {
            // Offsets may repeat but not fall. Entry 0 has none before it, so the first chunk
            // starts at 1.
            for (uint64_t i = std::max<uint64_t>(from / 4, 1); i < to / 4; ++i)
                ok &= offsets[i] >= offsets[i - 1];
        } else if (t.section == kPairs) {
            for (uint64_t i = from / sizeof(GeneHit); i < to / sizeof(GeneHit); ++i) {
                const GeneHit p = pairs[i];
                // The gene's range is tested first, as the last term uses it as an index. Negative
                // values are ruled out before the casts, which would turn them into huge ones.
                ok &= p.gene >= 0 && static_cast<uint64_t>(p.gene) < lastStart.size() &&
                      p.position >= 0 &&
                      static_cast<uint64_t>(p.position) < lastStart[static_cast<size_t>(p.gene)];
            }
        }
        if (!ok) {
            int none = -1;
            // Succeeds only while the value is still -1, so the first section found bad is kept.
            // With several bad ones the threads decide which that is, but slots, offsets and pairs
            // each end the load below.
            badSection.compare_exchange_strong(none, static_cast<int>(t.section));
        }
    };
#if defined(__SANITIZE_THREAD__)
    threads = 1;  // as the build (DNATree.cpp): Debian's oneTBB is not built for ThreadSanitizer
#endif
    // Zero becomes one thread, and 5000 become 4096.
    threads = std::clamp(threads, 1u, 4096u);
    // More threads than processors when asked for (TBB would cap them, with a warning).
    tbb::global_control allow(tbb::global_control::max_allowed_parallelism, threads);
    // Limits the loop to this many threads, the calling one among them. execute returns when the
    // loop is done, so the hashes and counters can be read plainly afterwards.
    tbb::task_arena arena(static_cast<int>(threads));
    arena.execute(
        [&] { tbb::parallel_for(size_t(0), tasks.size(), [&](size_t i) { check(tasks[i]); }); });
    if (unread.load()) {
        error = std::string("cannot be read: ") + std::strerror(errno != 0 ? errno : EIO);
        return false;
    }
    // The copy is complete, so writing to it is now forbidden, as it is for a shared mapping.
    if (!leased) ::mprotect(base, static_cast<size_t>(size), PROT_READ);
    for (size_t s = kKeys; s < kSections; ++s) {
        // The chunk hashes are joined in file order, whichever thread made them. This comes before
        // the verdicts on contents, so that a damaged section is reported by its checksum.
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
    // Together with offsets that do not fall, these two ends keep every offset between 0 and the
    // number of pairs.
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

    // The letters are read here just to be checked and are dropped at the end of the block, so
    // damage to them shows at the load and not first when they are asked for.
    if (h.hasLetters == 1) {
        std::string letters;
        error = checkedLetters(fd.get(), h, letters);
        if (!error.empty()) return false;
    }

    // The arrays are not copied: the spans point into the mapping. The counts, names and histogram
    // are copied out of the header and the gene list.
    DNATree::Stored st;
    st.table.length = h.treeLength;
    st.table.keys = {reinterpret_cast<const uint64_t*>(section(kKeys).data()),
                     static_cast<size_t>(h.sections[kKeys].bytes / 8)};
    st.table.slots = {slots, static_cast<size_t>(h.slots)};
    st.table.idBits = h.idBits;
    // One entry more than there are windows, the last being the number of pairs.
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
    // Without this limit set the placeholder genes are not made, and genes comes back empty.
    if (limits.genes) {
        error = genesFit(meta);
        if (!error.empty()) return false;
    }
    try {
        st.names.reserve(meta.treeGenes.size());
        // Back from the gene's number to its name, in the tree's own order, so that the gene index
        // in a pair finds the right name.
        for (uint32_t g : meta.treeGenes) st.names.push_back(meta.genes[g].first);
        if (limits.genes) {
            for (const auto& [name, length] : meta.genes)
                list.InsertPairToList(">" + name, std::string(length, 'N'));
        }
    } catch (const std::bad_alloc&) {
        error = "has genes too long to hold in memory";
        return false;
    }
    // The mapping goes along with the spans, so that their memory can live as long as the tree
    // that reads it.
    if (!TreeInternals::restore(tree, std::move(st), mapping)) {
        error = "is corrupt: " + tree.error() + rebuildHint();
        return false;
    }
    // What was checked is what the run uses: a change meanwhile fails the load.
    if (changedUnderRun() && !changeError().empty()) {
        error =
            "changed while it was loaded; replace an index with `orvalis index` or `mv`, "
            "never by copying over it";
        return false;
    }
    // Handed out after the last check, so a failed load leaves genes, warnings and info as they
    // were.
    genes = std::move(list);
    warnings.clear();
    for (const std::string& w : meta.warnings) warnings.push_back(shown(w));
    infoOf(h, meta, info);
    return true;
}

}  // namespace

// Starts from an empty result, so nothing of an earlier load is mixed in, and a failure without a
// text of its own gets one.
Loaded load(const std::string& path, unsigned threads, const LoadLimits& limits) {
    Loaded out;
    if (!loadInto(path, threads, out.tree, out.genes, out.info, out.warnings, out.error, limits) &&
        out.error.empty())
        out.error = "cannot be loaded";
    return out;
}

// Loads into a separate result and moves it over on success. On failure the caller's tree, genes,
// info and warnings stay as they were and error alone is set.
bool load(const std::string& path, unsigned threads, DNATree& tree, Sequencelist& genes,
          IndexInfo& info, std::vector<std::string>& warnings, std::string& error,
          const LoadLimits& limits) {
    Loaded loaded = load(path, threads, limits);
    if (!loaded.ok()) {
        error = std::move(loaded.error);
        return false;
    }
    tree = std::move(loaded.tree);
    genes = std::move(loaded.genes);
    info = std::move(loaded.info);
    warnings = std::move(loaded.warnings);
    return true;
}

}  // namespace indexfile
