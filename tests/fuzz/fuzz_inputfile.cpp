// Arbitrary bytes as a file for the reader itself: plain, gzipped whole, as two gzip
// members, or behind the gzip magic; read as bytes (through the best inflater and through
// each one alone, in reads of any size), as lines and as words, and taken over at the second
// member's offset, against a plain re-reading through zlib.
#include <string>
#include <vector>

#include "FuzzFile.h"
#include "ReaderView.h"
#include "TestUtil.h"
#include "io/InputFile.h"

namespace {

template <typename Source>
std::string drain(Source& source, size_t room) {
    std::string content;
    std::vector<char> buf(room);
    while (const size_t n = source.read(buf.data(), room)) content.append(buf.data(), n);
    return content;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const int mode = data[0] & 3;  // 0 plain, 1 gzipped, 2 two gzip members, 3 the gzip magic first
    const size_t room = 1 + data[1] * 37u;
    const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
    const size_t half = text.size() * data[2] / 256;
    std::string first;
    std::string bytes = text;
    if (mode == 1) bytes = testutil::gzipped(text);
    if (mode == 2) {
        first = testutil::gzipped(text.substr(0, half));
        bytes = first + testutil::gzipped(text.substr(half));
    }
    if (mode == 3) bytes = std::string("\x1f\x8b", 2) + text;
    const std::string path = fuzzFile(".in", bytes);
    std::string seen;
    const bool intact = readerView(bytes, seen);

    {
        ByteSource source(path, true);
        const std::string content = drain(source, room);
        FUZZ_CHECK(source.state() == (intact ? ByteSource::State::End : ByteSource::State::Failed));
        FUZZ_CHECK(source.error().empty() == intact);
        if (intact) FUZZ_CHECK(content == seen);
        FUZZ_CHECK(source.bytesConsumed() <= bytes.size());
        if (intact) FUZZ_CHECK(source.bytesConsumed() == bytes.size());
    }
    if (startsWithGzipMagic(bytes)) {
        for (Inflater which : {Inflater::Zlib, Inflater::Isal}) {
            if (!inflaterAvailable(which)) continue;
            FileBytes file(path, false);
            GzipMembers gzip(file, which);
            const std::string content = drain(gzip, room);
            FUZZ_CHECK(file.failed() != intact);
            if (intact) FUZZ_CHECK(content == seen);
        }
    }
    if (mode == 2) {
        // Taken over where the second member starts: the rest of the text, as a whole-file
        // reader would give it there.
        ByteSource source(path, first.size(), true);
        FUZZ_CHECK(drain(source, room) == text.substr(half));
        FUZZ_CHECK(source.state() == ByteSource::State::End);
        FUZZ_CHECK(source.bytesConsumed() == bytes.size() - first.size());
    }
    {
        InputFile in(path);
        std::vector<std::string> lines;
        std::string_view line;
        while (in.nextLine(line)) lines.emplace_back(line);
        FUZZ_CHECK(in.failed() != intact);
        if (intact) FUZZ_CHECK(lines == testutil::splitLines(seen));
        InputFile w(path);
        std::vector<std::string> words;
        std::string_view word;
        while (w.nextWord(word)) words.emplace_back(word);
        FUZZ_CHECK(w.failed() != intact);
        if (intact) FUZZ_CHECK(words == testutil::splitOnSpace(seen));
    }
    ::unlink(path.c_str());
    return 0;
}
