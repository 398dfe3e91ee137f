/*
 * Gathers one file's hits per gene in geneHits and hands them on as printed text, result rows or
 * depths. Ordinary hits create a gene's entry through entryFor, while hits from doubtful nodes
 * only add to entries that exist. The doubt list therefore has to be applied after the ordinary
 * hits and merges, or its hits on genes not yet present are lost.
 */
#include "hits/FileHits.h"

#include <iostream>

#include "hits/ResultFile.h"

FileHits::FileHits(std::string path, int32_t treeLength)
    : file(std::move(path)), treeLength_(treeLength) {}

HitEntry& FileHits::entryFor(const std::string& gene, const Sequencelist& genes) {
    auto it = geneHits.find(gene);
    if (it == geneHits.end()) {
        // Zeros are registered once, when the entry is made, over the gene's length; later calls
        // return the same entry with its counts kept.
        it = geneHits.emplace(gene, HitEntry(HitPair{gene, 0})).first;
        AddGeneToZero(it->second, gene, genes);
    }
    return it->second;
}

void FileHits::addFrom(const FileHits& other, const Sequencelist& genes) {
    // A gene known only to other gets a zeroed entry here first, then other's counts.
    for (const auto& [gene, entry] : other.geneHits) entryFor(gene, genes).addFrom(entry);
    uniqueHits += other.uniqueHits;
}

void FileHits::AddGeneToZero(HitEntry& entry, const std::string& gene, const Sequencelist& genes) {
    entry.registerZeros(genes.ReturnGeneLength(gene));
}

void FileHits::addOccurence(const HitPair& pair, const Sequencelist& genes) {
    entryFor(pair.gene, genes).addHitAt(pair.position, treeLength_);
}

void FileHits::addOccurences(const HitPairList& pairs, const Sequencelist& genes) {
    for (const HitPair& pair : pairs) addOccurence(pair, genes);
}

void FileHits::addHits(std::span<const GeneHit> hits, const DNATree& tree,
                       const Sequencelist& genes, int64_t times) {
    for (const GeneHit& hit : hits) addHit(hit, tree, genes, times);
}

void FileHits::addOccurenceFromDoubt(const HitPair& pair) {
    auto it = geneHits.find(pair.gene);
    // A gene without an entry is skipped: a doubtful hit never brings in a gene by itself.
    if (it != geneHits.end()) it->second.addHitAt(pair.position, treeLength_);
}

void FileHits::addFromDoubtlist(const std::map<int64_t, int32_t>& doubts, const DNATree& tree) {
    for (const auto& [node, count] : doubts) {
        // The node's whole pair list is replayed once per time it was reached: a count of 3 on a
        // node with 2 pairs makes 6 calls.
        for (int32_t i = 0; i < count; ++i) {
            for (const HitPair& pair : tree.returnHitPairList(node)) addOccurenceFromDoubt(pair);
        }
    }
}

bool FileHits::print(const std::string& base, const std::string& folder) const {
    return print(base, folder, std::cout);
}

bool FileHits::print(const std::string& base, const std::string& folder, std::ostream& out) const {
    out << "Hits for file: " << base << "  With readLength: " << treeLength_ << std::endl;
    bool ok = true;
    // The entry is printed before ok is tested, so one failure does not stop the genes after it.
    for (const auto& [gene, entry] : geneHits) ok = entry.print(base, folder, out) && ok;
    return ok;
}

bool FileHits::print(const std::string& base, ResultFile& result, std::ostream& out) const {
    out << "Hits for file: " << base << "  With readLength: " << treeLength_ << std::endl;
    for (const auto& [gene, entry] : geneHits) entry.print(base, result, out);
    // Failure is read from the result file once, after all genes, not gene by gene.
    return result.ok();
}

void FileHits::printLines(const std::string& base, std::ostream& out) const {
    out << "Hits for file: " << base << "  With readLength: " << treeLength_ << std::endl;
    for (const auto& [gene, entry] : geneHits) out << "hits for gene: " << gene << std::endl;
}

void FileHits::appendRows(const std::string& base, std::string& rows) const {
    for (const auto& [gene, entry] : geneHits) entry.appendRows(base, rows);
}

bool FileHits::writeRows(const std::string& base, ResultFile& result) const {
    for (const auto& [gene, entry] : geneHits) entry.appendRows(base, result.rows(), &result);
    return result.ok();
}

size_t FileHits::rowCount() const {
    size_t n = 0;
    for (const auto& [gene, entry] : geneHits) n += entry.rowCount();
    return n;
}

bool FileHits::depths(RunDepths& block) const {
    block.genes.clear();
    block.genes.reserve(geneHits.size());
    for (const auto& [gene, entry] : geneHits) {
        GeneDepth& g = block.genes.emplace_back();
        g.gene = gene;
        // One gene without depths voids the whole block, so no partial list is left. An empty list
        // with true means there were no genes; callers must check the return value.
        if (!entry.depths(g.depth)) {
            block.genes.clear();
            return false;
        }
    }
    return true;
}
