// End nodes whose hits are held back, with how often each was reached.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>

class DoubtList {
  public:
    explicit DoubtList(std::string listName) : name(std::move(listName)) {}

    void PutInDoubtList(int64_t node) { ++doubtCounts[node]; }
    // "Printing DoubtList: ", then one "<node>\t<count>" line per node in index order.
    void PrintDoubtlist(std::ostream& out) const;
    void PrintDoubtlist() const;

    std::string name;
    std::map<int64_t, int32_t> doubtCounts;
};
