// The content of gzip members one after another (a BGZF file), inflated by zlib itself:
// the tests' own reader of compressed result files, apart from the program's.
#pragma once

#include <zlib.h>

#include <stdexcept>
#include <string>

namespace testutil {

inline std::string inflated(const std::string& bytes) {
    std::string out;
    size_t at = 0;
    while (at < bytes.size()) {
        z_stream z{};
        if (inflateInit2(&z, 15 + 16) != Z_OK) throw std::runtime_error("inflateInit2");
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + at));
        z.avail_in = static_cast<uInt>(bytes.size() - at);
        int rc = Z_OK;
        char buf[1 << 16];
        while (rc == Z_OK) {
            z.next_out = reinterpret_cast<Bytef*>(buf);
            z.avail_out = sizeof buf;
            rc = inflate(&z, Z_NO_FLUSH);
            out.append(buf, sizeof buf - z.avail_out);
        }
        at = bytes.size() - z.avail_in;
        inflateEnd(&z);
        if (rc != Z_STREAM_END) throw std::runtime_error("not whole gzip members");
    }
    return out;
}

}  // namespace testutil
