#include "index/TableBuild.h"

#include <algorithm>
#include <limits>
#include <ostream>

#include "index/SkipLine.h"

namespace {

constexpr int64_t kMaxIndex = std::numeric_limits<int32_t>::max();

// Calls f(forward key, reverse-complement key, gene, position) for every stored window in
// build order; with summary, prints the skip lines and counts refusals.
template <typename F>
void forEachWindow(WindowTable& table, const SequenceMap& genes, BuildSummary* summary,
                   std::ostream& out, F&& f) {
    const size_t L = static_cast<size_t>(table.length());
    std::vector<uint64_t> fwd(table.words()), rev(table.words());
    windowkey::StrandRoller roller(table.length(), table.words(), fwd.data(), rev.data());
    for (const auto& [name, seq] : genes) {
        if (skipsGene(seq.size(), static_cast<int64_t>(L))) {
            if (summary) out << kSkipLine << std::endl;
            continue;
        }
        const int32_t gene = WindowTable::Writer(table).geneIndex(name);
        roller.clear();
        const auto* s = reinterpret_cast<const unsigned char*>(seq.data());
        size_t run = 0;  // letters with a code ending at the current one
        uint64_t refused = 0;
        const size_t last = seq.size() - L;
        for (size_t i = 0; i < seq.size(); ++i) {
            const int8_t c = dna::kCode[s[i]];
            run = c < 0 ? 0 : run + 1;
            roller.push(static_cast<uint64_t>(c & 3));
            if (i + 1 < L) continue;
            const size_t p = i + 1 - L;
            if (run < L) {
                ++refused;
                continue;
            }
            f(roller.forward(), roller.reverse(), gene, static_cast<int32_t>(p));
        }
        if (!summary) continue;
        summary->consideredWindows += last + 1;
        if (refused > 0) {
            summary->refusedWindows += refused;
            ++summary->refusedGenes;
            if (refused == last + 1) {
                if (summary->emptyGeneNames.size() < 10) summary->emptyGeneNames.push_back(name);
                ++summary->emptyGenes;
            }
        }
    }
}

// forEachWindow in batches: both keys of each window, their hashes, their slots fetched
// ahead; f(key, hash, gene, position) in the same order.
template <typename F>
void forEachKeyBatched(WindowTable& table, const SequenceMap& genes, BuildSummary* summary,
                       std::ostream& out, F&& f) {
    constexpr size_t kBatch = 64;
    const size_t W = table.words();
    std::vector<uint64_t> keys(2 * kBatch * W);
    uint64_t hashes[2 * kBatch];
    int32_t geneOf[kBatch], positionOf[kBatch];
    size_t n = 0;
    const auto flush = [&] {
        for (size_t k = 0; k < 2 * n; ++k) {
            hashes[k] = table.hashOf(keys.data() + k * W);
            table.prefetch(hashes[k]);
        }
        for (size_t k = 0; k < 2 * n; ++k)
            f(keys.data() + k * W, hashes[k], geneOf[k / 2], positionOf[k / 2]);
        n = 0;
    };
    forEachWindow(table, genes, summary, out,
                  [&](const uint64_t* fw, const uint64_t* rc, int32_t gene, int32_t pos) {
                      std::copy(fw, fw + W, keys.data() + 2 * n * W);
                      std::copy(rc, rc + W, keys.data() + (2 * n + 1) * W);
                      geneOf[n] = gene;
                      positionOf[n] = pos;
                      if (++n == kBatch) flush();
                  });
    flush();
}

}  // namespace

bool buildTable(WindowTable& table, const SequenceMap& genes, std::ostream& out,
                BuildSummary& summary, int64_t& stored, std::string& error) {
    const size_t L = static_cast<size_t>(table.length());
    for (const auto& [name, seq] : genes) {
        if (seq.size() >= L && seq.size() - L > static_cast<size_t>(kMaxIndex)) {
            error = "gene '" + name + "' is longer than 2147483647 letters";
            return false;
        }
    }
    WindowTable::Writer fill(table);
    fill.merge();
    uint64_t expected = 0;
    for (const auto& [name, seq] : genes) {
        if (seq.size() >= L) expected += 2 * (seq.size() - L + 1);
    }
    // Room up front for about half of the windows as distinct ones.
    fill.reserve(std::min<uint64_t>(expected, uint64_t(1) << 32) / 2, expected);

    // First pass: number the distinct windows in the order they are met, count the pairs
    // of each, two places on: counts[w + 2] (see the second pass).
    const std::span<const uint32_t> oldOffsets = table.offsets();
    BigVector<uint32_t> counts(table.size() + 2, 0);
    for (size_t id = 0; id + 1 < oldOffsets.size(); ++id)
        counts[id + 2] = oldOffsets[id + 1] - oldOffsets[id];
    int64_t total = stored;
    bool full = false;
    forEachKeyBatched(table, genes, &summary, out,
                      [&](const uint64_t* key, uint64_t hash, int32_t, int32_t) {
                          if (full) return;
                          const uint32_t id = fill.findOrInsert(key, hash);
                          if (id + 2 >= counts.size()) counts.push_back(0);
                          ++counts[id + 2];
                          if (static_cast<uint64_t>(++total) > kMaxStoredWindows) full = true;
                      });
    if (full) {
        error = "more than " + std::to_string(kMaxStoredWindows) +
                " windows to store (tree length " + std::to_string(L) + ")";
        return false;
    }

    // Second pass: pairs in place, after those stored earlier. After the prefix sums
    // counts[w + 1] is where window w's pairs start; placing a pair moves it on, so in the
    // end counts[w] is where they start: the offsets, in one array.
    for (size_t i = 2; i < counts.size(); ++i) counts[i] += counts[i - 1];
    BigVector<GeneHit> hits(counts.back());
    {
        const std::span<const GeneHit> oldHits = table.pairs();
        for (size_t id = 0; id + 1 < oldOffsets.size(); ++id) {
            for (uint32_t k = oldOffsets[id]; k < oldOffsets[id + 1]; ++k)
                hits[counts[id + 1]++] = oldHits[k];
        }
    }
    fill.setPairs(BigVector<uint32_t>(), BigVector<GeneHit>());
    forEachKeyBatched(
        table, genes, nullptr, out,
        [&](const uint64_t* key, uint64_t hash, int32_t gene, int32_t pos) {
            hits[counts[static_cast<size_t>(table.probe(key, hash)) + 1]++] = GeneHit{gene, pos};
        });
    counts.pop_back();
    fill.setPairs(std::move(counts), std::move(hits));
    stored = total;
    return true;
}
