// merge/: orvalis merge's engine (this header) and its record (MergeRecord).
//
// Joining the result folders of shard runs into the user's result folder: every shard's
// result files appended to the files of the same name, as one run over all the raw files
// would have appended its rows.
#pragma once

#include <csignal>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "hits/ResultFormat.h"
#include "io/Path.h"

// One append of the merge: prefix, then source bytes from skip on go to the end of target.
// (A compressed shard's first member without its header row is deflated again as prefix.)
struct MergeStep {
    std::string source;
    std::string target;
    uint64_t skip = 0;
    std::string prefix;
};

// Plans the appends: shards in the given order (the first holds the run's first raw
// file), each shard's ".txt" (or compressed ".txt.gz") and ".evidence.tsv" files in byte
// order of their names, to resultFolder + name (joined with one '/'). The leading header
// row of every shard but the first is left out; evidence sections append as they are.
// False, with error naming the entry, when a shard folder cannot be listed or holds
// anything but regular result files and evidence files of whole sections
// (evidence/EvidenceFile.h); and when the shards would leave a result file whose blocks and
// evidence sections do not go together (a shard with one and not the other beside shards
// with both), or one raw file's rows in both forms (NAME.txt and NAME.txt.gz).
bool planMerge(const std::vector<std::string>& shardFolders, const std::string& resultFolder,
               std::vector<MergeStep>& steps, std::string& error);

// What applyMerge found in its record, when given one.
struct MergeRecordNote {
    bool alreadyDone = false;  // the record holds this very merge, complete: nothing written
    bool recovered = false;    // an interrupted merge was cut back before this one
};

// Runs the appends, all or nothing: each target's length is noted before its first
// append; on any failure (or when *stop becomes non-zero between writes) every target is
// cut back to that length and every target the merge created is removed. False with error
// naming the file on failure; rollback problems are added to error. Each target is
// locked (flock, as runs lock their blocks) while it is appended to; the caller holds
// the folder's MergeLock. Runs into the result folder during a merge are not supported (a
// cut back would take their rows with it); in the workflow the jobs write elsewhere.
//
// record (optional) makes the merge safe to repeat and to kill: before the first write it
// is created holding the sources with their sizes and every target's length before, and
// synced; after the last write the targets are synced and "complete" is added. Given a
// record that exists already: complete and of the same sources and sizes, nothing is
// written (note->alreadyDone); complete but of another merge, an error; not complete (a
// merge killed outright), its targets are cut back first (note->recovered). A failed merge
// removes its record once the cut-back has succeeded.
bool applyMerge(const std::vector<MergeStep>& steps, std::string& error,
                const volatile std::sig_atomic_t* stop = nullptr, const std::string& record = {},
                MergeRecordNote* note = nullptr);

// The result folder's merge lock (flock on the folder itself), held while the object
// lives: a second merge into the same folder at once is refused, never interleaved.
class MergeLock {
  public:
    MergeLock() = default;
    ~MergeLock();
    MergeLock(const MergeLock&) = delete;
    MergeLock& operator=(const MergeLock&) = delete;
    // False (error set) when another merge holds it or the folder cannot be opened. On a
    // file system without locks: true, and nothing held.
    bool take(const std::string& resultFolder, std::string& error);

  private:
    int fd_ = -1;
};
