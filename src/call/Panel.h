// The gene panel as the calls see it: which windows of which genes are one and the same
// window for the search, and which genes form families.
//
// Built with the program's own index at the tree length of the run: two window starts
// (of one gene or two, on either strand) belong to one window class when the search
// cannot tell them apart, so every hit of one is a hit of the other. Genes are linked
// into a component by any shared class; a family is stricter: two genes are relatives
// when they share at least a tenth of the shorter one's windows (alleles a few percent
// apart share few windows of 60 letters), so a gene that shares a stretch with an
// unrelated one does not chain the two families together.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/Sequencelist.h"

class DNATree;

class Panel {
  public:
    static constexpr uint32_t kNoClass = UINT32_MAX;  // a window the index does not store

    // False with error set when the index cannot be built (memory, limits).
    bool build(const SequenceMap& genes, int32_t treeLength, unsigned threads, std::string& error);
    // The same from a tree already built of genes (a saved index): their names and lengths.
    void build(const SequenceMap& genes, const DNATree& tree, int32_t treeLength);

    int32_t treeLength() const { return treeLength_; }
    size_t genes() const { return names_.size(); }
    // Genes in byte order of their names, as the database holds them.
    const std::string& name(uint32_t gene) const { return names_[gene]; }
    uint32_t length(uint32_t gene) const { return lengths_[gene]; }
    // The gene's number, or -1 when the database has no such gene.
    int64_t find(std::string_view name) const;
    // One class per window start, 0 to length - tree length.
    std::span<const uint32_t> classes(uint32_t gene) const {
        return {classes_.data() + offsets_[gene], classes_.data() + offsets_[gene + 1]};
    }
    // Window starts the index stores (those without another letter than A, C, G, T).
    uint64_t storedWindows(uint32_t gene) const { return stored_[gene]; }
    uint32_t component(uint32_t gene) const { return component_[gene]; }
    // The gene's window classes numbered within its component, 0 to componentClasses - 1
    // (kNoClass where not stored): a sample's hits of a component fit one small array.
    std::span<const uint32_t> localClasses(uint32_t gene) const {
        return {local_.data() + offsets_[gene], local_.data() + offsets_[gene + 1]};
    }
    uint32_t componentClasses(uint32_t component) const { return componentClasses_[component]; }
    // The family's first gene in byte order; it names the family.
    uint32_t family(uint32_t gene) const { return family_[gene]; }

  private:
    int32_t treeLength_ = 0;
    std::vector<std::string> names_;
    std::vector<uint32_t> lengths_;
    std::vector<uint64_t> offsets_;
    std::vector<uint32_t> classes_;
    std::vector<uint64_t> stored_;
    std::vector<uint32_t> component_;
    std::vector<uint32_t> local_;
    std::vector<uint32_t> componentClasses_;
    std::vector<uint32_t> family_;
};
