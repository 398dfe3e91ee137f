// The typing step of orvalis report: each sample's read evidence (the evidence files beside
// its result files, the block's section of each) summed, typed by every scheme, and the
// typing's files written.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "typing/MlstOutput.h"

namespace typing {

struct MlstSample {
    std::string sample;
    std::string multiqcName;
    std::vector<std::string> files;  // result file names ("NAME.txt") in the result folder
    int block = 1;                   // the run's block: the evidence file's section
};

struct MlstRequest {
    std::string resultDir;
    std::string outDir;
    std::string novelDir;  // empty: no FASTA of novel alleles
    std::vector<Scheme> schemes;
};

// Types every sample and writes the tables, the JSON and MultiQC's file into outDir (and
// the novel alleles into novelDir); each file's name on out. A sample without evidence
// files is typed as having no reads, with a warning. The exit status: 0, or 1 with the
// reason on err (an evidence file that cannot be read or is faulty, a file not written).
int typeSamples(const MlstRequest& request, const std::vector<MlstSample>& samples,
                std::ostream& out, std::ostream& err);

// typeSamples in two steps, for a report that shows the STs on its page before the
// typing's files are written: the types (warnings and errors on err), then the files.
int typeAll(const MlstRequest& request, const std::vector<MlstSample>& samples,
            std::vector<SampleTyping>& typed, std::ostream& err);
int writeTypings(const MlstRequest& request, const std::vector<SampleTyping>& typed,
                 std::ostream& out, std::ostream& err);

}  // namespace typing
