/*
 * Loads the sequences behind an index, from the index itself when it stores them, else from the
 * database file it names, once that file's checksum and size match.
 */
#include "index/Checksum.h"
#include "index/IndexFile.h"
#include "index/IndexFormat.h"

namespace indexfile {

bool lettersOfIndex(const std::string& path, Sequencelist& letters, std::string& error,
                    std::string& database, bool* stored) {
    IndexInfo info;
    bool inIndex = false;
    if (!readStoredLetters(path, letters, inIndex, info, error)) return false;
    // Set before the checks below, so the caller has the path even when they fail.
    database = info.databasePath;
    if (stored) *stored = inIndex;
    if (inIndex) return true;
    uint64_t sum = 0, bytes = 0;
    if (!checksum::ofFile(info.databasePath, sum, bytes, error)) return false;
    if (sum != info.databaseChecksum || bytes != info.databaseBytes) {
        error = "it changed since the index was built";
        return false;
    }
    if (!letters.CreateSequenceList(info.databasePath)) {
        error = letters.error();
        return false;
    }
    return true;
}

}  // namespace indexfile
