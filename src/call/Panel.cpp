#include "call/Panel.h"

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <numeric>
#include <ostream>
#include <streambuf>

#include "call/UnionFind.h"
#include "index/DNATree.h"
#include "io/NullStream.h"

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

    // Components are disjoint, so each one's work below runs on its own task: a union-find
    // touches only its members' entries, and a set is named by its smallest member whatever
    // the order of the joins.
    std::vector<std::vector<uint32_t>> members(n);
    for (uint32_t g = 0; g < n; ++g) members[component_[g]].push_back(g);

    // Classes numbered within each component, in ascending order of class.
    local_.assign(classes_.size(), kNoClass);
    componentClasses_.assign(n, 0);
    tbb::parallel_for(uint32_t(0), static_cast<uint32_t>(n), [&](uint32_t root) {
        const auto& group = members[root];
        if (group.empty()) return;
        std::vector<uint32_t> list;
        for (const uint32_t g : group) {
            for (const uint32_t c : classes(g)) {
                if (c != kNoClass) list.push_back(c);
            }
        }
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
        componentClasses_[root] = static_cast<uint32_t>(list.size());
        for (const uint32_t g : group) {
            for (uint64_t i = offsets_[g]; i < offsets_[g + 1]; ++i) {
                if (classes_[i] == kNoClass) continue;
                local_[i] = static_cast<uint32_t>(
                    std::lower_bound(list.begin(), list.end(), classes_[i]) - list.begin());
            }
        }
    });

    // Families: within a component, relatives share at least a tenth of the shorter gene's
    // distinct windows.
    UnionFind strict(n);
    std::vector<std::vector<uint32_t>> distinct(n);
    tbb::parallel_for(uint32_t(0), static_cast<uint32_t>(n), [&](uint32_t g) {
        if (members[component_[g]].size() < 2) return;  // a gene alone is its own family
        auto& d = distinct[g];
        for (const uint32_t c : classes(g)) {
            if (c != kNoClass) d.push_back(c);
        }
        std::sort(d.begin(), d.end());
        d.erase(std::unique(d.begin(), d.end()), d.end());
    });
    // Per component: its (class, member) entries sorted, so that each class lists its
    // members in order; then for each member a, the windows it shares with each later
    // member b, counted in one array and cleared through the list of those touched. Every
    // pair sharing a class is counted while the component's pairs stay within a budget;
    // beyond it (thousands of alleles of one locus sharing most windows) each entry counts
    // only the next few members of its class, so a member's counts are exact for its near
    // neighbours and never more than the truth: time and memory stay linear in the entries,
    // and a family may be split where only far members relate, never joined wrongly.
    constexpr uint64_t kPairBudget = uint64_t(1) << 25;
    struct Scratch {
        std::vector<std::pair<uint32_t, uint32_t>> entries;  // class, member
        std::vector<uint64_t> memberStart;
        std::vector<uint32_t> byMember, count, touched;
    };
    tbb::enumerable_thread_specific<Scratch> scratch;
    tbb::parallel_for(size_t(0), members.size(), [&](size_t root) {
        const auto& group = members[root];
        if (group.size() < 2) return;
        auto& [entries, memberStart, byMember, count, touched] = scratch.local();
        const size_t s = group.size();
        entries.clear();
        for (uint32_t i = 0; i < s; ++i) {
            for (const uint32_t c : distinct[group[i]]) entries.emplace_back(c, i);
        }
        std::sort(entries.begin(), entries.end());
        uint64_t pairs = 0;
        for (size_t e = 0; e < entries.size();) {
            size_t end = e;
            while (end < entries.size() && entries[end].first == entries[e].first) ++end;
            const uint64_t k = end - e;
            pairs += k * (k - 1) / 2;
            e = end;
        }
        const uint64_t reach =
            pairs <= kPairBudget
                ? UINT64_MAX
                : std::max<uint64_t>(4, kPairBudget / std::max<size_t>(1, entries.size()));
        // Each member's entries, in order of class.
        memberStart.assign(s + 1, 0);
        for (const auto& entry : entries) ++memberStart[entry.second + 1];
        std::partial_sum(memberStart.begin(), memberStart.end(), memberStart.begin());
        byMember.resize(entries.size());
        {
            std::vector<uint64_t> at(memberStart.begin(), memberStart.end() - 1);
            for (size_t e = 0; e < entries.size(); ++e)
                byMember[at[entries[e].second]++] = static_cast<uint32_t>(e);
        }
        count.assign(s, 0);
        for (uint32_t a = 0; a < s; ++a) {
            touched.clear();
            for (uint64_t x = memberStart[a]; x < memberStart[a + 1]; ++x) {
                const size_t e = byMember[x];
                const uint32_t c = entries[e].first;
                for (size_t f = e + 1, seen = 0;
                     f < entries.size() && entries[f].first == c && seen < reach; ++f, ++seen) {
                    const uint32_t b = entries[f].second;
                    if (count[b]++ == 0) touched.push_back(b);
                }
            }
            for (const uint32_t b : touched) {
                const uint32_t ga = group[a], gb = group[b];
                const size_t smaller = std::min(distinct[ga].size(), distinct[gb].size());
                if (smaller > 0 && 10 * static_cast<size_t>(count[b]) >= smaller)
                    strict.join(ga, gb);
                count[b] = 0;
            }
        }
    });
    family_.resize(n);
    for (uint32_t g = 0; g < n; ++g) family_[g] = strict.root(g);
}

int64_t Panel::find(std::string_view name) const {
    const auto it = std::lower_bound(names_.begin(), names_.end(), name);
    return it != names_.end() && *it == name ? it - names_.begin() : -1;
}
