// db/: the gene database as the run, the index and the report read it (this header), its
// sequences (Sequence) and the nucleotide codes (DNA).
//
// The gene database: a FASTA file read into an ordered map from gene name to sequence.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Gene name (header word without its '>') to sequence (letters unchanged), byte-wise order.
using SequenceMap = std::map<std::string, std::string>;

class Sequencelist {
  public:
    Sequencelist() = default;

    // Reads the database. The first word of a header line names the gene; the rest of
    // that line is a description and is not stored. Letters are kept as they stand.
    // False when the file cannot be read or holds no header; error() then says why.
    bool CreateSequenceList(const std::string& path);
    // Stores one gene under the header word less its first character; a name already
    // present keeps its first sequence.
    void InsertPairToList(const std::string& headerWord, std::string sequence);

    SequenceMap ReturnSequencelist() const { return sequences; }
    const SequenceMap& sequencesView() const { return sequences; }
    // Length of the named sequence; 0 for a name not stored.
    int64_t ReturnGeneLength(const std::string& name) const;
    // Up to length letters from 0-based start; empty for an unknown name or a start
    // beyond the end.
    std::string ReturnHitInSequence(const std::string& name, int32_t start, int32_t length) const;

    const std::string& error() const { return error_; }
    // Notes on what was read but not stored (words before the first header, duplicates).
    const std::vector<std::string>& warnings() const { return warnings_; }

  private:
    // Where the reading stands between two chunks of the file.
    enum class ScanState { Between, Header, Sequence, Orphan, Description };
    // The steps of CreateSequenceList: each chunk refused when it holds a NUL byte (offset:
    // of its first byte in the file), else scanned; then the last gene stored, or the file
    // refused for want of a header (bytes: its length); then the notes on what was dropped.
    bool refuseNul(std::string_view chunk, uint64_t offset);
    ScanState scan(std::string_view chunk, ScanState state);
    bool finishScan(ScanState state, uint64_t bytes);
    void noteDropped();
    void finishHeaderWord();

    std::string word;
    std::string geneName;
    int64_t wordCount = 0;
    std::string sequenceBuffer;
    SequenceMap sequences;

    bool sawHeader_ = false;
    uint64_t orphanWords_ = 0;
    uint64_t duplicates_ = 0;
    std::string firstDuplicate_;
    std::string error_;
    std::vector<std::string> warnings_;
};
