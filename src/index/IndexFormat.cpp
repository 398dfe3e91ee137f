/*
 * Checks an index file's header in two stages, and can renew the checksums of an image in memory.
 * openChecked reads the header from an open file and turns down a wrong kind, version, checksum or
 * size; checkGeometry then tests the header's numbers against each other, and lettersPlaced the
 * one region outside the section table. The later checks count on the earlier ones having passed.
 * Problems are returned as phrases that follow the file's name.
 */
#include "index/IndexFormat.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "index/Checksum.h"
#include "index/ShortWordFilter.h"
#include "index/TreeInternals.h"
#include "index/WindowKey.h"

namespace indexfile {

using posix::Fd;

// Covers the 504 bytes before the headerChecksum field, so storing the result does not alter what
// it was computed from. The section checksums lie in that range and have to be final first.
uint64_t headerChecksum(const Header& h) {
    return checksum::ofBytes(&h, offsetof(Header, headerChecksum));
}

std::string programName() { return std::string("orvalis ") + ORVALIS_VERSION; }

std::string fixedText(const char* text, size_t n) { return std::string(text, strnlen(text, n)); }

std::string rebuildHint() { return "; build it again with 'orvalis index'"; }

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
    // Zeroed first because a short file fills only part of the header: with 100 bytes, head is 100
    // and the other 412 stay zero.
    std::memset(&h, 0, sizeof h);
    const size_t head = static_cast<size_t>(std::min<uint64_t>(size, sizeof h));
    if (posix::preadFull(fd.get(), &h, head, 0) != head) {
        error = std::string("cannot be read: ") + std::strerror(errno != 0 ? errno : EIO);
        return false;
    }
    // Compares no more than was read, so a 5-byte file holding the first 5 magic bytes passes here
    // and is reported as truncated below.
    if (std::memcmp(h.magic, kMagic, std::min<size_t>(head, sizeof kMagic)) != 0) {
        error = "is not an Orvalis index (it does not start with the index's magic string)";
        return false;
    }
    const std::string truncated = "is truncated: " + std::to_string(size) + " bytes";
    // The first 64 bytes are enough to test byte order and version, so a file of 64 to 511 bytes
    // is called too short only after both have passed.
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
    // Tested before the header checksum, because another version may lay out everything after the
    // first 64 bytes differently.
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
    // distinct itself has to fit in idBits bits: with 8 bits, 255 passes and 256 is refused. For
    // 32 bits the shift is skipped and kMaxStoredWindows is the limit.
    if (h.idBits < 1 || h.idBits > 32 || (h.idBits < 32 && h.distinct >= (uint64_t(1) << h.idBits)))
        return bad + " (slot layout)";
    // A power of two larger than distinct, so at least one slot is left over: 1000 windows pass
    // with 1024 slots, while 1024 windows need 2048.
    if (!std::has_single_bit(h.slots) || h.slots <= h.distinct || h.slots > (uint64_t(1) << 33))
        return bad + " (slot count)";
    // The first comparison keeps the unsigned subtraction in the second from wrapping. With 10
    // windows considered and 4 refused, pairs has to be 12.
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
    // The gene list's size does not follow from the scalars, so it is compared with itself and
    // only bounded further down. The others are exact: 3 distinct windows need (3 + 1) * 4 = 16
    // bytes of pair offsets.
    const uint64_t expected[kSections] = {
        h.sections[kMeta].bytes, h.distinct * W * 8,        h.slots * 4,
        (h.distinct + 1) * 4,    h.pairs * sizeof(GeneHit), ShortWordFilter::wordsFor(k) * 8};
    uint64_t end = sizeof(Header);
    for (size_t s = 0; s < kSections; ++s) {
        const SectionEntry& e = h.sections[s];
        if (e.bytes != expected[s]) return bad + " (size of the " + kSectionNames[s] + ")";
        // end is where the section before stopped, so sections may leave gaps but not overlap or
        // change order. The offset is compared with the file size before it is subtracted from it,
        // as the subtraction could wrap otherwise.
        if (e.offset % kAlign != 0 || e.offset < end || e.offset > h.fileBytes ||
            e.bytes > h.fileBytes - e.offset) {
            return bad + " (place of the " + kSectionNames[s] + ")";
        }
        end = e.offset + e.bytes;
    }
    if (h.sections[kMeta].bytes > (uint64_t(1) << 36)) return bad + " (size of the gene list)";
    return "";
}

// Call it after checkGeometry has passed: the pairs then end within the file, so their offset plus
// size does not overflow. hasLetters is not consulted here.
bool lettersPlaced(const Header& h) {
    const SectionEntry& e = h.letters;
    const SectionEntry& pairs = h.sections[kPairs];
    const SectionEntry& filter = h.sections[kFilter];
    return e.offset % kAlign == 0 && e.offset >= pairs.offset + pairs.bytes &&
           e.offset <= filter.offset && e.bytes <= filter.offset - e.offset;
}

std::string corrupt(size_t section) {
    return std::string("is corrupt: the ") + kSectionNames[section] +
           " do not match their checksum" + rebuildHint();
}

std::vector<SectionPlace> sections(const std::string& image) {
    Header h;
    if (image.size() < sizeof h) return {};
    std::memcpy(&h, image.data(), sizeof h);
    std::vector<SectionPlace> places;
    for (size_t s = 0; s < kSections; ++s)
        places.push_back({kSectionNames[s], h.sections[s].offset, h.sections[s].bytes});
    if (h.hasLetters == 1) places.push_back({"genes' letters", h.letters.offset, h.letters.bytes});
    return places;
}

bool reseal(std::string& image) {
    Header h;
    if (image.size() < sizeof h) return false;
    std::memcpy(&h, image.data(), sizeof h);
    if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0) return false;
    for (size_t s = 0; s < kSections; ++s) {
        const SectionEntry& e = h.sections[s];
        // A section reaching outside the image cannot be hashed, so it keeps the checksum it had.
        if (e.offset > image.size() || e.bytes > image.size() - e.offset) continue;
        h.sections[s].checksum = checksum::ofSection(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(image.data()) + e.offset,
                                     static_cast<size_t>(e.bytes)));
    }
    if (h.hasLetters == 1 && h.letters.offset <= image.size() &&
        h.letters.bytes <= image.size() - h.letters.offset) {
        h.letters.checksum = checksum::ofSection(std::span<const uint8_t>(
            reinterpret_cast<const uint8_t*>(image.data()) + h.letters.offset,
            static_cast<size_t>(h.letters.bytes)));
    }
    h.headerChecksum = headerChecksum(h);
    std::memcpy(image.data(), &h, sizeof h);
    return true;
}

}  // namespace indexfile
