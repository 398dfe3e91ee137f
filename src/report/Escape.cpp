/*
 * Walks the text once from left to right. A byte from 0x80 up is first tested as the start of a
 * UTF-8 sequence, which is copied whole; any other byte is copied or escaped alone.
 */
#include "report/Escape.h"

namespace {

// Length of the well-formed UTF-8 sequence at s[i] (2 to 4), 0 when there is none.
size_t utf8Length(std::string_view s, size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const size_t n = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A sequence cut off by the end of s counts as none, which also keeps the reads below inside
    // s.
    if (n == 0 || i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return 0;
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not well formed.
    const auto c1 = static_cast<unsigned char>(s[i + 1]);
    if (c < 0xC2 || (c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) ||
        (c == 0xF0 && c1 < 0x90) || c > 0xF4 || (c == 0xF4 && c1 >= 0x90))
        return 0;
    return n;
}

}  // namespace

std::string escapeCell(std::string_view s) {
    static const char* const hex = "0123456789abcdef";
    std::string r;
    r.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            if (const size_t n = utf8Length(s, i); n > 0) {
                r.append(s.substr(i, n));
                i += n;
                continue;
            }
        }
        // Steps one byte even after a failed sequence, so the next byte is judged afresh: C3 41
        // becomes \xc3 followed by A.
        ++i;
        switch (c) {
            // Doubled so that a literal backslash and t in a name stays distinct from an escaped
            // tab.
            case '\\':
                r += "\\\\";
                break;
            case '\t':
                r += "\\t";
                break;
            case '\n':
                r += "\\n";
                break;
            case '\r':
                r += "\\r";
                break;
            default:
                if (c < 0x20 || c == 0x7f || c >= 0x80) {
                    r += "\\x";
                    r += hex[c >> 4];
                    r += hex[c & 15];
                } else {
                    r += static_cast<char>(c);
                }
        }
    }
    return r;
}
