// Result files of any bytes through the report's reader, and the window evidence of every
// gene it reads: the reader never crashes, a gene's recovered hits summed again give its
// counts back, and the calls on them never name a gene that had no rows.
#include <cstdlib>
#include <string>
#include <vector>

#include "call/AlleleCaller.h"
#include "call/WindowEvidence.h"
#include "report/ResultReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte picks the tree length; the rest is the file.
    const int32_t treeLength = 1 + data[0] % 40;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    static const SequenceMap genes{{"g1", "ACGTACGTTGCAAGCTTGACCATGGACTGACGTACGTA"},
                                   {"g2", "ACGTACGTTGCAAGCTTGACCATGGACTGACGTACGTT"},
                                   {"g3", "TTTTGGGGCCCCAAAATTTTGGGG"}};
    std::vector<RunDepths> blocks;
    std::string message;
    std::vector<std::string> warnings;
    if (parseResultText(text, "f.txt", &genes, blocks, message, warnings) != ReadOutcome::Result)
        return 0;
    static std::vector<Panel> panels(41);  // built once per tree length
    Panel& panel = panels[static_cast<size_t>(treeLength)];
    std::string error;
    if (panel.genes() == 0 && !panel.build(genes, treeLength, 1, error)) std::abort();
    std::vector<uint64_t> scratch;
    for (const RunDepths& b : blocks) {
        (void)runFigures(b, ReadOptions{0.9, &genes}, scratch);
        std::vector<std::vector<uint64_t>> hits(b.genes.size());
        std::vector<GeneEvidence> evidence;
        bool consistent = true;
        for (size_t i = 0; i < b.genes.size(); ++i) {
            const GeneDepth& g = b.genes[i];
            if (!recoverWindowHits(g.depth, treeLength, hits[i])) {
                consistent = false;
                continue;
            }
            if (countsFromWindowHits(hits[i], treeLength, g.depth.size()) != g.depth) std::abort();
            const int64_t n = panel.find(g.gene);
            if (n >= 0 && panel.length(static_cast<uint32_t>(n)) == g.depth.size()) {
                evidence.push_back({static_cast<uint32_t>(n), g.depth, hits[i]});
            }
        }
        if (!consistent) continue;
        for (const AlleleCall& c : callAlleles(panel, evidence, CallSettings{})) {
            for (const uint32_t a : c.alleles) {
                bool had = false;
                for (const GeneEvidence& e : evidence) had |= e.gene == a;
                if (!had) std::abort();
            }
        }
    }
    return 0;
}
