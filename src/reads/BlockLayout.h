// The four-line layout check of FASTQ (FastqLayout) over blocks that are scanned out of
// order. A block's lines are judged on their own, once for each place in a record the block
// may start at, from its first sequence line on; in file order, the few lines before that
// line are replayed on the file's check and the block's judgement for the actual place is
// taken over. The outcome is that of one check over every line of the file.
#pragma once

#include <cstdint>
#include <string_view>

#include "reads/FastqLayout.h"

class BlockLayout {
  public:
    BlockLayout() { reset(); }

    void reset() {
        lines_ = 0;
        open_ = true;
        for (FastqLayout& r : rest_) r = FastqLayout::atSequenceLine();
    }

    // Each line of the block, in order (kept: the length and first letter of the first
    // three, so the block's bytes may go before applyTo).
    void line(std::string_view l) {
        if (lines_ < 3) head_[lines_] = Head{l.size(), l.empty() ? '\0' : l[0]};
        if (open_) {
            open_ = false;
            for (int p = 0; p < 4; ++p) {
                if (lines_ >= firstSequenceLine(p)) rest_[p].line(l);
                open_ = open_ || rest_[p].standard();
            }
        }
        ++lines_;
    }

    // The block's lines, following the lines of the file before it.
    void applyTo(FastqLayout& layout) const {
        if (!layout.standard()) return;
        const int p = layout.phase();
        const uint64_t k = firstSequenceLine(p);
        for (uint64_t j = 0; j < k && j < lines_; ++j) layout.line(head_[j].size, head_[j].first);
        if (lines_ > k) layout.continueWith(rest_[p]);
    }

  private:
    // Index of the block's first sequence line when the block starts at place p.
    static uint64_t firstSequenceLine(int p) { return static_cast<uint64_t>((1 - p) & 3); }

    uint64_t lines_ = 0;
    bool open_ = true;  // some start place still holds the layout
    struct Head {
        size_t size = 0;
        char first = 0;
    };
    Head head_[3];
    FastqLayout rest_[4];
};
