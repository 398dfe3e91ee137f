// The merge record: what a merge is about to do, on disk and synced before its first
// write, "complete" added after its last. Text, one line each:
//   orvalis merge record 1
//   source<TAB>bytes appended<TAB>path        (one per shard result file, in merge order)
//   target<TAB>0|1 (existed)<TAB>length before<TAB>path
//   begin
//   complete
// When a path holds a line break the title is "orvalis merge record 2" and every path is
// escaped: a backslash as \\, a line break as \n (else paths are as they are).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One result file of a merge, as it was before the merge's first write.
struct MergeTarget {
    bool existed = false;
    uint64_t length = 0;   // before the merge
    bool touched = false;  // opened (and, when it did not exist, created) by the merge
};

struct MergeRecord {
    std::vector<std::pair<std::string, uint64_t>> sources;  // path, bytes appended
    std::vector<std::pair<std::string, MergeTarget>> targets;
    bool begun = false;
    bool complete = false;
};

// The record's text up to and with "begin".
std::string recordText(const MergeRecord& record);

// False (error set) when the file cannot be read or is not a record a merge wrote. A last
// line cut short (a merge killed while writing it) is not counted.
bool readRecord(const std::string& path, MergeRecord& record, std::string& error);

// Creates path (it must not exist) holding text, synced with its folder; false (error set,
// nothing left) when that fails.
bool createSynced(const std::string& path, const std::string& text, std::string& error);
// Appends text and syncs; false (errno set) when that fails.
bool appendSynced(const std::string& path, std::string_view text);
// Syncs a folder's entries (files created in it).
bool syncFolder(const std::string& folder);
// The folder part of a path ("." for a bare name).
std::string parentOf(const std::string& path);
