// Whole runs in process: the dialogue, the checks of the answers, and the counts of a
// run against a slow, obviously correct count on random data.
#include <gtest/gtest.h>

#include <sstream>

#include "TestUtil.h"
#include "run/Dialogue.h"
#include "run/Driver.h"

using testutil::TempDir;

namespace {

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

Outcome run(const std::string& answers) {
    std::istringstream in(answers);
    std::ostringstream out, err;
    Console c{in, out, err, [](uint32_t) {}, false};
    const int status = RunOrvalis(c);
    return {status, out.str(), err.str()};
}

std::string answers(const std::string& db, const std::string& raw, const std::string& res,
                    const std::string& rest) {
    return db + "\n" + raw + "\n" + res + "\n" + rest + "\n";
}

// Rows of a result file as (gene, position) -> count, header rows skipped.
std::map<std::pair<std::string, int64_t>, int64_t> rowsOf(const std::string& path) {
    std::map<std::pair<std::string, int64_t>, int64_t> rows;
    std::istringstream in(testutil::readFile(path));
    std::string file, gene, pos, count;
    while (std::getline(in, file, '\t') && std::getline(in, gene, '\t') &&
           std::getline(in, pos, '\t') && std::getline(in, count)) {
        if (file == "File") continue;
        rows[{gene, std::stoll(pos)}] += std::stoll(count);
    }
    return rows;
}

}  // namespace

TEST(Dialogue, AnswersOnOneLineAndEcho) {
    TempDir dir;
    testutil::writeFile(dir.file("db.fa"), ">g\nACGTACGT\n");
    const std::string raw = dir.sub("raw"), res = dir.sub("res");
    for (const auto& [word, digit] : {std::pair{"true", "1"}, {"false", "0"}, {"yes", "0"}}) {
        const Outcome o = run(answers(dir.file("db.fa"), raw, res, std::string("60 5 ") + word));
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_NE(
            o.out.find("Readlength : 60\nSpeed : 5\nStop if Hit : " + std::string(digit) + "\n"),
            std::string::npos);
    }
}

TEST(Dialogue, BadNumbersAskAgain) {
    TempDir dir;
    testutil::writeFile(dir.file("db.fa"), ">g\nACGTACGT\n");
    const std::string raw = dir.sub("raw"), res = dir.sub("res");
    const Outcome o =
        run(answers(dir.file("db.fa"), raw, res, "sixty 0 -5 2147483648 4x 60 0 1000 true"));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("Readlength : 60\nSpeed : 1000\nStop if Hit : 1\n"), std::string::npos);
    const std::string treePrompt = "Define treelength.";
    size_t asked = 0;
    for (size_t at = o.out.find(treePrompt); at != std::string::npos;
         at = o.out.find(treePrompt, at + 1))
        ++asked;
    EXPECT_EQ(asked, 6u);
    EXPECT_NE(o.err.find("the tree length must be a whole number"), std::string::npos);
    EXPECT_NE(o.err.find("'sixty'"), std::string::npos);
    EXPECT_NE(o.err.find("the speed must be a whole number"), std::string::npos);
}

// A leading '+' reads as a C++ stream reads a number; a sign after it does not.
TEST(Dialogue, LeadingPlusIsTheNumber) {
    TempDir dir;
    testutil::writeFile(dir.file("db.fa"), ">g\nACGTACGT\n");
    const std::string raw = dir.sub("raw"), res = dir.sub("res");
    struct Case {
        const char* answers;
        const char* echo;
        size_t askedAgain;
    };
    const Case cases[] = {
        {"+43 +7 true", "Readlength : 43\nSpeed : 7\n", 0},
        {"+-4 ++4 + 4 +2147483647 false", "Readlength : 4\nSpeed : 2147483647\n", 3},
    };
    for (const Case& c : cases) {
        const Outcome o = run(answers(dir.file("db.fa"), raw, res, c.answers));
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_NE(o.out.find(c.echo), std::string::npos) << c.answers << "\n" << o.out;
        size_t asked = 0;
        for (size_t at = o.err.find("please type it again"); at != std::string::npos;
             at = o.err.find("please type it again", at + 1))
            ++asked;
        EXPECT_EQ(asked, c.askedAgain) << c.answers << "\n" << o.err;
    }
}

TEST(Dialogue, InputEndingEarlyStopsBeforeAnything) {
    for (const char* input : {"", "db.fa\n", "a\nb\nc\n60\n", "a\nb\nc\n60 5"}) {
        const Outcome o = run(input);
        EXPECT_EQ(o.status, 1) << input;
        EXPECT_NE(o.err.find("input ended before all six questions were answered"),
                  std::string::npos);
        EXPECT_EQ(o.out.find("Input : "), std::string::npos);
    }
}

TEST(RunChecks, FoldersAndDatabaseCheckedBeforeAnythingIsBuilt) {
    TempDir dir;
    testutil::writeFile(dir.file("db.fa"), ">g\nACGTACGT\n");
    const std::string raw = dir.sub("raw"), res = dir.sub("res");
    struct Case {
        std::string db, raw, res, message;
    };
    const Case cases[] = {
        {dir.file("db.fa"), raw + " ", res, "cannot open the raw data folder '" + raw + " '"},
        {dir.file("db.fa"), dir.file("nope/"), res, "cannot open the raw data folder"},
        {dir.file("db.fa"), raw, dir.file("missing/"), "cannot create result files under"},
        {dir.file("missing.fa"), raw, res,
         "gene database '" + dir.file("missing.fa") + "': cannot open"},
        {dir.path(), raw, res, "Is a directory"},
    };
    for (const Case& c : cases) {
        const Outcome o = run(answers(c.db, c.raw, c.res, "60 1 false"));
        EXPECT_EQ(o.status, 1) << c.message;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        EXPECT_EQ(o.out.find("Size sequencelist"), std::string::npos);
        EXPECT_EQ(o.out.find("DONE"), std::string::npos);
    }
    EXPECT_TRUE(std::filesystem::is_empty(res));
}

TEST(RunChecks, EmptyRawFolderWarnsAndCompletes) {
    TempDir dir;
    testutil::writeFile(dir.file("db.fa"), ">g\nACGTACGT\n");
    const std::string raw = dir.sub("raw"), res = dir.sub("res");
    testutil::writeFile(raw + "reads.fq", "@r\nACGT\n+\nIIII\n");
    const Outcome o = run(answers(dir.file("db.fa"), raw, res, "4 1 false"));
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.err.find("holds no raw read file"), std::string::npos);
    EXPECT_NE(o.err.find("reads.fq' is not read"), std::string::npos);
    EXPECT_NE(o.out.find("DONE --> Total duration: "), std::string::npos);
}

TEST(RunChecks, RefusedWindowsSummarised) {
    TempDir dir;
    testutil::writeFile(dir.file("db.fa"), ">soft\nacgtacgtac\n>ok\nACGTNACGTA\n");
    const std::string raw = dir.sub("raw"), res = dir.sub("res");
    const Outcome o = run(answers(dir.file("db.fa"), raw, res, "4 1 false"));
    EXPECT_NE(o.err.find("11 of 14 windows of 2 gene(s) were not stored"), std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("1 gene(s) stored no window at all and cannot be found: soft"),
              std::string::npos);
}

// The counts of a whole run against plain string comparison on both strands.
TEST(RunCounts, MatchSlowReferenceOnRandomData) {
    std::mt19937 rng(2024);
    for (int round = 0; round < 12; ++round) {
        TempDir dir;
        const int32_t R = 3 + round % 6;
        const int32_t S = 1 + round % 3;
        const bool stop = round % 2 == 1;
        const char* alphabet = round % 4 == 0 ? "ACGTN" : (round % 4 == 1 ? "AC" : "ACGT");
        std::vector<std::pair<std::string, std::string>> genes;
        std::string fasta;
        for (int g = 0; g < 6; ++g) {
            std::string name = "gene" + std::to_string(g);
            std::string seq = testutil::randomDna(rng, 5 + rng() % 40, alphabet);
            if (g == 5) seq = genes[0].second;  // a twin: every window shared
            fasta += ">" + name + " d\n" + seq + "\n";
            genes.emplace_back(name, seq);
        }
        testutil::writeFile(dir.file("db.fa"), fasta);
        const std::string raw = dir.sub("raw"), res = dir.sub("res");
        std::vector<std::string> reads;
        std::string fastq;
        for (int i = 0; i < 60; ++i) {
            const auto& [name, seq] = genes[rng() % genes.size()];
            std::string read;
            if (rng() % 3 == 0 || seq.size() < 4) {
                read = testutil::randomDna(rng, 2 + rng() % 30, alphabet);
            } else {
                const size_t a = rng() % (seq.size() / 2), b = a + 2 + rng() % (seq.size() - a - 1);
                read = seq.substr(a, b - a);
                if (rng() % 2) read = testutil::reverseComplement(read);
            }
            reads.push_back(read);
            fastq += "@r" + std::to_string(i) + "\n" + read + "\n+\n" +
                     std::string(read.size(), 'I') + "\n";
        }
        testutil::writeFile(raw + "s.fastq", fastq);

        std::map<std::pair<std::string, int64_t>, int64_t> expected;
        auto hitGene = [&](const std::string& name, const std::string& seq) {
            if (expected.count({name, 0})) return;
            for (size_t p = 0; p < seq.size(); ++p) expected[{name, static_cast<int64_t>(p)}] = 0;
        };
        for (const std::string& read : reads) {
            for (size_t p = 0; p + R <= read.size(); p += S) {
                const std::string w = read.substr(p, R);
                if (w.find_first_not_of("ACGT") != std::string::npos) continue;
                bool hit = false;
                for (const auto& [name, seq] : genes) {
                    for (size_t q = 0; q + R <= seq.size(); ++q) {
                        const std::string gw = seq.substr(q, R);
                        const int matches = (gw == w) + (testutil::reverseComplement(gw) == w);
                        if (matches == 0) continue;
                        hit = true;
                        hitGene(name, seq);
                        for (int32_t k = 0; k < R; ++k)
                            expected[{name, static_cast<int64_t>(q + k)}] += matches;
                    }
                }
                if (hit && stop) break;
            }
        }
        const Outcome o =
            run(answers(dir.file("db.fa"), raw, res,
                        std::to_string(R) + " " + std::to_string(S) + (stop ? " true" : " false")));
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(rowsOf(res + "s.fastq.txt"), expected) << "round " << round;
    }
}
