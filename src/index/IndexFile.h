// The saved window index: one file holding a built tree (window table, pairs, short-word
// filter, gene names and lengths, statistics), so that a run maps it instead of building.
//
// Layout (native byte order, 8-byte words; the reader refuses any other):
//   header (512 bytes): magic "ORVALIS-INDEX\r\n\x1a", byte-order mark, format version,
//     header size, word size, the program that wrote it, the file's size, the database's
//     size and checksum, tree length and the table's scalars, then the offset, size and
//     checksum of each section, and last the checksum of the header itself. The first 64
//     bytes (magic to program) keep their places in every format version.
//   sections, each at a multiple of 4096 bytes: meta (database path and warnings, genes
//     with their lengths, the tree's genes, the statistics), keys, hash slots, pair
//     offsets, pairs, filter bits: the arrays exactly as WindowTable and ShortWordFilter
//     hold them, so that the loaded tree is a view of the mapped file. Between the pairs
//     and the filter, the genes' letters: a bit per gene of the list (kept or not), then
//     the kept ones' letters in list order (where the header says so: older files have
//     none there, and older readers pass over them).
// Checksums are XXH3 (Checksum.h). The loader checks every size and offset and every
// section's checksum before anything is used, and what the search relies on (window
// numbers in the slots, pair offsets, each pair's gene and position), so that a bad file
// is an error and never a crash or a wrong count.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "db/Sequencelist.h"
#include "index/DNATree.h"

namespace indexfile {

constexpr uint32_t kFormatVersion = 1;

// What an index says about itself.
struct IndexInfo {
    uint32_t version = 0;
    std::string program;  // "orvalis 0.1"
    int32_t treeLength = 0;
    std::string databasePath;  // as given when the index was built; control bytes as \xNN
    uint64_t databaseChecksum = 0;
    uint64_t databaseBytes = 0;
    std::string databaseSha256;  // lower-case hex; empty for an index written without it
    uint64_t fileBytes = 0;
    uint64_t genes = 0;
};

// The database a tree was built from: its path, size and checksum (checksum::ofFile) and
// the warnings its reading gave.
struct Source {
    std::string path;
    uint64_t checksum = 0;
    uint64_t bytes = 0;
    std::vector<std::string> warnings;
    std::string sha256 = {};  // lower-case hex of the file's SHA-256; empty: not recorded
    // The genes whose letters the index keeps (the database's own); empty: every gene.
    std::function<bool(const std::string& gene)> kept = {};
};

// Called with the temporary file's name once it exists, and again with "" once it is gone
// or renamed (for a signal handler that removes it).
using TemporaryHook = std::function<void(const std::string& temporary)>;

// Errors name the problem as a phrase that follows the file's name ("index 'x.orvi' is
// truncated: ..."), without the name.

// Writes the finished tree of genes to path: into a new file beside it (O_EXCL), synced,
// then renamed over path, so that path is never a part of an index. False with error
// (naming the file) when something fails; then nothing is left behind.
bool write(const std::string& path, const DNATree& tree, const Sequencelist& genes,
           const Source& source, std::string& error, const TemporaryHook& hook = {});

// True when the file starts with the index magic string.
bool isIndex(const std::string& path);

// The header alone, checked (magic, byte order, version, header checksum, file size).
bool readInfo(const std::string& path, IndexInfo& info, std::string& error);

struct LoadLimits {
    // Genes are held by name and length, their letters as placeholders: at most this many.
    uint64_t maxGeneLetters = uint64_t(1) << 36;
    // Read into private memory even where the file could be leased and shared (tests).
    bool privateCopy = false;
    // Hold the genes (by name, 'N's for their letters), checked first against the memory
    // this process may use; false (a check of the file) holds none.
    bool genes = true;
};

// Maps the index read-only and checks it whole (on threads threads); tree becomes a view
// of it, genes holds each gene by name with its length (its letters are not kept: 'N's
// stand for them), warnings those of the database when the index was built. False with
// error (the problem, without the file's name) for a bad index; tree and genes unchanged.
struct Loaded {
    DNATree tree;
    Sequencelist genes;
    IndexInfo info;
    std::vector<std::string> warnings;
    std::string error;  // empty when loaded
    bool ok() const { return error.empty(); }
};
Loaded load(const std::string& path, unsigned threads, const LoadLimits& limits = {});
// The same into the caller's objects, unchanged unless it loads.
bool load(const std::string& path, unsigned threads, DNATree& tree, Sequencelist& genes,
          IndexInfo& info, std::vector<std::string>& warnings, std::string& error,
          const LoadLimits& limits = {});

// Gene names and lengths alone (read without mapping the arrays), as a SequenceMap of
// placeholder letters: for the report. False with error for a bad header or gene list.
bool readGenes(const std::string& path, SequenceMap& genes, IndexInfo& info, std::string& error);

// The letters of the genes of the index at path: those it keeps (*stored true; a typing
// scheme's alleles are not kept where the index command left them out), or for an index
// written without them the
// database it was built from, while that is the same file (its size and checksum), read
// into letters; database is the path the index records. False with error otherwise.
bool lettersOfIndex(const std::string& path, Sequencelist& letters, std::string& error,
                    std::string& database, bool* stored = nullptr);

// For tests and the fuzz target: the sections of an index image by name ("gene list",
// "window keys", "hash slots", "pair offsets", "pairs", "short-word filter") with their
// offsets and sizes, in file order; empty when the header is too short.
struct SectionPlace {
    std::string name;
    uint64_t offset = 0;
    uint64_t bytes = 0;
};
std::vector<SectionPlace> sections(const std::string& image);
// Byte offsets of header fields that keep their place in every format version.
constexpr size_t kByteOrderOffset = 16;
constexpr size_t kVersionOffset = 20;

// For tests and the fuzz target: sets the checksums of an index image so that changes
// made past the header pass them. False when the header is too short or not an index's.
bool reseal(std::string& image);

}  // namespace indexfile
