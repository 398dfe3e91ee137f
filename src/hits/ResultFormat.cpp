/*
 * Splits a refused line again and reports the first fault in a fixed order: too many fields, too
 * few, missing line end, empty gene name, position, count.
 */
#include "hits/ResultFormat.h"

std::string resultRowFault(std::string_view line, bool lastWithoutEnd) {
    std::string_view field[4];
    size_t n = 0, from = 0;
    for (size_t i = 0; i <= line.size(); ++i) {
        // i runs one past the last character so that the line's end closes the final field; an
        // empty line counts as 1 field.
        if (i < line.size() && line[i] != '\t') continue;
        if (n == 4) return "more than 4 tab-separated fields";
        field[n++] = line.substr(from, i - from);
        from = i + 1;
    }
    if (n < 4) return "truncated row (" + std::to_string(n) + " of 4 fields)";
    if (lastWithoutEnd) return "truncated row (no line end after the last field)";
    if (field[1].empty()) return "empty gene name";
    const auto number = [](std::string_view text, const char* what) -> std::string {
        uint64_t value = 0;
        const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
        // from_chars accepts the leading digits of "12x", so the end pointer must be compared too.
        if (!text.empty() && r.ec == std::errc() && r.ptr == text.data() + text.size()) return {};
        if (text.size() > 1 && text[0] == '-' &&
            text.find_first_not_of("0123456789", 1) == std::string_view::npos)
            return std::string("negative ") + what + " '" + std::string(text) + "'";
        if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
            return std::string(what) + " '" + std::string(text) + "' is not a whole number";
        // Only digits are left here, so the failure means a value above the uint64_t maximum.
        if (r.ec != std::errc())
            return std::string(what) + " '" + std::string(text) + "' is out of range";
        return {};
    };
    if (std::string e = number(field[2], "position"); !e.empty()) return e;
    return number(field[3], "count");
}
