// SHA-256 of a file, for naming the version of a database by its content.
#pragma once

#include <string>

// Lower-case hex digest of the file's bytes; false with error when it cannot be read.
bool sha256File(const std::string& path, std::string& hex, std::string& error);
