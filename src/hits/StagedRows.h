// The rows of a raw file's hits written into a block of a file of their own (the staged
// result file) by several threads at once: every row's length is known beforehand, so each
// part of the genes has its offset in the file, and each thread formats its parts into a
// small buffer and writes it there. The bytes are those of FileHits::writeRows.
#pragma once

#include <cstddef>
#include <string>

class FileHits;
class ResultFile;

// Writes hits' rows after what stage holds (flushed first), on up to threads threads;
// few rows, or one thread, go the ordinary way (writeRows). stage must be a block that
// created its file. False when any byte could not be written: the caller drops stage
// (which removes its file). minRows: fewer rows than this stay on the calling thread
// (tests make it small); partRows: the rows of one part handed to a thread. A compressed
// stage has its rows formatted on the calling thread and deflated on the threads.
bool writeStagedRows(const FileHits& hits, const std::string& base, ResultFile& stage,
                     unsigned threads, size_t minRows = size_t(1) << 16,
                     size_t partRows = size_t(1) << 14);
