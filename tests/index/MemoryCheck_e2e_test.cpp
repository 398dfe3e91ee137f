// A database that cannot fit, through the real binary under an address-space limit: the
// error with the estimate before the build, exit status 1, no result file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "TestUtil.h"

namespace fs = std::filesystem;

TEST(MemoryCheck, DatabaseTooBigStopsBeforeTheBuild) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
#endif
    testutil::TempDir dir;
    std::mt19937 rng(5);
    // 40 Mb: 80 M stored windows, about 1.1 GB for the build's first pass alone.
    testutil::writeFile(dir.file("db.fa"),
                        ">big\n" + testutil::randomDna(rng, 40'000'000, "ACGT") + "\n");
    dir.sub("raw");
    dir.sub("res");
    testutil::writeFile(dir.file("raw/a.fastq"), "@r\nACGTACGT\n+\nIIIIIIII\n");
    testutil::writeFile(dir.file("answers"), "db.fa\nraw/\nres/\n60 1 false\n");
    const std::string cmd = "cd '" + dir.path() +
                            "' && ulimit -v 1000000 && '" ORVALIS_BINARY
                            "' < answers > stdout 2> stderr";
    const int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 1);
    const std::string err = testutil::readFile(dir.file("stderr"));
    EXPECT_EQ(
        err.rfind(
            "orvalis: error: cannot build the window tree: not enough memory: the window tree "
            "(79999882 stored windows, tree length 60) needs about ",
            0),
        0u)
        << err;
    EXPECT_NE(err.find("of address-space limit\n"), std::string::npos) << err;
    EXPECT_TRUE(fs::is_empty(dir.file("res")));
    EXPECT_EQ(testutil::readFile(dir.file("stdout")).find("Tree size"), std::string::npos);
}

// Tree lengths past what the genes hold, or buffers per thread past the limit, under the
// same address-space limit: at once, and with a message, never an abort from the allocator.
struct LengthCase {
    const char* name;
    const char* args;    // after "orvalis run --db db.fa --raw raw --out res"
    size_t geneLetters;  // one random gene of this length (0: the bundled example)
    int status;
    const char* stderrStarts;
    const char* stdoutHolds;
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class TreeLengthLimits : public testing::TestWithParam<LengthCase> {};

TEST_P(TreeLengthLimits, AtOnceWithAMessage) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
#endif
    const LengthCase& c = GetParam();
    testutil::TempDir dir;
    std::mt19937 rng(5);
    if (c.geneLetters == 0) {
        fs::copy_file(std::string(ORVALIS_SOURCE_DIR) + "/examples/genes.fasta", dir.file("db.fa"));
    } else {
        testutil::writeFile(dir.file("db.fa"),
                            ">big\n" + testutil::randomDna(rng, c.geneLetters, "ACGT") + "\n");
    }
    dir.sub("raw");
    dir.sub("res");
    testutil::writeFile(dir.file("raw/a.fastq"), "@r\nACGTACGT\n+\nIIIIIIII\n");
    const std::string cmd = "cd '" + dir.path() +
                            "' && ulimit -v 1000000 && '" ORVALIS_BINARY
                            "' run --db db.fa --raw raw --out res " +
                            std::string(c.args) + " > stdout 2> stderr";
    const int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), c.status);
    const std::string err = testutil::readFile(dir.file("stderr"));
    EXPECT_EQ(err.rfind(c.stderrStarts, 0), 0u) << err;
    EXPECT_NE(testutil::readFile(dir.file("stdout")).find(c.stdoutHolds), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TreeLengthLimits,
    testing::Values(
        LengthCase{"LongestPossibleOnFourThreads", "--tree-length 2147483647 --threads 4", 0, 0, "",
                   "Readlength < GeneSize; Skip it !!!!\nTree size = 0\nNumber of nodes = 1\n"},
        LengthCase{"ABillionOnOneThread", "--tree-length 1000000000 --threads 1", 0, 0, "",
                   "Readlength < GeneSize; Skip it !!!!\nTree size = 0\n"},
        LengthCase{"BuffersOfManyThreadsPastTheLimit", "--tree-length 150000 --threads 4096",
                   160000, 1,
                   "orvalis: error: cannot build the window tree: not enough memory: the buffers "
                   "of 4096 thread(s) at "
                   "tree length 150000 needs about ",
                   "Size sequencelist: 1\n"}),
    [](const testing::TestParamInfo<LengthCase>& p) { return std::string(p.param.name); });
