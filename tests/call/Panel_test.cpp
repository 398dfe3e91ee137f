// The panel's families at the sizes of MLST and cgMLST loci: thousands of alleles of one
// locus, a few letters apart, are one family, built in time and memory linear in them;
// unrelated loci of that size stay apart.
#include "call/Panel.h"

#include <gtest/gtest.h>

#include <random>

#include "TestUtil.h"

namespace {

// count alleles of 300 letters, each 2 letters from base, named prefix + number.
void addLocus(SequenceMap& genes, const std::string& prefix, std::mt19937& rng, size_t count) {
    const std::string base = testutil::randomDna(rng, 300);
    for (size_t a = 0; a < count; ++a) {
        std::string allele = base;
        for (int m = 0; m < 2; ++m) {
            const size_t at = rng() % allele.size();
            allele[at] = "ACGT"[(std::string_view("ACGT").find(allele[at]) + 1 + rng() % 3) % 4];
        }
        char name[32];
        std::snprintf(name, sizeof name, "%s%06zu", prefix.c_str(), a);
        genes[name] = allele;
    }
}

struct LocusCase {
    const char* name;
    std::vector<size_t> loci;  // alleles of each locus
};

class LargeFamilies : public testing::TestWithParam<LocusCase> {};

TEST_P(LargeFamilies, EachLocusOneFamilyAndApartFromTheOthers) {
    std::mt19937 rng(21);
    SequenceMap genes;
    for (size_t l = 0; l < GetParam().loci.size(); ++l)
        addLocus(genes, "locus" + std::to_string(l) + "_", rng, GetParam().loci[l]);
    Panel panel;
    std::string error;
    ASSERT_TRUE(panel.build(genes, 60, 4, error)) << error;
    ASSERT_EQ(panel.genes(), genes.size());
    uint32_t first = 0;
    for (size_t l = 0; l < GetParam().loci.size(); ++l) {
        for (uint32_t g = first; g < first + GetParam().loci[l]; ++g) {
            ASSERT_EQ(panel.family(g), first) << panel.name(g);
            ASSERT_EQ(panel.component(g), first) << panel.name(g);
        }
        first += static_cast<uint32_t>(GetParam().loci[l]);
    }
}

INSTANTIATE_TEST_SUITE_P(Loci, LargeFamilies,
                         testing::Values(LocusCase{"Small", {40, 30}},
                                         LocusCase{"TenThousandAlleles", {10000}},
                                         LocusCase{"TwoLociOfThreeThousand", {3000, 3000}}),
                         [](const testing::TestParamInfo<LocusCase>& p) {
                             return std::string(p.param.name);
                         });

}  // namespace
