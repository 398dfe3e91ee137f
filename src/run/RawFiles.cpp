/*
 * Decides which given or listed paths are taken as raw read files, from their names and from what
 * the file system says they are. Given paths are also opened, and the first bad one ends the call
 * with an error; entries of a folder listing are only looked up with stat, and the irregular ones
 * are dropped with a message each.
 */
#include "run/RawFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "io/InputFile.h"
#include "io/Posix.h"

namespace {

bool holds(const std::string& text, const char* marker) {
    return text.find(marker) != std::string::npos;
}

}  // namespace

// ".reads" is tested first, so a.fastq.reads counts as Reads. A marker may stand anywhere in the
// name, which lets x.fastq.gz through as Fastq.
RawFileType rawFileTypeByName(const std::string& path) {
    const std::string name = nameOf(path);
    if (holds(name, ".reads")) return RawFileType::Reads;
    if (holds(name, ".fastq") || holds(name, ".fq")) return RawFileType::Fastq;
    return RawFileType::None;
}

std::string givenFileBaseName(const std::string& path) {
    const std::string name = nameOf(path);
    if (holds(name, ".fastq") || holds(name, ".reads")) return RawBaseName(name);
    return name;
}

// On failure files still holds the paths accepted before the bad one.
bool givenRawFiles(const std::vector<std::string>& paths, RawFileMap& files, std::string& error,
                   std::vector<std::string>* repeats) {
    std::map<std::pair<dev_t, ino_t>, std::string> seen;
    for (const std::string& path : paths) {
        if (rawFileTypeByName(path) == RawFileType::None) {
            error = "'" + path +
                    "' is not a raw read file: its name holds none of '.fastq', '.fq', '.reads'";
            return false;
        }
        // Not blocking: a FIFO given as a raw file must not hang the run here.
        const int fd = posix::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            error = "cannot read raw read file '" + path + "': " + std::strerror(errno);
            return false;
        }
        struct stat st {};
        const bool known = ::fstat(fd, &st) == 0;
        ::close(fd);
        if (known && S_ISDIR(st.st_mode)) {
            error = "'" + path + "' is a folder, not a raw read file (give folders with --raw)";
            return false;
        }
        if (known && !S_ISREG(st.st_mode)) {
            error = "'" + path + "' is " + fileKind(st.st_mode) +
                    ", not a regular file; only regular files are read as raw read files";
            return false;
        }
        // Device and inode identify the file itself, so a symbolic or hard link to an earlier file
        // counts as a repeat. If fstat failed there is nothing to compare, and the path is taken
        // as it stands.
        if (known) {
            const auto [it, fresh] = seen.emplace(std::make_pair(st.st_dev, st.st_ino), path);
            if (!fresh) {
                // The same path given twice is dropped without a line.
                if (repeats && it->second != path)
                    repeats->push_back("'" + path + "' is the same file as '" + it->second + "'");
                continue;
            }
        }
        files.emplace(path, givenFileBaseName(path));
    }
    return true;
}

std::vector<std::string> irregularEntries(RawFileMap& files) {
    std::vector<std::string> refused;
    for (auto it = files.begin(); it != files.end();) {
        struct stat st {};
        // stat follows links, so a link to a FIFO is refused too. A path that stat cannot resolve
        // stays in the list.
        if (::stat(it->first.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
            refused.push_back(
                "'" + it->first + "' is " + fileKind(st.st_mode) +
                ", not a regular file: not read (only regular files are raw read files)");
            it = files.erase(it);
        } else {
            ++it;
        }
    }
    return refused;
}
