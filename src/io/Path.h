// Folders and names in path text, one rule each: a folder and a name are joined with
// exactly one '/' (the folder's trailing '/'s cut to one; an empty folder is the working
// folder, and the name stays as it is); a path splits at its last '/'.
#pragma once

#include <string>

// The folder as the prefix of its names: "" for "", else the text with exactly one '/'
// at its end ("res", "res/", "res///" -> "res/"; "/" -> "/").
inline std::string withOneSlash(const std::string& folder) {
    size_t end = folder.size();
    while (end > 0 && folder[end - 1] == '/') --end;
    if (folder.empty()) return "";
    return folder.substr(0, end) + "/";
}

inline std::string joinPath(const std::string& folder, const std::string& name) {
    return withOneSlash(folder) + name;
}

// The folder part of a path with its '/' ("res/x.txt" -> "res/"), "" for a bare name.
inline std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// The name after the last '/' (the whole text for a bare name).
inline std::string nameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
