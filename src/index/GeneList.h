// The gene list section of an index (IndexFile.h): the database's path and warnings, the
// genes' names and lengths, the tree's genes and the statistics, as little structures in a
// byte string. Internal to index/.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "index/IndexFormat.h"

namespace indexfile {

constexpr uint64_t kMaxName = uint64_t(1) << 20;
constexpr uint64_t kMaxWarnings = 4096;

struct Meta {
    std::string databasePath;
    std::vector<std::string> warnings;
    std::vector<std::string> emptyGeneNames;
    std::vector<std::pair<std::string, uint64_t>> genes;  // name order
    std::vector<uint32_t> treeGenes;                      // tree's gene index -> gene
    std::map<int64_t, int64_t> histogram;
};

std::string encodeMeta(const Meta& m);
// The gene list against the header; empty when it holds together, else the problem.
std::string decodeMeta(std::string_view bytes, const Header& h, const LoadLimits& limits, Meta& m);

}  // namespace indexfile
