// A raw read file as blocks of whole records, for searching blocks in parallel. Each block
// is cut where the reading state is known, so its reads are exactly the reads a reader going
// through the whole file would take from those bytes:
// - FASTQ: before a line that starts with '@', or after a line that does not (only the line
//   right after a header line can be a read);
// - reads-only: after white space.
// The 1 GiB limit on a line or word is checked here, in file order (the four-line layout
// check of FASTQ goes with the blocks: BlockLayout). Memory: about the block size, plus the
// longest record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/InputFile.h"
#include "reads/RawFileType.h"

class RecordBlocks {
  public:
    // fileType: FASTQ or reads-only; target: block size aimed at.
    RecordBlocks(const std::string& path, RawFileType fileType, size_t target = size_t(1) << 20);
    // Taking over from a reader that went through the file up to offset another way
    // (see InputFile's offset constructor): carry holds the content since the last place a
    // block may start, run where its last line or word not yet ended starts.
    RecordBlocks(const std::string& path, RawFileType fileType, size_t target, uint64_t offset,
                 bool gzipMembers, std::vector<char> carry, size_t run);

    // Fills block[0, size) with the next records (block grows as needed and is reused).
    // False when no content is left. After a failure the records before it still come.
    bool next(std::vector<char>& block, size_t& size);

    // Empty unless reading failed (unreadable, corrupt gzip, a line or word of 1 GiB or
    // more); final once next gave false.
    const std::string& error() const { return input_.failed() ? input_.error() : error_; }
    uint64_t bytesConsumed() const { return input_.bytesConsumed(); }

  private:
    // Takes in new bytes block[from, to): moves run_ to the start of the last incomplete
    // line or word. False when a line or word reaches the limit (the block then ends
    // before it).
    bool take(const char* block, size_t from, size_t to, size_t& size);
    // Where the block may end, in (0, size]; 0 when nowhere yet.
    size_t cut(const char* block, size_t size) const;
    void finish(size_t& size);

    InputFile input_;
    RawFileType type_;
    size_t target_;
    size_t readSize_;          // asked for per read call
    std::vector<char> carry_;  // bytes after the last cut
    size_t run_ = 0;  // in the block being filled: start of the last incomplete line or word
    bool ended_ = false;
    std::string error_;
};
