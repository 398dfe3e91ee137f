// The console line for each gene shorter than the tree length, printed by every build (the
// table's, the parallel one, the tree's own shortcuts) and by a run from a saved index,
// which must agree line for line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr std::string_view kSkipLine = "Readlength < GeneSize; Skip it !!!!";

// Does a gene of geneLength letters get the line at treeLength? Every gene counts as
// shorter than a negative tree length, none as shorter than 0.
constexpr bool skipsGene(size_t geneLength, int64_t treeLength) {
    return treeLength < 0 || (treeLength > 0 && geneLength < static_cast<uint64_t>(treeLength));
}
