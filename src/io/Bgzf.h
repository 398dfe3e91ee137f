// BGZF (bgzip's blocked gzip): gzip members of at most 64 KiB that each say their own
// size in an extra field ("BC"), so a reader can find member after member without
// inflating, and threads can inflate members at once. Only members in the plain form
// bgzip writes are taken (FEXTRA and no other flag); anything else, and any fault, is left
// to the whole-file reader (InputFile), which then says what is wrong as it always does.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace bgzf {

// The member at p (n bytes available): true when it is a BGZF member in bgzip's form;
// size: its whole length in bytes (may exceed n), at most 64 KiB as the form's 16-bit
// field allows. A member whose trailer claims more than 64 KiB of content is not taken
// either (Members::next).
bool memberAt(const unsigned char* p, size_t n, size_t& size);
// Does the file start with a BGZF member? (Opens and reads its first bytes.)
bool fileIsBgzf(const std::string& path);

// Reads a BGZF file's members in order, in runs of whole members.
class Members {
  public:
    explicit Members(const std::string& path);
    ~Members();
    Members(const Members&) = delete;
    Members& operator=(const Members&) = delete;

    // The next run of whole members into run (replaced), until their content reaches
    // target bytes; content: its size as the members' trailers say. False when no
    // member in bgzip's form starts at offset() (the end, a fault, or another form).
    bool next(std::vector<unsigned char>& run, size_t target, size_t& content);
    // Where the next run starts (file offset), and after a false next, where the
    // whole-file reader takes over.
    uint64_t offset() const { return offset_; }

  private:
    bool fill(size_t need);

    int fd_ = -1;
    std::vector<unsigned char> buf_;
    size_t begin_ = 0, end_ = 0;
    bool eof_ = false;
    uint64_t offset_ = 0;
};

// One thread's inflater for runs of members (ISA-L where the build has it, else zlib).
class Inflater {
  public:
    Inflater();
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    // The members of run into out[0, content): false unless each inflates whole, with a
    // right checksum, and together they give exactly content bytes.
    bool inflate(const unsigned char* run, size_t size, char* out, size_t content);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace bgzf
