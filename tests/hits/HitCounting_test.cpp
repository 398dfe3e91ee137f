/*
 * Checks how hits turn into counts per gene position and then into result rows, from a single
 * gene's entry up to a whole file's table. A small FASTA database is written to a temporary folder
 * and read back, and hits are added as a gene and start position, where one hit raises the count
 * of as many positions in a row as the read is long. The counts are compared with maps built by
 * hand, and the printed rows with text. The last two tests use seeded random hits instead, and
 * take the rows of one table written or counted in a single pass as the reference.
 */
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "TestUtil.h"
#include "hits/DoubtList.h"
#include "hits/FileHits.h"
#include "hits/HitEntry.h"
#include "hits/ResultFile.h"

using testutil::TempDir;
using Counts = std::map<int32_t, int64_t>;

namespace {

// Both ends are included, and positions already in c are overwritten, not added to. As c is taken
// by value, calls can be nested: range(10, 69, 1, range(0, 99, 0)) is a hundred zeros with sixty
// ones laid over them.
Counts range(int32_t from, int32_t to, int64_t count, Counts c = {}) {
    for (int32_t i = from; i <= to; ++i) c[i] = count;
    return c;
}

Sequencelist database(const TempDir& dir, const std::string& fasta) {
    testutil::writeFile(dir.file("db.fa"), fasta);
    Sequencelist db;
    EXPECT_TRUE(db.CreateSequenceList(dir.file("db.fa")));
    return db;
}

}  // namespace

TEST(GeneHitEntry, CountsPerPosition) {
    // The pair given here only names the gene: its position 17 is not counted, so the entry starts
    // out empty.
    HitEntry e(HitPair{"g1", 17});
    EXPECT_EQ(e.gene(), "g1");
    EXPECT_TRUE(e.positionHits().empty());
    EXPECT_TRUE(e.addHit(HitPair{"g1", 3}, 4));
    EXPECT_EQ(e.positionHits(), range(3, 6, 1));
    e.addHit(HitPair{"g1", 3}, 4);
    EXPECT_EQ(e.positionHits(), range(3, 6, 2));
    // A length of zero or below covers no position, so neither call may change a count or add one.
    e.addHit(HitPair{"g1", 3}, 0);
    e.addHit(HitPair{"g1", 3}, -5);
    EXPECT_EQ(e.positionHits(), range(3, 6, 2));
    // Only the start position is set to zero, whatever the length: the 60 does not reach 5 or 6,
    // which keep their 2. Position 10, not there before, is added with a zero.
    EXPECT_TRUE(e.addHitNull(HitPair{"g1", 4}, 60));
    e.addHitNull(HitPair{"g1", 10}, 60);
    Counts expected = range(3, 6, 2);
    expected[4] = 0;
    expected[10] = 0;
    EXPECT_EQ(e.positionHits(), expected);
}

TEST(GeneHitEntry, RegisteredGeneAndStrayPositionsStayInOrder) {
    HitEntry e(HitPair{"g", 0});
    e.addHit(HitPair{"g", 8}, 4);   // before registration: 8..11
    e.addHit(HitPair{"g", -2}, 3);  // -2..0
    e.registerZeros(10);            // 0..9 back to 0; 10, 11 and -2, -1 stay
    e.addHit(HitPair{"g", 7}, 5);   // 7..11
    Counts expected = range(0, 9, 0);
    expected[-2] = 1;
    expected[-1] = 1;
    // Positions 7 to 9 hold only the hit added after registration, as their earlier counts were
    // reset. Positions 10 and 11 lie past the registered ten, so they keep the first hit and gain
    // the second, giving 2.
    for (int i = 7; i <= 9; ++i) expected[i] = 1;
    expected[10] = 2;
    expected[11] = 2;
    EXPECT_EQ(e.positionHits(), expected);

    TempDir dir;
    std::ostringstream out;
    EXPECT_TRUE(e.print("run", dir.path(), out));
    EXPECT_EQ(out.str(), "hits for gene: g\n");
    // The map runs in numeric order, so the rows must start at -2 and have 10 after 9.
    std::string rows;
    for (const auto& [p, c] : expected)
        rows += "run\tg\t" + std::to_string(p) + "\t" + std::to_string(c) + "\n";
    EXPECT_EQ(testutil::readFile(dir.file("run.txt")), rows);
}

TEST(GeneHitEntry, PrintAppendsAndCreates) {
    TempDir dir;
    HitEntry empty(HitPair{"g", 0});
    std::ostringstream out;
    // An entry without positions still creates its file, unlike a whole table without genes, which
    // leaves none.
    EXPECT_TRUE(empty.print("run1", dir.path(), out));
    EXPECT_TRUE(std::filesystem::exists(dir.file("run1.txt")));
    EXPECT_EQ(testutil::readFile(dir.file("run1.txt")), "");

    HitEntry e(HitPair{"g", 0});
    e.addHit(HitPair{"g", 2}, 1);
    // Position 10 next to 2 tells numeric order from text order, in which 10 would come first.
    e.addHit(HitPair{"g", 10}, 1);
    e.print("run1", dir.path(), out);
    e.print("run1", dir.path(), out);
    EXPECT_EQ(testutil::readFile(dir.file("run1.txt")),
              "run1\tg\t2\t1\nrun1\tg\t10\t1\nrun1\tg\t2\t1\nrun1\tg\t10\t1\n");
    // A folder text without its slash is joined as typed.
    const std::string noSlash = dir.path().substr(0, dir.path().size() - 1);
    // The name is glued straight onto the folder's, so the file lands beside the temporary folder
    // and not in it, and has to be removed by hand.
    e.print("run1", noSlash, out);
    EXPECT_TRUE(std::filesystem::exists(noSlash + "run1.txt"));
    std::filesystem::remove(noSlash + "run1.txt");
    EXPECT_FALSE(e.print("run1", dir.file("missing/"), out));
}

TEST(FileHitTable, FirstHitRegistersGeneThenCounts) {
    TempDir dir;
    const Sequencelist db =
        database(dir, ">g\n" + std::string(100, 'A') + "\n>h\n" + std::string(70, 'C') + "\n");
    FileHits t(dir.file("r.fastq"), 60);
    // The first hit on a gene lays down zeros for its whole length, here 0 to 99, and then counts
    // its own 60 positions, 10 to 69.
    t.addOccurence(HitPair{"g", 10}, db);
    EXPECT_EQ(t.entries().at("g").positionHits(), range(10, 69, 1, range(0, 99, 0)));
    t.addOccurence(HitPair{"g", 0}, db);
    t.addOccurence(HitPair{"g", 40}, db);
    // The three hits cover 10 to 69, 0 to 59 and 40 to 99. All of them overlap only in 40 to 59,
    // which gives 3 there.
    Counts g = range(0, 9, 1);
    g = range(10, 39, 2, g);
    g = range(40, 59, 3, g);
    g = range(60, 69, 2, g);
    g = range(70, 99, 1, g);
    EXPECT_EQ(t.entries().at("g").positionHits(), g);

    FileHits list(dir.file("r.fastq"), 60);
    list.addOccurences({HitPair{"g", 5}, HitPair{"h", 5}, HitPair{"g", 30}}, db);
    Counts g2 = range(0, 99, 0);
    for (int i = 5; i <= 64; ++i) ++g2[i];
    for (int i = 30; i <= 89; ++i) ++g2[i];
    EXPECT_EQ(list.entries().at("g").positionHits(), g2);
    EXPECT_EQ(list.entries().at("h").positionHits(), range(5, 64, 1, range(0, 69, 0)));
}

TEST(FileHitTable, UnknownGeneHoldsOnlyItsHits) {
    TempDir dir;
    const Sequencelist db = database(dir, ">g\nACGT\n");
    FileHits t("x", 3);
    // The database has no length for this gene, so no zeros are laid down and only the three
    // positions of the read appear.
    t.addOccurence(HitPair{"stranger", 4}, db);
    EXPECT_EQ(t.entries().at("stranger").positionHits(), range(4, 6, 1));
}

TEST(FileHitTable, PrintOrdersGenesByteWise) {
    TempDir dir;
    const Sequencelist db = database(dir, ">alpha\nAC\n>Zeta\nAC\n>gene10\nAC\n>gene1\nAC\n");
    FileHits t("x", 1);
    // Added out of order on purpose: uppercase sorts before lowercase, and gene1 before gene10 as
    // its prefix.
    for (const char* g : {"alpha", "gene10", "Zeta", "gene1"}) t.addOccurence(HitPair{g, 1}, db);
    std::ostringstream out;
    EXPECT_TRUE(t.print("b", dir.path(), out));
    EXPECT_EQ(out.str(),
              "Hits for file: b  With readLength: 1\nhits for gene: Zeta\nhits for gene: alpha\n"
              "hits for gene: gene1\nhits for gene: gene10\n");
    EXPECT_EQ(testutil::readFile(dir.file("b.txt")),
              "b\tZeta\t0\t0\nb\tZeta\t1\t1\nb\talpha\t0\t0\nb\talpha\t1\t1\n"
              "b\tgene1\t0\t0\nb\tgene1\t1\t1\nb\tgene10\t0\t0\nb\tgene10\t1\t1\n");

    FileHits none("x", 60);
    std::ostringstream quiet;
    none.print("nothing", dir.path(), quiet);
    EXPECT_EQ(quiet.str(), "Hits for file: nothing  With readLength: 60\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("nothing.txt")));
}

TEST(DoubtListMode, HeldBackHitsOnlyForGenesWithEntries) {
    TempDir dir;
    const Sequencelist db = database(dir, ">g1\nACGTA\n>g2\nTTTGG\n");
    DNATree tree;
    std::ostringstream sink;
    ASSERT_TRUE(tree.CreateTreeFile(db.sequencesView(), 3, sink));
    const int64_t acg = tree.SearchTree("ACG", 0);  // (g1, 0), (g1, 1)
    const int64_t ttt = tree.SearchTree("TTT", 0);  // (g2, 0)
    DoubtList doubts("d");
    doubts.PutInDoubtList(acg);
    doubts.PutInDoubtList(ttt);
    doubts.PutInDoubtList(acg);
    std::ostringstream out;
    doubts.PrintDoubtlist(out);
    EXPECT_EQ(out.str(), "Printing DoubtList: \n" + std::to_string(acg) + "\t2\n" +
                             std::to_string(ttt) + "\t1\n");

    FileHits t("x", 3);
    t.addOccurence(HitPair{"g1", 2}, db);
    // The id for ACG was put in twice, so its pairs at 0 and 1 each count 2 over three positions.
    // Position 2 gets 1 from the direct hit and 2 from either pair, 5 in all; position 4 has only
    // the direct hit. g2 had no hit of its own, so its held back one must not create an entry.
    t.addFromDoubtlist(doubts.doubtCounts, tree);
    EXPECT_EQ(t.entries().at("g1").positionHits(),
              (Counts{{0, 2}, {1, 4}, {2, 5}, {3, 3}, {4, 1}}));
    EXPECT_EQ(t.entries().count("g2"), 0u);
    // Counts of zero or below add nothing.
    t.addFromDoubtlist({{acg, 0}, {ttt, -3}}, tree);
    EXPECT_EQ(t.entries().at("g1").positionHits(),
              (Counts{{0, 2}, {1, 4}, {2, 5}, {3, 3}, {4, 1}}));
}

// Many rows are formatted on several threads in waves of genes: the same bytes as one
// thread's appendRows, for tables of a few rows up to several waves (genes of every size,
// one larger than a part on its own).
TEST(FileHitTable, WriteRowsGivesAppendRowsBytes) {
    TempDir dir;
    std::mt19937 rng(99);
    std::string fasta;
    std::vector<std::string> names;
    for (int g = 0; g < 300; ++g) {
        names.push_back(std::string("g").append(std::to_string(g)));
        const size_t length = g == 7 ? 40000 : 1 + rng() % 1500;
        fasta.append(">")
            .append(names.back())
            .append("\n")
            .append(testutil::randomDna(rng, length))
            .append("\n");
    }
    const Sequencelist db = database(dir, fasta);
    for (const int genes : {1, 20, 300}) {
        FileHits t("x", 25);
        for (int g = 0; g < genes; ++g) {
            // Starts run from -30 to 869, so rows before a gene's start and past its end are part
            // of the comparison.
            for (int h = 0; h < 5; ++h)
                t.addOccurence(
                    HitPair{names[static_cast<size_t>(g)], static_cast<int32_t>(rng() % 900) - 30},
                    db);
        }
        std::string want;
        t.appendRows("b", want);
        const std::string path = dir.file("rows" + std::to_string(genes) + ".txt");
        {
            // The block must be committed before the file is read, since a ResultFile dropped
            // without commit cuts its rows away again.
            ResultFile file(path);
            ASSERT_TRUE(t.writeRows("b", file));
            ASSERT_TRUE(file.commit());
        }
        EXPECT_EQ(testutil::readFile(path), want) << genes << " genes";
    }
}

// Hits counted apart in tables of their own (as the search's helpers count a file's last
// blocks) and added together give the rows of one table counted whole: genes in one table
// only, in both, stray positions before and past a gene, an unknown gene.
TEST(FileHitTable, TablesCountedApartAddUpToOne) {
    TempDir dir;
    std::mt19937 rng(7);
    std::string fasta;
    std::vector<std::string> names;
    for (int g = 0; g < 40; ++g) {
        names.push_back(std::string("g").append(std::to_string(g)));
        fasta.append(">")
            .append(names.back())
            .append("\n")
            .append(testutil::randomDna(rng, 50 + rng() % 300))
            .append("\n");
    }
    // Added after the FASTA text is complete, so hits can draw this name although the database
    // does not know it.
    names.push_back("stranger");
    const Sequencelist db = database(dir, fasta);
    for (const size_t parts : {1, 2, 3, 5}) {
        FileHits whole("x", 20), sum("x", 20);
        std::vector<FileHits> apart(parts, FileHits("x", 20));
        for (int h = 0; h < 2000; ++h) {
            const HitPair pair{names[rng() % names.size()], static_cast<int32_t>(rng() % 400) - 30};
            whole.addOccurence(pair, db);
            // Each hit goes to one random part, so a gene is usually registered in several tables.
            apart[rng() % parts].addOccurence(pair, db);
        }
        // Registering a gene sets its counts back to zero, so a merge that did so again for a gene
        // already in the sum would lose what earlier tables brought, and the rows would differ.
        for (const FileHits& t : apart) sum.addFrom(t, db);
        std::string want, got;
        whole.appendRows("b", want);
        sum.appendRows("b", got);
        EXPECT_EQ(got, want) << parts << " tables";
    }
}
