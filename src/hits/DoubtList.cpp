/*
 * Prints the node counts to a given stream or to std::cout, flushing after each line.
 */
#include "hits/DoubtList.h"

#include <iostream>

void DoubtList::PrintDoubtlist() const { PrintDoubtlist(std::cout); }

void DoubtList::PrintDoubtlist(std::ostream& out) const {
    out << "Printing DoubtList: " << std::endl;
    for (const auto& [node, count] : doubtCounts) out << node << '\t' << count << std::endl;
}
