// reads/: raw read files: the folder's listing (Filelist), their type (RawFileType), this
// reader of one file's windows, and for the search blocks of whole records (RecordBlocks,
// PieceCuts, BlockReads, BlockLayout, FastqLayout).
//
// Reader of one raw read file, FASTQ (path holds ".fastq") or reads-only (".reads"), plain
// or gzip-compressed, cut into windows of the tree length at every speed-th start.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "io/InputFile.h"
#include "io/Pause.h"
#include "reads/FastqLayout.h"
#include "reads/RawFileType.h"

// Type from the path: FASTQ (holds ".fastq"), reads-only (".reads", which wins when both
// occur), or neither.
RawFileType rawFileType(const std::string& path);
// The type line a reader prints when it opens the file ("This is a Fastq file   ...").
void PrintFileType(const std::string& path, std::ostream& out);

class RawData {
  public:
    // Opens the file, prints its type, takes the first read and pauses just under a second.
    // type 1 (FASTQ) or 2 (reads-only) overrides the type the path gives.
    RawData(const std::string& path, std::ostream& out, const PauseFn& pause, int64_t type = 0);
    explicit RawData(const std::string& path);

    // Type from the path: 1 FASTQ, 2 reads-only (wins when both markers occur), 0 neither.
    void definefiletype(const std::string& path);

    // Next read, or the empty string when there are no more. Empty FASTQ reads are
    // passed over, so the empty string only ever means the end.
    std::string FastqRawDataLine();
    std::string ReadRawDataLine();

    // Next window of readlength letters, a view valid until the next call; empty when the
    // file has no more windows. hitflag 1 drops the rest of the current read first.
    std::string_view PartRawDataLine(int32_t readlength, int32_t speed, int32_t hitflag) {
        // The step to the next window of the same read, inline: once per window of the run.
        if (hitflag != 1 && haveRead_ && readPosition == nextStart_ - speed + 1 && speed >= 1 &&
            readlength >= 1 &&
            nextStart_ + readlength <= static_cast<int64_t>(currentRead.size())) {
            const int64_t p = nextStart_;
            readPosition = p + 1;
            nextStart_ = p + speed;
            return currentRead.substr(static_cast<size_t>(p), static_cast<size_t>(readlength));
        }
        return nextWindowOrRead(readlength, speed, hitflag);
    }
    std::string_view Fastqloop(int32_t readlength, int32_t speed, int32_t hitflag);
    std::string_view Readsloop(int32_t readlength, int32_t speed, int32_t hitflag);

    // Start, in the current read, of the window the last call gave.
    int64_t windowStart() const { return readPosition - 1; }
    // The current read, whose windows the calls give.
    std::string_view currentReadView() const {
        return haveRead_ ? currentRead : std::string_view();
    }

    // Empty unless reading failed (unreadable, corrupt or truncated); windows handed out
    // before the failure stay valid results.
    const std::string& error() const { return rawFile.failed() ? rawFile.error() : truncated_; }
    // Reads taken so far; also the number of the current read, counted from 1.
    uint64_t readsTaken() const { return readsTaken_; }
    uint64_t bytesConsumed() const { return rawFile.bytesConsumed(); }

  private:
    bool nextFastqRead(std::string_view& read);
    bool nextWordRead(std::string_view& read);
    bool nextRead(std::string_view& read);
    std::string_view windowLoop(int32_t readlength, int32_t speed, int32_t hitflag);
    std::string_view nextWindowOrRead(int32_t readlength, int32_t speed, int32_t hitflag);

    int64_t readPosition = 0;
    int64_t nextStart_ = -1;  // start after the last window given (its start + speed)
    InputFile rawFile;
    std::string_view currentRead;
    bool haveRead_ = false;
    int64_t filetype = 0;
    uint64_t readsTaken_ = 0;
    FastqLayout layout_;
    std::string truncated_;
    std::ostream& out_;
};
