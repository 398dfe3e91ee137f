/*
 * Walks one folder level with readdir and picks entries by the markers their text holds, without
 * looking at entry types. Paths are the folder text and the entry name simply joined, so the
 * folder text must bring its own closing '/'. The file lists look for markers in that whole path,
 * so a marker in the folder's name admits every entry.
 */
#include "reads/Filelist.h"

#include <dirent.h>

#include <algorithm>
#include <iostream>
#include <memory>

namespace {

// unique_ptr does not call its deleter on null, so a failed opendir never reaches closedir.
struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

bool contains(const std::string& text, const char* marker) {
    return text.find(marker) != std::string::npos;
}

// Name up to its last occurrence of marker, or the whole name without one.
std::string cutLast(const std::string& name, const char* marker) {
    // What follows the marker goes too: with ".txt", "a.txt.gz" gives "a" and "a.txt.txt" gives
    // "a.txt".
    const size_t at = name.rfind(marker);
    return at == std::string::npos ? name : name.substr(0, at);
}

// f gets "." and ".." as well. An empty folder still gives true; false means only that it did not
// open.
template <typename F>
bool forEachEntry(const std::string& folder, F&& f) {
    Dir dir(opendir(folder.c_str()));
    if (!dir) return false;
    while (const dirent* entry = readdir(dir.get())) f(std::string(entry->d_name));
    return true;
}

}  // namespace

std::string RawBaseName(const std::string& name) {
    std::string base;
    if (contains(name, ".fastq")) base = cutLast(name, ".fastq.txt");
    // Runs second, so it decides for a name with both markers: "a.fastq.reads.txt" gives
    // "a.fastq". A name with neither gives an empty base.
    if (contains(name, ".reads")) base = cutLast(name, ".reads.txt");
    return base;
}

RawFileMap ReturnThreadFileList(const std::string& folder, int32_t share, int32_t shareCount) {
    return ReturnThreadFileList(folder, share, shareCount, std::cout, realPause);
}

RawFileMap ReturnThreadFileList(const std::string& folder, int32_t share, int32_t shareCount,
                                std::ostream& out, const PauseFn& pause) {
    // Staggers the shares: share 0 starts at once, share 2 passes 1500000 to pause.
    if (share > 0) pause(static_cast<uint32_t>(share) * 750000u);
    RawFileMap files;
    // Keeps the remainder below from dividing by zero.
    if (shareCount < 1) return files;
    Dir dir(opendir(folder.c_str()));
    if (!dir) return files;
    out << "Opening inDir Thread: " << std::endl;
    int32_t counter = 0;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        const std::string path = folder + name;
        if (!contains(path, ".reads") && !contains(path, ".fastq")) continue;
        // Of 3 shares, share 1 gets the 2nd, 5th and 8th accepted entry. The shares fit together
        // only while each sees the same directory order.
        if (counter % shareCount == share) files.emplace(path, RawBaseName(name));
        ++counter;
    }
    return files;
}

void CreateFileList(const std::string& folder) { CreateFileList(folder, std::cout); }

void CreateFileList(const std::string& folder, std::ostream& out) {
    out << "Create FileList " << std::endl;
    RawFileMap files;
    Dir dir(opendir(folder.c_str()));
    // A folder that does not open skips the listing but not the closing console line.
    if (dir) {
        out << "Open inDir " << std::endl;
        while (const dirent* entry = readdir(dir.get())) {
            const std::string name = entry->d_name;
            if (contains(folder + name, ".txt")) files.emplace(folder + name, name);
        }
    }
    out << "Filelist made " << std::endl;
}

RawFileMap ReturnFileList(const std::string& folder) { return ReturnFileList(folder, std::cout); }

RawFileMap ReturnFileList(const std::string& folder, std::ostream& out) {
    RawFileMap files;
    Dir dir(opendir(folder.c_str()));
    if (!dir) return files;
    out << "Opening inDir " << std::endl;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        // Cuts less than RawBaseName: "a.fastq.txt" stays "a.fastq" here.
        if (contains(folder + name, ".txt")) files.emplace(folder + name, cutLast(name, ".txt"));
    }
    return files;
}

std::vector<std::string> UnreadLookalikes(const std::string& folder) {
    std::vector<std::string> names;
    forEachEntry(folder, [&](const std::string& name) {
        // Must come first, since ".fastq" itself holds ".fa".
        if (contains(folder + name, ".fastq") || contains(folder + name, ".reads")) return;
        if (contains(name, ".fq") || contains(name, ".fa") || contains(name, ".fasta")) {
            names.push_back(name);
        }
    });
    // readdir promises no order.
    std::sort(names.begin(), names.end());
    return names;
}

bool FolderOpens(const std::string& folder) {
    return forEachEntry(folder, [](const std::string&) {});
}
