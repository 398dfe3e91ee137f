// Arbitrary bytes as a merge record: read without a crash, refused with the file named, or
// read into sources and targets that the record's own text gives back exactly.
#include <string>

#include "FuzzFile.h"
#include "merge/MergeRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string path = fuzzFile(".record", bytes);
    MergeRecord record;
    std::string why;
    if (!readRecord(path, record, why)) {
        FUZZ_CHECK(why.find(path) != std::string::npos);
        return 0;
    }
    FUZZ_CHECK(!record.complete || record.begun);
    FUZZ_CHECK(bytes.rfind("orvalis merge record 1\n", 0) == 0 ||
               bytes.rfind("orvalis merge record 2\n", 0) == 0);
    // Written again and read back: the same record, begun.
    const std::string again = fuzzFile(".again", recordText(record));
    MergeRecord back;
    FUZZ_CHECK(readRecord(again, back, why));
    FUZZ_CHECK(back.begun && !back.complete);
    FUZZ_CHECK(back.sources == record.sources);
    FUZZ_CHECK(back.targets.size() == record.targets.size());
    for (size_t i = 0; i < back.targets.size(); ++i) {
        FUZZ_CHECK(back.targets[i].first == record.targets[i].first);
        FUZZ_CHECK(back.targets[i].second.existed == record.targets[i].second.existed);
        FUZZ_CHECK(back.targets[i].second.length == record.targets[i].second.length);
    }
    return 0;
}
