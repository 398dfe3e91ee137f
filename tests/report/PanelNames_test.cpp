// The panel's own names in the report's files, through the real binary: the bundled
// example's genes under CARD's SRST2-form ids (as Debian's CARD copy has them) and under
// ResFinder's ids with its phenotypes.txt, the hAMRonization rows and the matrix read back
// by a parser of this file's own.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "TestUtil.h"

namespace fs = std::filesystem;
using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;

namespace {

// The root of the source tree, a string literal set at build time. It has to be an absolute path,
// since orvalis() changes into a temporary folder before it uses the example paths built from it.
const std::string kSource = ORVALIS_SOURCE_DIR;

// dir must end in a slash: the shell writes .err after its cd into dir, while the test reads it
// back as dir + ".err". args reaches the shell as it stands, so callers put quotes round their
// paths. A later run in the same dir overwrites the .err of the one before.
int orvalis(const std::string& dir, const std::string& args, std::string* err = nullptr) {
    // Standard input is /dev/null so that a run which asks for something meets end of input and
    // does not hang the test.
    const std::string cmd =
        "cd '" + dir + "' && '" ORVALIS_BINARY "' " + args + " < /dev/null > .out 2> .err";
    const int rc = std::system(cmd.c_str());
    if (err) *err = readFile(dir + ".err");
    // std::system returns a wait status, not the exit code, so an exit with 2 has to be unpacked
    // before it can be compared with 2. A shell ended by a signal gives -1, which none of the
    // tests expects.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Rows of a TSV with a header row, each a map from column to cell; every row as wide as
// the header.
using Row = std::map<std::string, std::string>;
std::vector<Row> tsvRows(const std::string& text) {
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Starting with one empty cell and adding one at each tab keeps empty cells in place:
        // "a\t\tb" gives three. Without that, a missing value would shift the later cells under
        // the wrong column names.
        std::vector<std::string> cells(1);
        for (const char ch : line) {
            if (ch == '\t') {
                cells.emplace_back();
            } else {
                cells.back() += ch;
            }
        }
        lines.push_back(std::move(cells));
    }
    std::vector<Row> rows;
    if (lines.empty()) return rows;
    for (size_t i = 1; i < lines.size(); ++i) {
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function has one
        // to return. A row of the wrong width is recorded as a failure, then read as far as both
        // it and the header go.
        EXPECT_EQ(lines[i].size(), lines[0].size()) << "row " << i;
        Row r;
        for (size_t k = 0; k < std::min(lines[i].size(), lines[0].size()); ++k)
            r[lines[0][k]] = lines[i][k];
        rows.push_back(std::move(r));
    }
    return rows;
}

// The example's database with each gene renamed (the first word of its header).
void renamedDatabase(const std::string& path, const std::map<std::string, std::string>& ids) {
    std::istringstream in(readFile(kSource + "/examples/genes.fasta"));
    std::string out;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] == '>') {
            // The count is the space's position less one for the '>': in ">mecA x" the space is at
            // 5, so 4 letters are taken. In a header without a space the count is huge and substr
            // stops at the line's end.
            const std::string id = line.substr(1, line.find(' ') - 1);
            // at() throws when a gene of the example has no id, so a gene added to the example
            // needs one in all the panels. The rest of the header is dropped, which leaves the
            // report nothing but the id to go by.
            line = ">" + ids.at(id);
        }
        out += line + "\n";
    }
    writeFile(path, out);
}

// One way of naming the example's genes, with what the report must make of it. ids and expected
// use the same gene names as keys: the test goes from a reported id back to the gene, and from
// there to its expected values, so both maps must cover the genes that are called.
struct Panel {
    const char* label;
    std::map<std::string, std::string> ids;  // example gene -> the panel's id
    // Tested by its first character, so a panel without a table holds "" and not a null pointer.
    const char* annotation;                  // a table written beside, or empty
    // Appended straight after the other arguments, so a value that is not empty must begin with a
    // space.
    const char* extraArgs;
    // Per example gene: symbol, accession, drug class as hAMRonization must give them.
    std::map<std::string, std::array<const char*, 3>> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Panel's own namespace.
// Failures then show the label instead of the object's bytes.
void PrintTo(const Panel& p, std::ostream* os) { *os << p.label; }

class PanelNames : public testing::TestWithParam<Panel> {};

TEST_P(PanelNames, HamronizationAndMatrixByThePanelsOwnNames) {
    const Panel& p = GetParam();
    TempDir dir;
    renamedDatabase(dir.file("db.fa"), p.ids);
    std::string args = "report res --db db.fa";
    if (*p.annotation) {
        writeFile(dir.file("annotation.tsv"), p.annotation);
        args += " --annotation annotation.tsv";
    }
    args += p.extraArgs;
    dir.sub("res");
    std::string err;
    // The search itself uses the renamed database, so the result files already hold the panel's
    // ids when the report reads them.
    ASSERT_EQ(orvalis(dir.path(),
                      "run --quiet --db db.fa --out res --stop-if-hit false --raw '" + kSource +
                          "/examples/raw'",
                      &err),
              0)
        << err;
    ASSERT_EQ(orvalis(dir.path(), args, &err), 0) << err;

    // The way back from a reported id to the example's gene. The ids of one panel must differ, or
    // one gene would replace another here.
    std::map<std::string, std::string> geneOfId;
    for (const auto& [gene, id] : p.ids) geneOfId[id] = gene;
    const std::vector<Row> rows = tsvRows(readFile(dir.file("res/orvalis_hamronization.tsv")));
    ASSERT_FALSE(rows.empty());
    for (const Row& r : rows) {
        ASSERT_TRUE(r.count("gene_id") && r.count("drug_class"));
        const std::string& gene = geneOfId.at(r.at("gene_id"));  // the full id kept
        const auto& want = p.expected.at(gene);
        EXPECT_EQ(r.at("gene_symbol"), want[0]) << gene;
        EXPECT_EQ(r.at("gene_name"), want[0]) << gene;
        // An empty expected accession means that the report repeats the gene id: mecA must give
        // 200__MecA_Bla__mecA__1911 in the first panel and NC_002745 in the second.
        EXPECT_EQ(r.at("reference_accession"), *want[1] ? want[1] : r.at("gene_id")) << gene;
        EXPECT_EQ(r.at("drug_class"), want[2]) << gene;
        EXPECT_FALSE(r.at("drug_class").empty()) << gene;
    }

    // The matrix: one row per sample, every called family a column, each call's symbol in
    // its family's cell; the presence form the same cells as 1/0.
    const std::vector<Row> matrix = tsvRows(readFile(dir.file("res/orvalis_matrix.tsv")));
    const std::vector<Row> presence = tsvRows(readFile(dir.file("res/orvalis_presence.tsv")));
    ASSERT_EQ(matrix.size(), 2u);
    ASSERT_EQ(presence.size(), 2u);
    std::map<std::string, std::set<std::string>> calledBySample;
    for (const Row& r : rows) calledBySample[r.at("input_file_name")].insert(r.at("gene_symbol"));
    // The two tables are paired by row number, and the check of the sample makes sure that they
    // keep the same order. at(column) throws if the presence table lacks one of the matrix's
    // columns.
    for (size_t i = 0; i < matrix.size(); ++i) {
        const std::string sample = matrix[i].at("sample");
        EXPECT_EQ(presence[i].at("sample"), sample);
        std::set<std::string> inCells;
        for (const auto& [column, cell] : matrix[i]) {
            if (column == "sample") continue;
            EXPECT_EQ(presence[i].at(column), cell == "-" ? "0" : "1") << column;
            if (cell == "-") continue;
            std::string symbol;
            // The added ';' closes the last symbol, which would otherwise be lost. "tet(M)*;vanA"
            // gives tet(M) and vanA, and a tie "a/b" gives a and b. The marks are dropped here and
            // checked further down. A symbol that held one of these four signs could not be read
            // back this way.
            for (const char ch : cell + ";") {
                if (ch == ';' || ch == '/') {
                    inCells.insert(symbol);
                    symbol.clear();
                } else if (ch != '*' && ch != '?') {
                    symbol += ch;
                }
            }
        }
        // As these are sets, calls that share a symbol count once on both sides: in the ResFinder
        // panel tetM and tetM-2 are both tet(M).
        EXPECT_EQ(inCells, calledBySample[sample]) << sample;
    }
    // Each call's mark: a variant's symbol followed by '*', an exact one's not; '?' where
    // under 0.9 of the allele's positions are covered.
    std::map<std::string, std::string> symbolOfId;
    for (const Row& r : rows) symbolOfId[r.at("gene_id")] = r.at("gene_symbol");
    std::map<std::string, std::string> rowText;
    for (const Row& m : matrix) {
        for (const auto& [column, cell] : m) rowText[m.at("sample")] += cell + ";";
    }
    const std::vector<Row> calls = tsvRows(readFile(dir.file("res/orvalis_calls.tsv")));
    ASSERT_FALSE(calls.empty());
    for (const Row& c : calls) {
        if (c.at("alleles").find(',') != std::string::npos) continue;  // a tie: a/b
        // The closing ';' makes the marks count: an exact vanA gives "vanA;", which is not found
        // in "vanA*;". A variant with a breadth of 0.85 gives "tet(M)*?;", the star first.
        const std::string marked = symbolOfId.at(c.at("gene")) +
                                   (c.at("call") == "variant" ? "*" : "") +
                                   (std::stod(c.at("breadth")) < 0.9 ? "?" : "") + ";";
        EXPECT_NE(rowText[c.at("sample")].find(marked), std::string::npos)
            << marked << " in " << rowText[c.at("sample")];
    }
}

// The first column repeats the second panel's ids in full. The two tet(M) rows differ only in
// number and accession, so a lookup by symbol alone could not tell them apart. The classes are
// capitalised, and the expected values keep that.
const char* kPhenotypes =
    "Gene_accession no.\tClass\tPhenotype\tPMID\tMechanism of resistance\n"
    "blaTEM-1_1_J01749\tBeta-lactam\tAmoxicillin, Ampicillin\t1\tEnzymatic inactivation\n"
    "mecA_1_NC_002745\tBeta-lactam\tMethicillin\t2\tTarget replacement\n"
    "tet(M)_1_X92947\tTetracycline\tDoxycycline, Tetracycline\t3\tRibosomal protection\n"
    "tet(M)_2_X90939\tTetracycline\tDoxycycline, Tetracycline\t3\tRibosomal protection\n"
    "vanA_1_M97297\tGlycopeptide\tVancomycin\t4\tTarget modification\n"
    "aac(6')-Ib_1_M21682\tAminoglycoside\tAmikacin, Tobramycin\t5\tEnzymatic modification\n";

// The first panel has no table, so symbol and class must come from the id:
// "80__VanA_Gly__vanA__2500" gives vanA and glycopeptide. In the second, "mecA_1_NC_002745" gives
// mecA and an accession that keeps its own underscore. The third takes all from its table.
// Instances are named by index, since the labels hold spaces, which test names may not.
INSTANTIATE_TEST_SUITE_P(
    Forms, PanelNames,
    testing::Values(
        Panel{"card srst2 form",
              {{"blaTEM-1", "143__TEM_Bla__TEM-1__1667"},
               {"mecA", "200__MecA_Bla__mecA__1911"},
               {"tetM", "373__TetM_Tet__tet(M)__2340"},
               {"tetM-2", "373__TetM_Tet__tet(M)-2__2341"},
               {"vanA", "80__VanA_Gly__vanA__2500"},
               {"aac6-Ib", "3__AAC(6')_AGly__aac(6')-Ib__52"}},
              "",
              "",
              {{"blaTEM-1", {"TEM-1", "", "beta-lactam"}},
               {"mecA", {"mecA", "", "beta-lactam"}},
               {"tetM", {"tet(M)", "", "tetracycline"}},
               {"tetM-2", {"tet(M)-2", "", "tetracycline"}},
               {"vanA", {"vanA", "", "glycopeptide"}},
               {"aac6-Ib", {"aac(6')-Ib", "", "aminoglycoside"}}}},
        Panel{"resfinder form with its phenotypes.txt",
              {{"blaTEM-1", "blaTEM-1_1_J01749"},
               {"mecA", "mecA_1_NC_002745"},
               {"tetM", "tet(M)_1_X92947"},
               {"tetM-2", "tet(M)_2_X90939"},
               {"vanA", "vanA_1_M97297"},
               {"aac6-Ib", "aac(6')-Ib_1_M21682"}},
              kPhenotypes,
              " --names resfinder",
              {{"blaTEM-1", {"blaTEM-1", "J01749", "Beta-lactam"}},
               {"mecA", {"mecA", "NC_002745", "Beta-lactam"}},
               {"tetM", {"tet(M)", "X92947", "Tetracycline"}},
               {"tetM-2", {"tet(M)", "X90939", "Tetracycline"}},
               {"vanA", {"vanA", "M97297", "Glycopeptide"}},
               {"aac6-Ib", {"aac(6')-Ib", "M21682", "Aminoglycoside"}}}},
        Panel{"plain ids with an own table",
              {{"blaTEM-1", "blaTEM-1"},
               {"mecA", "mecA"},
               {"tetM", "tetM"},
               {"tetM-2", "tetM-2"},
               {"vanA", "vanA"},
               {"aac6-Ib", "aac6-Ib"}},
              "gene\tsymbol\taccession\tdrug_class\n"
              "blaTEM-1\tblaTEM-1\tAY458016\tbeta-lactam\nmecA\tmecA\tX52593\tbeta-lactam\n"
              "tetM\ttet(M)\tX92947\ttetracycline\ntetM-2\ttet(M)-2\tX90939\ttetracycline\n"
              "vanA\tvanA\tM97297\tglycopeptide\naac6-Ib\taac(6')-Ib\tM21682\taminoglycoside\n",
              "",
              {{"blaTEM-1", {"blaTEM-1", "AY458016", "beta-lactam"}},
               {"mecA", {"mecA", "X52593", "beta-lactam"}},
               {"tetM", {"tet(M)", "X92947", "tetracycline"}},
               {"tetM-2", {"tet(M)-2", "X90939", "tetracycline"}},
               {"vanA", {"vanA", "M97297", "glycopeptide"}},
               {"aac6-Ib", {"aac(6')-Ib", "M21682", "aminoglycoside"}}}}),
    [](const testing::TestParamInfo<Panel>& param) { return std::to_string(param.index); });

// Bad name options: usage errors before anything is read; a missing table fails naming it.
TEST(PanelNamesCli, BadFormAndMissingTable) {
    TempDir dir;
    dir.sub("res");
    fs::copy_file(kSource + "/examples/genes.fasta", dir.file("db.fa"));
    std::string err;
    // A complete result folder comes first, so that the failures below are due to the options and
    // not to missing results.
    ASSERT_EQ(orvalis(dir.path(), "run --quiet --db db.fa --out res '" + kSource +
                                      "/examples/raw/sample1.fastq'"),
              0);
    EXPECT_EQ(orvalis(dir.path(), "report res --db db.fa --names srst3", &err), 2);
    EXPECT_NE(err.find("--names"), std::string::npos) << err;
    // a.tsv does not exist either, yet the status is 2 and not the 1 of a missing table: the lack
    // of --db is judged first.
    EXPECT_EQ(orvalis(dir.path(), "report res --annotation a.tsv", &err), 2);
    EXPECT_NE(err.find("--annotation"), std::string::npos) << err;
    EXPECT_EQ(orvalis(dir.path(), "report res --db db.fa --annotation nothere.tsv", &err), 1);
    EXPECT_NE(err.find("orvalis: error: annotation nothere.tsv"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(dir.file("res/orvalis_calls.tsv")));
    EXPECT_EQ(orvalis(dir.path(),
                      "run --quiet --db db.fa --out res2 --names bad --report '" + kSource +
                          "/examples/raw/sample1.fastq'",
                      &err),
              2);
    // Before the search: a table the report after it could not read.
    EXPECT_EQ(orvalis(dir.path(),
                      "run --quiet --db db.fa --out res2 --report --annotation nothere.tsv '" +
                          kSource + "/examples/raw/sample1.fastq'",
                      &err),
              2);
    EXPECT_NE(err.find("--annotation: cannot read 'nothere.tsv'"), std::string::npos) << err;
    // No result file means that the search did not start. That is why run gives 2 for the missing
    // table, where report gives 1.
    EXPECT_FALSE(fs::exists(dir.file("res2/sample1.fastq.txt")));
}

}  // namespace

namespace {

// The calls' JSON says what made it: the command line, word by word, and the settings.
TEST(ReportProvenance, CommandLineAndSettingsInTheCallsJson) {
    TempDir dir;
    dir.sub("res");
    fs::copy_file(kSource + "/examples/genes.fasta", dir.file("db.fa"));
    ASSERT_EQ(orvalis(dir.path(), "run --quiet --db db.fa --out res --stop-if-hit false '" +
                                      kSource + "/examples/raw/sample1.fastq'"),
              0);
    std::string err;
    ASSERT_EQ(
        orvalis(dir.path(), "report res --db db.fa --min-call-breadth 0.5 --names plain", &err), 0)
        << err;
    const std::string json = readFile(dir.file("res/orvalis_calls.json"));
    // Arguments are recorded as they were typed, so 0.5 is a string here and a number in the
    // settings below. The binary's path is compared as it stands and must hold nothing that JSON
    // would escape.
    EXPECT_NE(json.find("\"report\":{\"command_line\":[\"" ORVALIS_BINARY
                        "\",\"report\",\"res\",\"--db\",\"db.fa\",\"--min-call-breadth\",\"0."
                        "5\",\"--names\",\"plain\"],\"settings\":{"),
              std::string::npos)
        << json.substr(0, 600);
    // tree_length and samples were not given on the command line, so this also checks that the
    // settings list the values in force and not just those typed.
    for (const char* setting : {"\"min_call_breadth\":0.5", "\"names\":\"plain\"",
                                "\"tree_length\":60", "\"db\":\"db.fa\"", "\"samples\":\"auto\""})
        EXPECT_NE(json.find(setting), std::string::npos) << setting;
}

}  // namespace

namespace {

// orvalis run --report writes the run's record beside the result files: its command line,
// settings and the raw files with their result files; a run without --report does not
// (a shard's folder holds result files alone).
TEST(ReportProvenance, RunRecordWithReportOnly) {
    TempDir dir;
    dir.sub("res");
    dir.sub("plain");
    fs::copy_file(kSource + "/examples/genes.fasta", dir.file("db.fa"));
    // The quotes are part of the value, so the commands below can insert it as it is.
    const std::string raw = "'" + kSource + "/examples/raw'";
    std::string err;
    ASSERT_EQ(orvalis(dir.path(),
                      "run --quiet --db db.fa --raw " + raw +
                          " --out res --speed 2 --stop-if-hit false --threads 3 --report",
                      &err),
              0)
        << err;
    const std::string record = readFile(dir.file("res/orvalis_run.json"));
    // rfind from position 0 tests how the record begins. The text stops before the version's
    // value, so a new version needs no change here.
    EXPECT_EQ(record.rfind("{\"software\":{\"name\":\"orvalis\",\"version\":\"", 0), 0u) << record;
    EXPECT_NE(record.find("\"command_line\":[\"" ORVALIS_BINARY "\",\"run\",\"--quiet\",\"--db\","
                          "\"db.fa\",\"--raw\",\""),
              std::string::npos)
        << record;
    // A result is named after its raw file with ".txt" added, even for a .gz. The fragment for
    // sample2 ends in "]", which also checks that it is the last file in the list.
    for (const std::string& want : std::vector<std::string>{
             "\"tree_length\":60", "\"speed\":2", "\"stop_if_hit\":false", "\"threads\":3",
             "{\"path\":\"" + kSource +
                 "/examples/raw/sample1.fastq\",\"result\":\"sample1.fastq.txt\"}",
             "\"result\":\"sample2.fastq.gz.txt\"}]", "\"status\":0}"})
        EXPECT_NE(record.find(want), std::string::npos) << want << "\n" << record;
    ASSERT_EQ(orvalis(dir.path(), "run --quiet --db db.fa --raw " + raw + " --out plain", &err), 0)
        << err;
    EXPECT_FALSE(fs::exists(dir.file("plain/orvalis_run.json")));
}

}  // namespace
