#include "typing/Typer.h"

#include <gtest/gtest.h>

#include "typing/SchemeFixture.h"

namespace {

using typing::LocusKind;
using typingtest::Read;
using typingtest::tile;

const typing::Scheme& scheme() {
    static const typing::Scheme s = typingtest::smallScheme();
    return s;
}

const std::string& allele(const std::string& locus, const std::string& number) {
    for (const auto& l : scheme().loci)
        if (l.name == locus) return l.alleles[l.byNumber.at(number)].sequence;
    throw std::runtime_error("no locus");
}

std::string changed(std::string s, size_t p) {
    s[p] = s[p] == 'A' ? 'G' : 'A';
    return s;
}

struct Case {
    const char* what;
    std::vector<Read> reads;
    const char* st;
    std::vector<const char*> calls;  // a, b, c
    const char* nearest;
    size_t differing;
    std::vector<std::string> more = {};  // locus a's alleles 4, 5, ... too
    const char* note = "";               // when set: the first note
};

// The small scheme with more alleles of locus a, numbered from 4.
typing::Scheme withMore(const std::vector<std::string>& more) {
    typing::Scheme s = scheme();
    for (const std::string& m : more) {
        const std::string number = std::to_string(s.loci[0].alleles.size() + 1);
        s.loci[0].byNumber[number] = s.loci[0].alleles.size();
        s.loci[0].alleles.push_back({number, m});
    }
    return s;
}

std::vector<Read> sample(const std::string& a, const std::string& b, const std::string& c,
                         int depth = 5) {
    std::vector<Read> reads;
    if (!a.empty()) tile(reads, "a", a, 20, depth);
    if (!b.empty()) tile(reads, "b", b, 20, depth);
    if (!c.empty()) tile(reads, "c", c, 20, depth);
    return reads;
}

// Reads of 50 letters of allele a 1 over [0, from) and (to, 300) only, one every step
// letters (depth 50 / step), and b 1, c 1 whole.
std::vector<Read> gapped(int32_t from, int32_t to, int32_t step) {
    std::vector<Read> r = sample("", allele("b", "1"), allele("c", "1"));
    const std::string& a = allele("a", "1");
    for (const auto& [lo, hi] : {std::pair{0, from - 1}, std::pair{to + 1, 299}}) {
        for (int32_t s = lo; s + 50 <= hi + 1; s += step) r.push_back({"a", a, s, 50});
        r.push_back({"a", a, hi - 49, 50});
    }
    return r;
}

// The reads with a locus's sequence tiled over them too (20 letters apart, depth times,
// reads over [skipFrom, skipTo] left out).
std::vector<Read> plus(std::vector<Read> r, const char* locus, const std::string& sequence,
                       int depth, int32_t skipFrom = -1, int32_t skipTo = -1) {
    tile(r, locus, sequence, 20, depth, 100, skipFrom, skipTo);
    return r;
}

// Locus a's allele 1 read deep but at 130, where two reads lie: one of allele 1, one of
// `other` (with b 1 and c 1 whole).
std::vector<Read> tiedAt130(const std::string& other) {
    std::vector<Read> r =
        plus(sample("", allele("b", "1"), allele("c", "1")), "a", allele("a", "1"), 2, 130, 130);
    r.push_back({"a", allele("a", "1"), 80, 100});
    r.push_back({"a", other, 90, 100});
    return r;
}

// Allele 1 of locus a with letters changed at 10, 14, ..., 90 and at 200 (five), or at
// 200 only (four).
std::string mosaicFive() {
    std::string s = allele("a", "1");
    for (size_t p = 10; p <= 90; p += 4) s = changed(s, p);
    return changed(s, 200);
}
std::string mosaicFour() { return changed(allele("a", "1"), 200); }

// Strain one (1 1 1) tiled 5 deep; strain two's allele 5 read 5 deep by reads at 0 and
// over 200 only.
std::vector<Read> mosaicMix() {
    std::vector<Read> r = sample(allele("a", "1"), allele("b", "1"), allele("c", "1"));
    const std::string five = mosaicFive();
    for (int d = 0; d < 5; ++d)
        for (const int32_t start : {0, 110, 130, 150, 170, 190, 200})
            r.push_back({"a", five, start, 100});
    return r;
}

// The reads with a sequencing error in some: (read, letter of the read).
std::vector<Read> withErrors(std::vector<Read> r,
                             const std::vector<std::pair<size_t, int32_t>>& errors) {
    for (const auto& [read, letter] : errors) r[read].errorAt = r[read].start + letter;
    return r;
}

std::vector<Case> cases() {
    const std::string a1 = allele("a", "1"), a2 = allele("a", "2"), b1 = allele("b", "1"),
                      c1 = allele("c", "1");
    // One letter of allele 2 in allele 1: reads over it fit 2 better, the others 1.
    std::string a1with2 = a1;
    a1with2[40] = a2[40];
    // Reads 50 letters apart, each once: depth 2.
    std::vector<Read> shallow;
    for (const char* l : {"a", "b", "c"}) tile(shallow, l, allele(l, "1"), 50, 1);
    size_t b100 = 0;
    while (shallow[b100].locus != "b" || shallow[b100].start != 100) ++b100;
    const std::vector<Read> whole = sample(a1, b1, c1);
    return {
        {"exact ST 1", whole, "1", {"1", "1", "1"}, "1", 0},
        {"exact ST 2, one allele 3 letters from ST 1's",
         sample(a2, b1, c1),
         "2",
         {"2", "1", "1"},
         "2",
         0},
        {"exact ST 3",
         sample(a1, allele("b", "2"), allele("c", "3")),
         "3",
         {"1", "2", "3"},
         "3",
         0},
        {"novel by one letter: ~1, no ST",
         sample(changed(a1, 77), b1, c1),
         "-",
         {"~1", "1", "1"},
         "1",
         1},
        {"novel one letter from 2 at a letter where 1 and 2 differ",
         sample(changed(a2, 150), b1, c1),
         "-",
         {"~2", "1", "1"},
         "2",
         1},
        {"missing locus", sample(a1, b1, ""), "-", {"1", "1", "-"}, "1", 1},
        {"profile that does not exist",
         sample(a2, allele("b", "2"), allele("c", "2")),
         "-",
         {"2", "2", "2"},
         "2",
         2},
        {"two strains at locus a", plus(whole, "a", a2, 5), "-", {"1,2", "1", "1"}, "1", 0},
        {"two strains 5:2 at locus a", plus(whole, "a", a2, 2), "-", {"1,2", "1", "1"}, "1", 0},
        {"positions without reads",
         plus(sample("", b1, c1), "a", a1, 5, 120, 160),
         "-",
         {"1?", "1", "1"},
         "1",
         0},
        // One read with a sequencing error at depth 1 makes no novel allele.
        {"depth 1, exact", sample(a1, b1, c1, 1), "1", {"1", "1", "1"}, "1", 0},
        {"novel sharing a letter with a relative",
         sample(a1with2, b1, c1),
         "-",
         {"~1", "1", "1"},
         "1",
         1},
        // At 2x a read error makes the letter unsure, never another allele.
        {"depth 2, one read error",
         withErrors(shallow, {{b100, 50}}),
         "-",
         {"1", "1?", "1"},
         "1",
         0},
        {"depth 5, two read errors",
         withErrors(whole, {{20, 10}, {21, 50}}),
         "1",
         {"1", "1", "1"},
         "1",
         0},
        // 200-209: alleles 2 and 3 differ from 1 elsewhere, the reads tell them apart.
        {"a short unread stretch no other allele fits",
         gapped(200, 209, 10),
         "1",
         {"1", "1", "1"},
         "1",
         0},
        {"a long unread stretch", gapped(195, 215, 10), "-", {"1?", "1", "1"}, "1", 0},
        {"a short unread stretch at depth 2", gapped(200, 209, 25), "-", {"1?", "1", "1"}, "1", 0},
        // One read each way at a position: a read error likelier than a novel letter.
        {"a position read once each way",
         tiedAt130(changed(a1, 130)),
         "1",
         {"1", "1", "1"},
         "1",
         0,
         {},
         "a: 1 with 1 position(s) read once each way (130), which no other allele fits"},
        {"a position read once each way, the other letter another allele's",
         tiedAt130(changed(a1, 130)),
         "-",
         {"1?", "1", "1"},
         "1",
         0,
         {changed(a1, 130)},
         "a: uncertain (1 position(s) read once each way (130); 1, 4 fit the reads)"},
        // Allele 4: allele 1 with a letter changed, or two letters taken out, inside 200-209.
        {"an unread stretch another allele fits (a letter)",
         gapped(200, 209, 10),
         "-",
         {"1?", "1", "1"},
         "1",
         0,
         {changed(a1, 204)},
         "a: uncertain (10 positions without reads; 1, 4 fit the reads)"},
        {"an unread stretch another allele fits (an indel)",
         gapped(200, 209, 10),
         "-",
         {"1?", "1", "1"},
         "1",
         0,
         {a1.substr(0, 204) + a1.substr(206)},
         "a: uncertain (10 positions without reads; 1, 4 fit the reads)"},
        // Strain two's allele 5 differs from 1 at 21 letters of 10-90, too many for its
        // reads there to be laid on 1, and at 200; allele 4 is 1 but for 5's letter at 200.
        // Reads fitting 4 or 5 better than 1 are the same ones, so counting them does not
        // tell the strain's own allele from the mosaic; only 5 fits the reads at 0.
        {"two strains, their own alleles where the reads of one are not laid on the other",
         mosaicMix(),
         "-",
         {"1,5", "1", "1"},
         "1",
         0,
         {mosaicFour(), mosaicFive()}},
        // Allele 4 is 2 at its first differing letter and 1 at the others: it fits as many
        // reads best as either strain's allele, but no pair with it fits every read.
        {"two strains, not the mosaic between them",
         plus(whole, "a", a2, 5),
         "-",
         {"1,2", "1", "1"},
         "1",
         0,
         {a1with2}},
        {"two strains 5:3, not the mosaic between them",
         plus(whole, "a", a2, 3),
         "-",
         {"1,2", "1", "1"},
         "1",
         0,
         {a1with2}},
    };
}

TEST(Typer, HandMadeSamples) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        const typing::Scheme s = c.more.empty() ? scheme() : withMore(c.more);
        const FileEvidence ev = typingtest::evidenceOf(s, c.reads);
        const typing::TypeResult r = typing::typeSample(s, ev);
        ASSERT_EQ(r.loci.size(), 3u);
        EXPECT_EQ(r.st, c.st);
        for (size_t l = 0; l < 3; ++l) EXPECT_EQ(r.loci[l].text(), c.calls[l]) << "locus " << l;
        EXPECT_EQ(r.nearestSt, c.nearest);
        EXPECT_EQ(r.lociDiffering, c.differing);
        if (*c.note) {
            ASSERT_FALSE(r.notes.empty());
            EXPECT_EQ(r.notes[0], c.note);
        }
    }
}

TEST(Typer, NovelAlleleNamesItsEditAndSequence) {
    const std::string novel = changed(allele("a", "1"), 77);
    const FileEvidence ev =
        typingtest::evidenceOf(scheme(), sample(novel, allele("b", "1"), allele("c", "1")));
    const typing::TypeResult r = typing::typeSample(scheme(), ev);
    const typing::LocusCall& a = r.loci[0];
    ASSERT_EQ(a.kind, LocusKind::Novel);
    ASSERT_EQ(a.edits.size(), 1u);
    EXPECT_EQ(a.edits[0].position, 77);
    EXPECT_EQ(a.edits[0].letters, std::string(1, novel[77]));
    EXPECT_EQ(a.novelSequence, novel);
    EXPECT_EQ(typing::editsText(a.edits), "77:S:" + std::string(1, novel[77]));
}

TEST(Typer, ReadsSplitOverTwoFilesTypeAsOne) {
    const auto all = sample(allele("a", "2"), allele("b", "1"), changed(allele("c", "1"), 5));
    std::vector<Read> one(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(all.size() / 2));
    std::vector<Read> two(all.begin() + static_cast<std::ptrdiff_t>(all.size() / 2), all.end());
    const FileEvidence whole = typingtest::evidenceOf(scheme(), all);
    const FileEvidence x = typingtest::evidenceOf(scheme(), one);
    const FileEvidence y = typingtest::evidenceOf(scheme(), two);
    const FileEvidence sum = typing::sumEvidence({&x, &y});
    ASSERT_EQ(sum.alleles.size(), whole.alleles.size());
    for (size_t i = 0; i < sum.alleles.size(); ++i) {
        if (sum.alleles[i].name == "blaTEM-1") continue;  // each file's own
        EXPECT_EQ(sum.alleles[i].name, whole.alleles[i].name);
        EXPECT_EQ(sum.alleles[i].readDepth, whole.alleles[i].readDepth);
        EXPECT_EQ(sum.alleles[i].edits, whole.alleles[i].edits);
    }
    uint64_t reads = 0;
    for (const ReadClass& c : sum.classes) reads += c.reads;
    EXPECT_EQ(reads, all.size());
    const auto a = typing::typeSample(scheme(), whole), b = typing::typeSample(scheme(), sum);
    for (size_t l = 0; l < 3; ++l) EXPECT_EQ(a.loci[l].text(), b.loci[l].text());
    EXPECT_EQ(b.loci[2].text(), "~1");
}

TEST(Typer, ApplyEditsOfEachKind) {
    std::vector<AlleleEdit> edits(3);
    edits[0] = {1, AlleleEdit::Substitution, "T", 1, 4};
    edits[1] = {3, AlleleEdit::Insertion, "GG", 2, 4};
    edits[2] = {5, AlleleEdit::Deletion, "", 2, 4};
    EXPECT_EQ(typing::applyEdits("AAAAAAAA", edits), "ATAAGGAA");
    EXPECT_EQ(typing::editsText(edits), "1:S:T,3:I:GG,5:D:2");
}

TEST(Typer, EvidenceWithoutTheSchemeKeepsTheDatabaseGenes) {
    std::vector<Read> reads = sample(allele("a", "1"), allele("b", "1"), allele("c", "1"));
    FileEvidence ev = typingtest::evidenceOf(scheme(), reads);
    // A read on the database gene and on an allele: its class keeps the gene alone.
    ev.classes.push_back({{{0, 0}, {1, 0}}, 2});
    ev.classes.push_back({{{0, 0}}, 3});
    std::sort(ev.classes.begin(), ev.classes.end());
    ASSERT_EQ(ev.alleles[0].name, "blaTEM-1");
    const FileEvidence amr = typing::withoutSchemeAlleles(ev, {scheme()});
    ASSERT_EQ(amr.alleles.size(), 1u);
    EXPECT_EQ(amr.alleles[0].name, "blaTEM-1");
    ASSERT_EQ(amr.classes.size(), 1u);
    EXPECT_EQ(amr.classes[0].reads, 5u);
    EXPECT_EQ(amr.readsPlaced, 5u);
    EXPECT_EQ(typing::typeSample(scheme(), amr).loci[0].text(), "-");
}

TEST(Typer, NoEvidenceIsEveryLocusMissing) {
    const typing::TypeResult r = typing::typeSample(scheme(), FileEvidence{});
    for (const auto& l : r.loci) EXPECT_EQ(l.text(), "-");
    EXPECT_EQ(r.st, "-");
    EXPECT_EQ(r.lociDiffering, 3u);
}

}  // namespace
