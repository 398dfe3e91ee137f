// What `orvalis run` checks of its inputs before it searches (the dialogue does not):
// which files of a raw folder it takes, raw files that are FASTA, reads without their
// mate, and a database that is not of nucleotides.
#pragma once

#include <string>
#include <vector>

#include "reads/Filelist.h"

// The raw files of --raw: the dialogue's listing (names holding ".fastq" or ".reads") and
// the names ending in ".fq" or ".fq.gz" (typed as FASTQ, named whole: a.fq gives a.fq.txt),
// narrowed to the names matching include (a glob as the shell's, on the entry's name) when
// it is not empty. The "Opening inDir" line goes to out; warnings says what is left out.
RawFileMap runRawListing(const std::string& folder, const std::string& include, std::ostream& out,
                         std::vector<std::string>& warnings);

// The paths (of files) whose first byte, after gzip where they are gzip, is '>': FASTA,
// not reads. Files that cannot be opened are left to the search to name.
std::vector<std::string> fastaRawFiles(const RawFileMap& files);

// A warning for each file read 1 (Illumina's _R1, or an archive's _1) without its read 2
// in files, and the other way round, by the names the report groups samples by.
std::vector<std::string> unpairedMates(const RawFileMap& files);

// False, with error, when most records of the start of the FASTA file (its first 4 MiB,
// after gzip) are not nucleotide sequences (under 90% of their letters A, C, G, T, U, N):
// a protein database. A file that cannot be read is true: the run's reading names it.
bool nucleotideDatabase(const std::string& path, std::string& error);
