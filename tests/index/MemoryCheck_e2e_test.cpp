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
    testutil::writeFile(dir.file("db.fa"), ">big\n" + testutil::randomDna(rng, 40'000'000, "ACGT") + "\n");
    dir.sub("raw");
    dir.sub("res");
    testutil::writeFile(dir.file("raw/a.fastq"), "@r\nACGTACGT\n+\nIIIIIIII\n");
    testutil::writeFile(dir.file("answers"), "db.fa\nraw/\nres/\n60 1 false\n");
    const std::string cmd = "cd '" + dir.path() + "' && ulimit -v 1000000 && '" ORVALIS_BINARY
                            "' < answers > stdout 2> stderr";
    const int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 1);
    const std::string err = testutil::readFile(dir.file("stderr"));
    EXPECT_EQ(err.rfind("orvalis: error: cannot build the window tree: not enough memory: the window tree "
                        "(79999882 stored windows, tree length 60) needs about ", 0), 0u) << err;
    EXPECT_NE(err.find("of address-space limit\n"), std::string::npos) << err;
    EXPECT_TRUE(fs::is_empty(dir.file("res")));
    EXPECT_EQ(testutil::readFile(dir.file("stdout")).find("Tree size"), std::string::npos);
}
