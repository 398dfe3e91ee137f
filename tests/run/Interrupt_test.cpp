// A stop request seen by the search in process: the file being searched and the files
// after it leave nothing; err names the completed ones.
#include "run/Interrupt.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <sstream>

#include "TestUtil.h"
#include "run/Driver.h"

using testutil::TempDir;

namespace {

// Runs searchFiles in process with a stop already requested, then again without one, and compares
// the result folder after each run. requestStop sets state shared by the whole process, which
// searchFiles looks at and clearStopRequest resets, so the request has to be cleared before the
// second run and before the next signal's case. The expected status is 128 plus the signal number,
// as shells report it: 130 for SIGINT (2) and 143 for SIGTERM (15).
struct StopAt {
    const char* name;
    int signal;
    int status;
    const char* signalName;
};

class StopRequests : public testing::TestWithParam<StopAt> {};

TEST_P(StopRequests, NothingWrittenAfterTheStop) {
    const StopAt& s = GetParam();
    TempDir dir;
    testutil::writeFile(dir.file("db.fa"), ">g\nACGTACGTAA\n");
    const std::string raw = dir.sub("raw"), res = dir.sub("res");
    testutil::writeFile(raw + "a.fastq", "@r\nACGTACGTAA\n+\nIIIIIIIIII\n");
    testutil::writeFile(raw + "b.fastq", "@r\nACGTACGTAA\n+\nIIIIIIIIII\n");
    // b has a result from before and a has none, so both meanings of "as they were" are checked:
    // the old text stays, and no new file appears.
    testutil::writeFile(res + "b.fastq.txt", "earlier\n");
    Sequencelist genes;
    ASSERT_TRUE(genes.CreateSequenceList(dir.file("db.fa")));
    DNATree tree;
    std::ostringstream quiet;
    ASSERT_TRUE(tree.CreateTreeFile(genes.sequencesView(), 4, quiet));
    const RawFileMap files{{raw + "a.fastq", "a.fastq"}, {raw + "b.fastq", "b.fastq"}};

    std::istringstream in;
    std::ostringstream out, err;
    Console c{in, out, err, [](uint32_t) {}, false};
    // Set before the search starts, so no file is completed and the message must say 0 of 2. The
    // signal number is passed in directly; no real signal is raised.
    requestStop(s.signal);
    EXPECT_TRUE(stopRequested());
    EXPECT_EQ(interruptedStatus(), s.status);
    int32_t fileNumber = 1;
    const bool ok =
        searchFiles(files, res, SearchSettings{1, false}, 0, fileNumber, genes, tree, c);
    // The checks above are EXPECTs, which do not leave the test, so this line is reached even when
    // they fail.
    clearStopRequest();
    EXPECT_FALSE(stopRequested());
    EXPECT_FALSE(ok);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(),
              std::string("orvalis: error: stopped by ") + s.signalName +
                  "; 0 of 2 raw file(s) completed, their result files whole; the result files of "
                  "the other 2 are as they were\n");
    EXPECT_FALSE(std::filesystem::exists(res + "a.fastq.txt"));
    EXPECT_EQ(testutil::readFile(res + "b.fastq.txt"), "earlier\n");

    // Without the request the same call writes both.
    std::ostringstream out2, err2;
    Console c2{in, out2, err2, [](uint32_t) {}, false};
    EXPECT_TRUE(searchFiles(files, res, SearchSettings{1, false}, 0, fileNumber, genes, tree, c2))
        << err2.str();
    EXPECT_TRUE(std::filesystem::exists(res + "a.fastq.txt"));
    EXPECT_NE(testutil::readFile(res + "b.fastq.txt"), "earlier\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, StopRequests,
                         testing::Values(StopAt{"Sigint", SIGINT, 130, "SIGINT"},
                                         StopAt{"Sigterm", SIGTERM, 143, "SIGTERM"}),
                         [](const testing::TestParamInfo<StopAt>& p) {
                             return std::string(p.param.name);
                         });

}  // namespace
