#include "run/RawFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

std::string fileName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool holds(const std::string& text, const char* marker) { return text.find(marker) != std::string::npos; }

}  // namespace

int64_t rawFileTypeByName(const std::string& path) {
    const std::string name = fileName(path);
    if (holds(name, ".reads")) return 2;
    if (holds(name, ".fastq") || holds(name, ".fq")) return 1;
    return 0;
}

std::string givenFileBaseName(const std::string& path) {
    const std::string name = fileName(path);
    if (holds(name, ".fastq") || holds(name, ".reads")) return RawBaseName(name);
    return name;
}

bool givenRawFiles(const std::vector<std::string>& paths, RawFileMap& files, std::string& problem) {
    for (const std::string& path : paths) {
        if (rawFileTypeByName(path) == 0) {
            problem = "'" + path + "' is not a raw read file: its name holds none of '.fastq', '.fq', '.reads'";
            return false;
        }
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            problem = "cannot read raw read file '" + path + "': " + std::strerror(errno);
            return false;
        }
        struct stat st {};
        const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
        ::close(fd);
        if (folder) {
            problem = "'" + path + "' is a folder, not a raw read file (give folders with --raw)";
            return false;
        }
        files.emplace(path, givenFileBaseName(path));
    }
    return true;
}

std::string withOneSlash(const std::string& folder) {
    size_t end = folder.size();
    while (end > 0 && folder[end - 1] == '/') --end;
    return folder.substr(0, end) + "/";
}
