/*
 * Screens the inputs of a run by name and by their first bytes, before any search. The raw
 * folder's listing becomes a RawFileMap, which the FASTA and mate checks then take as it stands;
 * the database check works on a path alone. Content checks share one reader that hands back an
 * empty string on failure, and both take empty as nothing to report. Findings come back as
 * warnings, paths or an error text, so the caller decides whether to go on.
 */
#include "cli/RunInputs.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <regex>

#include "io/Path.h"
#include "io/Posix.h"
#include "run/RawFiles.h"

namespace {

// The size test comes first because the subtraction would wrap around for an s shorter than end.
bool endsWith(const std::string& s, std::string_view end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Up to size bytes from the start of path, inflated where it is gzip (zlib reads either).
// Only a regular file, opened without blocking (a FIFO in its place is left to the run's
// reading, which refuses it).
std::string head(const std::string& path, size_t size) {
    std::string bytes;
    const int fd = posix::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return bytes;
    struct stat st {};
    // The open descriptor is tested, not the path, so the file checked is the very one read below.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return bytes;
    }
    gzFile f = gzdopen(fd, "rb");  // owns fd from here
    // A failed gzdopen leaves fd open, so it is closed by hand; after a success gzclose closes it.
    if (!f) {
        ::close(fd);
        return bytes;
    }
    bytes.resize(size);
    const int got = gzread(f, bytes.data(), static_cast<unsigned>(size));
    gzclose(f);
    // gzread gives -1 on an error, which becomes an empty string; a short file shrinks the buffer
    // to what was read.
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return bytes;
}

}  // namespace

RawFileMap runRawListing(const std::string& folder, const std::string& include, std::ostream& out,
                         std::vector<std::string>& warnings) {
    RawFileMap files = ReturnThreadFileList(folder, 0, 1, out, [](uint32_t) {});
    for (const std::string& name : UnreadLookalikes(folder)) {
        if (endsWith(name, ".fq") || endsWith(name, ".fq.gz")) {
            // The name is joined on directly, so folder must already end in its slash. A path
            // already listed keeps its entry, as emplace does not overwrite.
            files.emplace(folder + name, givenFileBaseName(folder + name));
        } else {
            warnings.push_back("'" + folder + name +
                               "' is not read: only names holding '.fastq' or '.reads' or "
                               "ending in '.fq' or '.fq.gz' are raw read files");
        }
    }
    if (!include.empty()) {
        // Counts the names dropped, to tell a list the glob emptied from one that was empty before
        // it.
        size_t left = 0;
        for (auto it = files.begin(); it != files.end();) {
            if (::fnmatch(include.c_str(), nameOf(it->first).c_str(), 0) == 0) {
                ++it;
            } else {
                // erase returns the next entry, so only the keeping branch advances it.
                it = files.erase(it);
                ++left;
            }
        }
        if (left && files.empty()) {
            warnings.push_back("--include '" + include + "' leaves out every raw file of '" +
                               folder + "'");
        }
    }
    // Runs after the glob, so entries it dropped raise no warning here.
    for (const std::string& why : irregularEntries(files)) warnings.push_back(why);
    if (files.empty() && include.empty()) {
        warnings.push_back("the raw data folder '" + folder +
                           "' holds no raw read file (names holding '.fastq' or '.reads', or "
                           "ending in '.fq' or '.fq.gz'); nothing was searched");
    }
    return files;
}

std::vector<std::string> fastaRawFiles(const RawFileMap& files) {
    std::vector<std::string> fasta;
    for (const auto& [path, base] : files) {
        const std::string start = head(path, 1);
        if (!start.empty() && start[0] == '>') fasta.push_back(path);
    }
    return fasta;
}

std::vector<std::string> unpairedMates(const RawFileMap& files) {
    // The name less .gz and its read-file ending; the mate part marked, lanes kept apart.
    static const std::regex mate("^(.+?)(_S[0-9]+)?(_L[0-9]{3})?_(R?)([12])(_[0-9]{3})?$");
    // Read 1 paths go in first, read 2 in second. Each is a list because x_1.fq and x_1.fastq.gz
    // share a key.
    std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> byPair;
    for (const auto& [path, base] : files) {
        std::string s = nameOf(path);
        // .gz goes first so that the ending beneath it is exposed; a name left without a mate part
        // is skipped silently.
        if (endsWith(s, ".gz")) s.resize(s.size() - 3);
        for (const char* ext : {".fastq", ".fq", ".reads"}) {
            if (endsWith(s, ext)) {
                s.resize(s.size() - std::string_view(ext).size());
                break;
            }
        }
        std::smatch m;
        if (!std::regex_match(s, m, mate)) continue;
        // The mate digit becomes '#': /d/x_S1_L001_R1_001.fastq.gz gives /d/x_S1_L001_R#_001, as
        // does its R2. Lane L002 gets another key, and so does the same name in another folder.
        const std::string key = path.substr(0, path.size() - nameOf(path).size()) + m[1].str() +
                                m[2].str() + m[3].str() + "_" + m[4].str() + "#" + m[6].str();
        (m[5] == "1" ? byPair[key].first : byPair[key].second).push_back(path);
    }
    std::vector<std::string> warnings;
    for (const auto& [key, mates] : byPair) {
        const auto& [one, two] = mates;
        // One file on each side settles a key; the counts need not agree.
        if (!one.empty() && two.empty()) {
            for (const std::string& p : one)
                warnings.push_back("'" + p + "' is read 1 of a pair without its read 2 here");
        } else if (one.empty() && !two.empty()) {
            for (const std::string& p : two)
                warnings.push_back("'" + p + "' is read 2 of a pair without its read 1 here");
        }
    }
    return warnings;
}

bool nucleotideDatabase(const std::string& path, std::string& error) {
    const std::string text = head(path, size_t{4} << 20);
    size_t records = 0, other = 0;
    uint64_t nucleotides = 0, letters = 0;
    // Ends the current record and resets its counts. A record without letters is not counted, so
    // the call at the first header adds nothing.
    const auto close = [&] {
        if (letters == 0) return;
        ++records;
        // The 90% test in whole numbers: of 100 letters, 89 nucleotides give 890 < 900 and count
        // as other, while 90 do not.
        other += nucleotides * 10 < letters * 9;
        nucleotides = letters = 0;
    };
    bool header = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch == '\n') {
            header = false;
            continue;
        }
        if (header) continue;
        // Only a '>' at the start of a line opens a record; elsewhere it is passed over as a
        // non-letter.
        if (ch == '>' && (i == 0 || text[i - 1] == '\n')) {
            close();
            header = true;
            continue;
        }
        // Clearing this bit folds lower case to upper ('a' 0x61 to 'A' 0x41); digits, gaps and '*'
        // land below 'A' and are skipped.
        const char up = static_cast<char>(ch & ~0x20);
        if (up < 'A' || up > 'Z') continue;
        ++letters;
        nucleotides += up == 'A' || up == 'C' || up == 'G' || up == 'T' || up == 'U' || up == 'N';
    }
    // No header follows the last record, so it is closed here, even if the size limit cut it
    // short.
    close();
    // Exactly half still passes: 5 other of 10 is true, 6 of 10 is false. error is set only on
    // false.
    if (records == 0 || other * 2 <= records) return true;
    error = std::to_string(other) + " of its first " + std::to_string(records) +
            " records are not nucleotide sequences (under 90% of their letters A, C, G, T, U, "
            "N): a protein database? Orvalis searches nucleotide genes";
    return false;
}
