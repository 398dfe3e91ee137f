// Arbitrary bytes as a sample sheet over a fixed folder, and their lines as result file
// names for the automatic grouping: never a crash; a sheet read names only the folder's
// files, each once, under non-empty names; every automatic group's files are the input's,
// each in exactly one group.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "FuzzFile.h"
#include "report/Samples.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> folder{"a.fastq.txt", "b_R1.fastq.txt", "b_R2.fastq.txt",
                                          "s1.txt", "x_S1_L001_R1_001.fastq.gz.txt"};
    const std::string path = fuzzFile(".sheet", bytes);
    std::vector<SampleGroup> groups;
    std::string error;
    std::vector<std::string> warnings;
    if (groupSamples(folder, SampleMode::Sheet, path, groups, error, warnings)) {
        FUZZ_CHECK(!groups.empty());
        std::set<std::string> seen;
        for (const SampleGroup& g : groups) {
            FUZZ_CHECK(!g.name.empty());
            FUZZ_CHECK(std::is_sorted(g.files.begin(), g.files.end()));
            for (const std::string& f : g.files) {
                FUZZ_CHECK(std::find(folder.begin(), folder.end(), f) != folder.end());
                FUZZ_CHECK(seen.insert(f).second);
            }
        }
    } else {
        FUZZ_CHECK(error.find(path) != std::string::npos);
    }

    std::set<std::string> names;
    for (size_t at = 0; at <= bytes.size();) {
        const size_t nl = std::min(bytes.find('\n', at), bytes.size());
        if (nl > at) names.insert(bytes.substr(at, nl - at) + ".txt");
        at = nl + 1;
    }
    const std::vector<std::string> files(names.begin(), names.end());
    warnings.clear();
    FUZZ_CHECK(groupSamples(files, SampleMode::Auto, "", groups, error, warnings));
    std::multiset<std::string> grouped;
    for (const SampleGroup& g : groups) grouped.insert(g.files.begin(), g.files.end());
    FUZZ_CHECK(grouped == std::multiset<std::string>(files.begin(), files.end()));
    return 0;
}
