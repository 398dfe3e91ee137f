// Arbitrary bytes as a FASTQ file, a reads-only file or a gzip stream: the program's reader
// (blocks of whole records, cut as small as one byte, and their reads) against a plain
// re-reading of the rules; and RawData's reader, cut into windows with any tree length,
// speed and hit flags, against the same.
#include <sstream>
#include <string>
#include <vector>

#include "FuzzFile.h"
#include "ReaderView.h"
#include "TestUtil.h"
#include "reads/BlockLayout.h"
#include "reads/BlockReads.h"
#include "reads/FastqLayout.h"
#include "reads/RawData.h"
#include "reads/RecordBlocks.h"

namespace {

std::vector<std::string> fastqReads(const std::string& text) {
    const std::vector<std::string> lines = testutil::splitLines(text);
    std::vector<std::string> reads;
    bool afterHeader = false;
    for (const std::string& line : lines) {
        if (!line.empty() && line[0] == '@') {
            afterHeader = true;
        } else if (afterHeader) {
            if (!line.empty()) reads.push_back(line);
            afterHeader = false;
        }
    }
    return reads;
}

// The reads and error of the search's reader: blocks of whole records of about target
// bytes, each block's layout judged on its own and applied in file order.
void programReads(const std::string& path, RawFileType type, size_t target,
                  std::vector<std::string>& reads, std::string& error) {
    RecordBlocks blocks(path, type, target);
    std::vector<char> block;
    size_t size = 0;
    FastqLayout layout;
    BlockLayout blockLayout;
    while (blocks.next(block, size)) {
        blockLayout.reset();
        forEachRead(
            {block.data(), size}, type, [&](std::string_view read) { reads.emplace_back(read); },
            [&](std::string_view line) { blockLayout.line(line); });
        blockLayout.applyTo(layout);
    }
    error = blocks.error();
    // As the search settles a file: a short quality line, else a last record cut short.
    if (error.empty() && type == RawFileType::Fastq && layout.fault()) error = layout.fault();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const int mode =
        data[0] & 3;  // 0 FASTQ, 1 reads-only, 2 gzipped, 3 the gzip magic before the bytes
    const bool fastq = mode == 0 || mode == 2 || (mode == 3 && (data[0] & 4));
    const int32_t R = 1 + data[1] % 64;
    const int32_t S = 1 + data[2] % 64;
    const uint8_t flags = data[3];
    const std::string text(reinterpret_cast<const char*>(data) + 4, size - 4);
    std::string bytes = text;
    if (mode == 2) bytes = testutil::gzipped(text);
    if (mode == 3) bytes = std::string("\x1f\x8b", 2) + text;
    const std::string path = fuzzFile(fastq ? ".fastq" : ".reads", bytes);

    // Plain text that begins with the gzip magic is gzip input too. Input that does not
    // inflate cleanly may fail anywhere; then only that nothing breaks.
    std::string seen;
    const bool intact = readerView(bytes, seen);

    const std::vector<std::string> reads = fastq ? fastqReads(seen) : testutil::splitOnSpace(seen);
    std::vector<std::string> taken;
    std::string blocksError;
    programReads(path, rawFileType(path), 1 + (data[1] ^ data[2]) % 97, taken, blocksError);
    if (intact) {
        FUZZ_CHECK(taken == reads);
        FUZZ_CHECK(blocksError.empty() || blocksError.find("the last record is incomplete") == 0 ||
                   blocksError == FastqLayout::kShortQuality);
    } else {
        FUZZ_CHECK(!blocksError.empty());
    }

    std::ostringstream out;
    RawData reader(path, out, [](uint32_t) {});
    size_t read = 0;
    int64_t position = 0;
    for (unsigned call = 0;; ++call) {
        const int32_t hitflag = (flags >> (call % 8)) & 1;
        const std::string_view window = reader.PartRawDataLine(R, S, hitflag);
        if (!intact) {
            if (window.empty()) break;
            FUZZ_CHECK(window.size() == static_cast<size_t>(R));
            continue;
        }
        // The same call on the re-read reads.
        if (hitflag == 1 && read < reads.size()) ++read, position = 0;
        std::string expected;
        while (read < reads.size()) {
            const auto L = static_cast<int64_t>(reads[read].size());
            const int64_t p = (position + S - 1) / S * S;
            if (L >= R && p <= L - R) {
                expected = reads[read].substr(static_cast<size_t>(p), static_cast<size_t>(R));
                position = p + 1;
                FUZZ_CHECK(reader.windowStart() == p);
                FUZZ_CHECK(reader.currentReadView() == reads[read]);
                break;
            }
            ++read;
            position = 0;
        }
        FUZZ_CHECK(window == expected);
        if (window.empty()) break;
    }
    FUZZ_CHECK(reader.PartRawDataLine(R, S, 0).empty());
    // Intact input: at most the note that a FASTQ file ends inside a record, or that one of
    // its records has a quality line shorter than its sequence.
    if (intact) {
        FUZZ_CHECK(reader.error().empty() ||
                   reader.error().find("the last record is incomplete") == 0 ||
                   reader.error() == FastqLayout::kShortQuality);
        FUZZ_CHECK(reader.error() == blocksError);
    } else {
        FUZZ_CHECK(!reader.error().empty());
    }
    ::unlink(path.c_str());
    return 0;
}
