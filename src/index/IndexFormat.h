// The index file's format (IndexFile.h describes the layout): the header, its sections'
// places and sizes, and the checks of both, before any section is read. Internal to index/.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

#include "index/IndexFile.h"
#include "io/Posix.h"

namespace indexfile {

constexpr char kMagic[16] = {'O', 'R', 'V', 'A', 'L', 'I',  'S',  '-',
                             'I', 'N', 'D', 'E', 'X', '\r', '\n', '\x1a'};
constexpr uint32_t kByteOrder = 0x01020304;
constexpr uint32_t kOtherByteOrder = 0x04030201;
constexpr uint64_t kAlign = 4096;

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
    // The database's SHA-256, where hasSha256 is 1 (zeros in indexes written before it:
    // readers of format version 1 ignore both).
    uint8_t databaseSha256[32];
    uint64_t hasSha256;
    // The genes' letters, one gene after another in the gene list's order, between the
    // pairs and the filter, where hasLetters is 1 (zeros in indexes written before it:
    // readers of format version 1 ignore both, and pass over the gap they fill).
    SectionEntry letters;
    uint64_t hasLetters;
    uint64_t reserved[13];
    uint64_t headerChecksum;  // of every byte before it
};
static_assert(sizeof(Header) == 512);
static_assert(offsetof(Header, fileBytes) == 64);
static_assert(offsetof(Header, byteOrder) == kByteOrderOffset &&
              offsetof(Header, version) == kVersionOffset);
static_assert(std::endian::native == std::endian::little ||
              std::endian::native == std::endian::big);

uint64_t headerChecksum(const Header& h);
inline uint64_t alignUp(uint64_t n) { return (n + kAlign - 1) / kAlign * kAlign; }
std::string programName();
// A fixed-size text field up to its first NUL.
std::string fixedText(const char* text, size_t n);
std::string rebuildHint();

// Opens the file and checks its header: magic, byte order, version, header checksum,
// word size and file size; then the sections' places and sizes against the header.
bool openChecked(const posix::Fd& fd, Header& h, uint64_t& size, std::string& error);
// The table's scalars and the sections' sizes against each other: empty, else the problem.
std::string checkGeometry(const Header& h);
// The letters' section, where the header has one, lies between the pairs and the filter.
bool lettersPlaced(const Header& h);
// The error for a section whose checksum fails.
std::string corrupt(size_t section);

// The letters the index at path stores, by gene (stored false, letters untouched, for an
// index written without them); info as readGenes gives it. False with error for a bad
// header, gene list or letters section.
bool readStoredLetters(const std::string& path, Sequencelist& letters, bool& stored,
                       IndexInfo& info, std::string& error);

}  // namespace indexfile
