/*
 * Checks how a FASTA file becomes a map from gene name to letters, and how genes are then looked
 * up in it. Each test writes a small file into a temporary folder, loads it with
 * CreateSequenceList and looks at the map, or at error() when loading returns false. Oddities that
 * do not stop the load are expected in warnings() instead.
 */
#include "db/Sequencelist.h"

#include <gtest/gtest.h>

#include "TestUtil.h"

using testutil::TempDir;
using testutil::writeFile;

namespace {

// A file's content and the whole map it must give, so an extra or missing gene fails as well as a
// wrong sequence.
struct FastaCase {
    const char* name;
    std::string content;
    SequenceMap expected;
    friend void PrintTo(const FastaCase& c, std::ostream* os) { *os << c.name; }
};

class FastaReading : public testing::TestWithParam<FastaCase> {};

TEST_P(FastaReading, GivesTheMap) {
    TempDir dir;
    const std::string path = dir.file("db.fa");
    writeFile(path, GetParam().content);
    Sequencelist db;
    ASSERT_TRUE(db.CreateSequenceList(path)) << db.error();
    EXPECT_EQ(db.ReturnSequencelist(), GetParam().expected);
}

// Shared by the rows that differ only in line ends, final newline or compression. The two lines of
// g1, ACGT and TTGA, are joined into one sequence.
const SequenceMap kTwoGenes{{"g1", "ACGTTTGA"}, {"g2", "CCCC"}};

// The rows fix some rules that are easy to break. A name ends at the first blank or tab, so "> g1"
// has an empty name. A header followed directly by another header is dropped, but a header at the
// end of the file is kept with an empty sequence. Of two records with one name the first wins, and
// the second's letters are not added to it. Case and letters such as N stay as they are.
INSTANTIATE_TEST_SUITE_P(
    Cases, FastaReading,
    testing::Values(
        FastaCase{"TwoGenes", ">g1\nACGT\nTTGA\n>g2\nCCCC\n", kTwoGenes},
        FastaCase{"NoFinalNewline", ">g1\nACGT\nTTGA\n>g2\nCCCC", kTwoGenes},
        FastaCase{"CrlfLineEnds", ">g1\r\nACGT\r\nTTGA\r\n>g2\r\nCCCC\r\n", kTwoGenes},
        FastaCase{"BlankInsideLine", ">g1\nACG TTA\n", {{"g1", "ACGTTA"}}},
        FastaCase{"HeaderAfterHeader", ">g1\n>g2\nAC\n", {{"g2", "AC"}}},
        FastaCase{"LastHeaderWithoutSequence", ">g1\nAC\n>g9\n", {{"g1", "AC"}, {"g9", ""}}},
        FastaCase{"LastHeaderWithoutNewline", ">g1\nAC\n>g9", {{"g1", "AC"}, {"g9", ""}}},
        FastaCase{
            "DuplicateNameKeepsFirst", ">x\nAAAA\n>x\nCC\n>y\nGG\n", {{"x", "AAAA"}, {"y", "GG"}}},
        FastaCase{"BareHeaderIsEmptyName", ">\nACGT\n", {{"", "ACGT"}}},
        FastaCase{"LettersUnchanged", ">g\nacgN\n", {{"g", "acgN"}}},
        FastaCase{"DescriptionNotInSequence",
                  ">g1 beta-lactamase TEM-1\nACGT\n>g2\tdesc\nGG\n",
                  {{"g1", "ACGT"}, {"g2", "GG"}}},
        FastaCase{"DescriptionWithCrlf", ">g1 some text\r\nACGT\r\n", {{"g1", "ACGT"}}},
        FastaCase{"BlankAfterMarkerMakesEmptyName", "> g1\nACGT\n", {{"", "ACGT"}}},
        FastaCase{"WordsBeforeFirstHeaderDropped", "ACGT TTTT\n>g1\nCC\n", {{"g1", "CC"}}},
        FastaCase{"GzipCompressed", testutil::gzipped(">g1\nACGT\nTTGA\n>g2\nCCCC\n"), kTwoGenes}),
    [](const testing::TestParamInfo<FastaCase>& p) { return std::string(p.param.name); });

// Content that must be refused, with a piece of the expected message; the rest of the wording is
// free to change.
struct FastaError {
    const char* name;
    std::string content;
    const char* message;
    friend void PrintTo(const FastaError& c, std::ostream* os) { *os << c.name; }
};

class FastaRefused : public testing::TestWithParam<FastaError> {};

TEST_P(FastaRefused, SaysWhy) {
    TempDir dir;
    const std::string path = dir.file("db.fa");
    writeFile(path, GetParam().content);
    Sequencelist db;
    EXPECT_FALSE(db.CreateSequenceList(path));
    EXPECT_NE(db.error().find(GetParam().message), std::string::npos) << db.error();
}

// The NUL row passes its length, 10, because a string built from the literal alone would stop at
// the NUL. Counting from 0, ">g1" and its newline take offsets 0 to 3 and "AC" 4 and 5, so the NUL
// is at 6.
INSTANTIATE_TEST_SUITE_P(Cases, FastaRefused,
                         testing::Values(FastaError{"EmptyFile", "", "empty"},
                                         FastaError{"OnlyBlanks", "  \n\n", "no FASTA header"},
                                         FastaError{"NoHeader", "ACGT\nACGT\n", "no FASTA header"},
                                         FastaError{"NulByte", std::string(">g1\nAC\0GT\n", 10),
                                                    "NUL byte at offset 6"}),
                         [](const testing::TestParamInfo<FastaError>& p) {
                             return std::string(p.param.name);
                         });

}  // namespace

TEST(FastaReadingErrors, MissingFileAndFolder) {
    TempDir dir;
    Sequencelist missing;
    EXPECT_FALSE(missing.CreateSequenceList(dir.file("nope.fa")));
    EXPECT_NE(missing.error().find("cannot open"), std::string::npos) << missing.error();
    Sequencelist folder;
    // A folder can often be opened like a file and fails only when read, so it needs its own
    // check.
    EXPECT_FALSE(folder.CreateSequenceList(dir.path()));
    EXPECT_NE(folder.error().find("Is a directory"), std::string::npos) << folder.error();
}

TEST(FastaReadingErrors, WarningsForDroppedWordsAndDuplicates) {
    TempDir dir;
    writeFile(dir.file("db.fa"), "ACGT\n>x\nAA\n>x\nCC\n");
    Sequencelist db;
    // Both oddities leave the load successful. The warnings come in file order: the letters before
    // the first header, then the repeated name.
    ASSERT_TRUE(db.CreateSequenceList(dir.file("db.fa")));
    ASSERT_EQ(db.warnings().size(), 2u);
    EXPECT_NE(db.warnings()[0].find("before the first header"), std::string::npos);
    EXPECT_NE(db.warnings()[1].find("'x'"), std::string::npos);
}

TEST(FastaReading, LongLineAcrossBufferBoundaries) {
    TempDir dir;
    // A fixed seed gives the same letters on every run. Three million of them on one line force
    // the reader to carry a sequence, and not just a line end, from one block to the next.
    std::mt19937 rng(7);
    const std::string seq = testutil::randomDna(rng, 3'000'000);
    writeFile(dir.file("db.fa"), ">big description here\n" + seq + "\n>small\nAC");
    Sequencelist db;
    ASSERT_TRUE(db.CreateSequenceList(dir.file("db.fa")));
    EXPECT_EQ(db.ReturnSequencelist(), (SequenceMap{{"big", seq}, {"small", "AC"}}));
}

TEST(GeneDatabase, LengthsAndPieces) {
    TempDir dir;
    writeFile(dir.file("db.fa"), ">g1\nACGT\nTTGA\n>g2\nCCCC\n>g9\n");
    Sequencelist db;
    ASSERT_TRUE(db.CreateSequenceList(dir.file("db.fa")));
    EXPECT_EQ(db.ReturnGeneLength("g1"), 8);
    EXPECT_EQ(db.ReturnGeneLength("g9"), 0);
    // An unknown gene and a gene without letters both give 0, so the length alone does not tell
    // them apart.
    EXPECT_EQ(db.ReturnGeneLength("absent"), 0);
    // The arguments are a start counted from 0 and a length: in ACGTTTGA, 4 letters from index 2
    // are GTTT.
    EXPECT_EQ(db.ReturnHitInSequence("g1", 2, 4), "GTTT");
    // Only two letters are left from index 6, so the piece is cut at the gene's end.
    EXPECT_EQ(db.ReturnHitInSequence("g1", 6, 10), "GA");
    EXPECT_EQ(db.ReturnHitInSequence("absent", 0, 3), "");
    EXPECT_EQ(db.ReturnHitInSequence("g1", 8, 3), "");
    // A start beyond the end must give an empty piece; std::string::substr by itself would throw
    // here.
    EXPECT_EQ(db.ReturnHitInSequence("g1", 100, 3), "");
}
