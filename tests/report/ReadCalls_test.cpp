// The report with evidence files beside the result files: calls from reads, their read
// columns in every output, and the tree length taken from the evidence.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "TestUtil.h"
#include "call/WindowEvidence.h"
#include "evidence/EvidenceFile.h"
#include "report/Report.h"

namespace fs = std::filesystem;
using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;

namespace {

// The tree length of these tests, and so the length of a window: a gene of 80 letters has 80 - 20
// + 1 = 61 windows, the figure the window columns are checked against.
constexpr int32_t kL = 20;
const std::string kHeader = "File\tGene\tNucl Position\tHit Occurence\n";

std::string randomDna(std::mt19937_64& rng, size_t n) {
    static const char kBases[] = "ACGT";
    std::string s(n, 'A');
    for (char& c : s) c = kBases[rng() % 4];
    return s;
}

// The rows of a gene whose every window was hit once.
std::string rows(const std::string& gene, size_t length) {
    // One hit for each window start, so length must be at least kL. The hits are then turned into
    // counts by position, since that is what the rows of a result file hold.
    const std::vector<uint64_t> hits(length - kL + 1, 1);
    const std::vector<uint64_t> counts = countsFromWindowHits(hits, kL, length);
    std::string out;
    for (size_t i = 0; i < counts.size(); ++i)
        out += "s\t" + gene + "\t" + std::to_string(i) + "\t" + std::to_string(counts[i]) + "\n";
    return out;
}

// All the reads count as both hit and placed, and both depths are flat. writeEvidence then sets
// fullDepth to 0 around the positions where the sample differs from the allele.
AlleleEvidence allele(const std::string& name, uint32_t length, uint32_t depth, uint64_t reads) {
    AlleleEvidence a;
    a.name = name;
    a.length = length;
    a.readsHit = a.readsPlaced = reads;
    a.readDepth.assign(length, depth);
    a.fullDepth.assign(length, depth);
    return a;
}

// Empty cells are kept, so a column without a value, such as edits for an exact call, reads as ""
// and the later ones stay under their names.
std::vector<std::string> split(const std::string& line, char sep = '\t') {
    std::vector<std::string> out(1);
    for (const char c : line) {
        if (c == sep) {
            out.emplace_back();
        } else {
            out.back() += c;
        }
    }
    return out;
}

// The rows of a TSV file as maps from its header's names.
std::vector<std::map<std::string, std::string>> table(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    const std::vector<std::string> header = split(line);
    std::vector<std::map<std::string, std::string>> out;
    while (std::getline(in, line)) {
        const std::vector<std::string> cells = split(line);
        EXPECT_EQ(cells.size(), header.size()) << line;
        auto& row = out.emplace_back();
        for (size_t i = 0; i < header.size() && i < cells.size(); ++i) row[header[i]] = cells[i];
    }
    return out;
}

// SetUp writes the database and a result file; a test adds an evidence file and calls report().
// The result file gives both genes every window hit, so it cannot tell them apart: that is left to
// the evidence.
class ReportFromReads : public testing::Test {
  protected:
    TempDir dir;
    std::mt19937_64 rng{3};
    // Made from rng, so rng has to be declared before it. The fixed seed gives the same sequence
    // in each test.
    std::string g1 = randomDna(rng, 80), g2;

    void SetUp() override {
        g2 = g1;
        // The new letter differs from the old one whatever that was: A becomes C, and C, G and T
        // become A.
        g2[40] = g2[40] == 'A' ? 'C' : 'A';
        writeFile(dir.file("db.fa"), ">g1\n" + g1 + "\n>g2\n" + g2 + "\n");
        fs::create_directories(dir.file("res"));
        writeFile(dir.file("res/s.fastq.txt"), kHeader + rows("g1", 80) + rows("g2", 80));
    }

    // One section: 30 reads of g1 at 10x, one letter from g2 (at 40); g1 with a SNP at 12
    // when snp.
    void writeEvidence(bool snp, int32_t treeLength = kL) {
        FileEvidence ev;
        ev.treeLength = treeLength;
        ev.reads = ev.readsWithHits = ev.readsPlaced = 30;
        ev.alleles = {allele("g1", 80, 10, 30), allele("g2", 80, 10, 30)};
        // The sample is g1, so seen from g2 the letter at 40 is changed into g1's. The loop below
        // takes g2's fullDepth down to 0 from 30 to 49, around that position.
        ev.alleles[1].edits = {{40, AlleleEdit::Substitution, std::string(1, g1[40]), 1, 8}};
        for (size_t p = 30; p < 50; ++p) ev.alleles[1].fullDepth[p] = 0;
        if (snp) {
            const std::string other(1, g1[12] == 'G' ? 'T' : 'G');
            for (AlleleEvidence& a : ev.alleles) {
                // Put in front so that g2's edits stay in order of position, 12 before 40. The
                // same edit fits both alleles, as they differ only at 40.
                a.edits.insert(a.edits.begin(), {12, AlleleEdit::Substitution, other, 1, 9});
                for (size_t p = 0; p < 30; ++p) a.fullDepth[p] = 0;
            }
            // A class pairs allele indexes with numbers of differences and gives the count of such
            // reads. Without the SNP, 22 reads fit both alleles and 8 fit g1 alone. With it each
            // number is one higher, so 8 reads are 1 away from g1 and 2 from g2. Either way only
            // those 8 separate the alleles.
            ev.classes = {{{{0, 1}, {1, 1}}, 22}, {{{0, 1}, {1, 2}}, 8}};
        } else {
            ev.classes = {{{{0, 0}, {1, 0}}, 22}, {{{0, 0}, {1, 1}}, 8}};
        }
        std::string text;
        appendEvidenceSection(ev, text);
        writeFile(dir.file("res/s.fastq.evidence.tsv"), text);
    }

    // A treeLength of 0 stands for none given. Messages go to the member err, where the tests read
    // them; it is not cleared between calls in one test.
    int report(const std::string& out, int32_t treeLength = 0) {
        ReportOptions o{dir.file("res"), dir.file(out), dir.file("db.fa"), 0.9};
        o.treeLength = treeLength;
        std::ostringstream sink;
        return writeReport(o, sink, err);
    }
    std::ostringstream err;
};

TEST_F(ReportFromReads, ExactCallWithItsReads) {
    writeEvidence(false);
    ASSERT_EQ(report("out"), 0) << err.str();
    const auto calls = table(readFile(dir.file("out/orvalis_calls.tsv")));
    ASSERT_EQ(calls.size(), 1u);
    const auto& c = calls[0];
    EXPECT_EQ(c.at("call"), "exact");
    EXPECT_EQ(c.at("alleles"), "g1");
    EXPECT_EQ(c.at("family"), "g1");
    EXPECT_EQ(c.at("identity"), "1.000000");
    EXPECT_EQ(c.at("reads"), "30.0");
    EXPECT_EQ(c.at("reads_hit"), "30");
    EXPECT_EQ(c.at("read_depth"), "10.00");
    EXPECT_EQ(c.at("share"), "1.0000");
    EXPECT_EQ(c.at("covered_range"), "0-79");
    EXPECT_EQ(c.at("edits"), "");
    EXPECT_EQ(c.at("windows"), "61");
    EXPECT_EQ(c.at("windows_hit"), "61");
    EXPECT_EQ(c.at("close"), "g2:0");
    // The summary counts the reads of every gene.
    const auto summary = table(readFile(dir.file("out/orvalis_summary.tsv")));
    ASSERT_EQ(summary.size(), 2u);
    // All 30 reads hit both alleles, yet they are credited to the called one: reads is 30.0 for g1
    // and 0.0 for g2, so no read counts twice.
    EXPECT_EQ(summary[0].at("reads_hit"), "30");
    EXPECT_EQ(summary[0].at("reads"), "30.0");
    EXPECT_EQ(summary[1].at("reads_placed"), "30");
    EXPECT_EQ(summary[1].at("reads"), "0.0");
    EXPECT_EQ(summary[1].at("call"), "close");
    // hAMRonization: depth in read units.
    const auto ham = table(readFile(dir.file("out/orvalis_hamronization.tsv")));
    ASSERT_EQ(ham.size(), 1u);
    EXPECT_EQ(ham[0].at("coverage_depth"), "10.00");
    EXPECT_EQ(ham[0].at("sequence_identity"), "100.0000");
    const auto mqc = nlohmann::json::parse(readFile(dir.file("out/orvalis_calls_mqc.json")));
    EXPECT_EQ(mqc["data"]["s"]["reads"], 30);
    EXPECT_EQ(mqc["data"]["s"]["exact"], 1);
}

// Two alleles every read fits alike: one call, and one row of it in every output, naming
// both.
TEST_F(ReportFromReads, TieIsOneRowInEveryOutput) {
    FileEvidence ev;
    ev.treeLength = kL;
    ev.reads = ev.readsWithHits = ev.readsPlaced = 30;
    ev.alleles = {allele("g1", 80, 10, 30), allele("g2", 80, 10, 30)};
    // One class without differences to either allele, and no edits, leaves nothing to choose by.
    ev.classes = {{{{0, 0}, {1, 0}}, 30}};
    std::string text;
    appendEvidenceSection(ev, text);
    writeFile(dir.file("res/s.fastq.evidence.tsv"), text);
    ASSERT_EQ(report("out"), 0) << err.str();
    const auto calls = table(readFile(dir.file("out/orvalis_calls.tsv")));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].at("call"), "exact");
    EXPECT_EQ(calls[0].at("alleles"), "g1,g2");
    const auto ham = table(readFile(dir.file("out/orvalis_hamronization.tsv")));
    ASSERT_EQ(ham.size(), 1u);
    EXPECT_EQ(ham[0].at("gene_id"), "g1,g2");
    EXPECT_EQ(ham[0].at("gene_symbol"), "g1/g2");
    EXPECT_EQ(ham[0].at("reference_accession"), "g1,g2");
    // The depth stays 10 and does not become 20, because the two alleles' depths describe the same
    // reads.
    EXPECT_EQ(ham[0].at("coverage_depth"), "10.00");
    const auto json = nlohmann::json::parse(readFile(dir.file("out/orvalis_calls.json")));
    ASSERT_EQ(json["samples"].size(), 1u);
    ASSERT_EQ(json["samples"][0]["calls"].size(), 1u);
    EXPECT_EQ(json["samples"][0]["calls"][0]["alleles"], nlohmann::json::array({"g1", "g2"}));
}

TEST_F(ReportFromReads, SnpNamedAndIdentityOfTheSample) {
    writeEvidence(true);
    ASSERT_EQ(report("out"), 0) << err.str();
    const auto calls = table(readFile(dir.file("out/orvalis_calls.tsv")));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].at("call"), "variant");
    EXPECT_EQ(calls[0].at("alleles"), "g1");
    EXPECT_EQ(calls[0].at("edits"),
              "12" + std::string(1, g1[12]) + ">" + std::string(1, g1[12] == 'G' ? 'T' : 'G'));
    // One letter of 80 differs, so 79 / 80 = 0.9875. g2 would need two differences, which is why
    // g1 is the allele named.
    EXPECT_EQ(calls[0].at("identity"), "0.987500");
    EXPECT_EQ(calls[0].at("differences"), "1");
    EXPECT_EQ(calls[0].at("diff_positions"), "12");
}

// The tree length comes from the evidence: none given is the evidence's, another is a
// usage error.
TEST_F(ReportFromReads, TreeLengthFromTheEvidence) {
    writeEvidence(false);
    EXPECT_EQ(report("a", kL), 0) << err.str();
    EXPECT_EQ(report("b", 31), 2);
    EXPECT_NE(err.str().find("orvalis: error: --tree-length 31 differs from the tree length 20"),
              std::string::npos)
        << err.str();
    // Without evidence, the old default (60) would not fit these rows.
    fs::remove(dir.file("res/s.fastq.evidence.tsv"));
    // The rows were made with windows of 20 and do not fit windows of 60. The fault now shows in
    // the data and not in an option, hence 1 instead of 2.
    EXPECT_EQ(report("c"), 1);
}

// Evidence of another number of sections than blocks: warned, calls from window hits.
TEST_F(ReportFromReads, EvidenceNotMatchingTheBlocksFallsBackToWindows) {
    writeEvidence(false);
    // The repeated header row starts a second block, while the evidence file still has one
    // section.
    writeFile(dir.file("res/s.fastq.txt"),
              readFile(dir.file("res/s.fastq.txt")) + kHeader + rows("g1", 80) + rows("g2", 80));
    ASSERT_EQ(report("out"), 0) << err.str();
    EXPECT_NE(err.str().find("s.fastq.evidence.tsv holds 1 sections for 2 blocks of s.fastq.txt; "
                             "calls from window hits"),
              std::string::npos)
        << err.str();
    const auto calls = table(readFile(dir.file("out/orvalis_calls.tsv")));
    ASSERT_FALSE(calls.empty());
    // An empty reads cell shows that the call was not made from the evidence.
    EXPECT_EQ(calls[0].at("reads"), "");
}

}  // namespace
