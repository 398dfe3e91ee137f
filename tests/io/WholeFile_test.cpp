// The one temporary-name rule, and whole files published plainly or synced.
#include "io/WholeFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "TestUtil.h"

using testutil::TempDir;

namespace {

// The text up to the last '/' is kept as the folder, so the temporary stays beside its target,
// where a rename can put it in place without crossing file systems. A target ending in '/' has
// nothing after the slash, hence the two dots in "/a/b/..orvalis-".
TEST(WholeFile, TemporaryNameBesideTheTarget) {
    const std::string pid = std::to_string(::getpid());
    EXPECT_EQ(temporaryName("res/x.txt", 3), "res/.x.txt.orvalis-" + pid + "-3");
    EXPECT_EQ(temporaryName("x.txt", 0), ".x.txt.orvalis-" + pid + "-0");
    EXPECT_EQ(temporaryName("/a/b/", 1), "/a/b/..orvalis-" + pid + "-1");
    EXPECT_EQ(wholeFileTempPrefix("res/x.txt"), "res/.x.txt.orvalis-");
}

TEST(WholeFile, PlainAndSyncedPublishTheWholeFileAndLeaveNoTemporary) {
    for (const Durability d : {Durability::plain, Durability::synced}) {
        TempDir dir;
        const std::string target = dir.file("page.html");
        testutil::writeFile(target, "old");
        std::string error;
        ASSERT_TRUE(writeWholeFile(
            target, [](std::ostream& out) { out << "new content"; }, error, d))
            << error;
        EXPECT_EQ(testutil::readFile(target), "new content");
        size_t entries = 0;
        // The iterator leaves out only "." and "..", so a dot-named temporary left behind would be
        // counted and make this 2.
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
            ++entries;
        EXPECT_EQ(entries, 1u);
    }
}

TEST(WholeFile, CreateTemporaryPassesOverTakenNamesAndNamesEachFirst) {
    TempDir dir;
    const std::string target = dir.file("x.orvi");
    // Takes number 0 beforehand, which forces the search on to number 1.
    testutil::writeFile(temporaryName(target, 0), "left by a killed writer");
    std::vector<std::string> named;
    std::string temporary;
    const int fd =
        createTemporary(target, temporary, [&](const std::string& t) { named.push_back(t); });
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(temporary, temporaryName(target, 1));
    // The callback must hear of the taken name too, not just of the one that was created.
    EXPECT_EQ(named, (std::vector<std::string>{temporaryName(target, 0), temporary}));
    EXPECT_EQ(testutil::readFile(temporaryName(target, 0)), "left by a killed writer");
    // A folder that is not there: -1, the name tried given.
    EXPECT_LT(createTemporary(dir.file("none/x.orvi"), temporary), 0);
    // errno must still be the one set by the failed call, so put nothing that can change it
    // between that call and this check.
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(temporary, temporaryName(dir.file("none/x.orvi"), 0));
}

TEST(WholeFile, FailureLeavesTheTargetAsItWas) {
    TempDir dir;
    std::string error;
    EXPECT_FALSE(writeWholeFile(
        dir.file("missing/x.txt"), [](std::ostream& out) { out << "x"; }, error,
        Durability::synced));
    // rfind with position 0 can match only at the start, so this asks whether the error begins
    // with the text.
    EXPECT_EQ(error.rfind("cannot write " + dir.file("missing/x.txt") + ": ", 0), 0u) << error;
}

}  // namespace
