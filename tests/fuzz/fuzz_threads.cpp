// The search of several raw files on one thread and on several, with tiny blocks so cuts
// fall everywhere (plain and BGZF files by pieces that workers read or inflate and hand
// over in turn, other gzip by its reader): every count, read count and error the same. The raw
// files' bytes come from the input over the letters that steer the readers.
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

struct Outcome {
    uint64_t reads = 0;
    std::string error;
    std::map<std::string, std::map<int32_t, int64_t>> hits;
    bool operator==(const Outcome&) const = default;
};

std::vector<Outcome> search(const std::vector<RawFile>& raw, const DNATree& tree,
                            const Sequencelist& db, SearchSettings s, unsigned threads,
                            size_t blockBytes) {
    s.threads = threads;
    std::vector<Outcome> out(raw.size());
    FileSearchHooks hooks;
    hooks.done = [&](size_t i, SearchedFile& f) {
        out[i].reads = f.reads;
        out[i].error = f.error;
        for (const auto& [gene, entry] : f.hits.entries()) out[i].hits[gene] = entry.positionHits();
    };
    searchFilesInParallel(raw, tree, db, s, hooks, blockBytes);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    const int32_t R = 1 + data[0] % 12;
    const int32_t S = 1 + data[1] % 4;
    const bool stop = data[2] & 1;
    const unsigned threads = 2 + data[3] % 3;
    const size_t blockBytes = 1 + data[4] % 48;
    // Per file: FASTQ or reads-only, plain or gzip; the top bits: gzip as BGZF (inflated
    // by pieces on several threads), cut short or not.
    const uint8_t kinds = data[5];
    const bool bgzfInput = kinds & 0x40, bgzfCut = kinds & 0x80;
    size_t at = 6;
    std::string fasta = ">g0\n";
    while (at < size && data[at] != 0xFF) {
        if (data[at] >= 0xF0)
            fasta += "\n>g" + std::to_string(fasta.size()) + "\n";
        else
            fasta += "ACGT"[data[at] & 3];
        ++at;
    }
    fasta += "\n";
    // The rest: up to three raw files, split at 0xFE, over letters, headers, '+', blanks
    // and line ends.
    static const char kLetters[] = "ACGTACGTACGTACGT@+\n\n\r \tN";
    std::vector<std::string> texts(1);
    for (++at; at < size; ++at) {
        if (data[at] == 0xFE && texts.size() < 3)
            texts.emplace_back();
        else
            texts.back() += kLetters[data[at] % (sizeof kLetters - 1)];
    }

    Sequencelist db;
    FUZZ_CHECK(db.CreateSequenceList(fuzzFile(".fa", fasta)));
    DNATree tree;
    std::ostringstream sink;
    FUZZ_CHECK(tree.CreateTreeFile(db.sequencesView(), R, sink));
    std::vector<RawFile> raw;
    for (size_t i = 0; i < texts.size(); ++i) {
        const bool reads = (kinds >> (2 * i)) & 1, gz = (kinds >> (2 * i + 1)) & 1;
        const std::string suffix = std::to_string(i) + (reads ? ".reads" : ".fastq");
        std::string bytes = texts[i];
        if (gz && bgzfInput) {
            bytes = testutil::bgzipped(texts[i], 1 + data[3] % 61);
            if (bgzfCut) bytes.resize(bytes.size() * 3 / 4);
        } else if (gz) {
            bytes = testutil::gzipped(texts[i]);
        }
        const std::string path = fuzzFile(suffix, bytes);
        raw.push_back({path, rawFileType(path)});
    }
    const SearchSettings s{S, stop};
    const std::vector<Outcome> one = search(raw, tree, db, s, 1, blockBytes);
    FUZZ_CHECK(one == search(raw, tree, db, s, threads, blockBytes));
    FUZZ_CHECK(one == search(raw, tree, db, s, threads, size_t(1) << 20));
    return 0;
}
