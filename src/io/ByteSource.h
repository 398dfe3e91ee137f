// The content of a file as bytes, whatever form it is stored in: plain, or gzip members
// one after another (bgzip, cat a.gz b.gz), inflated with ISA-L where the build has it,
// else zlib. What to make of the bytes (lines, words, blocks) is the caller's: InputFile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/Posix.h"

// What a file that is not regular is, from its st_mode: "a FIFO", "a socket", "a device", "a
// folder".
const char* fileKind(unsigned mode);

// A file's own bytes through one descriptor: how many were taken, whether its end came, and
// the first fault of reading it (or of making sense of its bytes), as text.
class FileBytes {
  public:
    // regularOnly: anything but a regular file is refused, and the open never blocks.
    FileBytes(const std::string& path, bool regularOnly);

    // Up to room bytes into dst: how many came; 0 at the end of the file (then atEnd()) or
    // after a fault.
    size_t read(void* dst, size_t room);
    bool seek(uint64_t offset);
    void fail(std::string message);  // the first fault stays
    void close() {
        if (fd_.get() >= 0) fd_.close();
    }

    bool isOpen() const { return fd_.get() >= 0; }
    bool atEnd() const { return atEnd_; }
    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }
    uint64_t consumed() const { return consumed_; }

  private:
    std::string error_;  // before fd_: the open writes it
    posix::Fd fd_;
    uint64_t consumed_ = 0;
    bool atEnd_ = false;
};

// How gzip members are inflated; both give the same content, their fault texts differ.
enum class Inflater { Zlib, Isal };
// ISA-L where the build has it (several times faster), else zlib.
Inflater bestInflater();
bool inflaterAvailable(Inflater which);

// Gzip members back to back, inflated from a file's bytes as they are read. Between two
// members the next must follow at once (its magic bytes), or the file end; anything else,
// a member cut short and corrupt data are faults of the file.
class GzipMembers {
  public:
    // At the start of a member, whose first filled bytes of input (if any) are read already.
    GzipMembers(FileBytes& file, Inflater which, std::vector<unsigned char> input = {},
                size_t filled = 0);
    ~GzipMembers();
    GzipMembers(const GzipMembers&) = delete;
    GzipMembers& operator=(const GzipMembers&) = delete;

    // Up to room bytes of content into dst: how many came; 0 at the clean end after a
    // member or on a fault (then file.failed()).
    size_t read(char* dst, size_t room);

    // One member's inflation at a time (zlib or ISA-L); called once per read.
    class Inflate;

  private:
    bool refill();
    bool input();
    bool nextMemberFollows();
    bool reservedFlagsSet();

    FileBytes& file_;
    std::unique_ptr<Inflate> inflate_;
    std::vector<unsigned char> in_;
    const unsigned char* next_;  // the input not yet inflated: [next_, next_ + avail_)
    size_t avail_;
    bool atMemberStart_ = true;  // the next member's magic and flags not yet looked at
};

// A file's content: the first bytes tell plain text from gzip (its two magic bytes), after
// which the bytes come plain or inflated. The end of the content is kept apart from a fault.
class ByteSource {
  public:
    enum class State { Reading, End, Failed };

    ByteSource(const std::string& path, bool regularOnly);
    // The same file from offset on, in the state a reader of the whole file would be in
    // there: plain text, or (gzipMembers) at the start of a gzip member or at the end.
    // bytesConsumed() counts from 0, not from offset.
    ByteSource(const std::string& path, uint64_t offset, bool gzipMembers);
    ~ByteSource();
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;

    // Up to room bytes of content into dst, with no copy between: how many came; 0 once
    // the state is no longer Reading. One call reads the file (or inflates) once at most.
    size_t read(char* dst, size_t room);

    State state() const {
        if (file_.failed()) return State::Failed;
        return form_ == Form::Over ? State::End : State::Reading;
    }
    bool failed() const { return file_.failed(); }
    const std::string& error() const { return file_.error(); }
    bool isOpen() const { return file_.isOpen(); }
    // Bytes of the file itself taken so far (compressed bytes for gzip).
    uint64_t bytesConsumed() const { return file_.consumed(); }
    // Ends the content now (the state becomes End unless it failed already).
    void close();

  private:
    enum class Form { Unread, Plain, Gzip, Over };
    size_t sniff(char* dst, size_t room);
    size_t readPlain(char* dst, size_t room);

    FileBytes file_;
    Form form_ = Form::Unread;
    // Plain: the sniffed bytes, of which [headAt_, headEnd_) are not yet given.
    std::vector<unsigned char> head_;
    size_t headAt_ = 0;
    size_t headEnd_ = 0;
    std::unique_ptr<GzipMembers> gzip_;
};
