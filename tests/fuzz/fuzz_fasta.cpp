// Arbitrary bytes as a gene database, against a line-by-line reading of the same rules.
#include <string>
#include <vector>

#include "FuzzFile.h"
#include "ReaderView.h"
#include "db/Sequencelist.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i])) ++i;
        size_t j = i;
        while (j < line.size() && !isBlank(line[j])) ++j;
        if (j > i) out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    Sequencelist db;
    const bool ok = db.CreateSequenceList(fuzzFile(".fa", bytes));
    // Bytes that begin with the gzip magic are inflated first; if they do not inflate
    // cleanly the database fails, with some error.
    std::string text;
    if (!readerView(bytes, text)) {
        FUZZ_CHECK(!ok && !db.error().empty());
        return 0;
    }
    if (text.find('\0') != std::string::npos) {
        FUZZ_CHECK(!ok && db.error().find("NUL byte") != std::string::npos);
        return 0;
    }
    SequenceMap expected;
    bool sawHeader = false;
    std::string name, sequence;
    long count = 0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        for (const std::string& w : words(text.substr(start, end - start))) {
            if (w[0] == '>') {
                if (count > 1) expected.emplace(name.substr(1), sequence);
                sequence.clear();
                name = w;
                count = 1;
                sawHeader = true;
                break;  // the rest of a header line is its description
            }
            if (!sawHeader) continue;
            sequence += w;
            ++count;
        }
        start = end + 1;
    }
    if (sawHeader) expected.emplace(name.substr(1), sequence);
    FUZZ_CHECK(ok == sawHeader);
    if (ok) FUZZ_CHECK(db.ReturnSequencelist() == expected);
    return 0;
}
