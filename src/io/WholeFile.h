// A file created whole or not at all: its bytes go to a temporary file of its own in the
// target's folder (".NAME.orvalis-PID-N", created with O_EXCL | O_NOFOLLOW, so a link or
// file planted there is never written through), which then takes the target's name by
// rename. Two writers of one target at once each publish a whole file; the last rename
// wins. A failed write (a full disk, a file size limit) removes the temporary file and
// leaves the target as it was. Temporary files in the folder of writers that were killed
// outright are removed first (removeDeadTemporaries).
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

// How a whole file is published: synced, its bytes reach the disk before the rename and
// the rename itself after it (a crash then leaves the old file or the new one, whole).
enum class Durability { plain, synced };

// fill writes the content. False, with error "cannot write TARGET: why", on any failure.
bool writeWholeFile(const std::string& target, const std::function<void(std::ostream&)>& fill,
                    std::string& error, Durability durability = Durability::plain);

// The temporary name's prefix for target ("FOLDER/.NAME.orvalis-"): what a listing that
// skips such files looks for.
std::string wholeFileTempPrefix(const std::string& target);
// The one spelling of a temporary file's name beside target: ".NAME.orvalis-PID-N", N the
// writer's own number (this process's id is added here).
std::string temporaryName(const std::string& target, uint64_t n);

// For a writer that publishes a file itself (the index writer: its bytes synced as they
// go, its name told to a signal handler that removes it): a new temporary file beside
// target under temporaryName, created with O_EXCL | O_NOFOLLOW; named is told each name
// before the file exists. The descriptor, or -1 (errno set; temporary then the last name
// tried).
int createTemporary(const std::string& target, std::string& temporary,
                    const std::function<void(const std::string&)>& named = {});
// The folder of a file just renamed into it synced, so that the rename lasts.
void syncFolderOf(const std::string& target);

// Removes the temporary files (".NAME.orvalis-PID-N": these and a run's staging files)
// that processes killed outright (SIGKILL, a crash) left in folder: only those whose
// process is gone from this machine and which no process holds locked (a run on another
// machine of a shared folder locks its own).
void removeDeadTemporaries(const std::string& folder);
