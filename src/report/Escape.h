// One escaping of names for the report's tab-separated cells (summary, calls,
// hAMRonization): a backslash, tab, line break and carriage return as \\ \t \n \r; every
// other control byte (NUL, ESC, DEL, ...) and every byte that is not part of well-formed
// UTF-8 as \xNN (two lowercase hex digits). Any other text is kept byte for byte.
#pragma once

#include <string>
#include <string_view>

std::string escapeCell(std::string_view s);
