// The index loader on damaged files: a small database from the input, its index written,
// then bytes of it changed, cut or extended as the input says, with the checksums set
// again or not (so that the checks past the checksums are reached too). Loading must
// never crash; an unchanged index must load and search as the built tree; whatever loads
// is searched and counted.
#include <sstream>
#include <string>
#include <vector>

#include "FuzzFile.h"
#include "TestUtil.h"
#include "index/DNATree.h"
#include "index/IndexFile.h"
#include "index/ReadScanner.h"

namespace {

std::vector<std::string> sequences(const uint8_t* p, size_t n) {
    std::vector<std::string> out(1);
    for (size_t i = 0; i < n; ++i) {
        if (p[i] >= 0xF0) {
            out.emplace_back();
        } else {
            out.back() += p[i] >= 0xE0 ? 'N' : "ACGT"[p[i] & 3];
        }
    }
    return out;
}

std::vector<int64_t> finds(const DNATree& tree, const std::vector<std::string>& texts, int32_t L) {
    std::vector<int64_t> found;
    ReadScanner cursor(tree);
    uint64_t read = 0;
    for (const std::string& t : texts) {
        ++read;
        for (size_t p = 0; p + static_cast<size_t>(L) <= t.size(); ++p) {
            const int64_t w = cursor.find(t, read, static_cast<int64_t>(p), 1);
            found.push_back(w);
            if (w < 0) continue;
            for (const GeneHit& h : tree.windowHits(w)) {
                found.push_back(h.position);
                found.push_back(static_cast<int64_t>(tree.geneName(h.gene).size()));
            }
        }
    }
    return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    // Mostly windows without the filter (small files); some with it (2 MiB of bits).
    const int32_t L = data[0] % 8 == 0 ? 12 + data[0] % 3 : 1 + data[0] % 11;
    const uint8_t how = data[1];
    size_t split = 2;
    while (split < size && data[split] != 0xFF) ++split;
    const std::vector<std::string> genes = sequences(data + 2, split - 2);

    Sequencelist db;
    for (size_t g = 0; g < genes.size(); ++g)
        db.InsertPairToList(">g" + std::to_string(g), genes[g]);
    DNATree tree;
    std::ostringstream sink;
    FUZZ_CHECK(tree.CreateTreeFile(db.sequencesView(), L, sink, 1));
    const std::string path = fuzzFile(".orvi", "");
    std::string error;
    FUZZ_CHECK(indexfile::write(path, tree, db, indexfile::Source{"db.fa", 1, 2, {"w"}}, error));
    std::string image = testutil::readFile(path);

    // The rest: changes of four bytes each (three of offset into the image, one of value).
    bool changed = false;
    for (size_t i = split + 1; i + 4 <= size; i += 4) {
        const size_t at =
            ((size_t(data[i]) << 16) | (size_t(data[i + 1]) << 8) | data[i + 2]) % image.size();
        image[at] = static_cast<char>(data[i + 3]);
        changed = true;
    }
    if (how & 1) {
        image.resize(image.size() - (how >> 1) % image.size());
        changed = true;
    }
    if (how & 2) indexfile::reseal(image);
    testutil::writeFile(path, image);

    DNATree loaded;
    Sequencelist loadedGenes;
    indexfile::IndexInfo info;
    std::vector<std::string> warnings;
    indexfile::LoadLimits limits;
    limits.maxGeneLetters = uint64_t(1) << 24;
    const bool ok = indexfile::load(path, 2, loaded, loadedGenes, info, warnings, error, limits);
    if (!changed) FUZZ_CHECK(ok);
    if (!ok) {
        FUZZ_CHECK(!error.empty() && !loaded.loaded());
        return 0;
    }
    std::ostringstream stats;
    loaded.printStats(stats);
    const std::vector<int64_t> got = finds(loaded, genes, loaded.treeLength());
    if (!changed) {
        std::ostringstream built;
        tree.printStats(built);
        FUZZ_CHECK(stats.str() == built.str());
        FUZZ_CHECK(got == finds(tree, genes, L));
    }
    SequenceMap listed;
    indexfile::readGenes(path, listed, info, error);
    Sequencelist letters;
    std::string database;
    bool stored = false;
    const bool read = indexfile::lettersOfIndex(path, letters, error, database, &stored);
    if (!changed) FUZZ_CHECK(read && stored && letters.sequencesView() == db.sequencesView());
    return 0;
}
