/*
 * Cuts the content of a ByteSource into lines, words or blocks inside one buffer. fill() appends
 * at end_, the cutting calls advance begin_, and makeRoom() shifts or grows the buffer when a
 * record runs past what is held. Because of that shifting and growing, a view handed out earlier
 * does not outlive the next call.
 */
#include "io/InputFile.h"

#include <algorithm>
#include <cstring>

#include "io/Text.h"

namespace {

constexpr size_t kBufferSize = size_t(1) << 20;

}  // namespace

InputFile::InputFile(const std::string& path, bool regularOnly) : source_(path, regularOnly) {}

InputFile::InputFile(const std::string& path, uint64_t offset, bool gzipMembers)
    : source_(path, offset, gzipMembers) {}

// The buffer comes with the first call that cuts content; none for input that is over
// before it began (an open that failed).
bool InputFile::haveBuffer() {
    if (!buf_.empty()) return true;
    if (!reading()) return false;
    buf_.resize(kBufferSize);
    return true;
}

// Appends content at end_; 0 means the end of the input or a failure.
size_t InputFile::fill() {
    if (!reading()) return 0;
    const size_t n = source_.read(buf_.data() + end_, buf_.size() - end_);
    end_ += n;
    return n;
}

// Content still in the buffer goes out first, without topping it up from the source, so the order
// of bytes holds.
size_t InputFile::read(char* dst, size_t room) {
    if (begin_ < end_) {
        const size_t n = std::min(room, end_ - begin_);
        std::memcpy(dst, buf_.data() + begin_, n);
        begin_ += n;
        return n;
    }
    begin_ = end_ = 0;
    return reading() ? source_.read(dst, room) : 0;
}

// Moves the unread rest to the front and grows the buffer when it is full.
bool InputFile::makeRoom() {
    if (begin_ > 0) {
        std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == buf_.size()) {
        if (buf_.size() >= kMaxRecord) {
            error_ = "a read (or line) is longer than 1 GiB";
            return false;
        }
        // Doubles from 1 MiB, so ten growths reach the 1 GiB limit.
        buf_.resize(std::min(buf_.size() * 2, kMaxRecord));
    }
    return true;
}

bool InputFile::nextLine(std::string_view& line) {
    if (!haveBuffer()) return false;
    size_t scan = begin_;
    for (;;) {
        if (const void* hit = std::memchr(buf_.data() + scan, '\n', end_ - scan)) {
            const size_t pos = static_cast<const char*>(hit) - buf_.data();
            line = std::string_view(buf_.data() + begin_, pos - begin_);
            begin_ = pos + 1;
            return true;
        }
        // Kept as a distance from begin_, because makeRoom() may move the data: with begin_ 900
        // and end_ 1000, the search resumes at 100 after the move, not over the bytes already
        // searched.
        const size_t scanned = end_ - begin_;
        if (!reading()) break;
        if (!makeRoom()) return false;
        scan = begin_ + scanned;
        fill();
    }
    // After a failure the unfinished rest is dropped, since it may be only part of a line.
    if (failed() || begin_ >= end_) return false;
    line = std::string_view(buf_.data() + begin_, end_ - begin_);
    begin_ = end_;
    return true;
}

bool InputFile::nextWord(std::string_view& word) {
    if (!haveBuffer()) return false;
    // Skip white space, reading on as needed.
    for (;;) {
        while (begin_ < end_ && text::isSpace(buf_[begin_])) ++begin_;
        if (begin_ < end_) break;
        // Only white space was held, so the whole buffer is free again for fill().
        begin_ = end_ = 0;
        if (fill() == 0) return false;
    }
    size_t scan = begin_;
    for (;;) {
        while (scan < end_ && !text::isSpace(buf_[scan])) ++scan;
        if (scan < end_) break;
        const size_t scanned = scan - begin_;
        if (!reading()) break;
        if (!makeRoom()) return false;
        scan = begin_ + scanned;
        fill();
    }
    // A word cut off by a failure is not given out; one that ends with the input is.
    if (failed()) return false;
    word = std::string_view(buf_.data() + begin_, scan - begin_);
    begin_ = scan;
    return true;
}

// Hands out all that is held and reads only when nothing is, so a chunk may end inside a line.
bool InputFile::nextChunk(std::string_view& chunk) {
    if (!haveBuffer()) return false;
    if (begin_ >= end_) {
        begin_ = end_ = 0;
        if (fill() == 0) return false;
    }
    chunk = std::string_view(buf_.data() + begin_, end_ - begin_);
    begin_ = end_;
    return true;
}
