/*
 * Checks the text form of read evidence in both directions. appendEvidenceSection adds one section
 * to a string, parseEvidence turns a text of any number of sections back into structs, and
 * readEvidenceFile does so for a file and puts its path into the errors. One sample and its exact
 * text serve most tests: the text is compared byte for byte, read back, and damaged piece by piece
 * to see that each fault is refused with its line number.
 */
#include "evidence/EvidenceFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "TestUtil.h"

namespace {

// Two alleles, one read class each and one shared: every field with something in it.
FileEvidence sample() {
    FileEvidence ev;
    ev.treeLength = 31;
    ev.reads = 100;
    ev.readsWithHits = 12;
    ev.readsPlaced = 10;
    AlleleEvidence a;
    a.name = "blaTEM-1";
    a.length = 6;
    a.readsHit = 9;
    a.readsPlaced = 8;
    a.readsFull = 5;
    // One value for each of the 6 positions. The text holds them as runs, value*count, so this
    // becomes 3*2,4*3,2*1.
    a.readDepth = {3, 3, 4, 4, 4, 2};
    a.fullDepth = {2, 2, 2, 2, 2, 2};
    // Pairs of position and count. Starts are written with < and ends with >, so these give <1:2
    // and then >4:1,>5:3.
    a.clipStarts = {{1, 2}};
    a.clipEnds = {{4, 1}, {5, 3}};
    // Position -1 places an insertion before the first base. The text gives the letters of an
    // insertion or substitution, but for a deletion its length: 3:D:2:1 is two bases from position
    // 3, with the count 1 last.
    a.edits = {{-1, AlleleEdit::Insertion, "GT", 2, 1},
               {2, AlleleEdit::Substitution, "A", 1, 3},
               {3, AlleleEdit::Deletion, "", 2, 1}};
    AlleleEvidence b;
    b.name = "blaTEM-2";
    b.length = 3;
    // The depths stay empty on purpose: they are written as zeros over the length, 0*3, and come
    // back as three zeros.
    b.readsHit = 1;
    ev.alleles = {a, b};
    // Each member is an allele's row and its number of edits, followed by the reads of the class.
    // The reads must add up to readsPlaced, 7 + 3 = 10, or the parser refuses the section.
    ev.classes = {{{{0, 0}}, 7}, {{{0, 1}, {1, 0}}, 3}};
    return ev;
}

constexpr std::string_view kSampleText =
    "## orvalis read evidence 1\n"
    "## tree_length\t31\n"
    "## reads\t100\treads_with_hits\t12\treads_placed\t10\n"
    "#allele\tlength\treads_hit\treads_placed\treads_full\tread_depth\tfull_depth\tclips\tedits\n"
    "blaTEM-1\t6\t9\t8\t5\t3*2,4*3,2*1\t2*6\t<1:2,>4:1,>5:3\t-1:I:GT:1,2:S:A:3,3:D:2:1\n"
    "blaTEM-2\t3\t1\t0\t0\t0*3\t0*3\t.\t.\n"
    "#class\treads\talleles\n"
    "0\t7\t0:0\n"
    "1\t3\t0:1,1:0\n"
    "## end\n";

// Pins the format itself. The round trips below would still pass if writer and parser changed
// together.
TEST(EvidenceFile, WritesTheDocumentedText) {
    std::string text;
    appendEvidenceSection(sample(), text);
    EXPECT_EQ(text, kSampleText);
}

// Many alleles and classes (formatted in stretches on several threads): the same bytes as
// on one, and they read back as the evidence written.
TEST(EvidenceFile, TheSameTextOnEveryThreadCount) {
    const FileEvidence one = sample();
    FileEvidence many = one;
    many.alleles.clear();
    many.classes.clear();
    for (size_t k = 0; k < 1000; ++k) {
        AlleleEvidence a = one.alleles[k % 2];
        // Starting at 100000 gives all names six digits, so their byte order is their number
        // order; the parser refuses names out of byte order.
        a.name = "allele" + std::to_string(100000 + k);
        // Only the hits grow. The placed reads stay at 8 or 0, so they never exceed the hits,
        // which the parser would refuse.
        a.readsHit += k;
        many.alleles.push_back(a);
        // Class k names allele k with at most 6 edits and holds k + 1 reads.
        many.classes.push_back(
            {{{static_cast<uint32_t>(k), static_cast<uint16_t>(k % 7)}}, uint64_t(k + 1)});
    }
    // The sum of 1 to 1000, that is 500500, which is what the classes hold together.
    many.readsPlaced = many.readsWithHits = many.reads = 1000 * 1001 / 2;
    std::string want;
    appendEvidenceSection(many, want, 1);
    for (unsigned threads : {2u, 3u, 16u}) {
        // Text already in the string must survive, since sections are appended one after another.
        std::string text = "before\n";
        appendEvidenceSection(many, text, threads);
        EXPECT_EQ(text, "before\n" + want) << threads << " threads";
    }
    std::vector<FileEvidence> back;
    std::string error;
    ASSERT_TRUE(parseEvidence(want, back, error)) << error;
    ASSERT_EQ(back.size(), 1u);
    std::string again;
    appendEvidenceSection(back[0], again, 4);
    EXPECT_EQ(again, want);
    EXPECT_EQ(back[0].alleles.size(), 1000u);
    EXPECT_EQ(back[0].classes.size(), 1000u);
    // Row 999 is odd and so was copied from the second allele: 1 + 999 = 1000 hits.
    EXPECT_EQ(back[0].alleles[999].readsHit, one.alleles[1].readsHit + 999);
}

TEST(EvidenceFile, SectionsReadBackAsWritten) {
    std::string text;
    appendEvidenceSection(sample(), text);
    FileEvidence empty;
    // Set even for a section without reads, because a tree length below 1 is refused on reading.
    empty.treeLength = 60;
    appendEvidenceSection(empty, text);
    std::vector<FileEvidence> sections;
    std::string error;
    ASSERT_TRUE(parseEvidence(text, sections, error)) << error;
    ASSERT_EQ(sections.size(), 2u);
    const FileEvidence want = sample();
    const FileEvidence& got = sections[0];
    EXPECT_EQ(got.treeLength, 31);
    EXPECT_EQ(got.reads, 100u);
    EXPECT_EQ(got.readsPlaced, 10u);
    ASSERT_EQ(got.alleles.size(), 2u);
    EXPECT_EQ(got.alleles[0].readDepth, want.alleles[0].readDepth);
    EXPECT_EQ(got.alleles[0].fullDepth, want.alleles[0].fullDepth);
    EXPECT_EQ(got.alleles[0].clipEnds, want.alleles[0].clipEnds);
    EXPECT_EQ(got.alleles[0].edits, want.alleles[0].edits);
    // Not equal to the sample, whose depths for this allele are empty: the zeros come from the
    // text.
    EXPECT_EQ(got.alleles[1].readDepth, std::vector<uint32_t>(3, 0));
    ASSERT_EQ(got.classes.size(), 2u);
    EXPECT_EQ(got.classes[1].members, want.classes[1].members);
    EXPECT_EQ(sections[1].treeLength, 60);
    EXPECT_TRUE(sections[1].alleles.empty());
    std::string again;
    for (const FileEvidence& s : sections) appendEvidenceSection(s, again);
    EXPECT_EQ(again, text);
}

TEST(EvidenceFile, EmptyTextHasNoSections) {
    // Starts with one section in it, to show that parsing replaces old content and does not add to
    // it.
    std::vector<FileEvidence> sections(1);
    std::string error;
    EXPECT_TRUE(parseEvidence("", sections, error));
    EXPECT_TRUE(sections.empty());
}

// One damage to the sample text and the complete error it must cause.
struct Fault {
    const char* name;
    std::string from;  // a piece of the sample text
    std::string to;    // what it is replaced by
    const char* error;
};

class EvidenceFaults : public ::testing::TestWithParam<Fault> {};

TEST_P(EvidenceFaults, RefusedWithTheLine) {
    const Fault& f = GetParam();
    std::string text(kSampleText);
    // Only the first match is replaced, so a row's piece must be long enough to hit the intended
    // place. The check below fails if the sample changes and the piece is gone.
    const size_t at = text.find(f.from);
    ASSERT_NE(at, std::string::npos) << f.from;
    text.replace(at, f.from.size(), f.to);
    std::vector<FileEvidence> sections;
    std::string error;
    EXPECT_FALSE(parseEvidence(text, sections, error));
    EXPECT_EQ(error, f.error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EvidenceFaults,
    ::testing::Values(
        Fault{"WrongVersion", "evidence 1", "evidence 2",
              "line 1: expected \"## orvalis read evidence 1\""},
        Fault{"TreeLengthZero", "length\t31", "length\t0",
              "line 2: expected \"## tree_length\" and a whole number from 1"},
        Fault{"LeadingZero", "reads\t100", "reads\t0100",
              "line 3: expected the read counts (\"## reads\", reads_with_hits, reads_placed)"},
        Fault{"MorePlacedThanHit", "reads_placed\t10", "reads_placed\t13",
              "line 3: reads placed exceed reads with hits, or those the reads"},
        Fault{"RunsShort", "3*2,4*3,2*1", "3*2,4*3",
              "line 5: allele blaTEM-1: read_depth is not runs over its length"},
        Fault{"RunsNotMaximal", "\t2*6\t", "\t2*3,2*3\t",
              "line 5: allele blaTEM-1: full_depth is not runs over its length"},
        Fault{"HugeLength", "blaTEM-2\t3\t", "blaTEM-2\t4000000000\t",
              "line 6: allele blaTEM-2: length is not a whole number from 1 to 67108864"},
        Fault{"ClipOutside", ">5:3", ">6:3", "line 5: allele blaTEM-1: clips are malformed"},
        Fault{"ClipsOutOfOrder", "<1:2,>4:1,>5:3", "<1:2,>5:3,>4:1",
              "line 5: allele blaTEM-1: clips are malformed"},
        Fault{"DeletionPastEnd", "3:D:2:1", "5:D:2:1",
              "line 5: allele blaTEM-1: edits are malformed"},
        Fault{"EditsOutOfOrder", "-1:I:GT:1,2:S:A:3", "2:S:A:3,-1:I:GT:1",
              "line 5: allele blaTEM-1: edits are malformed"},
        Fault{"SubstitutionNotALetter", "2:S:A:3", "2:S:x:3",
              "line 5: allele blaTEM-1: edits are malformed"},
        Fault{"FullExceedsPlaced", "blaTEM-1\t6\t9\t8\t5", "blaTEM-1\t6\t9\t8\t9",
              "line 5: allele blaTEM-1: more reads full than placed, or placed than hit"},
        Fault{"NamesOutOfOrder", "blaTEM-2\t3", "blaTEM-0\t3",
              "line 6: allele blaTEM-0 out of byte order or repeated"},
        Fault{"ClassNamesNoAllele", "1:0\n## end", "2:0\n## end",
              "line 9: a class names allele row 2 of 2"},
        Fault{"ClassNumberWrong", "1\t3\t0:1", "2\t3\t0:1",
              "line 9: a class row is its number (1), its reads (from 1) and its alleles"},
        Fault{"ClassesDoNotAddUp", "0\t7\t0:0", "0\t6\t0:0",
              "line 10: the classes hold 9 reads, not the 10 placed"},
        Fault{"TooManyEdits", "0:1,1:0", "0:17,1:0", "line 9: a class member has too many edits"},
        Fault{"NoEndLine", "## end\n", "", "line 10: the section ends early (no \"## end\" line)"},
        Fault{"LastLineUnended", "## end\n", "## end", "line 10: the last line has no line end"}),
    [](const ::testing::TestParamInfo<Fault>& p) { return std::string(p.param.name); });

TEST(EvidenceFile, FileErrorsNameTheFile) {
    testutil::TempDir dir;
    std::vector<FileEvidence> sections;
    std::string error;
    EXPECT_FALSE(readEvidenceFile(dir.file("none.evidence.tsv"), sections, error));
    EXPECT_NE(error.find(dir.file("none.evidence.tsv")), std::string::npos) << error;
    { std::ofstream(dir.file("bad.evidence.tsv")) << "## orvalis read evidence 1\n"; }
    // The stream above is a temporary, so the file is flushed and closed before it is read here.
    EXPECT_FALSE(readEvidenceFile(dir.file("bad.evidence.tsv"), sections, error));
    // The file has one line; the number given is that of the line expected next.
    EXPECT_EQ(error, "evidence file '" + dir.file("bad.evidence.tsv") +
                         "': line 2: the section ends early (no \"## end\" line)");
    EXPECT_FALSE(readEvidenceFile(dir.path(), sections, error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

TEST(EvidenceFile, PathBesideTheResultFile) {
    // The suffix follows the whole raw file name, .fastq included, so reads.fastq and reads.fq
    // would not share an evidence file.
    EXPECT_EQ(evidencePath("/data/res/", "run1.fastq"), "/data/res/run1.fastq.evidence.tsv");
}

}  // namespace
