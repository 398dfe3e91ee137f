// orvalis report --scheme in process: result files with read evidence beside them, typed.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "TestUtil.h"
#include "evidence/EvidenceFile.h"
#include "report/Report.h"
#include "typing/MlstOutput.h"
#include "typing/SchemeFixture.h"

namespace {

using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;
using typingtest::tile;

// Writes the scheme as one .tfa file per locus, with headers such as >a_1, and a tab-separated
// profile table. The folder's name, tiny, is the scheme name the reports show.
std::string schemeFolder(TempDir& dir, const typing::Scheme& s) {
    const std::string folder = dir.sub("tiny");
    for (const auto& l : s.loci) {
        std::string f;
        for (const auto& a : l.alleles)
            f += ">" + l.name + "_" + a.number + "\n" + a.sequence + "\n";
        writeFile(folder + l.name + ".tfa", f);
    }
    // The expected types rest on these rows: alleles 1, 1, 1 are ST 1, 2, 1, 1 are ST 2 and 1, 2,
    // 3 are ST 3.
    writeFile(folder + "profiles_csv",
              "ST\ta\tb\tc\tclonal_complex\n1\t1\t1\t1\tCC1\n2\t2\t1\t1\tCC1\n3\t1\t2\t3\tCC3\n");
    return folder;
}

// A result file with its header row and the evidence file of the reads beside it.
void sampleFiles(const std::string& results, const std::string& base, const typing::Scheme& s,
                 const std::vector<typingtest::Read>& reads) {
    // There are no hit rows here, so the expected calls come from the evidence.
    writeFile(results + base + ".txt", "File\tGene\tNucl Position\tHit Occurence\n");
    std::string text;
    appendEvidenceSection(typingtest::evidenceOf(s, reads), text);
    writeFile(evidencePath(results, base), text);
}

TEST(MlstReport, TablesJsonMultiqcAndNovelAlleles) {
    TempDir dir;
    const typing::Scheme s = typingtest::smallScheme();
    const std::string folder = schemeFolder(dir, s);
    const std::string results = dir.sub("res");
    auto seq = [&](size_t l, size_t a) { return s.loci[l].alleles[a].sequence; };
    std::vector<typingtest::Read> exact, novel, pairOne, pairTwo;
    // Allele index 1 for the first locus and 0 for the other two gives the numbers 2, 1, 1, which
    // is ST 2.
    for (size_t l = 0; l < 3; ++l) tile(exact, s.loci[l].name, seq(l, l == 0 ? 1 : 0), 20, 3);
    std::string changed = seq(0, 0);
    // Puts in a base that is sure to differ: A becomes C, anything else becomes A. Index 100
    // counts from 0, and the report gives the same 100 as the edit's position.
    changed[100] = changed[100] == 'A' ? 'C' : 'A';
    tile(novel, "a", changed, 20, 3);
    // Locus c gets no reads, so this sample is two loci away from ST 1: a has one edit and c is
    // missing.
    tile(novel, "b", seq(1, 0), 20, 3);
    // A read pair: the sample's loci split over its two files.
    tile(pairOne, "a", seq(0, 0), 20, 3);
    tile(pairOne, "b", seq(1, 1), 20, 3);
    tile(pairTwo, "c", seq(2, 2), 20, 3);
    sampleFiles(results, "exact", s, exact);
    sampleFiles(results, "novel", s, novel);
    // The report joins _R1 and _R2 into one sample, pair. Neither file covers all three loci;
    // together they give 1, 2, 3, which is ST 3.
    sampleFiles(results, "pair_R1", s, pairOne);
    sampleFiles(results, "pair_R2", s, pairTwo);
    ReportOptions o;
    o.resultDir = results;
    o.schemes = {folder};
    o.novelDir = dir.path() + "novel";
    o.threads = 2;
    std::ostringstream out, err;
    ASSERT_EQ(writeReport(o, out, err), 0) << err.str();
    // The exact row has empty notes, hence two tabs before CC1. The novel row has no ST and ends
    // in an empty clonal complex.
    EXPECT_EQ(
        readFile(results + typing::kMlstFile),
        "sample\tscheme\tST\ta\tb\tc\tdepth\tnearest_ST\tloci_differing\tnotes\tclonal_complex\n"
        "exact\ttiny\t2\t2\t1\t1\t11.0\t2\t0\t\tCC1\n"
        "novel\ttiny\t-\t~1\t1\t-\t11.0\t1\t2\ta: novel, 1 edit(s) from 1 (100:S:" +
            std::string(1, changed[100]) +
            "); c: no reads\t\n"
            "pair\ttiny\t3\t1\t2\t3\t11.0\t3\t0\t\tCC3\n");
    const auto j = nlohmann::json::parse(readFile(results + typing::kMlstJsonFile));
    // Samples come in the table's order: 1 is novel, 2 is pair.
    const auto& a = j["samples"][1]["types"][0]["loci"][0];
    EXPECT_EQ(a["call"], "~1");
    EXPECT_EQ(a["edits"][0]["position"], 100);
    EXPECT_EQ(a["sequence"], changed);
    EXPECT_EQ(j["samples"][2]["files"].size(), 2u);
    const auto m = nlohmann::json::parse(readFile(results + typing::kMlstMultiqcFile));
    EXPECT_EQ(m["plot_type"], "generalstats");
    EXPECT_EQ(m["data"]["exact"]["st_tiny"], "2");
    EXPECT_EQ(m["data"]["novel"]["st_tiny"], "-");
    const std::string fasta = readFile(o.novelDir + "/tiny_novel.fasta");
    EXPECT_EQ(fasta.substr(0, fasta.find('\n')),
              ">novel|a closest=a_1 edits=100:S:" + std::string(1, changed[100]) + " scheme=tiny");
    std::string joined;
    // Joining the lines keeps the check independent of the width at which the sequence is wrapped.
    for (const std::string& line : testutil::splitLines(fasta.substr(fasta.find('\n') + 1)))
        joined += line;
    EXPECT_EQ(joined, changed);
}

TEST(MlstReport, FaultsStopTheReport) {
    TempDir dir;
    const typing::Scheme s = typingtest::smallScheme();
    const std::string folder = schemeFolder(dir, s);
    const std::string results = dir.sub("res");
    writeFile(results + "x.txt", "File\tGene\tNucl Position\tHit Occurence\n");
    // The tree length is not a number, and the report must then fail and name the file.
    writeFile(results + "x.evidence.tsv", "## orvalis read evidence 1\n## tree_length\tsixty\n");
    ReportOptions o;
    o.resultDir = results;
    o.schemes = {folder};
    std::ostringstream out, err;
    EXPECT_EQ(writeReport(o, out, err), 1);
    EXPECT_NE(err.str().find("x.evidence.tsv"), std::string::npos) << err.str();
    // A scheme folder that is not there, beside sound evidence.
    std::filesystem::remove(results + "x.evidence.tsv");
    // The malformed evidence is gone by now, so this failure comes from the scheme path.
    o.schemes = {dir.path() + "nothing"};
    std::ostringstream out2, err2;
    EXPECT_EQ(writeReport(o, out2, err2), 1);
    EXPECT_NE(err2.str().find("scheme " + dir.path() + "nothing"), std::string::npos) << err2.str();
}

TEST(MlstReport, NoEvidenceIsAWarningAndMissingLoci) {
    TempDir dir;
    const typing::Scheme s = typingtest::smallScheme();
    const std::string folder = schemeFolder(dir, s);
    const std::string results = dir.sub("res");
    writeFile(results + "x.txt", "File\tGene\tNucl Position\tHit Occurence\n");
    ReportOptions o;
    o.resultDir = results;
    o.schemes = {folder};
    std::ostringstream out, err;
    // Absent evidence still returns 0, unlike a malformed evidence file.
    ASSERT_EQ(writeReport(o, out, err), 0) << err.str();
    EXPECT_NE(err.str().find("no read evidence"), std::string::npos) << err.str();
    // Drops the header line. With no locus called, each profile differs in all 3 loci, and the tie
    // goes to ST 1.
    EXPECT_EQ(readFile(results + typing::kMlstFile)
                  .substr(readFile(results + typing::kMlstFile).find('\n') + 1),
              "x\ttiny\t-\t-\t-\t-\t0.0\t1\t3\ta: no reads; b: no reads; c: no reads\t\n");
}

}  // namespace
