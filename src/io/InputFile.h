// A file read front to back through one large buffer. Content that starts with the
// gzip magic bytes is inflated on the fly (concatenated members included), so callers
// see plain text either way: with ISA-L's inflate where the build has it, else zlib. Lines and
// words are views into the buffer, valid until the next call.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// What a file that is not regular is, from its st_mode: "a FIFO", "a socket", "a device", "a
// folder".
const char* fileKind(unsigned mode);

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
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }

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
    const std::string& error() const { return error_; }
    bool failed() const { return !error_.empty(); }
    // Bytes of the file itself taken so far (compressed bytes for gzip input).
    uint64_t bytesConsumed() const { return consumed_; }
    void close();

    // Longest line or word held whole; beyond it the input fails rather than exhaust memory.
    static constexpr size_t kMaxRecord = size_t(1) << 30;

  private:
    size_t fill();
    size_t produce(char* dst, size_t room);
    size_t fillPlain(char* dst, size_t room);
    size_t fillGzip(char* dst, size_t room);
    size_t fillIsal(char* dst, size_t room);
    bool refillCompressed();
    bool nextMemberFollows();
    bool reservedFlagsSet();
    bool compressedInput();
    bool makeRoom();
    void startGzip();
    void setError(std::string message);

    int fd_ = -1;
    std::vector<char> buf_;
    size_t begin_ = 0;
    size_t end_ = 0;
    bool eof_ = false;
    bool started_ = false;
    bool gzip_ = false;
    bool inflateReady_ = false;
    bool betweenMembers_ = false;
    bool compressedEof_ = false;
    z_stream zs_{};
    struct Isal;
    std::unique_ptr<Isal> isal_;
    std::vector<unsigned char> in_;
    uint64_t consumed_ = 0;
    std::string error_;
};
