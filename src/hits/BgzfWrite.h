// Result rows written as BGZF (bgzip's blocked gzip, read back by io/Bgzf and ByteSource):
// text cut into members of at most kBgzfContent bytes at fixed offsets of a block's text,
// so the bytes depend on the text alone, not on the threads or the pieces it came in.
// Each block of rows ends with the empty member bgzip ends a file with, so a file cut back
// to a block's end is a whole BGZF file.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace bgzf {

// The content of one member: bgzip's own, so a member stays under 64 KiB even stored.
inline constexpr size_t kBgzfContent = 65280;
// The empty member that ends a BGZF file.
std::string_view endMember();

// One thread's deflater of members (ISA-L's fastest level where the build has it, else
// zlib's level 1).
class Deflater {
  public:
    Deflater();
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    // text (at most kBgzfContent bytes) appended to out as one member.
    void member(std::string_view text, std::string& out);
    // text appended to out as members of kBgzfContent bytes each (the last may be shorter).
    void members(std::string_view text, std::string& out);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The members of text (kBgzfContent bytes each, the last shorter) appended to out, on up
// to threads threads; the bytes are those of Deflater::members.
void deflateMembers(std::string_view text, std::string& out, unsigned threads);

}  // namespace bgzf
