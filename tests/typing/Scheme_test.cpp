/*
 * Writes small typing schemes to temporary folders as FASTA files and a tab-separated profile
 * table, then checks what typing::loadScheme makes of them. The good path goes from smallScheme
 * through fastaOf and profileTable to disk and back, and the loaded copies are compared with the
 * one in memory and used to type reads. The bad path feeds a table of broken folders to the same
 * loader and looks for the file and line in its error. The last test needs no folder: it adds a
 * scheme's alleles to a gene list and checks their names there.
 */
#include "typing/Scheme.h"

#include <gtest/gtest.h>

#include "TestUtil.h"
#include "typing/SchemeFixture.h"
#include "typing/Typer.h"

namespace {

using testutil::TempDir;
using testutil::writeFile;

// One record per allele with the sequence on a single line, so locus a's allele 2 gives ">a_2" and
// then its 300 letters.
std::string fastaOf(const typing::SchemeLocus& l) {
    std::string f;
    for (const auto& a : l.alleles) f += ">" + l.name + "_" + a.number + "\n" + a.sequence + "\n";
    return f;
}

// Profiles hold allele numbers by position, so the header must list the loci in the order of
// s.loci. For the small scheme the header is ST, a, b, c, clonal_complex and the first row 1, 1,
// 1, 1, CC1, all parted by tabs.
std::string profileTable(const typing::Scheme& s) {
    std::string t = "ST";
    for (const auto& l : s.loci) t += "\t" + l.name;
    for (const auto& e : s.extraColumns) t += "\t" + e;
    t += "\n";
    for (const auto& p : s.profiles) {
        t += p.st;
        for (const auto& a : p.alleles) t += "\t" + a;
        for (const auto& e : p.extra) t += "\t" + e;
        t += "\n";
    }
    return t;
}

// PubMLST's layout: one file per locus.
std::string writePubmlst(TempDir& dir, const typing::Scheme& s, const std::string& name) {
    const std::string folder = dir.sub(name);
    for (const auto& l : s.loci) writeFile(folder + l.name + ".tfa", fastaOf(l));
    writeFile(folder + "profiles.txt", profileTable(s));
    return folder;
}

TEST(Scheme, PubmlstAndOneFileLayoutsAreTheSame) {
    TempDir dir;
    const typing::Scheme made = typingtest::smallScheme();
    const std::string pub = writePubmlst(dir, made, "tiny");
    // The last folder is again called tiny because the loader names a scheme after its folder, and
    // the evidence below names its alleles with that scheme name.
    const std::string one = dir.sub("one/tiny");
    std::string all;
    for (const auto& l : made.loci) all += fastaOf(l);
    writeFile(one + "alleles.fasta", all);
    writeFile(one + "tiny.txt", profileTable(made));
    // Must be passed over: a second profile table in a folder is an error, as a case below shows.
    writeFile(one + "README", "not part of the scheme\n");
    typing::Scheme a, b;
    std::string error;
    ASSERT_TRUE(typing::loadScheme(pub, a, error)) << error;
    ASSERT_TRUE(typing::loadScheme(one, b, error)) << error;
    EXPECT_EQ(a.name, "tiny");
    EXPECT_EQ(b.name, "tiny");
    ASSERT_EQ(a.loci.size(), 3u);
    for (size_t l = 0; l < 3; ++l) {
        EXPECT_EQ(a.loci[l].name, made.loci[l].name);
        EXPECT_EQ(b.loci[l].name, made.loci[l].name);
        ASSERT_EQ(a.loci[l].alleles.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(a.loci[l].alleles[i].sequence, made.loci[l].alleles[i].sequence);
            EXPECT_EQ(b.loci[l].alleles[i].sequence, made.loci[l].alleles[i].sequence);
        }
    }
    EXPECT_EQ(a.extraColumns, std::vector<std::string>{"clonal_complex"});
    ASSERT_EQ(a.profiles.size(), 3u);
    EXPECT_EQ(a.profiles[2].extra, std::vector<std::string>{"CC3"});
    // The map leads from a profile's allele numbers to its row index, so equality also means both
    // loads kept the rows in the same order.
    EXPECT_EQ(a.profileOf, b.profileOf);
    // The same types from either.
    std::vector<typingtest::Read> reads;
    // Index 1 is allele number 2, so the reads spell 2 1 1, which is ST 2. Reads of 100 letters
    // start at 0, 20, ..., 200, four times over: 44 per locus, 20 deep away from the ends.
    typingtest::tile(reads, "a", made.loci[0].alleles[1].sequence, 20, 4);
    typingtest::tile(reads, "b", made.loci[1].alleles[0].sequence, 20, 4);
    typingtest::tile(reads, "c", made.loci[2].alleles[0].sequence, 20, 4);
    const FileEvidence ev = typingtest::evidenceOf(made, reads);
    EXPECT_EQ(typing::typeSample(a, ev).st, "2");
    EXPECT_EQ(typing::typeSample(b, ev).st, "2");
}

struct Malformed {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // name, content
    const char* error;  // a part of the error: the file and line
};

std::vector<Malformed> malformed() {
    const std::string profiles = "ST\ta\tb\n1\t1\t1\n2\t2\t1\n";
    const std::string a = ">a_1\nACGT\n>a_2\nACGA\n", b = ">b_1\nTTTT\n";
    return {
        {"a locus without alleles",
         {{"a.tfa", a}, {"b.tfa", ""}, {"p.txt", profiles}},
         "b.tfa line 1: no alleles"},
        {"a profile column without alleles",
         {{"a.tfa", a}, {"p.txt", profiles}},
         "p.txt line 1: column 'b'"},
        {"a profile naming an unknown allele",
         {{"a.tfa", a}, {"b.tfa", b}, {"p.txt", profiles + "3\t1\t7\n"}},
         "p.txt line 4: ST 3 names allele b_7"},
        // The first bad line is named, whatever locus the later one's unknown allele is of.
        {"unknown alleles on two lines, the later one of the first locus",
         {{"a.tfa", a}, {"b.tfa", b}, {"p.txt", profiles + "3\t1\t7\n4\t9\t1\n"}},
         "p.txt line 4: ST 3 names allele b_7"},
        {"an unknown allele after a short row",
         {{"a.tfa", a}, {"b.tfa", b}, {"p.txt", profiles + "3\t1\n4\t9\t1\n"}},
         "p.txt line 4: 2 fields"},
        {"duplicate allele numbers",
         {{"a.tfa", a + ">a_2\nACGG\n"}, {"b.tfa", b}, {"p.txt", profiles}},
         "a.tfa line 5: allele a_2 given twice"},
        {"a letter that is not A/C/G/T",
         {{"a.tfa", ">a_1\nACGT\n>a_2\nACNA\n"}, {"b.tfa", b}, {"p.txt", profiles}},
         "a.tfa line 4: allele a_2 holds 'N'"},
        {"a record not LOCUS_N",
         {{"a.tfa", ">a1\nACGT\n"}, {"b.tfa", b}, {"p.txt", profiles}},
         "a.tfa line 1: record 'a1'"},
        {"alleles of a locus the table lacks",
         {{"a.tfa", a}, {"b.tfa", b}, {"c.tfa", ">c_1\nAC\n"}, {"p.txt", profiles}},
         "c.tfa line 1: alleles of locus 'c'"},
        {"a short profile row",
         {{"a.tfa", a}, {"b.tfa", b}, {"p.txt", profiles + "3\t1\n"}},
         "p.txt line 4: 2 fields"},
        {"a duplicate ST",
         {{"a.tfa", a}, {"b.tfa", b}, {"p.txt", profiles + "2\t1\t1\n"}},
         "p.txt line 4: ST 2 given twice"},
        {"no profile table", {{"a.tfa", a}, {"b.tfa", b}}, "no profile table"},
        {"two profile tables",
         {{"a.tfa", a}, {"b.tfa", b}, {"p.txt", profiles}, {"q.txt", profiles}},
         "two profile tables"},
        {"an empty allele",
         {{"a.tfa", a + ">a_3\n"}, {"b.tfa", b}, {"p.txt", profiles}},
         "a.tfa line 5: allele a_3 has no sequence"},
        {"no FASTA", {{"p.txt", profiles}}, "no FASTA file"},
        {"a number holding a comma",
         {{"a.tfa", ">a_1,2\nACGT\n"}, {"b.tfa", b}, {"p.txt", profiles}},
         "a.tfa line 1: allele number '1,2'"},
    };
}

TEST(Scheme, MalformedSchemesNameFileAndLine) {
    for (const Malformed& m : malformed()) {
        SCOPED_TRACE(m.what);
        // A new folder for each case, or files left by an earlier one, such as a second table,
        // would change which error comes first.
        TempDir dir;
        const std::string folder = dir.sub("s");
        for (const auto& [name, content] : m.files) writeFile(folder + name, content);
        typing::Scheme s;
        std::string error;
        EXPECT_FALSE(typing::loadScheme(folder, s, error));
        EXPECT_NE(error.find(m.error), std::string::npos) << error;
    }
}

TEST(Scheme, ExtraColumnsAndLowerCaseLetters) {
    TempDir dir;
    const std::string folder = dir.sub("Kp");
    // Tests four things at once: text after the first space is no part of the name, lower case is
    // raised, sequence lines are joined (acgt and AC give ACGTAC), and a carriage return is
    // dropped rather than refused as a bad letter.
    writeFile(folder + "a.fa", ">a_1 Flags:internal stop codon\nacgt\nAC\n>a_2\nACGA\r\n");
    writeFile(folder + "b.fasta", ">b_1\nTTTT\n");
    // The second row stops after its allele numbers. Missing extra columns are read as empty text,
    // whereas a missing locus column makes the row an error.
    writeFile(folder + "kp.txt", "ST\ta\tb\tclonal_complex\tnote\n1\t1\t1\tCC1\tx y\n2\t2\t1\n");
    typing::Scheme s;
    std::string error;
    ASSERT_TRUE(typing::loadScheme(folder, s, error)) << error;
    EXPECT_EQ(s.name, "Kp");
    EXPECT_EQ(s.loci[0].alleles[0].sequence, "ACGTAC");
    EXPECT_EQ(s.loci[0].alleles[1].sequence, "ACGA");
    // The outer parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(s.extraColumns, (std::vector<std::string>{"clonal_complex", "note"}));
    EXPECT_EQ(s.profiles[0].extra, (std::vector<std::string>{"CC1", "x y"}));
    EXPECT_EQ(s.profiles[1].extra, (std::vector<std::string>{"", ""}));
}

TEST(Scheme, AllelesJoinTheDatabaseUnderTheirOwnNames) {
    std::vector<typing::Scheme> schemes = {typingtest::smallScheme()};
    Sequencelist genes;
    // A database gene that is also an allele of the scheme keeps its own name beside it.
    genes.InsertPairToList(">blaX", schemes[0].loci[0].alleles[0].sequence);
    std::string error;
    ASSERT_TRUE(typing::addSchemeGenes(schemes, genes, error)) << error;
    // Three loci of three alleles, and blaX.
    EXPECT_EQ(genes.sequencesView().size(), 10u);
    EXPECT_EQ(genes.sequencesView().at("tiny::a_1"), genes.sequencesView().at("blaX"));
    EXPECT_TRUE(typing::isSchemeGene(schemes, "tiny::a_1"));
    // Holds the same letters as tiny::a_1, so the name alone decides.
    EXPECT_FALSE(typing::isSchemeGene(schemes, "blaX"));
    EXPECT_FALSE(typing::isSchemeGene(schemes, "tiny:a_1"));
    Sequencelist clash;
    // The sequence differs from the scheme's b_2, so the name by itself is enough for the refusal.
    clash.InsertPairToList(">tiny::b_2", "ACGT");
    EXPECT_FALSE(typing::addSchemeGenes(schemes, clash, error));
    EXPECT_NE(error.find("tiny::b_2"), std::string::npos) << error;
}

}  // namespace
