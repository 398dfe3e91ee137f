// The merge of shard result folders: what lands where (a table of folder layouts), the
// all-or-nothing rule under real write failures, and the command's statuses through the
// real binary.
#include "merge/Merge.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Process.h"
#include "TestUtil.h"
#include "hits/BgzfWrite.h"
#include "hits/Inflated.h"

namespace fs = std::filesystem;
using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;

namespace {

using Folder = std::map<std::string, std::string>;  // file name -> content

// Kept above the tables that build their texts from it: globals of one source file are initialised
// from top to bottom, so a table placed before it would use a string not yet constructed.
const std::string H(kResultHeader);

// A whole evidence section of a raw file with this many reads (and no hit).
std::string section(int reads) {
    // The read count is the one part that varies, so section(1) + section(2) differs from
    // section(2) + section(1) and a wrong order shows up in a plain comparison.
    return "## orvalis read evidence 1\n## tree_length\t60\n## reads\t" + std::to_string(reads) +
           "\treads_with_hits\t0\treads_placed\t0\n"
           "#allele\tlength\treads_hit\treads_placed\treads_full\tread_depth\tfull_depth\tclips\t"
           "edits\n#class\treads\talleles\n## end\n";
}

void writeFolder(const std::string& folder, const Folder& files) {
    fs::create_directories(folder);
    for (const auto& [name, content] : files) writeFile(folder + "/" + name, content);
}

// The map sorts by name, so the unspecified order of the directory iterator cannot affect a
// comparison. Subfolders get an entry as well; a test that has one must erase it before comparing.
Folder readFolder(const std::string& folder) {
    Folder files;
    for (const auto& e : fs::directory_iterator(folder)) {
        files[e.path().filename().string()] = readFile(e.path().string());
    }
    return files;
}

struct LayoutCase {
    const char* name;
    // In merge order: element i is written to folder "shard<i>" and given to planMerge at that
    // position.
    std::vector<Folder> shards;
    Folder before;  // the result folder before the merge
    Folder after;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class MergeLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(MergeLayout, ResultFolderAsOneRunLeavesIt) {
    const LayoutCase& c = GetParam();
    TempDir dir;
    std::vector<std::string> shards;
    for (size_t i = 0; i < c.shards.size(); ++i) {
        shards.push_back(dir.path() + "shard" + std::to_string(i));
        writeFolder(shards.back(), c.shards[i]);
    }
    const std::string out = dir.path() + "res";  // no final '/': joined with one
    // Must come before planMerge, which looks at what the result folder already holds as well as
    // at the shards.
    writeFolder(out, c.before);
    std::vector<MergeStep> steps;
    std::string why;
    ASSERT_TRUE(planMerge(shards, out, steps, why)) << why;
    ASSERT_TRUE(applyMerge(steps, why)) << why;
    // Compares the whole folder, so a stray extra file fails the test just as wrong content does.
    EXPECT_EQ(readFolder(out), c.after);
}

// The header is kept or dropped by the shard's position, not by whether the target already has
// one. The first shard keeps its header even behind old rows, and later shards lose theirs even
// where the first shard was empty (EmptyShardFolder). Only a header at the very start of a file
// counts; one after a row is content. For SameNameInTwoShardsInShardOrder, "0\n" gains H + "1\n"
// from shard 0, "2\n" from shard 1 with its header cut, and "3\n" from shard 2, which had none to
// cut.
const LayoutCase kLayouts[] = {
    {"HeaderOnlyFromFirstShard",
     {{{"a.txt", H + "a\tg\t0\t1\n"}, {"b.txt", "b\tg\t0\t2\n"}},
      {{"c.txt", H + "c\tg\t0\t3\n"}},
      {{"d.txt", H + "d\tg\t0\t4\n"}, {"e.txt", "e\tg\t0\t5\n"}}},
     {},
     {{"a.txt", H + "a\tg\t0\t1\n"},
      {"b.txt", "b\tg\t0\t2\n"},
      {"c.txt", "c\tg\t0\t3\n"},
      {"d.txt", "d\tg\t0\t4\n"},
      {"e.txt", "e\tg\t0\t5\n"}}},
    {"AppendsToExistingFiles",
     {{{"a.txt", H + "a\tg\t0\t1\n"}}, {{"b.txt", H + "b\tg\t0\t2\n"}}},
     {{"a.txt", "old a\n"}, {"b.txt", "old b\n"}, {"other.txt", "kept\n"}},
     {{"a.txt", "old a\n" + H + "a\tg\t0\t1\n"},
      {"b.txt", "old b\nb\tg\t0\t2\n"},
      {"other.txt", "kept\n"}}},
    {"EmptyResultFilesAreCreated",
     {{{"a.txt", H}}, {{"b.txt", H}, {"c.txt", ""}}},
     {},
     {{"a.txt", H}, {"b.txt", ""}, {"c.txt", ""}}},
    {"HeaderOnlyDroppedAtTheTop",
     {{{"a.txt", "a\tg\t0\t1\n"}}, {{"b.txt", "b\tg\t0\t2\n" + H}}},
     {},
     {{"a.txt", "a\tg\t0\t1\n"}, {"b.txt", "b\tg\t0\t2\n" + H}}},
    {"ShorterThanHeaderKeptWhole",
     {{{"a.txt", "x"}}, {{"b.txt", "File\tGene"}}},
     {},
     {{"a.txt", "x"}, {"b.txt", "File\tGene"}}},
    {"SameNameInTwoShardsInShardOrder",
     {{{"a.txt", H + "1\n"}}, {{"a.txt", H + "2\n"}}, {{"a.txt", "3\n"}}},
     {{"a.txt", "0\n"}},
     {{"a.txt", "0\n" + H + "1\n2\n3\n"}}},
    {"EmptyShardFolder", {{}, {{"b.txt", H + "b\n"}}}, {}, {{"b.txt", "b\n"}}},
    // Read evidence: sections append as they are, in shard order, as one run appends them.
    {"EvidenceSectionsInShardOrder",
     {{{"a.txt", H + "1\n"}, {"a.evidence.tsv", section(1)}},
      {{"a.txt", H + "2\n"}, {"a.evidence.tsv", section(2)}, {"b.evidence.tsv", section(3)}}},
     {{"a.evidence.tsv", section(0)}},
     {{"a.txt", H + "1\n2\n"},
      {"a.evidence.tsv", section(0) + section(1) + section(2)},
      {"b.evidence.tsv", section(3)}}},
};

INSTANTIATE_TEST_SUITE_P(Layouts, MergeLayout, ::testing::ValuesIn(kLayouts),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(MergePlan, FilesInNameOrderShardByShard) {
    TempDir dir;
    // Written with b.txt first, so the expected a.txt, b.txt order has to come from sorting and
    // not from the order of creation.
    writeFolder(dir.path() + "s0", {{"b.txt", ""}, {"a.txt", ""}});
    writeFolder(dir.path() + "s1", {{"0.txt", H}});
    std::vector<MergeStep> steps;
    std::string why;
    // One shard is given with a final '/' and the other without; the expected paths hold a single
    // slash either way.
    ASSERT_TRUE(planMerge({dir.path() + "s0/", dir.path() + "s1"}, dir.path() + "r/", steps, why));
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].source, dir.path() + "s0/a.txt");
    EXPECT_EQ(steps[0].target, dir.path() + "r/a.txt");
    EXPECT_EQ(steps[1].source, dir.path() + "s0/b.txt");
    // "0.txt" sorts before both other names, yet comes last: names are sorted within a shard, and
    // the shards themselves stay in the order given.
    EXPECT_EQ(steps[2].source, dir.path() + "s1/0.txt");
    // skip counts the bytes left out at the start of the source. This file is the header alone and
    // not from the first shard, so all of it is skipped, while the step itself remains so that the
    // target still gets created.
    EXPECT_EQ(steps[2].skip, H.size());
}

struct BadShardCase {
    const char* name;
    const char* entry;  // what the shard folder holds besides a.txt
    bool folder;        // the entry is a folder
};

void PrintTo(const BadShardCase& c, std::ostream* os) { *os << c.name; }

class MergeBadShard : public ::testing::TestWithParam<BadShardCase> {};

TEST_P(MergeBadShard, RefusedBeforeAnythingIsWritten) {
    TempDir dir;
    writeFolder(dir.path() + "s0", {{"a.txt", H}});
    const std::string entry = dir.path() + "s0/" + GetParam().entry;
    // A folder under an otherwise acceptable name must be refused too, since its name alone would
    // let it pass as a result file.
    if (GetParam().folder) {
        fs::create_directories(entry);
    } else {
        writeFile(entry, "x");
    }
    std::vector<MergeStep> steps;
    std::string why;
    EXPECT_FALSE(planMerge({dir.path() + "s0"}, dir.path() + "r", steps, why));
    // The message has to hold the full path of the entry; naming the shard folder alone would not
    // be enough.
    EXPECT_NE(why.find(entry), std::string::npos) << why;
}

// NotTxt fails by its name and the two folders by their kind. EvidenceNotWholeSections has a good
// name but holds just "x", so it shows that planning reads evidence files and does not go by the
// name.
const BadShardCase kBadShards[] = {
    {"NotTxt", "notes.log", false},
    {"FolderNamedTxt", "sub.txt", true},
    {"EvidenceNotWholeSections", "a.evidence.tsv", false},
    {"FolderNamedEvidence", "b.evidence.tsv", true},
};

INSTANTIATE_TEST_SUITE_P(Entries, MergeBadShard, ::testing::ValuesIn(kBadShards),
                         [](const auto& p) { return std::string(p.param.name); });

// Shards that would leave a result file whose evidence sections do not go with its blocks
// of rows, or one raw file's rows in both forms: refused before anything is written,
// naming the shard (or the result folder's file) at fault.
struct MismatchCase {
    const char* name;
    std::vector<Folder> shards;
    Folder before;
    // Searched for as a piece of the message behind the test folder's path, so "shard1" is also
    // met by a longer path inside that shard.
    const char* named;  // the folder (of dir) or file the error names
    const char* why;
};

void PrintTo(const MismatchCase& c, std::ostream* os) { *os << c.name; }

class MergeMismatch : public ::testing::TestWithParam<MismatchCase> {};

TEST_P(MergeMismatch, RefusedBeforeAnythingIsWritten) {
    const MismatchCase& c = GetParam();
    TempDir dir;
    std::vector<std::string> shards;
    for (size_t i = 0; i < c.shards.size(); ++i) {
        shards.push_back(dir.path() + "shard" + std::to_string(i));
        writeFolder(shards.back(), c.shards[i]);
    }
    const std::string out = dir.path() + "res";
    writeFolder(out, c.before);
    std::vector<MergeStep> steps;
    std::string why;
    // Planning alone has to refuse, so applyMerge is not called here; after a successful plan it
    // would start writing.
    EXPECT_FALSE(planMerge(shards, out, steps, why));
    EXPECT_NE(why.find(dir.path() + c.named), std::string::npos) << why;
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    // Shows that a refused plan has neither changed nor added anything in the result folder.
    EXPECT_EQ(readFolder(out), c.before);
}

// Where evidence is missing, the shard that has rows without it is named, wherever it stands:
// first, last or between two good ones. When two shards differ in form, the later one is named;
// when a shard differs from what the result folder already holds, the existing result file is
// named.
const MismatchCase kMismatches[] = {
    {"SecondShardWithoutEvidence",
     {{{"a.txt", H + "1\n"}, {"a.evidence.tsv", section(1)}}, {{"a.txt", H + "2\n"}}},
     {},
     "shard1",
     "without read evidence"},
    {"FirstShardWithoutEvidence",
     {{{"a.txt", H + "1\n"}}, {{"a.txt", H + "2\n"}, {"a.evidence.tsv", section(2)}}, {}},
     {},
     "shard0",
     "without read evidence"},
    {"OneOfThreeWithoutEvidence",
     {{{"a.txt", H + "1\n"}, {"a.evidence.tsv", section(1)}},
      {{"a.txt", "2\n"}, {"b.txt", "b\n"}},
      {{"a.txt", "3\n"}, {"a.evidence.tsv", section(3)}}},
     {},
     "shard1",
     "would not go with the blocks of rows"},
    {"PlainAndCompressedShards",
     {{{"a.txt", H + "1\n"}}, {{"a.txt.gz", ""}}},
     {},
     "shard1",
     "both forms"},
    {"CompressedShardOverPlainResult",
     {{{"a.txt.gz", ""}}},
     {{"a.txt", H + "0\n"}},
     "res/a.txt",
     "both forms"},
    {"PlainShardOverCompressedResult",
     {{{"a.txt", H + "1\n"}}},
     {{"a.txt.gz", ""}},
     "res/a.txt.gz",
     "both forms"},
};

INSTANTIATE_TEST_SUITE_P(Cases, MergeMismatch, ::testing::ValuesIn(kMismatches),
                         [](const auto& p) { return std::string(p.param.name); });

// Shards written with --compress: their members appended as they are, the header row kept
// from the first shard only (the member holding it deflated again without it), so the
// merged file inflates to the rows one run would have written.
TEST(MergeCompressed, InflatesToTheRowsOfOneRun) {
    TempDir dir;
    const auto bgzf = [](const std::string& text) {
        std::string out;
        // Inside the lambda bgzf:: still means the namespace although the variable has the same
        // name: lookup of a name before :: passes over variables.
        bgzf::Deflater().members(text, out);
        // A whole BGZF file closes with an end member that holds no data, so it is put behind the
        // data members to make each shard file complete.
        return out + std::string(bgzf::endMember());
    };
    std::string big;
    // The rows come to 468,890 bytes: 7 fixed characters in each of 40,000 rows, plus 188,890
    // digits. A BGZF member holds at most 64 KiB of text, so this takes at least eight members.
    // The header sits at the start of the first, and the rows after it must survive the cut
    // whether their member is deflated again or copied.
    for (int i = 0; i < 40000; ++i) big += "b\tg\t" + std::to_string(i) + "\t1\n";
    const std::vector<Folder> shards = {
        {{"a.txt.gz", bgzf(H + "a\tg\t0\t1\n")}, {"a.evidence.tsv", section(1)}},
        {{"a.txt.gz", bgzf(H + "a\tg\t0\t2\n")}, {"a.evidence.tsv", section(2)}},
        {{"b.txt.gz", bgzf(H + big)}, {"b.evidence.tsv", section(3)}},
        {{"c.txt.gz", bgzf(H)}, {"c.evidence.tsv", section(4)}},
        {{"d.txt.gz", bgzf("")}, {"d.evidence.tsv", section(0)}}};
    std::vector<std::string> folders;
    for (size_t i = 0; i < shards.size(); ++i) {
        folders.push_back(dir.path() + "shard" + std::to_string(i));
        writeFolder(folders.back(), shards[i]);
    }
    const std::string out = dir.sub("res");
    std::vector<MergeStep> steps;
    std::string why;
    ASSERT_TRUE(planMerge(folders, out, steps, why)) << why;
    ASSERT_TRUE(applyMerge(steps, why)) << why;
    // The header of the second shard's a.txt.gz must be gone from between the rows, though it was
    // compressed together with the row behind it.
    EXPECT_EQ(testutil::inflated(readFile(out + "/a.txt.gz")), H + "a\tg\t0\t1\na\tg\t0\t2\n");
    EXPECT_EQ(testutil::inflated(readFile(out + "/b.txt.gz")), big);
    // This shard's file held the header row and nothing else. Dropping it leaves no rows, but the
    // target must still exist and be readable as compressed data.
    EXPECT_EQ(testutil::inflated(readFile(out + "/c.txt.gz")), "");
    EXPECT_EQ(testutil::inflated(readFile(out + "/d.txt.gz")), "");
    // Evidence stays plain text next to compressed rows and is simply joined, one section for each
    // block of rows.
    EXPECT_EQ(readFile(out + "/a.evidence.tsv"), section(1) + section(2));
    // A shard's .txt.gz that is not BGZF is named, not appended.
    writeFile(folders[1] + "/a.txt.gz", testutil::gzipped(H + "x\n"));
    // Plain gzip inflates just as well but lacks the member sizes BGZF puts in its headers. A
    // fresh result folder is used, so files from the merge above cannot be the reason for the
    // refusal.
    EXPECT_FALSE(planMerge(folders, dir.sub("res2"), steps, why));
    EXPECT_NE(why.find(folders[1] + "/a.txt.gz"), std::string::npos) << why;
}

TEST(MergePlan, MissingShardFolderNamed) {
    TempDir dir;
    std::vector<MergeStep> steps;
    std::string why;
    // The result folder exists, which leaves the missing shard as the only thing to complain
    // about.
    EXPECT_FALSE(planMerge({dir.path() + "none"}, dir.path(), steps, why));
    EXPECT_NE(why.find(dir.path() + "none"), std::string::npos) << why;
}

// The folders of a merge whose second target cannot take all its bytes.
struct FailingMerge {
    // Declared first because out's initialiser calls it; members are built in the order of
    // declaration.
    TempDir dir;
    std::string out = dir.sub("res");
    Folder before{{"a.txt", "old a\n"}, {"z.txt", "old z\n"}};
    std::vector<MergeStep> steps;

    FailingMerge() {
        // Planned order is a.txt, new.txt, z.txt. The first two are small, while the 5,000 bytes
        // for z.txt are far over the 1,000-byte limit one test sets. The failure therefore comes
        // after an existing file has grown and a new one has been created, and both have to be
        // undone.
        writeFolder(dir.path() + "s0", {{"a.txt", H + std::string(100, 'a')}, {"new.txt", "n"}});
        writeFolder(dir.path() + "s1", {{"z.txt", H + std::string(5000, 'z')}});
        writeFolder(out, before);
        std::string why;
        // EXPECT and not ASSERT: a fatal assertion returns from its function in a way that does
        // not compile in a constructor.
        EXPECT_TRUE(planMerge({dir.path() + "s0", dir.path() + "s1"}, out, steps, why)) << why;
    }
};

// Runs applyMerge in a child under a file size limit (as a full disk would stop it).
TEST(MergeApply, WriteFailureLeavesTheFolderAsItWas) {
    FailingMerge m;
    // The limit holds for a whole process, and a lowered hard limit cannot be raised again without
    // privileges, so it is set in a child and the test program keeps its own.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal kills the process. Ignored, it lets the write fail with EFBIG
        // instead, and applyMerge gets the chance to clean up.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1000, 1000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::string why;
        const bool ok = applyMerge(m.steps, why);
        // The child reports through its exit status because a failed assertion there would not
        // reach the parent. It leaves by _exit, which runs no destructors, so the TempDir is not
        // deleted under the parent that still has to read it.
        const bool named = why.find(m.out + "z.txt") != std::string::npos;
        ::_exit(ok ? 0 : named ? 10 : 11);
    }
    int status = 0;
    // The folder may be read only after the child has ended; before that it could be caught
    // halfway through.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 10) << "0: merged despite the limit, 11: error without the file";
    EXPECT_EQ(readFolder(m.out), m.before);
}

TEST(MergeApply, StopFlagLeavesTheFolderAsItWas) {
    FailingMerge m;
    // Set before the merge starts, so no timing is involved: applyMerge finds a non-zero flag and
    // has to give up as if the signal had just arrived.
    volatile std::sig_atomic_t stop = SIGTERM;
    std::string why;
    EXPECT_FALSE(applyMerge(m.steps, why, &stop));
    EXPECT_EQ(readFolder(m.out), m.before);
}

TEST(MergeApply, TargetThatIsAFolderRefusedUpFront) {
    FailingMerge m;
    // The plan was made while z.txt was still a regular file. Swapping it for a folder afterwards
    // means the plan is out of date and applyMerge has to check its targets again by itself.
    fs::remove(m.out + "z.txt");
    fs::create_directories(m.out + "z.txt");
    m.before.erase("z.txt");
    std::string why;
    EXPECT_FALSE(applyMerge(m.steps, why));
    EXPECT_NE(why.find(m.out + "z.txt"), std::string::npos) << why;
    Folder after = readFolder(m.out);
    // Takes out the entry readFolder made for the folder itself. What is left shows that a.txt,
    // which stands earlier in the plan, was not appended to either.
    after.erase("z.txt");
    EXPECT_EQ(after, m.before);
}

// A small merge with its record beside the result folder.
struct RecordedMerge {
    TempDir dir;
    std::string out = dir.sub("res");
    // Outside the result folder, so comparisons of that folder's content never see the record.
    std::string record = dir.path() + "merge.record";
    Folder before{{"a.txt", "old a\n"}};
    // a.txt comes from the first shard and keeps its header behind the old row; b.txt comes from
    // the second and loses it.
    Folder after{{"a.txt", "old a\n" + H + "a\n"}, {"b.txt", "b\n"}};
    std::vector<MergeStep> steps;

    RecordedMerge() {
        writeFolder(dir.path() + "s0", {{"a.txt", H + "a\n"}});
        writeFolder(dir.path() + "s1", {{"b.txt", H + "b\n"}});
        writeFolder(out, before);
        plan();
    }
    // Separate from the constructor, so that a test can change a shard's file and plan again: the
    // steps describe the shards as they were when planned.
    void plan() {
        std::string why;
        EXPECT_TRUE(planMerge({dir.path() + "s0", dir.path() + "s1"}, out, steps, why)) << why;
    }
    bool apply(MergeRecordNote& note, std::string& why) {
        // The null pointer stands for no stop flag; the record path and the note are what these
        // tests are about.
        return applyMerge(steps, why, nullptr, record, &note);
    }
};

TEST(MergeRecord, RepeatedMergeAppendsOnce) {
    RecordedMerge m;
    MergeRecordNote note;
    std::string why;
    ASSERT_TRUE(m.apply(note, why)) << why;
    EXPECT_FALSE(note.alreadyDone);
    // The line break in front makes sure that "complete" stands on a line of its own.
    EXPECT_NE(readFile(m.record).find("\ncomplete\n"), std::string::npos);
    // The same steps again. The call succeeds without appending, because the record already lists
    // this merge as complete; otherwise a.txt would hold its new rows twice.
    ASSERT_TRUE(m.apply(note, why)) << why;
    EXPECT_TRUE(note.alreadyDone);
    EXPECT_EQ(readFolder(m.out), m.after);
}

TEST(MergeRecord, CompleteRecordOfAnotherMergeRefused) {
    RecordedMerge m;
    MergeRecordNote note;
    std::string why;
    ASSERT_TRUE(m.apply(note, why)) << why;
    // The file grows from "b\n" to "b\nmore\n", 5 bytes more. A record keeps the size of each
    // source, so the new plan no longer matches it although all the paths are the same.
    writeFile(m.dir.path() + "s1/b.txt", H + "b\nmore\n");
    m.plan();
    EXPECT_FALSE(m.apply(note, why));
    EXPECT_NE(why.find(m.record), std::string::npos) << why;
    // Still the outcome of the first merge: neither the added row nor a second copy of the old
    // ones has arrived.
    EXPECT_EQ(readFolder(m.out), m.after);
}

// A merge killed outright leaves its record without "complete" and part of its rows.
TEST(MergeRecord, KilledMergeUndoneBeforeTheNext) {
    RecordedMerge m;
    MergeRecordNote note;
    std::string why;
    ASSERT_TRUE(m.apply(note, why)) << why;
    std::string text = readFile(m.record);
    // Cuts the last line off, which relies on "complete" being the final line of a finished
    // record. What remains ends in "begin", the state a killed merge leaves.
    text.resize(text.size() - std::string("complete\n").size());
    writeFile(m.record, text);
    writeFile(m.out + "a.txt", readFile(m.out + "a.txt") + "half a row");
    ASSERT_TRUE(m.apply(note, why)) << why;
    // Recovery and merge happen in the same call. a.txt is cut back to the 6 bytes of "old a\n",
    // b.txt is removed because the record says it was not there before, and then both get their
    // rows anew. Without the undo, the half row would stay and the rows would be doubled.
    EXPECT_TRUE(note.recovered);
    EXPECT_FALSE(note.alreadyDone);
    EXPECT_EQ(readFolder(m.out), m.after);
}

// A file emptied by someone else after a killed merge: cutting it "back" would pad it
// with NUL bytes. It is named and left alone, and the record kept for another try.
TEST(MergeRecord, CutBackNeverExtendsAFile) {
    RecordedMerge m;
    MergeRecordNote note;
    std::string why;
    ASSERT_TRUE(m.apply(note, why)) << why;
    std::string text = readFile(m.record);
    text.resize(text.size() - std::string("complete\n").size());
    writeFile(m.record, text);
    // Two bytes, where the record says the file held 6 ("old a\n") before the merge.
    writeFile(m.out + "a.txt", "ol");
    EXPECT_FALSE(m.apply(note, why));
    EXPECT_NE(why.find("'" + m.out + "a.txt' holds 2 bytes, fewer than the 6"), std::string::npos)
        << why;
    EXPECT_EQ(readFile(m.out + "a.txt"), "ol");
    // As long as the record exists, a later call can try the recovery again once the file has been
    // put right.
    EXPECT_TRUE(fs::exists(m.record));
}

TEST(MergeLock, SecondHolderRefused) {
    TempDir dir;
    // Both objects live in one process, so the lock has to tell them apart there too. Plain POSIX
    // record locks belong to the process and would let the second one in.
    MergeLock first, second;
    std::string why;
    ASSERT_TRUE(first.take(dir.path(), why)) << why;
    EXPECT_FALSE(second.take(dir.path(), why));
    EXPECT_NE(why.find("another orvalis merge into result folder '" + dir.path() + "' is running"),
              std::string::npos)
        << why;
}

TEST(MergeRecord, FailedMergeRemovesItsRecord) {
    RecordedMerge m;
    fs::remove(m.out + "a.txt");
    fs::create_directories(m.out + "a.txt");  // refused up front
    MergeRecordNote note;
    std::string why;
    EXPECT_FALSE(m.apply(note, why));
    // A record left behind by a merge that changed nothing would make the next call recover from
    // something that never happened.
    EXPECT_FALSE(fs::exists(m.record));
    volatile std::sig_atomic_t stop = SIGINT;
    // Removes the folder that caused the first failure, so that the stop flag is the only cause
    // left for the second.
    fs::remove(m.out + "a.txt");
    EXPECT_FALSE(applyMerge(m.steps, why, &stop, m.record, &note));
    EXPECT_FALSE(fs::exists(m.record));
    // a.txt is gone by the test's own doing, and the stopped merge must not have created either
    // target.
    EXPECT_TRUE(readFolder(m.out).empty());
}

TEST(MergeRecord, DamagedRecordRefused) {
    RecordedMerge m;
    writeFile(m.record, "not a record\n");
    MergeRecordNote note;
    std::string why;
    // From such a file nobody can tell whether an earlier merge was finished or left halfway, so
    // the merge is refused before it touches the result folder.
    EXPECT_FALSE(m.apply(note, why));
    EXPECT_NE(why.find(m.record), std::string::npos) << why;
    EXPECT_EQ(readFolder(m.out), m.before);
}

TEST(JoinPath, ExactlyOneSlash) {
    EXPECT_EQ(joinPath("res", "a.txt"), "res/a.txt");
    EXPECT_EQ(joinPath("res/", "a.txt"), "res/a.txt");
    EXPECT_EQ(joinPath("", "a.txt"), "a.txt");
}

// Through the real binary: statuses and messages.
struct CommandCase {
    const char* name;
    // Pasted into a shell command, so the shell splits it at spaces; a name with a space would
    // need its own quotes.
    const char* args;  // after "orvalis merge", in the test's folder
    int status;
    const char* stderrHolds;
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class MergeCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(MergeCommand, StatusAndMessage) {
    const CommandCase& c = GetParam();
    TempDir dir;
    writeFolder(dir.path() + "s0", {{"a.txt", H + "a\n"}});
    writeFolder(dir.path() + "s1", {{"b.txt", H + "b\n"}});
    writeFolder(dir.path() + "bad", {{"x.log", ""}});
    fs::create_directories(dir.path() + "res");
    // ORVALIS_BINARY is a string literal that the compiler joins with its neighbours. Changing
    // into the folder first lets the arguments and the expected messages use short relative names.
    // The logs go beside "res" and not into it, since failing cases check that it is empty.
    const std::string cmd =
        "cd '" + dir.path() + "' && '" ORVALIS_BINARY "' merge " + c.args + " > out.log 2> err.log";
    const int rc = std::system(cmd.c_str());
    // std::system returns a wait status, not the exit code, so it has to be taken apart before it
    // can be compared.
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), c.status);
    const std::string err = readFile(dir.path() + "err.log");
    EXPECT_NE(err.find(c.stderrHolds), std::string::npos) << err;
    if (std::string(c.args).find("--quiet") != std::string::npos) {
        EXPECT_EQ(readFile(dir.path() + "out.log"), "");
    }
    if (c.status == 0) {
        EXPECT_EQ(readFile(dir.path() + "res/a.txt"), H + "a\n");
        EXPECT_EQ(readFile(dir.path() + "res/b.txt"), "b\n");
    } else {
        // Holds for failures of both statuses: a bad command line and a refused shard alike must
        // leave the result folder untouched.
        EXPECT_TRUE(fs::is_empty(dir.path() + "res"));
    }
}

// A bad command line or a folder that is not there ends with 2; folders that are there but cannot
// be merged end with 1. Folders are compared by what they are and not by spelling: "res/" is found
// to be the result folder "res", and "./s1/" and "s1//" are both found to be s1. The repeated
// shard is only a warning, so the status stays 0 and b.txt holds its row once.
const CommandCase kCommands[] = {
    {"Merges", "--out res s0 s1", 0, ""},
    {"QuietMerges", "--quiet --out res/ s0/ s1/", 0, ""},
    {"MissingOut", "s0 s1", 2, "--out"},
    {"NoShards", "--out res", 2, "SHARD_DIR"},
    {"MissingShard", "--out res s0 none", 2, "none"},
    {"MissingResultFolder", "--out nores s0", 2, "nores"},
    {"UnknownOption", "--bogus --out res s0", 2, "--bogus"},
    {"NotAResultFile", "--out res s0 bad", 1, "bad/x.log"},
    {"ShardIsTheResultFolder", "--out res s0 res/", 1, "res/"},
    {"WithRecord", "--record rec --out res s0 s1", 0, ""},
    {"SameShardTwiceMergedOnce", "--out res s0 s1 ./s1/ s1//", 0,
     "orvalis: warning: shard folder './s1/' was given before (the same folder); merged once\n"},
};

INSTANTIATE_TEST_SUITE_P(Lines, MergeCommand, ::testing::ValuesIn(kCommands),
                         [](const auto& p) { return std::string(p.param.name); });

// Through the real binary, started as a shell starts it: a merge running into the folder
// (its lock held here) makes a second one refuse; a file size limit (SIGXFSZ at its
// default) is a failed write, cut back like any other.
struct HostileMerge {
    const char* name;
    bool lockHeld;
    // In bytes, for each file the program writes; the case that needs no limit gives -1.
    long long fileSizeLimit;
    const char* stderrHolds;
};

void PrintTo(const HostileMerge& c, std::ostream* os) { *os << c.name; }

class MergeUnderPressure : public ::testing::TestWithParam<HostileMerge> {};

TEST_P(MergeUnderPressure, RefusedOrCutBackNeverHalfDone) {
    const HostileMerge& c = GetParam();
    TempDir dir;
    // Header aside, a.txt goes from 6 bytes to 3,007 with this shard and would reach 6,008 with
    // the next, past the 4,000 of the limited case. The rows written before the failure must be
    // taken out again as well.
    writeFolder(dir.path() + "s0", {{"a.txt", H + std::string(3000, 'a') + "\n"}});
    writeFolder(dir.path() + "s1",
                {{"b.txt", H + "b\n"}, {"a.txt", H + std::string(3000, 'A') + "\n"}});
    const Folder before{{"a.txt", "old a\n"}};
    writeFolder(dir.path() + "res", before);
    // Declared outside the if, so that a lock taken there is held until the test ends and not
    // released before the program runs.
    MergeLock running;
    std::string why;
    if (c.lockHeld) {
        ASSERT_TRUE(running.take(dir.path() + "res", why)) << why;
    }
    testutil::ProcessOptions o;
    o.cwd = dir.path();
    o.fileSizeLimit = c.fileSizeLimit;
    const testutil::ProcessResult r = testutil::runProcess(
        {ORVALIS_BINARY, "merge", "--record", "rec", "--out", "res", "s0", "s1"}, o);
    // Killed by SIGXFSZ, the program could not clean up. It therefore has to survive the signal by
    // itself, as nothing here ignores it on its behalf.
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.stderrHolds), std::string::npos) << r.err;
    EXPECT_EQ(readFolder(dir.path() + "res"), before);
    // In one case the merge never started and in the other it was undone, so neither may leave a
    // record for a later run to act on.
    EXPECT_FALSE(fs::exists(dir.path() + "rec"));
}

// The first case meets the lock before any writing. The second expects the system's own text for
// EFBIG, "File too large", and the assurance that the folder is unchanged, which the test then
// checks for itself.
const HostileMerge kHostile[] = {
    {"AnotherMergeRunning", true, -1,
     "orvalis: error: another orvalis merge into result folder 'res' is running (it holds the "
     "folder's lock)"},
    {"FileSizeLimit", false, 4000,
     "to result file 'res/a.txt': File too large; the result folder is as it was"},
};

INSTANTIATE_TEST_SUITE_P(Merge, MergeUnderPressure, ::testing::ValuesIn(kHostile),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
