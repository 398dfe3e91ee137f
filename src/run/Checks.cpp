/*
 * Tests paths by trying them on the file system and words a hint for paths that end with a blank.
 */
#include "run/Checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "io/Posix.h"
#include "io/Text.h"

bool endsWithBlank(const std::string& s) { return !s.empty() && text::isTrailingBlank(s.back()); }

std::string blankHint(const std::string& s) {
    return endsWithBlank(s) ? " (the text ends with a blank; delete spaces at the end)" : "";
}

bool resultFolderWritable(const std::string& prefix, std::string& why) {
    // The process id keeps runs on one machine apart, and O_EXCL makes an existing file of this
    // name a failure, so the unlink below removes only a file created here.
    const std::string probe = prefix + ".orvalis-write-check-" + std::to_string(::getpid());
    const int fd = posix::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

bool pathExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}
