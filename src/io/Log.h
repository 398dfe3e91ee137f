// The one spelling of the console's error and warning lines (standard error):
// "orvalis: error: WHAT" and "orvalis: warning: WHAT", WHAT naming the file and the problem.
// logError(c.err) << "cannot read '" << path << "': " << why << std::endl;
#pragma once

#include <ostream>
#include <string_view>

inline constexpr std::string_view kErrorPrefix = "orvalis: error: ";
inline constexpr std::string_view kWarningPrefix = "orvalis: warning: ";

// The stream, after the line's prefix.
inline std::ostream& logError(std::ostream& err) { return err << kErrorPrefix; }
inline std::ostream& logWarning(std::ostream& err) { return err << kWarningPrefix; }
