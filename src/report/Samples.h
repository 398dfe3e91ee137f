// Which result files make one sample: the two files of a read pair and the lanes of one
// library are one sample, as the lab names it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

enum class SampleMode { Auto, Files, Sheet };

struct SampleGroup {
    std::string name;
    std::vector<std::string> files;  // result file names, in byte order
};

// The sample a result file belongs to by its name: less ".txt", then ".gz", then
// ".fastq", ".fq" or ".reads", then Illumina's "_S1_L001_R1_001" (each part optional
// but the read: "_R1", "_R2", also "_1", "_2") and the lane alone ("_L001").
std::string sampleNameOf(std::string_view resultFile);

// Groups the result files (byte order) into samples, in byte order of their first file.
// Files: one sample per file, named by the file less ".txt". Sheet: the sheet's lines
// are "sample<TAB>result file" (a first line "sample<TAB>..." is a header); a result file
// given by the raw file's name is found too. False with error for a sheet that cannot be
// read or names a file twice or not in the folder; files the sheet leaves out are warned
// about and left out.
bool groupSamples(const std::vector<std::string>& files, SampleMode mode, const std::string& sheet,
                  std::vector<SampleGroup>& groups, std::string& error,
                  std::vector<std::string>& warnings);
