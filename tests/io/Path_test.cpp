// The one rule for joining a folder and a name, and for splitting a path.
#include "io/Path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct JoinCase {
    const char* folder;
    const char* name;
    const char* joined;
};

TEST(Path, AFolderAndANameJoinedWithExactlyOneSlash) {
    // Slashes at the folder's end shrink to one, and the root stays "/". An empty folder gets no
    // slash, as "/a.txt" would lie in the root instead of the current folder.
    const JoinCase cases[] = {
        {"res", "a.txt", "res/a.txt"},
        {"res/", "a.txt", "res/a.txt"},
        {"res///", "a.txt", "res/a.txt"},
        {"", "a.txt", "a.txt"},
        {"/", "a.txt", "/a.txt"},
        {"//", "a.txt", "/a.txt"},
        {"/data/res", "a", "/data/res/a"},
        {"a b ", "x", "a b /x"},
        {"res", "", "res/"},
    };
    for (const JoinCase& c : cases) {
        EXPECT_EQ(joinPath(c.folder, c.name), c.joined) << "'" << c.folder << "' + " << c.name;
        // withOneSlash must already supply the separator, so that plain appending equals joinPath.
        EXPECT_EQ(withOneSlash(c.folder) + c.name, c.joined) << c.folder;
    }
    EXPECT_EQ(withOneSlash(""), "");
}

struct SplitCase {
    const char* path;
    const char* folder;
    const char* name;
};

TEST(Path, APathSplitAtItsLastSlash) {
    // The folder keeps its slashes as written, even two in "a//", so nothing is lost in the split.
    const SplitCase cases[] = {
        {"res/x.txt", "res/", "x.txt"}, {"x.txt", "", "x.txt"}, {"/x", "/", "x"},
        {"a/b/", "a/b/", ""},           {"a//b", "a//", "b"},   {"", "", ""},
    };
    for (const SplitCase& c : cases) {
        EXPECT_EQ(folderOf(c.path), c.folder) << c.path;
        EXPECT_EQ(nameOf(c.path), c.name) << c.path;
        // Holds for a path without a slash too: "" and "x.txt".
        EXPECT_EQ(folderOf(c.path) + nameOf(c.path), c.path) << c.path;
    }
}

}  // namespace
