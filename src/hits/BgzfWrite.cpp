/*
 * Packs text into BGZF members: member deflates one chunk between a gzip header and a checksum and
 * length, members cuts longer text into such chunks, and deflateMembers spreads that work over TBB
 * tasks. Each task has its own Deflater and output string, joined in text order afterwards, so the
 * bytes match a single-threaded run.
 */
#include "hits/BgzfWrite.h"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "sys/Threads.h"

namespace bgzf {

namespace {

constexpr size_t kHeader = 18, kTrailer = 8, kMaxMember = 65536;
// Capping the deflated data here keeps a member within 65536 bytes, so its size less one fits the
// two bytes put16 writes.
constexpr size_t kRoom = kMaxMember - kHeader - kTrailer;  // for the deflated data

constexpr unsigned char kEnd[28] = {0x1f, 0x8b, 8,  4, 0, 0, 0, 0, 0, 0xff, 6, 0, 'B', 'C',
                                    2,    0,    27, 0, 3, 0, 0, 0, 0, 0,    0, 0, 0,   0};

void put16(std::string& out, size_t at, uint32_t v) {
    out[at] = static_cast<char>(v & 0xff);
    out[at + 1] = static_cast<char>((v >> 8) & 0xff);
}

void put32(std::string& out, size_t at, uint32_t v) {
    put16(out, at, v & 0xffff);
    put16(out, at + 2, v >> 16);
}

}  // namespace

std::string_view endMember() { return {reinterpret_cast<const char*>(kEnd), sizeof kEnd}; }

// zlib, not ISA-L, even where ISA-L inflates the input: ISA-L's deflate run on several
// threads at once packs the same rows to other (valid) bytes now and then, and a result
// file is the same bytes at every thread count.
struct Deflater::State {
    z_stream z{};
    // Set only after deflateInit2 succeeds, so a failed constructor does not call deflateEnd.
    bool ready = false;
    ~State() {
        if (ready) deflateEnd(&z);
    }
};

Deflater::Deflater() : state_(std::make_unique<State>()) {
    // Negative window bits make zlib emit raw deflate data; member writes the gzip header and
    // trailer itself.
    if (deflateInit2(&state_->z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::bad_alloc();
    state_->ready = true;
}

Deflater::~Deflater() = default;

void Deflater::member(std::string_view text, std::string& out) {
    const size_t start = out.size();
    out.resize(start + kMaxMember);
    auto* data = reinterpret_cast<unsigned char*>(out.data() + start + kHeader);
    size_t packed = 0;
    bool fits = false;
    z_stream& z = state_->z;
    // Drops the previous text's history, so each member inflates alone and its bytes do not depend
    // on earlier calls.
    deflateReset(&z);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = data;
    z.avail_out = static_cast<uInt>(kRoom);
    if (deflate(&z, Z_FINISH) == Z_STREAM_END) {
        packed = kRoom - z.avail_out;
        fits = true;
    }
    // Overwrites what deflate left. The block adds 5 bytes, so 65280 bytes of text give 18 + 5 +
    // 65280 + 8 = 65311, still within kMaxMember.
    if (!fits) {  // text that does not shrink: one stored block
        data[0] = 1;
        const auto n = static_cast<uint32_t>(text.size());
        const unsigned char len[4] = {
            static_cast<unsigned char>(n & 0xff), static_cast<unsigned char>(n >> 8),
            static_cast<unsigned char>(~n & 0xff), static_cast<unsigned char>((~n >> 8) & 0xff)};
        std::memcpy(data + 1, len, 4);
        std::memcpy(data + 5, text.data(), text.size());
        packed = 5 + text.size();
    }
    const size_t size = kHeader + packed + kTrailer;
    out.resize(start + size);
    // The header is copied from the empty end member, so its size field must then be replaced.
    std::memcpy(out.data() + start, kEnd, kHeader);
    put16(out, start + 16, static_cast<uint32_t>(size - 1));
    const auto crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
    put32(out, start + kHeader + packed, crc);
    put32(out, start + kHeader + packed + 4, static_cast<uint32_t>(text.size()));
}

void Deflater::members(std::string_view text, std::string& out) {
    for (size_t at = 0; at < text.size(); at += kBgzfContent)
        member(text.substr(at, kBgzfContent), out);
}

void deflateMembers(std::string_view text, std::string& out, unsigned threads) {
    // A multiple of kBgzfContent, so group edges are member edges: 2,000,000 bytes make 2 groups
    // of 16 and 15 members, the same 31 as one pass.
    constexpr size_t kGroup = 16 * kBgzfContent;  // the text one task deflates
    threads = allowedThreads(threads);
    const size_t groups = (text.size() + kGroup - 1) / kGroup;
    if (threads <= 1 || groups <= 1) {
        Deflater d;
        d.members(text, out);
        return;
    }
    std::vector<std::string> packed(groups);
    tbb::task_arena arena(static_cast<int>(threads));
    arena.execute([&] {
        tbb::parallel_for(size_t(0), groups, [&](size_t g) {
            Deflater d;
            d.members(text.substr(g * kGroup, kGroup), packed[g]);
        });
    });
    size_t total = out.size();
    for (const std::string& p : packed) total += p.size();
    out.reserve(total);
    for (const std::string& p : packed) out += p;
}

}  // namespace bgzf
