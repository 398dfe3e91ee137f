#include "hits/StagedRows.h"

#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <vector>

#include "hits/FileHits.h"
#include "hits/ResultFile.h"
#include "sys/Threads.h"

namespace {

// Genes [first, last) of the file's genes in name order.
struct Slice {
    size_t first = 0, last = 0;
};

// Genes of hits in parts of about partRows rows each.
std::vector<Slice> partsOf(const std::vector<const HitEntry*>& genes, size_t partRows) {
    std::vector<Slice> parts;
    for (size_t g = 0, inSlice = 0; g < genes.size(); ++g) {
        if (parts.empty() || inSlice >= partRows) {
            parts.push_back(Slice{g, g});
            inSlice = 0;
        }
        parts.back().last = g + 1;
        inSlice += genes[g]->rowCount();
    }
    return parts;
}

}  // namespace

bool writeStagedRows(const FileHits& hits, const std::string& base, ResultFile& stage,
                     unsigned threads, size_t minRows, size_t partRows) {
    threads = allowedThreads(threads);
    if (threads <= 1 || hits.rowCount() < std::max<size_t>(minRows, 1) || !stage.ok()) {
        hits.writeRows(base, stage);
        stage.flush();
        return stage.ok();
    }
    if (stage.compressed()) stage.compress(threads);
    std::vector<const HitEntry*> genes;
    genes.reserve(hits.entries().size());
    for (const auto& [name, entry] : hits.entries()) genes.push_back(&entry);
    const std::vector<Slice> parts = partsOf(genes, partRows);
    // Parts are formatted on every thread and written by one at a time in their order, in
    // large writes: threads writing one file at once queue on its lock. A part in flight
    // has a text of its own, reused for every tokens-th part, so memory stays bounded.
    const size_t tokens = size_t(threads) + 2;
    std::vector<std::string> texts(std::min(tokens, parts.size()));
    size_t next = 0;
    tbb::task_arena arena(static_cast<int>(threads));
    arena.execute([&] {
        tbb::parallel_pipeline(
            tokens,
            tbb::make_filter<void, size_t>(tbb::filter_mode::serial_in_order,
                                           [&](tbb::flow_control& fc) -> size_t {
                                               if (next == parts.size() || !stage.ok()) {
                                                   fc.stop();
                                                   return 0;
                                               }
                                               return next++;
                                           }) &
                tbb::make_filter<size_t, size_t>(tbb::filter_mode::parallel,
                                                 [&](size_t p) {
                                                     std::string& text = texts[p % texts.size()];
                                                     text.clear();
                                                     for (size_t g = parts[p].first;
                                                          g < parts[p].last; ++g)
                                                         genes[g]->appendRows(base, text);
                                                     return p;
                                                 }) &
                tbb::make_filter<size_t, void>(tbb::filter_mode::serial_in_order, [&](size_t p) {
                    stage.write(texts[p % texts.size()]);
                }));
    });
    stage.flush();
    return stage.ok();
}
