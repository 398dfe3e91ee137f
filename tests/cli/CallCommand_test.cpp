// `orvalis call` through the real binary: usage errors; the search and the report in one
// command, the calls made from the reads (exact, a SNP named), the same files at every
// thread count; a sample sheet.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <sstream>

#include "Binary.h"
#include "Process.h"
#include "TestUtil.h"

namespace fs = std::filesystem;
using namespace testutil;

namespace {

std::string dna(std::mt19937& rng, size_t n) {
    std::string s(n, 'A');
    for (char& c : s) c = "ACGT"[rng() % 4];
    return s;
}

char other(char c) { return c == 'A' ? 'C' : 'A'; }

// Error-free reads of 100 letters at every 4th start of the carried gene in flanks (25x).
std::string fastq(const std::string& gene, std::mt19937& rng, const std::string& prefix) {
    const std::string genome = dna(rng, 120) + gene + dna(rng, 120);
    std::string out;
    for (size_t s = 0, n = 0; s + 100 <= genome.size(); s += 4, ++n) {
        out += "@" + prefix + std::to_string(n) + "\n" + genome.substr(s, 100) + "\n+\n" +
               std::string(100, 'I') + "\n";
    }
    return out;
}

std::vector<std::map<std::string, std::string>> table(const std::string& text) {
    std::vector<std::map<std::string, std::string>> rows;
    std::istringstream in(text);
    std::string line;
    std::vector<std::string> header;
    const auto split = [](const std::string& l) {
        std::vector<std::string> cells(1);
        for (const char c : l) {
            if (c == '\t') {
                cells.emplace_back();
            } else {
                cells.back() += c;
            }
        }
        return cells;
    };
    if (std::getline(in, line)) header = split(line);
    while (std::getline(in, line)) {
        const auto cells = split(line);
        auto& row = rows.emplace_back();
        for (size_t i = 0; i < header.size() && i < cells.size(); ++i) row[header[i]] = cells[i];
    }
    return rows;
}

class Call : public testing::Test {
  protected:
    TempDir dir;
    std::mt19937 rng{17};
    std::string g1 = dna(rng, 600), g2 = g1, h = dna(rng, 400);

    void SetUp() override {
        g2[150] = other(g2[150]);
        g2[450] = other(g2[450]);
        writeFile(dir.file("db.fa"), ">g-1\n" + g1 + "\n>g-2\n" + g2 + "\n>h\n" + h + "\n");
    }
};

TEST_F(Call, UsageErrors) {
    writeFile(dir.file("a.fastq"), fastq(g1, rng, "r"));
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases{
        {{"--db", "db.fa", "--out", "o"},
         "no raw data: give --raw DIR, raw files or --sheet SHEET"},
        {{"--db", "db.fa", "--out", "o", "--raw", ".", "a.fastq"},
         "give one of --raw DIR, raw files and --sheet SHEET"},
        {{"--out", "o", "a.fastq"}, "--db FILE or --index INDEX is required"},
        {{"--db", "db.fa", "a.fastq"}, "--out is required"},
        {{"--db", "db.fa", "--index", "x.orvi", "--out", "o", "a.fastq"},
         "give either --db FILE or --index INDEX, not both"},
        {{"--db", "db.fa", "--out", "o", "b.fastq"}, "b.fastq"},
        {{"--db", "db.fa", "--out", "o", "--sheet", "none.tsv"}, "cannot read sample sheet"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"call"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult r = orvalis(dir, args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.err.rfind("orvalis: error: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("(see 'orvalis call --help')"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir.file("o"))) << c.message;
    }
    const ProcessResult help = orvalis(dir, {"call", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: orvalis call"), std::string::npos);
}

// A search that cannot begin (the database unreadable) is named once, with no report and no
// run record after it: there is nothing to report on.
TEST_F(Call, ASearchThatCannotBeginIsNamedOnceAndNotReported) {
    writeFile(dir.file("a.fastq"), fastq(g1, rng, "r"));
    fs::create_directory(dir.file("r"));
    const std::string want =
        "orvalis: error: gene database 'none.fa': cannot open: No such file "
        "or directory\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"call", "--db", "none.fa", "--out", "c", "a.fastq"},
          {"run", "--db", "none.fa", "--out", "r", "--report", "a.fastq"}}) {
        const ProcessResult r = orvalis(dir, args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.err, want) << args[0];
        const std::string out = dir.file(args[0] == "call" ? "c" : "r");
        EXPECT_TRUE(fs::is_empty(out)) << args[0];
    }
}

TEST_F(Call, SearchAndReportInOneCommand) {
    std::string sample = g1;
    sample[300] = other(sample[300]);
    writeFile(dir.file("exact.fastq"), fastq(g1, rng, "e"));
    writeFile(dir.file("snp.fastq"), fastq(sample, rng, "s"));
    std::map<std::string, std::string> first;
    for (const char* threads : {"1", "3"}) {
        const std::string out = std::string("out") + threads;
        const ProcessResult r =
            orvalis(dir, {"call", "--quiet", "--db", "db.fa", "--out", out, "--tree-length", "31",
                          "--threads", threads, "exact.fastq", "snp.fastq"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        for (const char* f :
             {"exact.fastq.txt", "exact.fastq.evidence.tsv", "snp.fastq.txt", "orvalis_calls.tsv",
              "orvalis_summary.tsv", "orvalis_hamronization.tsv", "orvalis_calls.json"}) {
            ASSERT_TRUE(fs::exists(dir.file(out + "/" + f))) << f;
            // The calls JSON names the folder it was made for: compared without that.
            const std::string text =
                testutil::withoutReportMember(readFile(dir.file(out + "/" + f)));
            if (first.count(f)) {
                EXPECT_EQ(text, first[f]) << f << " at " << threads << " threads";
            } else {
                first[f] = text;
            }
        }
    }
    const auto calls = table(first["orvalis_calls.tsv"]);
    ASSERT_EQ(calls.size(), 2u) << first["orvalis_calls.tsv"];
    EXPECT_EQ(calls[0].at("sample"), "exact");
    EXPECT_EQ(calls[0].at("call"), "exact");
    EXPECT_EQ(calls[0].at("alleles"), "g-1");
    EXPECT_EQ(calls[0].at("covered_range"), "0-599");
    EXPECT_EQ(calls[0].at("identity"), "1.000000");
    EXPECT_EQ(calls[0].at("share"), "1.0000");
    EXPECT_EQ(calls[0].at("edits"), "");
    EXPECT_EQ(calls[1].at("sample"), "snp");
    EXPECT_EQ(calls[1].at("call"), "variant");
    EXPECT_EQ(calls[1].at("alleles"), "g-1");
    EXPECT_EQ(calls[1].at("edits"),
              "300" + std::string(1, g1[300]) + ">" + std::string(1, sample[300]));
    EXPECT_EQ(calls[1].at("identity"), "0.998333");
    // The reads of the gene: (120 + 600 + 120 - 100) / 4 + 1 reads, those over the gene placed.
    EXPECT_NEAR(std::stod(calls[0].at("read_depth")), 25, 1);
    EXPECT_GT(std::stod(calls[0].at("reads")), 150);
    // A report of the folder afterwards: the same calls, the tree length from the evidence.
    const ProcessResult again = orvalis(dir, {"report", "out1", "--db", "db.fa", "--out", "again"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(readFile(dir.file("again/orvalis_calls.tsv")), first["orvalis_calls.tsv"]);
}

// An index holds its genes' lengths only: the calls take the letters of the database it was
// built from, so that a variant's edits and the rules that compare letters are those of a
// run with --db (the report named the allele's letters N and called copies apart).
TEST_F(Call, AnIndexGivesTheCallsOfItsDatabase) {
    std::string sample = g1;
    sample[300] = other(sample[300]);
    writeFile(dir.file("snp.fastq"), fastq(sample, rng, "s"));
    writeFile(dir.file("exact.fastq"), fastq(g1, rng, "e"));
    const ProcessResult index =
        orvalis(dir, {"index", "--db", "db.fa", "--out", "db.orvi", "--tree-length", "31"});
    ASSERT_EQ(index.status, 0) << index.err;
    const ProcessResult fromDb = orvalis(
        dir, {"call", "--quiet", "--db", "db.fa", "--out", "a", "exact.fastq", "snp.fastq"});
    ASSERT_EQ(fromDb.status, 0) << fromDb.err;
    const ProcessResult fromIndex = orvalis(
        dir, {"call", "--quiet", "--index", "db.orvi", "--out", "b", "exact.fastq", "snp.fastq"});
    ASSERT_EQ(fromIndex.status, 0) << fromIndex.err;
    const std::string calls = readFile(dir.file("a/orvalis_calls.tsv"));
    EXPECT_NE(calls.find("300" + std::string(1, g1[300]) + ">"), std::string::npos) << calls;
    EXPECT_EQ(readFile(dir.file("b/orvalis_calls.tsv")), calls);
    const ProcessResult report = orvalis(dir, {"report", "a", "--db", "db.orvi", "--out", "c"});
    ASSERT_EQ(report.status, 0) << report.err;
    EXPECT_EQ(readFile(dir.file("c/orvalis_calls.tsv")), calls);
    // run --report --index: its report takes the letters the run read for the evidence.
    dir.sub("d");
    const ProcessResult run =
        orvalis(dir, {"run", "--quiet", "--index", "db.orvi", "--out", "d", "--stop-if-hit",
                      "false", "--report", "exact.fastq", "snp.fastq"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(dir.file("d/orvalis_calls.tsv")), calls);
    // The index keeps the letters: the database moved away changes none of its calls.
    fs::rename(dir.file("db.fa"), dir.file("moved.fa"));
    const ProcessResult moved = orvalis(
        dir, {"call", "--quiet", "--index", "db.orvi", "--out", "e", "exact.fastq", "snp.fastq"});
    ASSERT_EQ(moved.status, 0) << moved.err;
    EXPECT_EQ(moved.err, "");
    EXPECT_EQ(readFile(dir.file("e/orvalis_calls.tsv")), calls);
    const ProcessResult later = orvalis(dir, {"report", "a", "--db", "db.orvi", "--out", "f"});
    ASSERT_EQ(later.status, 0) << later.err;
    EXPECT_EQ(readFile(dir.file("f/orvalis_calls.tsv")), calls);
}

TEST_F(Call, SampleSheetNamesTheSamples) {
    writeFile(dir.file("x_R1.fastq"), fastq(g1, rng, "a"));
    writeFile(dir.file("x_R2.fastq"), fastq(g1, rng, "b"));
    writeFile(dir.file("sheet.tsv"), "sample\traw\nPatient 7\tx_R1.fastq\nPatient 7\tx_R2.fastq\n");
    const ProcessResult r =
        orvalis(dir, {"call", "--quiet", "--db", "db.fa", "--out", "o", "--sheet", "sheet.tsv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir.file("o/orvalis_samples.tsv")),
              "sample\tresult_file\nPatient 7\tx_R1.fastq.txt\nPatient 7\tx_R2.fastq.txt\n");
    const auto calls = table(readFile(dir.file("o/orvalis_calls.tsv")));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].at("sample"), "Patient 7");
    EXPECT_EQ(calls[0].at("call"), "exact");
    EXPECT_EQ(calls[0].at("files"), "x_R1.fastq.txt,x_R2.fastq.txt");
}

}  // namespace
