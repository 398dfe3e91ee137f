// The content of gzip members one after another (a BGZF file), inflated by zlib itself:
// the tests' own reader of compressed result files, apart from the program's.
#pragma once

#include <zlib.h>

#include <stdexcept>
#include <string>

namespace testutil {

inline bool startsWithGzipMagic(const std::string& bytes, size_t at = 0) {
    return bytes.size() >= at + 2 && bytes[at] == '\x1f' && bytes[at + 1] == '\x8b';
}

// The text of gzip members laid back to back; false when the bytes are not exactly that
// (corrupt, truncated, anything after the last member).
inline bool gunzipped(const std::string& bytes, std::string& text) {
    text.clear();
    size_t at = 0;
    char out[1 << 16];
    while (at < bytes.size()) {
        if (!startsWithGzipMagic(bytes, at)) return false;
        z_stream zs{};
        if (inflateInit2(&zs, 15 + 16) != Z_OK) return false;
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + at));
        zs.avail_in = static_cast<uInt>(bytes.size() - at);
        int ret = Z_OK;
        while (ret == Z_OK) {
            zs.next_out = reinterpret_cast<Bytef*>(out);
            zs.avail_out = sizeof out;
            ret = inflate(&zs, Z_NO_FLUSH);
            text.append(out, sizeof out - zs.avail_out);
        }
        at = bytes.size() - zs.avail_in;
        inflateEnd(&zs);
        if (ret != Z_STREAM_END) return false;
    }
    return true;
}

inline std::string inflated(const std::string& bytes) {
    std::string text;
    if (!gunzipped(bytes, text)) throw std::runtime_error("not whole gzip members");
    return text;
}

}  // namespace testutil
