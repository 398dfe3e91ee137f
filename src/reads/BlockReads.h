// The reads of a block of whole records (see RecordBlocks), in file order, as views into
// the block: for FASTQ the line after a header line ('@' first) that is not itself a
// header, zero-length ones passed over; for reads-only files every white-space separated
// word. The same reads RawData takes from the same bytes.
#pragma once

#include <cstring>
#include <string_view>

#include "io/Text.h"
#include "reads/RawFileType.h"

constexpr bool isReadSpace(char c) { return text::isSpace(c); }

// onLine, for FASTQ: each line of the block, reads or not (the layout check).
template <typename F, typename L>
void forEachRead(std::string_view block, RawFileType fileType, F&& f, L&& onLine) {
    const char* p = block.data();
    const char* const end = p + block.size();
    if (fileType == RawFileType::Fastq) {
        bool afterHeader = false;
        while (p < end) {
            const char* nl =
                static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            const char* lineEnd = nl ? nl : end;
            onLine(std::string_view(p, static_cast<size_t>(lineEnd - p)));
            if (p < lineEnd && *p == '@') {
                afterHeader = true;
            } else if (afterHeader) {
                if (p < lineEnd) f(std::string_view(p, static_cast<size_t>(lineEnd - p)));
                afterHeader = false;
            }
            p = lineEnd + 1;
        }
    } else if (fileType == RawFileType::Reads) {
        while (p < end) {
            while (p < end && isReadSpace(*p)) ++p;
            const char* word = p;
            while (p < end && !isReadSpace(*p)) ++p;
            if (p > word) f(std::string_view(word, static_cast<size_t>(p - word)));
        }
    }
}

template <typename F>
void forEachRead(std::string_view block, RawFileType fileType, F&& f) {
    forEachRead(block, fileType, f, [](std::string_view) {});
}
