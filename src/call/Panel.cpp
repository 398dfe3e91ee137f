#include "call/Panel.h"

#include <algorithm>
#include <numeric>
#include <ostream>
#include <streambuf>
#include <unordered_map>

#include "index/DNATree.h"

namespace {

class NullBuffer : public std::streambuf {
  protected:
    int overflow(int c) override { return c; }
};

struct UnionFind {
    std::vector<uint32_t> parent;
    explicit UnionFind(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0u); }
    uint32_t root(uint32_t x) {
        while (parent[x] != x) x = parent[x] = parent[parent[x]];
        return x;
    }
    // The smaller number stays the root, so a set is named by its first gene.
    void join(uint32_t a, uint32_t b) {
        a = root(a), b = root(b);
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
    }
};

}  // namespace

bool Panel::build(const SequenceMap& genes, int32_t treeLength, unsigned threads,
                  std::string& error) {
    DNATree tree;
    NullBuffer nothing;
    std::ostream quiet(&nothing);
    if (!tree.CreateTreeFile(genes, treeLength, quiet, std::max(threads, 1u))) {
        error = tree.error();
        return false;
    }
    build(genes, tree, treeLength);
    return true;
}

void Panel::build(const SequenceMap& genes, const DNATree& tree, int32_t treeLength) {
    treeLength_ = treeLength;
    names_.clear();
    lengths_.clear();
    for (const auto& [name, seq] : genes) {
        names_.push_back(name);
        lengths_.push_back(static_cast<uint32_t>(std::min<size_t>(seq.size(), UINT32_MAX)));
    }
    const size_t n = names_.size();
    offsets_.assign(n + 1, 0);
    const auto L = static_cast<uint64_t>(std::max(treeLength, 1));
    for (size_t g = 0; g < n; ++g)
        offsets_[g + 1] = offsets_[g] + (lengths_[g] >= L ? lengths_[g] - L + 1 : 0);
    classes_.assign(offsets_[n], kNoClass);

    std::vector<int64_t> geneOf;  // the table's gene numbers to the database's
    const auto gene = [&](int32_t g) {
        if (static_cast<size_t>(g) >= geneOf.size()) geneOf.resize(static_cast<size_t>(g) + 1, -2);
        if (geneOf[static_cast<size_t>(g)] == -2)
            geneOf[static_cast<size_t>(g)] = find(tree.geneName(g));
        return geneOf[static_cast<size_t>(g)];
    };
    // A window and its reverse complement list the same pairs; the lower number names both.
    const auto windows = static_cast<size_t>(tree.countEndNodes());  // one per window
    for (size_t w = 0; w < windows; ++w) {
        for (const GeneHit& h : tree.windowHits(static_cast<int64_t>(w))) {
            const int64_t g = gene(h.gene);
            if (g < 0 || h.position < 0) continue;
            uint32_t& c =
                classes_[offsets_[static_cast<size_t>(g)] + static_cast<uint64_t>(h.position)];
            c = std::min(c, static_cast<uint32_t>(w));
        }
    }

    stored_.assign(n, 0);
    for (uint32_t g = 0; g < n; ++g) {
        for (const uint32_t c : classes(g)) stored_[g] += c != kNoClass;
    }

    // Components: genes joined through any class.
    UnionFind any(n);
    std::vector<uint32_t> firstGene(windows, UINT32_MAX);
    for (uint32_t g = 0; g < n; ++g) {
        for (const uint32_t c : classes(g)) {
            if (c == kNoClass) continue;
            if (firstGene[c] == UINT32_MAX) {
                firstGene[c] = g;
            } else {
                any.join(firstGene[c], g);
            }
        }
    }
    component_.resize(n);
    for (uint32_t g = 0; g < n; ++g) component_[g] = any.root(g);

    // Classes numbered within each component, in ascending order of class.
    local_.assign(classes_.size(), kNoClass);
    componentClasses_.assign(n, 0);
    {
        std::vector<std::vector<uint32_t>> groupClasses(n);
        for (uint32_t g = 0; g < n; ++g) {
            auto& list = groupClasses[component_[g]];
            for (const uint32_t c : classes(g)) {
                if (c != kNoClass) list.push_back(c);
            }
        }
        for (uint32_t root = 0; root < n; ++root) {
            auto& list = groupClasses[root];
            std::sort(list.begin(), list.end());
            list.erase(std::unique(list.begin(), list.end()), list.end());
            componentClasses_[root] = static_cast<uint32_t>(list.size());
        }
        for (uint32_t g = 0; g < n; ++g) {
            const auto& list = groupClasses[component_[g]];
            for (uint64_t i = offsets_[g]; i < offsets_[g + 1]; ++i) {
                if (classes_[i] == kNoClass) continue;
                local_[i] = static_cast<uint32_t>(
                    std::lower_bound(list.begin(), list.end(), classes_[i]) - list.begin());
            }
        }
    }

    // Families: within a component, relatives share at least a tenth of the shorter gene's
    // distinct windows.
    std::vector<std::vector<uint32_t>> members(n);
    for (uint32_t g = 0; g < n; ++g) members[component_[g]].push_back(g);
    UnionFind strict(n);
    std::vector<std::vector<uint32_t>> distinct(n);
    for (uint32_t g = 0; g < n; ++g) {
        auto& d = distinct[g];
        for (const uint32_t c : classes(g)) {
            if (c != kNoClass) d.push_back(c);
        }
        std::sort(d.begin(), d.end());
        d.erase(std::unique(d.begin(), d.end()), d.end());
    }
    std::unordered_map<uint32_t, std::vector<uint32_t>> genesOf;
    std::vector<uint32_t> shared;
    std::unordered_map<uint64_t, uint32_t> pairs;
    for (const auto& group : members) {
        if (group.size() < 2) continue;
        genesOf.clear();
        for (size_t i = 0; i < group.size(); ++i) {
            for (const uint32_t c : distinct[group[i]])
                genesOf[c].push_back(static_cast<uint32_t>(i));
        }
        // Shared windows per pair of the component: a matrix while it is small, a map beyond.
        const size_t s = group.size();
        const bool dense = s <= 4096;
        pairs.clear();
        if (dense) shared.assign(s * s, 0);
        for (const auto& [c, list] : genesOf) {
            for (size_t a = 0; a < list.size(); ++a) {
                for (size_t b = a + 1; b < list.size(); ++b) {
                    const uint64_t key = uint64_t{list[a]} * s + list[b];
                    if (dense) {
                        ++shared[key];
                    } else {
                        ++pairs[key];
                    }
                }
            }
        }
        const auto relate = [&](uint64_t key, uint32_t count) {
            const uint32_t a = group[key / s], b = group[key % s];
            const size_t smaller = std::min(distinct[a].size(), distinct[b].size());
            if (smaller > 0 && 10 * static_cast<size_t>(count) >= smaller) strict.join(a, b);
        };
        if (dense) {
            for (uint64_t key = 0; key < shared.size(); ++key) {
                if (shared[key] != 0) relate(key, shared[key]);
            }
        } else {
            for (const auto& [key, count] : pairs) relate(key, count);
        }
    }
    family_.resize(n);
    for (uint32_t g = 0; g < n; ++g) family_[g] = strict.root(g);
}

int64_t Panel::find(std::string_view name) const {
    const auto it = std::lower_bound(names_.begin(), names_.end(), name);
    return it != names_.end() && *it == name ? it - names_.begin() : -1;
}
