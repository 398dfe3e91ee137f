// A whole search on a database and reads taken from the input: tree build, search and hit
// counting as the run does them, every count checked against plain string comparison.
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzFile.h"
#include "TestUtil.h"
#include "db/Sequencelist.h"
#include "index/DNATree.h"
#include "reads/RawData.h"
#include "run/Driver.h"
#include "search/FileSearch.h"

namespace {

// Bytes to letters: mostly A, C, G, T, some N; the top values separate sequences.
std::vector<std::string> sequences(const uint8_t* p, size_t n) {
    // Starts with one empty sequence, so the result is never empty; two separators in a row, or
    // one at the end, leave an empty sequence in it.
    std::vector<std::string> out(1);
    for (size_t i = 0; i < n; ++i) {
        if (p[i] >= 0xF0) {
            out.emplace_back();
        } else {
            // Below 0xE0 the low two bits pick the letter: 0x46 & 3 is 2, a G. 0xE0 to 0xEF give
            // N.
            out.back() += p[i] >= 0xE0 ? 'N' : "ACGT"[p[i] & 3];
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    // Tree lengths around the short-word filter's length too.
    const int32_t R = data[0] & 1 ? 1 + data[0] % 8 : 11 + data[0] % 6;
    const int32_t S = 1 + data[1] % 5;
    const bool stop = data[2] & 1;
    // The first 0xFF after the three settings bytes ends the genes. Without one, all the rest is
    // genes and there are no reads; a later 0xFF only separates reads.
    size_t split = 3;
    while (split < size && data[split] != 0xFF) ++split;
    const std::vector<std::string> genes = sequences(data + 3, split - 3);
    const std::vector<std::string> reads =
        split < size ? sequences(data + split + 1, size - split - 1) : std::vector<std::string>{};

    std::string fasta, readsFile;
    for (size_t g = 0; g < genes.size(); ++g)
        fasta += ">g" + std::to_string(g) + "\n" + genes[g] + "\n";
    for (const std::string& r : reads) readsFile += r + "\n";
    Sequencelist db;
    FUZZ_CHECK(db.CreateSequenceList(fuzzFile(".fa", fasta)));
    DNATree tree;
    std::ostringstream sink;
    FUZZ_CHECK(tree.CreateTreeFile(db.sequencesView(), R, sink));
    const std::string path = fuzzFile(".reads", readsFile);
    // The program's search, on one worker.
    std::map<std::string, std::map<int32_t, int64_t>> got;
    FileSearchHooks hooks;
    // Plain assignment is enough because a single file is searched, so no gene's counts need
    // summing across files.
    hooks.done = [&](size_t, SearchedFile& f) {
        for (const auto& [gene, entry] : f.hits.entries()) got[gene] = entry.positionHits();
    };
    searchFilesInParallel({{path, rawFileType(path)}}, tree, db, SearchSettings{S, stop, 1}, hooks);

    std::map<std::string, std::map<int32_t, int64_t>> expected;
    for (const std::string& read : reads) {
        if (read.empty()) continue;
        // Windows start at multiples of S and must fit whole: with R = 4 and S = 3, a read of 10
        // letters gives starts 0, 3 and 6.
        for (size_t p = 0; p + static_cast<size_t>(R) <= read.size(); p += static_cast<size_t>(S)) {
            const std::string w = read.substr(p, static_cast<size_t>(R));
            if (w.find('N') != std::string::npos) continue;
            bool hit = false;
            for (size_t g = 0; g < genes.size(); ++g) {
                const std::string& gene = genes[g];
                for (size_t q = 0; q + static_cast<size_t>(R) <= gene.size(); ++q) {
                    const std::string gw = gene.substr(q, static_cast<size_t>(R));
                    // A window that is its own reverse complement, such as ACGT, matches on both
                    // strands and counts twice.
                    const int matches = (gw == w) + (testutil::reverseComplement(gw) == w);
                    if (matches == 0) continue;
                    hit = true;
                    auto& counts = expected["g" + std::to_string(g)];
                    // The first hit enters every position of the gene at zero, since the final
                    // comparison is of keys as well as counts. A gene without hits stays absent.
                    if (counts.empty()) {
                        for (size_t i = 0; i < gene.size(); ++i)
                            counts[static_cast<int32_t>(i)] = 0;
                    }
                    for (int32_t k = 0; k < R; ++k) counts[static_cast<int32_t>(q) + k] += matches;
                }
            }
            // Tested only after all genes are compared, so the first window that hits still counts
            // everywhere it occurs; just the read's later windows are dropped.
            if (hit && stop) break;
        }
    }
    FUZZ_CHECK(got == expected);
    return 0;
}
