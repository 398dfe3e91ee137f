// Arbitrary bytes as an evidence file: refused with a line number, or read into sections
// that, written again, give back the very bytes (the reader takes only what the writer writes).
#include <string>
#include <string_view>
#include <vector>

#include "FuzzFile.h"
#include "evidence/EvidenceFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<FileEvidence> sections;
    std::string error;
    if (!parseEvidence(bytes, sections, error)) {
        FUZZ_CHECK(error.rfind("line ", 0) == 0);
        return 0;
    }
    std::string again;
    for (const FileEvidence& s : sections) {
        uint64_t classReads = 0;
        for (const ReadClass& c : s.classes) {
            classReads += c.reads;
            for (const auto& [allele, edits] : c.members) FUZZ_CHECK(allele < s.alleles.size());
        }
        FUZZ_CHECK(classReads == s.readsPlaced);
        for (const AlleleEvidence& a : s.alleles) {
            FUZZ_CHECK(a.readDepth.size() == a.length && a.fullDepth.size() == a.length);
        }
        appendEvidenceSection(s, again);
    }
    FUZZ_CHECK(again == bytes);
    return 0;
}
