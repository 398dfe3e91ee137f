/*
 * Lists folders of raw and text files and checks the resulting maps from full path to base name,
 * along with the messages written on the way. A raw name is taken if its path holds ".fastq" or
 * ".reads" and loses at most one known ending. Several threads can share a folder: each call lists
 * it anew and keeps its own part, and later shares first wait through a pause function passed in
 * by the caller. The tests replace that function, so none of them really sleeps.
 */
#include "reads/Filelist.h"

#include <gtest/gtest.h>

#include <sstream>

#include "TestUtil.h"

using testutil::TempDir;

namespace {
// Ignores the microseconds it is given, for tests in which the pause does not matter.
const PauseFn kNoPause = [](uint32_t) {};
}

TEST(RawFolderListing, BaseNames) {
    // Only a final ".fastq.txt" or ".reads.txt" is cut off, and only once: "a.fastq.txt.fastq.txt"
    // becomes "a.fastq.txt". A name without such an ending stays whole, even if it ends in
    // ".fastq" or ".fastq.gz".
    const std::pair<const char*, const char*> cases[] = {
        {"s1.fastq", "s1.fastq"},
        {"s1.reads", "s1.reads"},
        {"s1.fastq.txt", "s1"},
        {"s1.reads.txt", "s1"},
        {"s1.fastq.gz", "s1.fastq.gz"},
        {"s1.fastq.reads.txt", "s1.fastq"},
        {"a.fastq.txt.fastq.txt", "a.fastq.txt"},
    };
    for (const auto& [name, base] : cases) EXPECT_EQ(RawBaseName(name), base) << name;
}

TEST(RawFolderListing, AcceptsMarkersAnywhereAndOrdersByPath) {
    TempDir dir;
    const std::string raw = dir.sub("raw");
    for (const char* n : {"s1.fastq", "S2.fastq", "s1.reads.txt", "s1.fastq.txt", "notes.txt",
                          "x.fastq.gz", "old.fastq.bak"}) {
        testutil::writeFile(raw + n, "");
    }
    // A folder, not a file. The listing goes by names alone, so it is expected among the results.
    std::filesystem::create_directory(raw + "sub.reads");
    std::ostringstream out;
    const RawFileMap files = ReturnThreadFileList(raw, 0, 1, out, kNoPause);
    EXPECT_EQ(out.str(), "Opening inDir Thread: \n");
    // Keyed by path because base names can clash: two different files here share "s1". Order is by
    // byte value, which puts the capital in "S2.fastq" before the lower-case names. notes.txt has
    // no marker and is left out.
    const RawFileMap expected{
        {raw + "S2.fastq", "S2.fastq"},     {raw + "old.fastq.bak", "old.fastq.bak"},
        {raw + "s1.fastq", "s1.fastq"},     {raw + "s1.fastq.txt", "s1"},
        {raw + "s1.reads.txt", "s1"},       {raw + "sub.reads", "sub.reads"},
        {raw + "x.fastq.gz", "x.fastq.gz"},
    };
    EXPECT_EQ(files, expected);
}

TEST(RawFolderListing, FolderPathWithMarkerAcceptsEverything) {
    TempDir dir;
    const std::string raw = dir.sub("run.fastq");
    testutil::writeFile(raw + "notes.txt", "");
    std::ostringstream out;
    const RawFileMap files = ReturnThreadFileList(raw, 0, 1, out, kNoPause);
    // The marker is looked for in the whole path, so one in the folder's name lets every entry
    // through, even "." and "..".
    const RawFileMap expected{{raw + ".", ""}, {raw + "..", ""}, {raw + "notes.txt", ""}};
    EXPECT_EQ(files, expected);
}

TEST(RawFolderListing, EmptyAndMissingFolders) {
    TempDir dir;
    std::ostringstream out;
    EXPECT_TRUE(ReturnThreadFileList(dir.sub("empty"), 0, 1, out, kNoPause).empty());
    EXPECT_EQ(out.str(), "Opening inDir Thread: \n");
    std::ostringstream none;
    // A missing folder also gives an empty map, but without the "Opening" message, which is what
    // tells it from an empty one.
    EXPECT_TRUE(ReturnThreadFileList(dir.file("missing/"), 0, 1, none, kNoPause).empty());
    EXPECT_EQ(none.str(), "");
    EXPECT_FALSE(FolderOpens(dir.file("missing/")));
    // The path is used as it is, with no spaces trimmed from its end, so this names something that
    // does not exist.
    EXPECT_FALSE(FolderOpens(dir.path() + " "));
    EXPECT_TRUE(FolderOpens(dir.path()));
}

TEST(RawFolderListing, SharesDealtInRotationWithStartPause) {
    TempDir dir;
    const std::string raw = dir.sub("raw");
    for (int i = 0; i < 9; ++i) testutil::writeFile(raw + "f" + std::to_string(i) + ".reads", "");
    std::ostringstream out;
    std::vector<uint32_t> pauses;
    const PauseFn record = [&](uint32_t us) { pauses.push_back(us); };
    size_t total = 0;
    RawFileMap all;
    for (int share = 0; share < 3; ++share) {
        const RawFileMap part = ReturnThreadFileList(raw, share, 3, out, record);
        EXPECT_EQ(part.size(), 3u);
        total += part.size();
        all.insert(part.begin(), part.end());
    }
    // Nine names counted over the shares and nine different ones in the merged map: together they
    // show that no file was dealt twice or left out.
    EXPECT_EQ(total, 9u);
    EXPECT_EQ(all.size(), 9u);
    // Share n waits n times 750,000 microseconds, so share 0 starts at once without calling the
    // pause function, and shares 1 and 2 record the two values.
    EXPECT_EQ(pauses, (std::vector<uint32_t>{750000, 1500000}));
}

TEST(TxtFolderListing, CreateAndReturn) {
    TempDir dir;
    const std::string f = dir.sub("txt");
    testutil::writeFile(f + "a.txt", "");
    testutil::writeFile(f + "b.fastq", "");
    std::ostringstream out;
    CreateFileList(f, out);
    EXPECT_EQ(out.str(), "Create FileList \nOpen inDir \nFilelist made \n");
    std::ostringstream missing;
    CreateFileList(dir.file("nope/"), missing);
    EXPECT_EQ(missing.str(), "Create FileList \nFilelist made \n");
    std::ostringstream ret;
    // Here the ending ".txt" decides and not a marker, so b.fastq is left out and "a.txt" gets the
    // base name "a".
    EXPECT_EQ(ReturnFileList(f, ret), (RawFileMap{{f + "a.txt", "a"}}));
    EXPECT_EQ(ret.str(), "Opening inDir \n");
}

TEST(RawFolderListing, LookalikesNamed) {
    TempDir dir;
    const std::string raw = dir.sub("raw");
    for (const char* n : {"a.fq.gz", "b.fasta", "c.fa", "d.fastq", "e.reads.fa", "f.txt"}) {
        testutil::writeFile(raw + n, "");
    }
    // Names that look like sequence files but hold no marker, and so would be passed over
    // silently. "e.reads.fa" has a marker and is read, so it is not reported despite its ending;
    // "f.txt" does not look like sequence data.
    EXPECT_EQ(UnreadLookalikes(raw), (std::vector<std::string>{"a.fq.gz", "b.fasta", "c.fa"}));
}
