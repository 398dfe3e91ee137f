#include "index/Checksum.h"
#include "index/IndexFile.h"

namespace indexfile {

bool lettersOfIndex(const std::string& path, Sequencelist& letters, std::string& error,
                    std::string& database) {
    IndexInfo info;
    SequenceMap lengths;
    if (!readGenes(path, lengths, info, error)) return false;
    database = info.databasePath;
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
