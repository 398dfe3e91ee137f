// Deterministic benchmark data: a gene database in allele families, a genome that carries
// part of those genes, and reads simulated from it on both strands with substitutions.
//   orvalis_generate genes  OUT.fa  GENES  MINLEN MAXLEN SEED
//   orvalis_generate panel  OUT.fa  MEGABASES MINLEN MAXLEN UNRELATED_PERCENT SEED
//     (a merged panel: allele families mixed with unrelated genes, UNRELATED_PERCENT of
//     the genes, until MEGABASES million letters)
//   orvalis_generate genome GENES.fa OUT.fa LENGTH SEED
//   orvalis_generate reads  GENOME.fa OUT.fastq COUNT LENGTH ERROR_PER_MILLE SEED
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// splitmix64: the same stream on every machine and compiler.
struct Rng {
    uint64_t s;
    uint64_t next() {
        uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    uint64_t below(uint64_t n) { return next() % n; }
};

const char kBases[] = "ACGT";

std::string randomDna(Rng& r, size_t n) {
    std::string s(n, 'A');
    for (char& c : s) c = kBases[r.below(4)];
    return s;
}

char otherBase(Rng& r, char c) {
    char d;
    do d = kBases[r.below(4)];
    while (d == c);
    return d;
}

std::string revComp(const std::string& s) {
    std::string r(s.rbegin(), s.rend());
    for (char& c : r) c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : 'A';
    return r;
}

std::vector<std::string> readFastaSequences(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> seqs;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] == '>')
            seqs.emplace_back();
        else if (!seqs.empty())
            seqs.back() += line;
    }
    return seqs;
}

// A family member: 0.2 to 2 % substitutions away from the founder, so that the family
// shares most of its windows.
std::string alleleOf(Rng& r, const std::string& base) {
    std::string allele = base;
    const size_t subs = allele.size() * (2 + r.below(19)) / 1000;
    for (size_t k = 0; k < subs; ++k) {
        const size_t p = r.below(allele.size());
        allele[p] = otherBase(r, allele[p]);
    }
    return allele;
}

void writeWrapped(std::ofstream& out, const std::string& seq) {
    for (size_t i = 0; i < seq.size(); i += 80) out << seq.substr(i, 80) << '\n';
}

int genes(const std::string& out, size_t count, size_t minLen, size_t maxLen, uint64_t seed) {
    Rng r{seed};
    std::ofstream f(out);
    size_t made = 0;
    for (size_t family = 0; made < count; ++family) {
        const std::string base = randomDna(r, minLen + r.below(maxLen - minLen + 1));
        // Families of 1 to 8 alleles.
        const size_t members = 1 + r.below(8);
        for (size_t m = 0; m < members && made < count; ++m, ++made) {
            const std::string allele = m == 0 ? base : alleleOf(r, base);
            f << ">fam" << family << "_allele" << m << " generated gene\n";
            writeWrapped(f, allele);
        }
    }
    return f ? 0 : 1;
}

int panel(const std::string& out, size_t megabases, size_t minLen, size_t maxLen,
          unsigned unrelatedPercent, uint64_t seed) {
    Rng r{seed};
    std::ofstream f(out);
    const size_t letters = megabases * 1000000;
    size_t made = 0, genes = 0;
    for (size_t family = 0; made < letters; ++family) {
        const std::string base = randomDna(r, minLen + r.below(maxLen - minLen + 1));
        if (r.below(100) < unrelatedPercent) {
            f << ">gene" << genes++ << " unrelated\n";
            writeWrapped(f, base);
            made += base.size();
            continue;
        }
        const size_t members = 1 + r.below(8);
        for (size_t m = 0; m < members && made < letters; ++m) {
            const std::string allele = m == 0 ? base : alleleOf(r, base);
            f << ">gene" << genes++ << " family " << family << " allele " << m << "\n";
            writeWrapped(f, allele);
            made += allele.size();
        }
    }
    return f ? 0 : 1;
}

int genome(const std::string& genesPath, const std::string& out, size_t length, uint64_t seed) {
    Rng r{seed};
    const auto g = readFastaSequences(genesPath);
    std::string s;
    s.reserve(length);
    // Random stretches with every fifth gene of the database set in between.
    for (size_t i = 0; s.size() < length; ++i) {
        s += randomDna(r, 2000 + r.below(6000));
        if (!g.empty() && i % 5 == 0) {
            const std::string& gene = g[r.below(g.size())];
            s += r.below(2) ? gene : revComp(gene);
        }
    }
    s.resize(length);
    std::ofstream f(out);
    f << ">genome generated\n";
    writeWrapped(f, s);
    return f ? 0 : 1;
}

int reads(const std::string& genomePath, const std::string& out, size_t count, size_t len,
          unsigned errorPerMille, uint64_t seed) {
    Rng r{seed};
    const auto g = readFastaSequences(genomePath);
    if (g.empty() || g[0].size() < len) return 1;
    const std::string& s = g[0];
    std::ofstream f(out);
    std::string read, quality(len, 'I');
    for (size_t i = 0; i < count; ++i) {
        read = s.substr(r.below(s.size() - len + 1), len);
        if (r.below(2)) read = revComp(read);
        for (char& c : read) {
            if (r.below(1000) < errorPerMille) c = otherBase(r, c);
        }
        f << "@read" << i << '\n' << read << "\n+\n" << quality << '\n';
    }
    return f ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string cmd = argc > 1 ? argv[1] : "";
    auto num = [&](int i) { return std::strtoull(argv[i], nullptr, 10); };
    if (cmd == "genes" && argc == 7) return genes(argv[2], num(3), num(4), num(5), num(6));
    if (cmd == "panel" && argc == 8) {
        return panel(argv[2], num(3), num(4), num(5), static_cast<unsigned>(num(6)), num(7));
    }
    if (cmd == "genome" && argc == 6) return genome(argv[2], argv[3], num(4), num(5));
    if (cmd == "reads" && argc == 8) {
        return reads(argv[2], argv[3], num(4), num(5), static_cast<unsigned>(num(6)), num(7));
    }
    std::cerr << "usage: see the comment at the top of bench/generate.cpp\n";
    return 2;
}
