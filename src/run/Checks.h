// Checks of the folders before anything is built, and the wording of their failures.
#pragma once

#include <string>

bool endsWithBlank(const std::string& s);
// " (the text ends with a blank; ...)" when it does, else empty.
std::string blankHint(const std::string& s);
// Creates and removes a probe file under the result prefix, exactly as typed; error says
// what failed.
bool resultFolderWritable(const std::string& prefix, std::string& error);
bool pathExists(const std::string& path);
