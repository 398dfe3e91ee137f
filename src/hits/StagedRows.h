// The rows of a raw file's hits written into a block of a file of their own (the staged
// result file) with several threads: parts of the genes are formatted on every thread and
// written in their order by one thread at a time. The bytes are those of FileHits::writeRows.
#pragma once

#include <cstddef>
#include <string>

class FileHits;
class ResultFile;

// Writes hits' rows after what stage holds, on up to threads threads; few rows, or one
// thread, go the ordinary way (writeRows). stage must be a block that created its file.
// False when any byte could not be written: the caller drops stage (which removes its
// file). minRows: fewer rows than this stay on the calling thread (tests make it small);
// partRows: the rows of one part handed to a thread. A compressed stage has its text
// deflated on the threads too.
bool writeStagedRows(const FileHits& hits, const std::string& base, ResultFile& stage,
                     unsigned threads, size_t minRows = size_t(1) << 16,
                     size_t partRows = size_t(1) << 10);
