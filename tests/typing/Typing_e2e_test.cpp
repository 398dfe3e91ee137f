// orvalis run --scheme and orvalis report --scheme through the real binary: the search's
// read evidence typed, a novel allele written, usage errors and malformed schemes refused.
#include <gtest/gtest.h>

#include <random>

#include "Binary.h"
#include "Process.h"
#include "TestUtil.h"

namespace {

using testutil::readFile;
using testutil::runProcess;
using testutil::TempDir;
using testutil::writeFile;

// Two loci of 400 letters with three alleles each (2 and 3 a few letters from 1), a
// database gene, and a "genome": flank, locus a's allele, flank, locus b's, flank.
struct World {
    // Paths of the scheme folder, the gene database and the FASTQ file. The folder path ends in a
    // separator, so file names are appended to it directly. novelLetter is the letter at index 222
    // of the genome's copy of locus a, which in a world that is not novel is simply a_1's own.
    std::string folder, db, reads, novelLetter;
    // a1 is kept so that a test can rebuild the expected novel allele from it.
    std::string a1, b2;
};

// Substitutes the letter at each 0-based position: A becomes C and everything else becomes A, so
// the letter always changes and the length never does. Positions are not range-checked and must
// lie inside the string. Naming a position twice could undo the change: A goes to C and back to A.
std::string mutate(std::string s, std::initializer_list<int> at) {
    for (int p : at) s[p] = s[p] == 'A' ? 'C' : 'A';
    return s;
}

World makeWorld(TempDir& dir, bool novel) {
    // A fixed seed, with the alleles drawn first, gives both kinds of world the same scheme, so
    // they differ in what the genome carries and not in what it is typed against.
    std::mt19937 rng(11);
    World w;
    w.folder = dir.sub("mini");
    const std::string a1 = testutil::randomDna(rng, 400), b1 = testutil::randomDna(rng, 400);
    const std::string a2 = mutate(a1, {50, 200}), a3 = mutate(a1, {120, 300, 350});
    const std::string b2 = mutate(b1, {80}), b3 = mutate(b1, {10, 390});
    writeFile(w.folder + "a.tfa", ">a_1\n" + a1 + "\n>a_2\n" + a2 + "\n>a_3\n" + a3 + "\n");
    writeFile(w.folder + "b.tfa", ">b_1\n" + b1 + "\n>b_2\n" + b2 + "\n>b_3\n" + b3 + "\n");
    // Only ST 7 pairs a_1 with b_2, the pair in the genome. ST 1 and ST 8 each differ from it at
    // one locus, so one wrong allele call would change the ST or lose it.
    writeFile(w.folder + "profiles.txt",
              "ST\ta\tb\tclonal_complex\n1\t1\t1\tCC1\n7\t1\t2\tCC7\n8\t2\t2\tCC7\n");
    w.db = dir.file("db.fa");
    const std::string gene = testutil::randomDna(rng, 500);
    writeFile(w.db, ">geneX\n" + gene + "\n");
    // Index 222 is changed in neither a_2 nor a_3, so the novel copy is one substitution from a_1
    // but three from a_2 and four from a_3. That leaves a_1 as the single nearest allele.
    const std::string a = novel ? mutate(a1, {222}) : a1;
    w.novelLetter = std::string(1, a[222]);
    // Locus b goes in as its reverse complement, so typing has to work on both strands. The
    // 300-letter flanks are longer than a read, so no read touches two loci, or a locus and the
    // gene.
    const std::string genome = testutil::randomDna(rng, 300) + a + testutil::randomDna(rng, 300) +
                               testutil::reverseComplement(b2) + testutil::randomDna(rng, 300) +
                               gene + testutil::randomDna(rng, 300);
    std::string fastq;
    int n = 0;
    // Each pass steps by 20 and starts 5 further on (0, 5, 10, 15), so together a read starts at
    // every fifth position. A letter away from the genome's ends is thus covered by 100 / 5 = 20
    // reads.
    for (int pass = 0; pass < 4; ++pass) {
        for (size_t at = pass * 5; at + 100 <= genome.size(); at += 20) {
            std::string r = genome.substr(at, 100);
            // The second and fourth passes are reversed, so every locus is read from both strands.
            if (pass % 2) r = testutil::reverseComplement(r);
            fastq += "@r" + std::to_string(n++) + "\n" + r + "\n+\n" + std::string(100, 'I') + "\n";
        }
    }
    // The file name matters: the tables call the sample s1, and the result file is s1.fastq.txt.
    w.reads = dir.file("s1.fastq");
    writeFile(w.reads, fastq);
    w.a1 = a1;
    w.b2 = b2;
    return w;
}

TEST(TypingE2e, RunWithSchemeReportsTheSt) {
    TempDir dir;
    const World w = makeWorld(dir, false);
    const std::string res = dir.sub("res");
    // A raw file right after --scheme is a raw file, not a second scheme.
    const auto r = runProcess({testutil::kBinary, "run", "--db", w.db, "--tree-length", "31",
                               "--stop-if-hit", "false", "--threads", "2", "--report", "--out", res,
                               "--scheme", w.folder, w.reads});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("mini::"), std::string::npos) << r.err;  // no warning of its alleles
    // Six scheme alleles plus the one database gene make 7, so the alleles are searched together
    // with the database.
    EXPECT_NE(r.out.find("Size sequencelist: 7\n"), std::string::npos) << r.out;
    // The whole table is compared, so column order and number format are pinned too. Alleles 1 and
    // 2 match profile 7 exactly: the nearest ST is 7 itself, no locus differs and the notes column
    // is empty, hence the two tabs before CC7.
    EXPECT_EQ(readFile(res + "orvalis_mlst.tsv"),
              "sample\tscheme\tST\ta\tb\tdepth\tnearest_ST\tloci_differing\tnotes\tclonal_complex\n"
              "s1\tmini\t7\t1\t2\t19.5\t7\t0\t\tCC7\n");
    // The scheme's alleles are no AMR calls; the database gene is.
    const std::string calls = readFile(res + "orvalis_calls.tsv");
    EXPECT_EQ(calls.find("mini::"), std::string::npos) << calls;
    EXPECT_NE(calls.find("geneX"), std::string::npos) << calls;
    EXPECT_EQ(readFile(res + "orvalis_summary.tsv").find("mini::"), std::string::npos);
    // The AMR outputs are those of the run without the scheme, byte for byte.
    const std::string plain = dir.sub("plain");
    // The same arguments apart from --scheme and the output folder, so any difference in the files
    // compared below comes from the scheme.
    const auto p =
        runProcess({testutil::kBinary, "run", "--db", w.db, "--tree-length", "31", "--stop-if-hit",
                    "false", "--threads", "2", "--report", "--out", plain, w.reads});
    ASSERT_EQ(p.status, 0) << p.err;
    // The result file too: the scheme's alleles are typed from the read evidence, not rows.
    for (const char* f :
         {"s1.fastq.txt", "orvalis_summary.tsv", "orvalis_calls.tsv", "orvalis_hamronization.tsv",
          "orvalis_calls.json", "orvalis_general_stats_mqc.json"})
        EXPECT_EQ(testutil::withoutReportMember(readFile(res + f)),
                  testutil::withoutReportMember(readFile(plain + f)))
            << f;  // the calls JSON's record of its command line aside
    // The page shows the ST beside the sample's calls; without the scheme, no ST column.
    const std::string page = readFile(res + "orvalis_report.html");
    EXPECT_NE(page.find("<th data-type=\"text\">ST mini</th>"), std::string::npos);
    EXPECT_NE(page.find("<td>7</td>"), std::string::npos);
    EXPECT_EQ(readFile(plain + "orvalis_report.html").find("ST mini"), std::string::npos);
    EXPECT_NE(readFile(res + "orvalis_mlst_mqc.json").find("\"ST mini\""), std::string::npos);
}

// The report a run makes from what it holds (its schemes, rows and read evidence) is the
// one orvalis report makes of its folder from the files.
TEST(TypingE2e, RunReportIsTheReportOfItsFiles) {
    // The novel world matters here because its locus a matches no listed allele, so the novel call
    // must also come out the same from the files as from memory.
    for (const bool novel : {false, true}) {
        TempDir dir;
        const World w = makeWorld(dir, novel);
        const std::string res = dir.sub("res");
        auto r = runProcess({testutil::kBinary, "run", "--db", w.db, "--tree-length", "31",
                             "--stop-if-hit", "false", "--threads", "2", "--report", "--out", res,
                             "--scheme", w.folder, w.reads});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string again = dir.sub("again");
        // The database, tree length and scheme are given again as in the run, and the output goes
        // to a second folder so that the run's own files stay intact for the comparison.
        r = runProcess({testutil::kBinary, "report", res, "--db", w.db, "--tree-length", "31",
                        "--scheme", w.folder, "--out", again});
        ASSERT_EQ(r.status, 0) << r.err;
        for (const char* f : {"orvalis_mlst.tsv", "orvalis_mlst.json", "orvalis_summary.tsv",
                              "orvalis_calls.tsv", "orvalis_calls.json"})
            EXPECT_EQ(testutil::withoutReportMember(readFile(res + f)),
                      testutil::withoutReportMember(readFile(again + f)))
                << f << (novel ? " (novel)" : "");
    }
}

TEST(TypingE2e, CallWithSchemeTypesToo) {
    TempDir dir;
    const World w = makeWorld(dir, false);
    // No --report is passed here, yet the typing table and the calls table are both expected.
    const auto r =
        runProcess({testutil::kBinary, "call", "--db", w.db, "--tree-length", "31", "--threads",
                    "2", "--quiet", "--scheme", w.folder, "--out", dir.file("called"), w.reads});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string table = readFile(dir.file("called") + "/orvalis_mlst.tsv");
    EXPECT_NE(table.find("\tmini\t7\t1\t2\t"), std::string::npos) << table;
    EXPECT_EQ(readFile(dir.file("called") + "/orvalis_calls.tsv").find("mini::"),
              std::string::npos);
}

TEST(TypingE2e, NovelAlleleWrittenAndNoSt) {
    TempDir dir;
    const World w = makeWorld(dir, true);
    const std::string res = dir.sub("res");
    auto r =
        runProcess({testutil::kBinary, "run", "--db", w.db, "--scheme", w.folder, "--tree-length",
                    "31", "--stop-if-hit", "false", "--quiet", "--out", res, w.reads});
    ASSERT_EQ(r.status, 0) << r.err;
    r = runProcess({testutil::kBinary, "report", res, "--db", w.db, "--tree-length", "31",
                    "--scheme", w.folder, "--write-novel", dir.file("novel")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string table = readFile(res + "orvalis_mlst.tsv");
    // ~1 marks a novel allele nearest to a_1. Locus b is still called exactly, but without a known
    // allele at locus a there is no ST, shown as a dash.
    EXPECT_NE(table.find("s1\tmini\t-\t~1\t2\t"), std::string::npos) << table;
    // The edit reads as position, kind and new letter. The position is 0-based: 222 is the same
    // index that makeWorld changed.
    EXPECT_NE(table.find("a: novel, 1 edit(s) from 1 (222:S:" + w.novelLetter + ")"),
              std::string::npos)
        << table;
    const std::string fasta = readFile(dir.file("novel") + "/mini_novel.fasta");
    std::string expected = w.a1;
    expected[222] = w.novelLetter[0];
    std::string seq;
    // Headers are skipped and sequence lines joined, so line wrapping does not matter. A second
    // record would lengthen the result and fail the comparison, so this also checks that just one
    // allele was written.
    for (const std::string& line : testutil::splitLines(fasta))
        if (!line.empty() && line[0] != '>') seq += line;
    EXPECT_EQ(seq, expected);
}

TEST(TypingE2e, UsageErrorsAndMalformedSchemes) {
    TempDir dir;
    const World w = makeWorld(dir, false);
    const std::string res = dir.sub("res");
    // Misused options end with status 2, while the bad scheme data further down ends with status
    // 1. Here --write-novel comes without a --scheme.
    auto r = runProcess({testutil::kBinary, "report", res, "--write-novel", dir.file("n")});
    EXPECT_EQ(r.status, 2) << r.err;
    r = runProcess(
        {testutil::kBinary, "run", "--db", w.db, "--out", res, "--write-novel", "n", w.reads});
    EXPECT_EQ(r.status, 2) << r.err;
    writeFile(w.folder + "b.tfa", ">b_1\nACGTN\n");
    r = runProcess(
        {testutil::kBinary, "run", "--db", w.db, "--scheme", w.folder, "--out", res, w.reads});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("b.tfa line 2: allele b_1 holds 'N'"), std::string::npos) << r.err;
    // Building an index reads the scheme too and must refuse it in the same way as a run.
    r = runProcess({testutil::kBinary, "index", "--db", w.db, "--scheme", w.folder, "--out",
                    dir.file("i.orvi")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("b.tfa line 2"), std::string::npos) << r.err;
}

TEST(TypingE2e, IndexHoldsTheSchemeOrTheRunRefusesIt) {
    TempDir dir;
    const World w = makeWorld(dir, false);
    const std::string res = dir.sub("res");
    // Indexed without the scheme, so the run below finds that a_1 is missing from the index and
    // stops instead of typing against it.
    auto r = runProcess({testutil::kBinary, "index", "--db", w.db, "--tree-length", "31", "--out",
                         dir.file("plain.orvi"), "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = runProcess({testutil::kBinary, "run", "--index", dir.file("plain.orvi"), "--scheme",
                    w.folder, "--out", res, "--quiet", w.reads});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("does not hold allele mini::a_1"), std::string::npos) << r.err;
    // This index has to be built before b.tfa is spoiled below, since indexing refuses a malformed
    // scheme.
    r = runProcess({testutil::kBinary, "index", "--db", w.db, "--tree-length", "31", "--scheme",
                    w.folder, "--out", dir.file("typed.orvi"), "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = runProcess({testutil::kBinary, "run", "--index", dir.file("typed.orvi"), "--scheme",
                    w.folder, "--out", res, "--quiet", w.reads});
    EXPECT_EQ(r.status, 0) << r.err;
    // A malformed scheme is the run's one error, whatever else is wrong with the index, its
    // tree length or the result folder, and nothing else is said.
    writeFile(w.folder + "b.tfa", ">b_1\nACGTN\n");
    writeFile(dir.file("junk.orvi"), "not an index\n");
    // The folder appears twice, first as the scheme's name in the message and then as part of the
    // file's path. The text is compared whole, so any extra warning fails the test.
    const std::string said = "orvalis: error: scheme " + w.folder + ": " + w.folder +
                             "b.tfa line 2: allele b_1 holds 'N', not one of A, C, G, T\n";
    // In turn: a good index, an unreadable one, a tree length of 25 against an index built with
    // 31, and a result folder placed beneath a regular file, where none can be created. The first
    // entry spells out its type because bare nested braces give the loop nothing to deduce it
    // from.
    for (const std::vector<std::string>& more :
         {std::vector<std::string>{"--index", dir.file("typed.orvi"), "--out", res},
          {"--index", dir.file("junk.orvi"), "--out", res},
          {"--index", dir.file("typed.orvi"), "--tree-length", "25", "--out", res},
          {"--index", dir.file("typed.orvi"), "--out", dir.file("typed.orvi") + "/x"}}) {
        std::vector<std::string> args{testutil::kBinary, "run", "--scheme", w.folder};
        args.insert(args.end(), more.begin(), more.end());
        args.push_back(w.reads);
        r = runProcess(args);
        EXPECT_EQ(r.status, 1) << more[1] << " " << more[2];
        EXPECT_EQ(r.err, said) << more[1] << " " << more[2];
        EXPECT_EQ(r.out, "") << more[1] << " " << more[2];
    }
}

}  // namespace
