// Watches the lines of a FASTQ file, in order, for the plain four-line layout (header,
// sequence, '+', quality as long as the sequence). A file in that layout that ends inside
// a record was cut short; files in any other layout are not judged.
#pragma once

#include <cstddef>
#include <string_view>

class FastqLayout {
  public:
    void line(std::string_view line) { this->line(line.size(), line.empty() ? '\0' : line[0]); }
    // The same from all it looks at: the line's length and first letter ('\0' when empty).
    void line(size_t size, char first) {
        if (!standard_) return;
        switch (phase_) {
            case 0:
                // A short quality line followed by a header: a damaged record. Followed by
                // anything else: another layout after all (quality over several lines).
                if (shortQuality_ && size > 0 && first == '@') {
                    shortRecord_ = true;
                    shortQuality_ = false;
                } else if (shortQuality_ || size == 0 || first != '@') {
                    standard_ = false;
                }
                break;
            case 1:
                sequenceLength_ = size;
                break;
            case 2:
                if (size == 0 || first != '+') standard_ = false;
                break;
            case 3:
                if (size > sequenceLength_) standard_ = false;
                shortQuality_ = size < sequenceLength_;
                break;
        }
        phase_ = (phase_ + 1) & 3;
    }
    // Once false, later lines change nothing (callers may stop feeding them).
    bool standard() const { return standard_; }
    // Place of the next line in its record: 0 header, 1 sequence, 2 '+', 3 quality.
    int phase() const { return phase_; }

    // A check that starts at a sequence line (what came before is judged elsewhere).
    static FastqLayout atSequenceLine() {
        FastqLayout l;
        l.phase_ = 1;
        return l;
    }
    // The lines that rest saw follow the lines this one saw; rest started at a sequence line
    // (atSequenceLine) and this one stands right before it.
    void continueWith(const FastqLayout& rest) {
        if (!standard_) return;
        standard_ = rest.standard_;
        phase_ = rest.phase_;
        sequenceLength_ = rest.sequenceLength_;
        shortQuality_ = rest.shortQuality_;
        shortRecord_ = shortRecord_ || rest.shortRecord_;
    }
    // At the end of the input: the layout held and the last record is incomplete.
    bool endsInsideRecord() const { return standard_ && (phase_ != 0 || shortQuality_); }

    // What is wrong with a file in this layout at its end: a record whose quality line is
    // shorter than its sequence, or a last record cut short; nullptr when nothing.
    const char* fault() const {
        if (standard_ && shortRecord_) return kShortQuality;
        return endsInsideRecord() ? kTruncated : nullptr;
    }

    static constexpr const char* kShortQuality =
        "a FASTQ record's quality line is shorter than its sequence (a damaged file?)";
    static constexpr const char* kTruncated =
        "the last record is incomplete: the file ends inside a FASTQ record (truncated?)";

  private:
    bool standard_ = true;
    int phase_ = 0;
    size_t sequenceLength_ = 0;
    bool shortQuality_ = false;
    bool shortRecord_ = false;
};
