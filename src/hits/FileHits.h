// Hit table of one raw read file: one HitEntry per gene hit so far, by gene name.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "db/Sequencelist.h"
#include "hits/HitEntry.h"
#include "hits/KeptRows.h"
#include "index/DNATree.h"
#include "index/HitPair.h"

class ResultFile;

class FileHits {
  public:
    // treeLength: the window length, the number of positions one hit covers.
    FileHits(std::string file, int32_t treeLength);

    // One hit of the pair's gene at its start; the gene's first hit registers all of its
    // positions (database length) with 0 before the hit is added.
    void addOccurence(const HitPair& pair, const Sequencelist& genes);
    void AddGeneToZero(HitEntry& entry, const std::string& gene, const Sequencelist& genes);
    void addOccurences(const HitPairList& pairs, const Sequencelist& genes);
    // The same for the tree's own pairs, without copying names or lists; times: how many
    // windows with these pairs were found.
    void addHits(std::span<const GeneHit> hits, const DNATree& tree, const Sequencelist& genes,
                 int64_t times = 1);
    // One pair, times over.
    void addHit(const GeneHit& hit, const DNATree& tree, const Sequencelist& genes, int64_t times) {
        const auto g = static_cast<size_t>(hit.gene);
        if (g >= byTreeGene_.size()) byTreeGene_.resize(g + 1, nullptr);
        HitEntry*& entry = byTreeGene_[g];
        if (!entry) {
            if (rowless_ && g < rowless_->size() && (*rowless_)[g]) return;
            entry = &entryFor(tree.geneName(hit.gene), genes);
        }
        entry->addHitAt(hit.position, treeLength_, times);
    }
    void UniqueHitsCount() { ++uniqueHits; }
    // The hits of other (a table of the same file, counted apart) added to these.
    void addFrom(const FileHits& other, const Sequencelist& genes);
    // By tree gene, 1 where addHit counts nothing (no entry, no rows); kept by pointer.
    void leaveOut(const std::vector<uint8_t>* rowless) { rowless_ = rowless; }

    // Held-back hits: counted only for genes that already have an entry.
    void addOccurenceFromDoubt(const HitPair& pair);
    void addFromDoubtlist(const std::map<int64_t, int32_t>& doubts, const DNATree& tree);

    // "Hits for file: ..." to out, then every entry in name order. False when rows of
    // some gene could not be written to folder + base + ".txt".
    bool print(const std::string& base, const std::string& folder, std::ostream& out) const;
    bool print(const std::string& base, const std::string& folder) const;
    // The same console lines; the rows go into file's block, which the caller commits
    // (with any header row it put first). False once the file failed.
    bool print(const std::string& base, ResultFile& file, std::ostream& out) const;
    // print in two halves, for rows formatted on another thread than the one writing:
    // the console lines alone, and the rows alone (appended to rows).
    void printLines(const std::string& base, std::ostream& out) const;
    void appendRows(const std::string& base, std::string& rows) const;
    // The rows alone into file's block, in pieces (the caller commits). False once it failed.
    bool writeRows(const std::string& base, ResultFile& file) const;
    size_t rowCount() const;
    // The rows as one block of depths (hits/KeptRows.h); false when some gene has rows
    // outside its positions, which only the rows themselves show.
    bool depths(RunDepths& block) const;

    const std::map<std::string, HitEntry>& entries() const { return geneHits; }

  private:
    HitEntry& entryFor(const std::string& gene, const Sequencelist& genes);

    std::string file;
    int32_t treeLength_;
    std::map<std::string, HitEntry> geneHits;
    uint64_t uniqueHits = 0;
    std::vector<HitEntry*> byTreeGene_;
    const std::vector<uint8_t>* rowless_ = nullptr;
};
