// The distinct windows of a table in key order (lexicographic on the letters A < G < C < T,
// as the packed codes order them), optionally with each one's common prefix with the one
// before it. The described tree's node numbers and inner nodes follow from this order.
#pragma once

#include <cstdint>
#include <vector>

#include "index/WindowTable.h"

// Window numbers in key order. With adjacent, (*adjacent)[i] is the common prefix of the
// windows at i - 1 and i (0 at i = 0).
std::vector<uint32_t> sortWindows(const WindowTable& table, std::vector<int32_t>* adjacent);

// Nodes of the described tree: 1 plus, over the windows in key order, the window length
// minus each one's common prefix with the one before. Sorts on the threads of the caller's
// task arena, a share of the windows at a time (4 bytes each; rounds shares), so that it
// needs little memory beyond the table.
int64_t countTreeNodes(const WindowTable& table, size_t rounds = 4);
