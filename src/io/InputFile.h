// io/: reading and writing files: a file's bytes, plain, gzip or BGZF (ByteSource, Bgzf),
// cut into lines and words (this header), white space (Text), whole files written or not
// at all (WholeFile), descriptors and writes carried to their end (Posix), pauses, SHA-256.
//
// A file's content (plain or gzip, see ByteSource) cut into lines or words, which are
// views into one large buffer, valid until the next call. The end of the input and a
// failure stay apart: failed() tells which one ended the reading.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "io/ByteSource.h"

class InputFile {
  public:
    // regularOnly: anything but a regular file (a FIFO, a socket, a device) is refused
    // ("not a regular file"), and the open itself never blocks.
    explicit InputFile(const std::string& path, bool regularOnly = false);
    // The same file from offset on, in the state a reader of the whole file would be in
    // there: plain text, or (gzipMembers) between two gzip members, the next of which
    // starts at offset. For taking over from a reader that went through the file another
    // way (blocks read or inflated in parallel); the content and every fault from there on
    // are those of the whole-file reader. bytesConsumed() counts from 0, not from offset.
    InputFile(const std::string& path, uint64_t offset, bool gzipMembers);

    bool isOpen() const { return source_.isOpen(); }

    // Next line without its '\n' (a '\r' before it stays). The last line counts even
    // without a final '\n', unless the input failed. False at the end or on failure.
    bool nextLine(std::string_view& line);
    // Next run of characters that are not white space. False at the end or on failure.
    bool nextWord(std::string_view& word);
    // Next block of content, of whatever size the buffer holds. False at the end or on failure.
    bool nextChunk(std::string_view& chunk);
    // Next content straight into dst, up to room bytes (inflated for gzip input, with no
    // copy through the buffer): how many bytes came; 0 at the end or on failure. Not to be
    // mixed with the line and word calls.
    size_t read(char* dst, size_t room);

    // Empty while nothing went wrong; otherwise what did (open, read, gzip, line length).
    const std::string& error() const { return source_.failed() ? source_.error() : error_; }
    bool failed() const { return source_.failed() || !error_.empty(); }
    // Bytes of the file itself taken so far (compressed bytes for gzip input).
    uint64_t bytesConsumed() const { return source_.bytesConsumed(); }
    void close() { source_.close(); }

    // Longest line or word held whole; beyond it the input fails rather than exhaust memory.
    static constexpr size_t kMaxRecord = size_t(1) << 30;

  private:
    // More content may come: neither the end of the input nor a failure yet.
    bool reading() const { return error_.empty() && source_.state() == ByteSource::State::Reading; }
    bool haveBuffer();
    size_t fill();
    bool makeRoom();

    ByteSource source_;
    std::vector<char> buf_;  // allocated at the first line, word or chunk
    size_t begin_ = 0;       // buf_[begin_, end_): content not yet handed out
    size_t end_ = 0;
    std::string error_;  // a line or word beyond kMaxRecord
};
