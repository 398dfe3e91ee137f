// Where blocks of whole records may start in a raw file that comes as pieces of any size,
// in file order (read or inflated by other threads, each piece on its own): the first
// place in each piece where the reading state is known, by the rules RecordBlocks cuts
// by, found from the piece's bytes and a few letters of state. And the 1 GiB limit on a
// line or word, checked as RecordBlocks checks it. Cheap per piece: it looks at the
// first and last lines of a piece, not at every byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "io/InputFile.h"
#include "reads/BlockReads.h"
#include "reads/RawFileType.h"

class PieceCuts {
  public:
    static constexpr size_t kNone = ~size_t(0);

    explicit PieceCuts(RawFileType fileType) : type_(fileType) {}

    struct Step {
        size_t cut = kNone;    // first place in the piece where a block may start, or kNone
        bool tooLong = false;  // a line or word reached the limit: the file's content ends
                               // at runStart(), before it (the piece is not taken)
    };

    // The next piece, n bytes at p.
    Step next(const char* p, size_t n) {
        Step s;
        if (n == 0) return s;
        if (reachesLimit(p, n)) {
            s.tooLong = true;
            return s;
        }
        s.cut = type_ == RawFileType::Fastq ? fastqCut(p, n) : wordCut(p, n);
        if (s.cut >= n) s.cut = kNone;  // a cut at the end is the next piece's start
        follow(p, n);
        taken_ += n;
        return s;
    }

    // Start of the last line or word not yet ended (file offset of the content).
    uint64_t runStart() const { return run_; }
    uint64_t taken() const { return taken_; }

  private:
    const char* first(const char* p, size_t n) const {
        if (type_ == RawFileType::Fastq) return static_cast<const char*>(std::memchr(p, '\n', n));
        for (size_t i = 0; i < n; ++i) {
            if (isReadSpace(p[i])) return p + i;
        }
        return nullptr;
    }
    const char* last(const char* p, size_t n) const {
        if (type_ == RawFileType::Fastq) return static_cast<const char*>(memrchr(p, '\n', n));
        for (size_t i = n; i > 0; --i) {
            if (isReadSpace(p[i - 1])) return p + i - 1;
        }
        return nullptr;
    }

    // As RecordBlocks::take: the run so far, with the new bytes, reaches the limit.
    bool reachesLimit(const char* p, size_t n) {
        constexpr uint64_t kMax = InputFile::kMaxRecord;
        const char* f = first(p, n);
        if (!f) return taken_ + n - run_ >= kMax;
        if (taken_ + static_cast<uint64_t>(f - p) - run_ >= kMax) return true;
        run_ = taken_ + static_cast<uint64_t>(last(p, n) - p) + 1;
        return false;
    }

    // A line start where the line starts with '@' or the line before does not.
    size_t fastqCut(const char* p, size_t n) const {
        size_t at;
        if (atBreak_) {
            at = 0;
        } else {
            const char* nl = first(p, n);
            if (!nl) return kNone;
            at = static_cast<size_t>(nl - p) + 1;
        }
        char before = lineFirst_;
        while (at < n) {
            if (p[at] == '@' || before != '@') return at;
            before = p[at];
            const char* nl = static_cast<const char*>(std::memchr(p + at, '\n', n - at));
            if (!nl) return kNone;
            at = static_cast<size_t>(nl - p) + 1;
        }
        return kNone;
    }

    // Right after white space.
    size_t wordCut(const char* p, size_t n) const {
        if (atBreak_) return 0;
        const char* sp = first(p, n);
        return sp ? static_cast<size_t>(sp - p) + 1 : kNone;
    }

    // The state after the piece: does it end a line (word), and the first letter of the
    // line it ends or is inside of.
    void follow(const char* p, size_t n) {
        if (type_ != RawFileType::Fastq) {
            atBreak_ = isReadSpace(p[n - 1]);
            return;
        }
        const char* nl = last(p, n);
        if (!nl) {
            if (atBreak_) lineFirst_ = p[0];
            atBreak_ = false;
        } else if (static_cast<size_t>(nl - p) + 1 < n) {
            lineFirst_ = nl[1];
            atBreak_ = false;
        } else {
            const char* before = n >= 2 ? last(p, n - 1) : nullptr;
            if (before) {
                lineFirst_ = before[1];
            } else if (atBreak_) {
                lineFirst_ = p[0];
            }
            atBreak_ = true;
        }
    }

    RawFileType type_;
    bool atBreak_ = true;  // the next piece starts a line (word): the file's start does
    char lineFirst_ = 0;   // first letter of the line before, or the one being read
    uint64_t run_ = 0;
    uint64_t taken_ = 0;
};
