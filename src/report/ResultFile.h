// Reading result files back: rows grouped into blocks, each block's genes into figures.
//
// A result file holds one block per raw file whose rows it received, per run. A raw
// file's rows list its genes in ascending byte order and each gene's positions in
// ascending order, so a block ends wherever a row does not follow the previous one in
// that order: a gene name below the previous one, or the same gene again at a position
// not above the previous one. A header row also begins a block (the run writes it only
// at the start of the first raw file's rows). Rows before any header form a block too,
// and a file without rows (a raw file without any hit) is one empty block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/Sequencelist.h"
#include "report/Figures.h"

struct Block {
    std::string file;    // result file name, e.g. "sample1.fastq.txt"
    int number = 1;      // 1-based, in file order
    std::string sample;  // file name less ".txt", with " #n" when the file holds several blocks
    std::vector<GeneFigures> genes;  // byte order of names
};

struct ReadOptions {
    double minBreadth = 0.9;
    // With a database: lengths from it, and its genes without rows reported as uncovered.
    const SequenceMap* db = nullptr;
};

enum class ReadOutcome { Result, NotResult, Error };

// Reads the result file at path (named name in messages) and appends its blocks to out.
// NotResult: the first line is neither a header nor a row (message says why); nothing
// appended. Error: message names the line and the fault. Warnings are appended.
ReadOutcome readResultFile(const std::string& path, const std::string& name, const ReadOptions& options,
                           std::vector<Block>& out, std::string& message, std::vector<std::string>& warnings);

// The same for text already in memory.
ReadOutcome readResultText(std::string_view text, const std::string& name, const ReadOptions& options,
                           std::vector<Block>& out, std::string& message, std::vector<std::string>& warnings);
