// The panels' header forms read into symbols, families, accessions and classes, and the
// annotation tables laid over them.
#include "call/GeneNames.h"

#include <gtest/gtest.h>

namespace {

struct NameCase {
    const char* label;
    const char* id;
    NameForm form;
    NameForm read;  // the form the id is read in
    const char* symbol;
    const char* family;
    const char* accession;
    const char* drugClass;
    const char* name;  // empty: the symbol
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class ParseName : public testing::TestWithParam<NameCase> {};

TEST_P(ParseName, FieldsFromTheId) {
    const NameCase& c = GetParam();
    const GeneName g = parseGeneName(c.id, c.form);
    EXPECT_EQ(g.form, c.read);
    EXPECT_EQ(g.symbol, c.symbol);
    EXPECT_EQ(g.family, c.family);
    EXPECT_EQ(g.accession, c.accession);
    EXPECT_EQ(g.drugClass, c.drugClass);
    EXPECT_EQ(g.name, *c.name ? c.name : c.symbol);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ParseName,
    testing::Values(
        NameCase{"srst2", "104__KPC_Bla__KPC-2__815", NameForm::Auto, NameForm::Srst2, "KPC-2",
                 "KPC", "", "beta-lactam", ""},
        NameCase{"srst2 cluster with parentheses", "1__AAC(2')_AGly__aac(2')-Ia__1", NameForm::Auto,
                 NameForm::Srst2, "aac(2')-Ia", "AAC(2')", "", "aminoglycoside", ""},
        NameCase{"srst2 cluster holding ';'", "2__AAC(3);AAC(6')_AGly__aac(3)-Ib/aac(6')-Ib''__27",
                 NameForm::Auto, NameForm::Srst2, "aac(3)-Ib/aac(6')-Ib''", "AAC(3);AAC(6')", "",
                 "aminoglycoside", ""},
        NameCase{"srst2 cluster with '_' in it", "135__SHV-OKP-LEN_Bla__SHV-11.v1__1541",
                 NameForm::Auto, NameForm::Srst2, "SHV-11.v1", "SHV-OKP-LEN", "", "beta-lactam",
                 ""},
        NameCase{"srst2 without a class token", "7__ybt_Vir__ybtS_1__7", NameForm::Srst2,
                 NameForm::Srst2, "ybtS_1", "ybt_Vir", "", "", ""},
        NameCase{"resfinder", "blaKPC-2_1_AY034847", NameForm::Auto, NameForm::ResFinder,
                 "blaKPC-2", "blaKPC", "AY034847", "", ""},
        NameCase{"resfinder accession with '_'", "mecA_1_NC_002745", NameForm::Auto,
                 NameForm::ResFinder, "mecA", "mecA", "NC_002745", "", ""},
        NameCase{"resfinder numeric accession", "aph(6)-Id_5_18676889", NameForm::Auto,
                 NameForm::ResFinder, "aph(6)-Id", "aph(6)-Id", "18676889", "", ""},
        NameCase{"resfinder two-part allele", "blaCTX-M-15_1_AY044436", NameForm::ResFinder,
                 NameForm::ResFinder, "blaCTX-M-15", "blaCTX-M", "AY044436", "", ""},
        NameCase{"resfinder letters after the allele", "aac(6')-Ib-cr_1_DQ303918", NameForm::Auto,
                 NameForm::ResFinder, "aac(6')-Ib-cr", "aac(6')-Ib-cr", "DQ303918", "", ""},
        NameCase{"card", "gb|AY034847.1|+|1-882|ARO:3002312|KPC-2", NameForm::Auto, NameForm::Card,
                 "KPC-2", "KPC", "AY034847.1", "", ""},
        NameCase{"amrfinder", "WP_000027057.1|NG_050145.1|1|1|blaTEM-1|blaTEM|class_A_TEM-1",
                 NameForm::Auto, NameForm::AmrFinder, "blaTEM-1", "blaTEM", "NG_050145.1", "",
                 "class A TEM-1"},
        NameCase{"amrfinder with a leading number", "1|WP_1|NG_1|1|1|blaTEM-116|blaTEM|TEM-116",
                 NameForm::Auto, NameForm::AmrFinder, "blaTEM-116", "blaTEM", "NG_1", "",
                 "TEM-116"},
        NameCase{"plain", "blaTEM-1", NameForm::Auto, NameForm::Plain, "blaTEM-1", "blaTEM-1", "",
                 "", ""},
        NameCase{"two parts are not resfinder", "ybtX_10", NameForm::Auto, NameForm::Plain,
                 "ybtX_10", "ybtX_10", "", "", ""},
        NameCase{"forced plain", "104__KPC_Bla__KPC-2__815", NameForm::Plain, NameForm::Plain,
                 "104__KPC_Bla__KPC-2__815", "104__KPC_Bla__KPC-2__815", "", "", ""},
        NameCase{"forced form the id does not fit", "blaKPC-2_1_AY034847", NameForm::Srst2,
                 NameForm::Plain, "blaKPC-2_1_AY034847", "blaKPC-2_1_AY034847", "", "", ""},
        NameCase{"empty srst2 field", "1____x__2", NameForm::Auto, NameForm::Plain, "1____x__2",
                 "1____x__2", "", "", ""},
        NameCase{"card without ARO", "gb|AY034847.1|+|1-882|X:1|KPC-2", NameForm::Card,
                 NameForm::Plain, "gb|AY034847.1|+|1-882|X:1|KPC-2",
                 "gb|AY034847.1|+|1-882|X:1|KPC-2", "", "", ""}),
    [](const testing::TestParamInfo<NameCase>& param) { return std::to_string(param.index); });

TEST(NameForms, ParsedAndNamed) {
    for (const char* text : {"auto", "srst2", "resfinder", "card", "amrfinder", "plain"}) {
        NameForm f = NameForm::Plain;
        ASSERT_TRUE(parseNameForm(text, f)) << text;
        EXPECT_STREQ(nameFormName(f), text);
    }
    NameForm f = NameForm::Auto;
    EXPECT_FALSE(parseNameForm("SRST2", f));
    EXPECT_FALSE(parseNameForm("", f));
}

struct TableCase {
    const char* label;
    std::vector<std::string> ids;
    const char* table;
    size_t gene;
    const char* symbol;
    const char* accession;
    const char* drugClass;
    const char* phenotype;
};

void PrintTo(const TableCase& c, std::ostream* os) { *os << c.label; }

class Annotate : public testing::TestWithParam<TableCase> {};

TEST_P(Annotate, RowLaidOverTheId) {
    const TableCase& c = GetParam();
    GeneNames names;
    std::string error;
    std::vector<std::string> warnings;
    ASSERT_TRUE(names.build(c.ids, NameForm::Auto, c.table, "t.tsv", error, warnings)) << error;
    ASSERT_EQ(names.size(), c.ids.size());
    EXPECT_EQ(names[static_cast<uint32_t>(c.gene)].symbol, c.symbol);
    EXPECT_EQ(names[static_cast<uint32_t>(c.gene)].accession, c.accession);
    EXPECT_EQ(names[static_cast<uint32_t>(c.gene)].drugClass, c.drugClass);
    EXPECT_EQ(names[static_cast<uint32_t>(c.gene)].phenotype, c.phenotype);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, Annotate,
    testing::Values(
        TableCase{"own table by id",
                  {"g1", "g2"},
                  "gene\tsymbol\taccession\tdrug_class\tphenotype\ng2\tKPC-2\tAY034847\tbeta-"
                  "lactam\tcarbapenem\n",
                  1,
                  "KPC-2",
                  "AY034847",
                  "beta-lactam",
                  "carbapenem"},
        TableCase{"own table, CRLF, only a class",
                  {"g1"},
                  "gene\tdrug_class\r\ng1\tphenicol\r\n",
                  0,
                  "g1",
                  "",
                  "phenicol",
                  ""},
        TableCase{"resfinder phenotypes.txt",
                  {"blaKPC-2_1_AY034847"},
                  "Gene_accession no.\tClass\tPhenotype\tPMID\nblaKPC-2_1_AY034847\tBeta-"
                  "lactam\tImipenem, Meropenem\t1\n",
                  0,
                  "blaKPC-2",
                  "AY034847",
                  "Beta-lactam",
                  "Imipenem, Meropenem"},
        TableCase{"amrfinder catalog by allele symbol",
                  {"WP_1.1|NG_1.1|1|1|blaX-1|blaX|beta-lactamase"},
                  "allele\tgene_family\tproduct_name\ttype\tclass\tsubclass\nblaX-1\tblaX\tbeta-"
                  "lactamase X\tAMR\tBETA-LACTAM\tCARBAPENEM\n",
                  0,
                  "blaX-1",
                  "NG_1.1",
                  "BETA-LACTAM",
                  "CARBAPENEM"},
        TableCase{"amrfinder catalog by family where the allele is empty",
                  {"WP_2.1|NG_2.1|1|1|fosA|fosA|fosfomycin_resistance"},
                  "allele\tgene_family\tclass\tsubclass\n\tfosA\tFOSFOMYCIN\tFOSFOMYCIN\n",
                  0,
                  "fosA",
                  "NG_2.1",
                  "FOSFOMYCIN",
                  "FOSFOMYCIN"},
        TableCase{"card aro_index by ARO number",
                  {"gb|AY034847.1|+|1-882|ARO:3002312|KPC-2"},
                  "ARO Accession\tModel Name\tDrug Class\nARO:3002312\tKPC-2\tcarbapenem;"
                  "cephalosporin\n",
                  0,
                  "KPC-2",
                  "AY034847.1",
                  "carbapenem;cephalosporin",
                  ""},
        TableCase{"table wins over the id's class",
                  {"104__KPC_Bla__KPC-2__815"},
                  "gene\tdrug_class\nKPC-2\tcarbapenem\n",
                  0,
                  "KPC-2",
                  "",
                  "carbapenem",
                  ""},
        TableCase{"no row: the id's own",
                  {"104__KPC_Bla__KPC-2__815"},
                  "gene\tdrug_class\nOXA-48\tcarbapenem\n",
                  0,
                  "KPC-2",
                  "",
                  "beta-lactam",
                  ""}),
    [](const testing::TestParamInfo<TableCase>& param) { return std::to_string(param.index); });

TEST(Annotate, TableWithoutAKeyColumnIsAnErrorNamingIt) {
    GeneNames names;
    std::string error;
    std::vector<std::string> warnings;
    EXPECT_FALSE(
        names.build({"g1"}, NameForm::Auto, "symbol\tclass\nx\ty\n", "t.tsv", error, warnings));
    EXPECT_NE(error.find("t.tsv"), std::string::npos) << error;
    EXPECT_NE(error.find("no key column"), std::string::npos) << error;
    EXPECT_FALSE(names.build({"g1"}, NameForm::Auto, "", "e.tsv", error, warnings));
    EXPECT_NE(error.find("e.tsv: empty"), std::string::npos) << error;
    EXPECT_FALSE(
        names.build({"g1"}, NameForm::Auto, "/nonexistent/annotation.tsv", error, warnings));
    EXPECT_NE(error.find("/nonexistent/annotation.tsv"), std::string::npos) << error;
}

TEST(Annotate, UnusedRowsAndIdsOutsideAFormWarned) {
    GeneNames names;
    std::string error;
    std::vector<std::string> warnings;
    ASSERT_TRUE(names.build({"1__A_Bla__A-1__1", "plain"}, NameForm::Srst2,
                            "gene\tdrug_class\nA-1\tx\nnone\ty\nother\tz\n", "t.tsv", error,
                            warnings));
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "1 of 2 gene names are not in the srst2 form; they are kept whole");
    EXPECT_EQ(warnings[1], "annotation t.tsv: 2 of 3 rows match no gene of the database");
}

TEST(ShortName, TheSymbolWhereOnlyOneGeneHasIt) {
    GeneNames names;
    std::string error;
    std::vector<std::string> warnings;
    ASSERT_TRUE(names.build(
        {"aadA2_1_X1", "aadA2_2_X2", "blaKPC-2_1_AY034847", "KPC-2", "104__KPC_Bla__KPC-2__815"},
        NameForm::Auto, std::string(), error, warnings));
    EXPECT_EQ(names.shortName(0), "aadA2_1_X1");
    EXPECT_EQ(names.shortName(1), "aadA2_2_X2");
    EXPECT_EQ(names.shortName(2), "blaKPC-2");
    // A plain id and another panel's symbol alike: both keep their ids.
    EXPECT_EQ(names.shortName(3), "KPC-2");
    EXPECT_EQ(names.shortName(4), "104__KPC_Bla__KPC-2__815");
}

}  // namespace
