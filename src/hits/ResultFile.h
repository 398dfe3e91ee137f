// One raw file's block of rows in its result file, appended whole or not at all. The
// length before is remembered; rows are written as they come (in large pieces); unless
// commit() succeeds, the file is cut back to that length, or removed if this block
// created it. So a full disk, a file size limit or an interruption never leaves part of
// a block behind. Blocks of runs appending to one file at once take turns (flock), so
// one run's cut back never touches another's rows. (So one thread holds at most one
// block of a file at a time: a second would wait for itself.)
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

class ResultFile {
  public:
    // Opens path for appending, creating it when missing, and waits for its lock; stop,
    // when given, is asked while waiting, and true gives up (a failure). Only a regular
    // file is written: a symbolic link, a FIFO or a device at path is refused, never
    // opened through. A failure shows in ok()/error().
    explicit ResultFile(std::string path, bool (*stop)() = nullptr);
    // Without a successful commit(): cut back (see above).
    ~ResultFile();
    ResultFile(const ResultFile&) = delete;
    ResultFile& operator=(const ResultFile&) = delete;

    // The block's text written as BGZF members (hits/BgzfWrite.h), deflated on up to
    // threads threads; called before any text is added. The block ends with BGZF's end
    // member.
    void compress(unsigned threads = 1);
    bool compressed() const { return compressed_; }

    // The row buffer: callers append rows, then call spill() now and then.
    std::string& rows() { return buffer_; }
    // Writes the buffer once it holds a large piece.
    void spill() {
        if (buffer_.size() >= piece_) writeBuffer(false);
    }
    void append(std::string_view text) {
        buffer_ += text;
        spill();
    }
    // Large text: written at once, after what the buffer holds, without a copy.
    void write(std::string_view text);
    // Writes what the buffer holds now (compressed: its whole members, the rest stays for
    // the next); the block stays uncommitted.
    void flush() { writeBuffer(false); }

    // Writes what is left and keeps the block. False (and the file cut back) when any
    // byte could not be written.
    bool commit();
    // For a block in a file of its own (created by this block): writes what is left and
    // gives the file the name target, which must not exist yet. True when done; else the
    // file is removed and target left as it was (it exists, or the file system refuses).
    bool publishAs(const std::string& target);
    // Cuts back now. Never past the file's end: a file found shorter than its length
    // before was changed by someone else, and is left as it is (an error).
    void discard();

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }
    // Length of the file before this block.
    off_t lengthBefore() const { return before_; }
    // This block created the file (it holds this block alone).
    bool createdFile() const { return created_ && before_ == 0; }

  private:
    static constexpr size_t kPiece = size_t(1) << 20;
    // all: the last text of a compressed block, a member shorter than the others.
    void writeBuffer(bool all);
    void writeText(std::string_view text);
    void finishText();
    void writeAll(std::string_view text);
    void fail(const char* what);

    std::string path_;
    std::string buffer_;
    std::string error_;
    std::string packed_;  // compressed: the members of the text being written
    size_t piece_ = kPiece;
    unsigned threads_ = 1;
    bool compressed_ = false;
    int fd_ = -1;
    off_t before_ = 0;
    bool opened_ = false;
    bool created_ = false;
    bool done_ = false;
};
