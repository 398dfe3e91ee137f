// A loaded index kept from changing under the run that uses it. The loader takes a read
// lease on the file (F_SETLEASE): another process opening it for writing or truncating it
// (a `cp` over it, `dd conv=notrunc`, `truncate`) waits while the lease holder is told
// (SIGIO), for up to the kernel's lease-break time (45 s by default), and the search stops
// at its next block. Where no lease can be taken (a file of another owner, a network file
// system, a writer already holding it open) the index is read into private memory instead
// of mapped. A page that vanishes from a mapping (SIGBUS, the file cut short after a lease
// break timed out) is replaced by zeros and marks the index changed. Rows are published
// only while changeError() is empty: a change is an error naming the index, never a signal
// death nor rows from a changed index. Replacing an index by rename (`orvalis index`, `mv`)
// changes nothing under a run: the run keeps the file it opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace indexfile {

// True once an index in use was opened for writing, truncated or lost a mapped page.
// A relaxed atomic read: cheap enough to poll between blocks.
bool changedUnderRun();
// Empty while every index in use is as loaded (also its size and modification time,
// checked now; not its status change time, which a rename over its name moves); else the error,
// naming the index.
std::string changeError();

// For the loader: a file in use from now on (its descriptor kept open until release). On
// return, leased says whether the lease holds (else the caller reads a private copy).
// A handle for release, or -1 when no more indexes can be guarded at once.
int guard(const std::string& path, int fd, bool& leased, bool lease = true);
// The mapped bytes of a guarded file, for the SIGBUS handler.
void guardMapping(int handle, const void* base, size_t bytes);
// The file no longer in use: the lease dropped, the descriptor closed.
void release(int handle);

// For tests: forget any change seen.
void clearChange();

}  // namespace indexfile
