// A window table built from genes as the index builds it, with what the build reported.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>

#include "index/TableBuild.h"
#include "index/WindowTable.h"

struct BuiltTable {
    bool ok = false;
    std::string printed;  // what the build wrote to its out stream
    std::string error;
    BuildSummary summary;
    int64_t stored = 0;
};

inline BuiltTable buildTableOf(WindowTable& table, const SequenceMap& genes, int32_t length) {
    BuiltTable b;
    if (!WindowTable::Writer(table).setLength(length)) {
        b.error = "tree length " + std::to_string(length) + " refused";
        return b;
    }
    std::ostringstream out;
    b.ok = buildTable(table, genes, out, b.summary, b.stored, b.error);
    b.printed = out.str();
    return b;
}
