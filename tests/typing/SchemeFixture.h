// A small hand-made scheme, and read evidence made from reads cut from given sequences,
// as the search would keep it (reads laid on every allele of the same length, edits by
// letter).
#pragma once

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "evidence/ReadEvidence.h"
#include "typing/Scheme.h"

namespace typingtest {

// Loci a, b, c of 300 letters: allele 1 random, 2 = 1 with 3 letters changed, 3 = 1 with 12.
inline typing::Scheme smallScheme() {
    std::mt19937 rng(7);
    typing::Scheme s;
    s.name = "tiny";
    s.folder = "tiny";
    for (const char* name : {"a", "b", "c"}) {
        typing::SchemeLocus l;
        l.name = name;
        const std::string one = testutil::randomDna(rng, 300);
        std::string two = one, three = one;
        for (int p : {40, 150, 260}) two[p] = two[p] == 'A' ? 'C' : 'A';
        for (int k = 0; k < 12; ++k) {
            const int p = 10 + 23 * k;
            three[p] = three[p] == 'G' ? 'T' : 'G';
        }
        l.alleles = {{"1", one}, {"2", two}, {"3", three}};
        for (size_t i = 0; i < l.alleles.size(); ++i) l.byNumber[l.alleles[i].number] = i;
        s.loci.push_back(l);
    }
    s.extraColumns = {"clonal_complex"};
    s.profiles = {{"1", {"1", "1", "1"}, {"CC1"}},
                  {"2", {"2", "1", "1"}, {"CC1"}},
                  {"3", {"1", "2", "3"}, {"CC3"}}};
    for (size_t i = 0; i < s.profiles.size(); ++i) s.profileOf[s.profiles[i].alleles] = i;
    return s;
}

// A read: letters of a sample's sequence of one locus, [start, start + length).
struct Read {
    std::string locus;
    std::string sequence;  // the sample's sequence of the locus
    int32_t start = 0;
    int32_t length = 100;
    int32_t errorAt = -1;  // a sequencing error: this position's letter read wrong
};

// Reads every step letters over sequence (the last one ending at its end), depth times.
inline void tile(std::vector<Read>& reads, const std::string& locus, const std::string& sequence,
                 int step = 20, int depth = 1, int32_t length = 100, int32_t skipFrom = -1,
                 int32_t skipTo = -1) {
    for (int d = 0; d < depth; ++d) {
        for (int32_t s = 0;; s += step) {
            const int32_t start =
                std::min<int32_t>(s, static_cast<int32_t>(sequence.size()) - length);
            const bool skipped = skipFrom >= 0 && start + length > skipFrom && start <= skipTo;
            if (!skipped) reads.push_back({locus, sequence, start, length});
            if (start + length >= static_cast<int32_t>(sequence.size())) break;
        }
    }
}

// The evidence of the reads: on every allele of their locus (same length, by letter), as
// the search lays them; an extra gene outside the scheme with some reads.
inline FileEvidence evidenceOf(const typing::Scheme& s, const std::vector<Read>& reads) {
    std::map<std::string, AlleleEvidence> byName;
    std::map<std::string, std::vector<std::pair<std::string, const typing::SchemeAllele*>>> alleles;
    for (const auto& l : s.loci)
        for (const auto& a : l.alleles)
            alleles[l.name].push_back({typing::schemeGeneName(s.name, l.name, a.number), &a});
    std::vector<std::vector<std::pair<std::string, uint16_t>>> placed;
    for (const Read& r : reads) {
        std::vector<std::pair<std::string, uint16_t>> members;
        for (const auto& [name, a] : alleles[r.locus]) {
            if (a->sequence.size() != r.sequence.size()) continue;
            auto letter = [&](int32_t p) {
                const char c = r.sequence[p];
                return p == r.errorAt ? (c == 'C' ? 'T' : 'C') : c;
            };
            std::vector<int32_t> diffs;
            for (int32_t p = r.start; p < r.start + r.length; ++p)
                if (a->sequence[p] != letter(p)) diffs.push_back(p);
            if (diffs.size() > FileEvidence::kMaxEdits) continue;
            AlleleEvidence& e = byName[name];
            if (e.name.empty()) {
                e.name = name;
                e.length = static_cast<uint32_t>(a->sequence.size());
                e.readDepth.assign(e.length, 0);
                e.fullDepth.assign(e.length, 0);
            }
            ++e.readsHit;
            ++e.readsPlaced;
            e.readsFull += diffs.empty();
            for (int32_t p = r.start; p < r.start + r.length; ++p) {
                ++e.readDepth[p];
                if (diffs.empty()) ++e.fullDepth[p];
            }
            for (const int32_t p : diffs) {
                AlleleEdit x;
                x.position = p;
                x.letters = std::string(1, letter(p));
                auto it = std::find(e.edits.begin(), e.edits.end(), x);
                if (it == e.edits.end()) {
                    x.reads = 1;
                    e.edits.push_back(x);
                } else {
                    ++it->reads;
                }
            }
            members.push_back({name, static_cast<uint16_t>(diffs.size())});
        }
        placed.push_back(members);
    }
    // A database gene beside the scheme's, hit too.
    AlleleEvidence other;
    other.name = "blaTEM-1";
    other.length = 50;
    other.readsHit = other.readsPlaced = other.readsFull = 3;
    other.readDepth.assign(50, 3);
    other.fullDepth.assign(50, 3);
    byName[other.name] = other;
    FileEvidence ev;
    ev.treeLength = 31;
    ev.reads = reads.size();
    std::map<std::string, uint32_t> index;
    for (auto& [name, e] : byName) {
        std::sort(e.edits.begin(), e.edits.end());
        index[name] = static_cast<uint32_t>(ev.alleles.size());
        ev.alleles.push_back(e);
    }
    std::map<std::vector<std::pair<uint32_t, uint16_t>>, uint64_t> classes;
    for (const auto& m : placed) {
        std::vector<std::pair<uint32_t, uint16_t>> members;
        for (const auto& [name, edits] : m) members.push_back({index[name], edits});
        std::sort(members.begin(), members.end());
        if (!members.empty()) ++classes[members];
    }
    for (const auto& [m, n] : classes) ev.classes.push_back({m, n});
    ev.readsPlaced = ev.readsWithHits = reads.size();
    return ev;
}

}  // namespace typingtest
