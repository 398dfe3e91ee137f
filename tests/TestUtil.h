// Small helpers for tests that need real files: a temporary folder removed afterwards.
#pragma once

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace testutil {

class TempDir {
  public:
    TempDir() {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "orvalis-test-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
        path_ += '/';
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Folder text ending in '/'.
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + name; }
    std::string sub(const std::string& name) const {
        std::filesystem::create_directories(path_ + name);
        return path_ + name + "/";
    }

  private:
    std::string path_;
};

inline void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// gzip-compressed bytes of content (one member).
inline std::string gzipped(const std::string& content) {
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, static_cast<uLong>(content.size())) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    zs.avail_in = static_cast<uInt>(content.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// BGZF (bgzip's blocked gzip) of content: members of at most memberContent bytes each,
// then the empty member bgzip ends a file with.
inline std::string bgzipped(const std::string& content, size_t memberContent = 65280) {
    std::string out;
    const auto put16 = [&out](uint32_t v) {
        out += static_cast<char>(v & 0xFF), out += static_cast<char>(v >> 8 & 0xFF);
    };
    const auto member = [&](const std::string& part) {
        z_stream zs{};
        deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        std::string data(deflateBound(&zs, static_cast<uLong>(part.size())) + 16, '\0');
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(part.data()));
        zs.avail_in = static_cast<uInt>(part.size());
        zs.next_out = reinterpret_cast<Bytef*>(data.data());
        zs.avail_out = static_cast<uInt>(data.size());
        deflate(&zs, Z_FINISH);
        data.resize(zs.total_out);
        deflateEnd(&zs);
        out += std::string("\x1f\x8b\x08\x04\0\0\0\0\0\xff\x06\0BC\x02\0", 16);
        put16(static_cast<uint32_t>(data.size() + 25));  // the member's length less one
        out += data;
        const uLong crc =
            crc32(0, reinterpret_cast<const Bytef*>(part.data()), static_cast<uInt>(part.size()));
        put16(static_cast<uint32_t>(crc & 0xFFFF)), put16(static_cast<uint32_t>(crc >> 16));
        put16(static_cast<uint32_t>(part.size() & 0xFFFF)),
            put16(static_cast<uint32_t>(part.size() >> 16));
    };
    for (size_t at = 0; at < content.size(); at += memberContent)
        member(content.substr(at, memberContent));
    member("");
    return out;
}

// The lines of text, each without its '\n'; a last line without one counts too.
inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The words of text between runs of white space (space, tab, line ends, \v, \f): the
// model the readers of words are checked against, written apart from theirs.
inline std::vector<std::string> splitOnSpace(const std::string& text) {
    std::vector<std::string> words;
    std::string current;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            if (!current.empty()) words.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) words.push_back(current);
    return words;
}

inline std::string randomDna(std::mt19937& rng, size_t n, const char* alphabet = "ACGT") {
    const size_t k = std::char_traits<char>::length(alphabet);
    std::uniform_int_distribution<size_t> pick(0, k - 1);
    std::string s(n, 'A');
    for (char& c : s) c = alphabet[pick(rng)];
    return s;
}

// The call tests' fixtures were written against this draw (rng() % 4 on the 64-bit engine).
inline std::string randomDna(std::mt19937_64& rng, size_t n) {
    static const char kBases[] = "ACGT";
    std::string s(n, 'A');
    for (char& c : s) c = kBases[rng() % 4];
    return s;
}

// Each listed position changed to another letter (A to C, anything else to A).
inline std::string withChanges(std::string s, std::initializer_list<size_t> positions) {
    for (const size_t p : positions) s[p] = s[p] == 'A' ? 'C' : 'A';
    return s;
}

inline std::string reverseComplement(const std::string& s) {
    std::string r(s.rbegin(), s.rend());
    for (char& c : r) {
        switch (c) {
            case 'A':
                c = 'T';
                break;
            case 'T':
                c = 'A';
                break;
            case 'C':
                c = 'G';
                break;
            case 'G':
                c = 'C';
                break;
            default:
                break;
        }
    }
    return r;
}

// The calls JSON without its "report" member: the command line and settings that made it,
// which differ between runs into different folders (JSON strings and nesting respected).
inline std::string withoutReportMember(std::string json) {
    const std::string key = "\"report\":";
    const size_t at = json.find(key);
    if (at == std::string::npos) return json;
    size_t i = at + key.size();
    int depth = 0;
    bool inString = false;
    for (; i < json.size(); ++i) {
        const char c = json[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0) break;
        }
    }
    size_t end = i + 1;
    if (end < json.size() && json[end] == ',') ++end;
    json.erase(at, end - at);
    return json;
}

// A call as the caller tests compare it: its kind and alleles, printed on failure.
struct Called {
    std::string kind;
    std::vector<std::string> alleles;
    bool operator==(const Called&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Called& c) {
    os << c.kind << ':';
    for (const std::string& a : c.alleles) os << ' ' << a;
    return os;
}

}  // namespace testutil
