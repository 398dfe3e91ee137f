/*
 * Tells plain, gzip and BGZF files apart, looking for a BGZF member only when the first two bytes
 * are gzip's.
 */
#include "io/Packing.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "io/Bgzf.h"
#include "io/Posix.h"

namespace io {

Packing packingOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Packing::unread;
    posix::Fd fd(posix::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return Packing::unread;
    // Checked again on the descriptor, as the path may name another file since the stat.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Packing::unread;
    unsigned char magic[2] = {0, 0};
    const ssize_t n = posix::pread(fd.get(), magic, 2, 0);
    fd.close();
    if (n < 0) return Packing::unread;
    if (!gzipMagic(magic, static_cast<size_t>(n))) return Packing::plain;
    return bgzf::fileIsBgzf(path) ? Packing::bgzf : Packing::gzip;
}

}  // namespace io
