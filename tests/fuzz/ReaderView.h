// What the readers (InputFile) make of a file's bytes, for the targets' models: a file
// whose first two bytes are the gzip magic is inflated, whatever its name (a lone 0x1f
// is plain text); anything else is taken as it is.
#pragma once

#include <zlib.h>

#include <string>

inline bool startsWithGzipMagic(const std::string& bytes, size_t at = 0) {
    return bytes.size() >= at + 2 && bytes[at] == '\x1f' && bytes[at + 1] == '\x8b';
}

// The text of gzip members laid back to back, through zlib alone; false when the bytes
// are not exactly that (corrupt, truncated, anything after the last member).
inline bool gunzipped(const std::string& bytes, std::string& text) {
    text.clear();
    size_t at = 0;
    char out[4096];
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

// Sets seen to the text the reader gives for bytes; false when that is gzip input that
// does not inflate cleanly (then the reader may fail anywhere, with an error).
inline bool readerView(const std::string& bytes, std::string& seen) {
    if (!startsWithGzipMagic(bytes)) {
        seen = bytes;
        return true;
    }
    return gunzipped(bytes, seen);
}
