// Arbitrary BGZF members (bgzip's form of the input's text with any bytes of its headers,
// sizes and trailers changed, or the input itself): the parallel piece reader never sizes
// a buffer by a claim past the format's 64 KiB, and inflating its runs on several threads
// gives what one thread gives; where every run inflates to the end, the content is the
// text that zlib reads from the file.
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "FuzzFile.h"
#include "ReaderView.h"
#include "TestUtil.h"
#include "io/Bgzf.h"

namespace {

struct Run {
    std::vector<unsigned char> bytes;
    size_t content = 0;
};

// Each run inflated (true and its bytes) or refused, on threads threads.
std::vector<std::pair<bool, std::string>> inflateAll(const std::vector<Run>& runs,
                                                     unsigned threads) {
    std::vector<std::pair<bool, std::string>> out(runs.size());
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            bgzf::Inflater inflater;
            for (size_t i = t; i < runs.size(); i += threads) {
                std::string text(runs[i].content, '\0');
                out[i].first = inflater.inflate(runs[i].bytes.data(), runs[i].bytes.size(),
                                                text.data(), runs[i].content);
                if (out[i].first) out[i].second = std::move(text);
            }
        });
    }
    for (std::thread& th : pool) th.join();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const size_t memberContent = 1 + data[0] * 257u;
    const size_t target = 1 + data[1] * 1024u;
    const size_t changes = data[2] % 8;
    std::string bytes(reinterpret_cast<const char*>(data) + 3, size - 3);
    if (data[3] & 1) {
        // bgzip's form of the text, then a few bytes set from the input's tail.
        std::string image = testutil::bgzipped(bytes, memberContent);
        for (size_t c = 0; c < changes && c + 3 < bytes.size(); ++c) {
            const size_t at = (static_cast<unsigned char>(bytes[c]) * 131u +
                               static_cast<unsigned char>(bytes[c + 1]) * 7u) %
                              image.size();
            image[at] = bytes[c + 2];
        }
        bytes = std::move(image);
    }
    const std::string path = fuzzFile(".bgzf", bytes);
    bgzf::Members members(path);
    std::vector<Run> runs;
    uint64_t taken = 0;
    for (Run run; members.next(run.bytes, target, run.content); run = Run{}) {
        size_t count = 0;
        for (size_t at = 0, member = 0;
             at < run.bytes.size() &&
             bgzf::memberAt(run.bytes.data() + at, run.bytes.size() - at, member);
             at += member)
            ++count;
        FUZZ_CHECK(count > 0);
        FUZZ_CHECK(run.content <= count * 65536);
        FUZZ_CHECK(run.content < target + 65536 + 1);
        taken += run.bytes.size();
        runs.push_back(std::move(run));
    }
    FUZZ_CHECK(members.offset() == taken && taken <= bytes.size());
    const auto one = inflateAll(runs, 1);
    FUZZ_CHECK(inflateAll(runs, 3) == one);
    std::string content;
    bool whole = members.offset() == bytes.size();
    for (const auto& [ok, text] : one) {
        whole = whole && ok;
        content += text;
    }
    std::string seen;
    if (whole && !runs.empty() && readerView(bytes, seen)) FUZZ_CHECK(content == seen);
    return 0;
}
