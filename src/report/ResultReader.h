// The report's reader of result files: rows grouped into blocks, one per run that wrote
// them (RunDepths), each block's genes into figures (SampleRun).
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

#include "call/AlleleCaller.h"
#include "db/Sequencelist.h"
#include "hits/KeptRows.h"
#include "report/Figures.h"
#include "typing/Typer.h"

// What the report shows of one sample in one run: one block of a result file, or the
// blocks of the same run in each of a sample's files, summed.
struct SampleRun {
    std::string file;  // result file name, e.g. "sample1.fastq.txt"; a sample's files joined by ","
    int number = 1;    // 1-based, in file order
    std::string sample;  // file name less ".txt", with " #n" when the file holds several blocks
    std::vector<GeneFigures> genes;  // byte order of names
    std::vector<AlleleCall> calls;   // with a database: the sample's allele calls
    std::vector<std::string> files;  // the sample's result files
    // With schemes and read evidence: typed from the evidence the calls are made from.
    bool typed = false;
    std::vector<typing::TypeResult> types;  // one per scheme
};

// GeneDepth and RunDepths: one run's block of a result file as read, before figures
// (hits/KeptRows.h, where a run keeps the blocks it wrote).

// more's counts added position by position to sum (as long as the longer of the two). False
// when a sum would pass 2^64 - 1: error then names the files and the gene, sum unchanged.
bool addDepths(std::vector<uint64_t>& sum, const std::vector<uint64_t>& more,
               const std::string& files, const std::string& gene, std::string& error);

struct ReadOptions {
    double minBreadth = 0.9;
    // With a database: lengths from it, and its genes without rows reported as uncovered.
    const SequenceMap* db = nullptr;
};

enum class ReadOutcome { Result, NotResult, Error };

// The rows of text as blocks of per-position counts (lengths from the database where it
// has the gene). Outcomes and messages as readResultText.
ReadOutcome parseResultText(std::string_view text, const std::string& name, const SequenceMap* db,
                            std::vector<RunDepths>& out, std::string& error,
                            std::vector<std::string>& warnings);

// The same for the file at path, read in pieces (named name in messages).
ReadOutcome parseResultFile(const std::string& path, const std::string& name, const SequenceMap* db,
                            std::vector<RunDepths>& out, std::string& error,
                            std::vector<std::string>& warnings);

// Whether the file's first line is a header or a row, without reading past it: a large
// file of another kind is passed over at once. Error: the file cannot be read.
ReadOutcome judgeResultFile(const std::string& path, const std::string& name, std::string& error);

// The whole file's bytes; false with error when it cannot be read.
bool readWholeFile(const std::string& path, const std::string& name, std::string& text,
                   std::string& error);

// Figures of a block's genes; with a database every database gene, uncovered ones too.
std::vector<GeneFigures> runFigures(const RunDepths& block, const ReadOptions& options,
                                    std::vector<uint64_t>& scratch);

// Reads the result file at path (named name in messages) and appends its blocks to out.
// NotResult: the first line is neither a header nor a row (error says why); nothing
// appended. Error: error names the line and the fault. Warnings are appended.
ReadOutcome readResultFile(const std::string& path, const std::string& name,
                           const ReadOptions& options, std::vector<SampleRun>& out,
                           std::string& error, std::vector<std::string>& warnings);

// The same for text already in memory.
ReadOutcome readResultText(std::string_view text, const std::string& name,
                           const ReadOptions& options, std::vector<SampleRun>& out,
                           std::string& error, std::vector<std::string>& warnings);
