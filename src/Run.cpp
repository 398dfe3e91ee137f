/*
 * Runs one console session: it asks for the settings, checks the folders, builds the gene list and
 * the window tree, then searches the raw read files one after another and appends their results.
 * The settings are globals that RunOrvalis resets and fills before zero() reads them. For each
 * file zero() makes a reader, a hit counter and a progress line and hands them to searchWindows,
 * which does the lookups. A bad answer to the folder checks or a failed build ends the run, while
 * a fault in one raw file is reported and the next file still gets its turn.
 */
#include "Run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>
#include <iostream>
#include <fstream>
#include <set>

#include "FileHits.h"
#include "Filelist.h"
#include "RawData.h"

std::string InputFasta;
std::string RawDataFolder;
std::string ResultFolder;
int32_t Readlength = 0;
int32_t speed = 0;
bool StopIfHit = false;
int32_t maxcore = 1;
// Number of the file in work, counted from 1 over the run; zero() writes the column header only
// while it is 1.
int32_t filenumber = 1;

namespace {

constexpr const char* kPromptFasta =
    "Drag the fasta database for the search task here (delete spaces that occur at the end; "
    "also in following actions) and press return:\n";
constexpr const char* kPromptRaw =
    "Drag the folder with the raw data files (readsonlyfiles or fastqfiles) here and end with "
    "'/'. The extensions of the files should be '.fastq' or '.reads' :\n";
constexpr const char* kPromptResult = "Drag the result folder here and end with '/':\n";
constexpr const char* kPromptTree =
    "Define treelength. Can not exceed raw data readlength. Advised to use '60'. Type "
    "treelength :\n";
constexpr const char* kPromptSpeed =
    "Define accuracy or speed (1-100). Type a number from 1 to 100 :\n";
constexpr const char* kPromptStop =
    "Do you want the stop searching in the raw data read if a hit occurs? Advised to use "
    "'true' Type: true or false :\n";

// Lets RunOrvalis be called again in one process without answers left from the last call;
// filenumber back at 1 brings the header back too.
void resetSettings() {
    InputFasta.clear();
    RawDataFolder.clear();
    ResultFolder.clear();
    Readlength = 0;
    speed = 0;
    StopIfHit = false;
    maxcore = 1;
    filenumber = 1;
}

// Takes the whole line, so paths may hold spaces, and blanks at the end stay in the answer. An
// empty line counts as an answer; only the end of the input gives false.
bool askLine(Console& c, const char* prompt, std::string& answer) {
    c.out << prompt << std::flush;
    return static_cast<bool>(std::getline(c.in, answer));
}

// A whole number of at least 1 that fits the setting; asked again until one is given.
bool askCount(Console& c, const char* prompt, const char* what, int32_t& answer) {
    for (;;) {
        c.out << prompt << std::flush;
        std::string token;
        // Leaves the rest of the line unread. A getline question asked after this one would get
        // that rest as its answer, so the line questions have to come first.
        if (!(c.in >> token)) return false;
        int32_t value = 0;
        const char* end = token.data() + token.size();
        const auto [ptr, ec] = std::from_chars(token.data(), end, value);
        // The whole token must be the number: "60x" stops at the x and is refused, "0" and "-5"
        // fail the lower bound, and 3000000000 does not fit and sets ec.
        if (ec == std::errc() && ptr == end && value >= 1) {
            answer = value;
            return true;
        }
        c.err << "orvalis: the " << what << " must be a whole number from 1 to 2147483647 (you typed '"
              << token << "'); please type it again" << std::endl;
    }
}

bool endsWithBlank(const std::string& s) {
    return !s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r');
}

std::string blankHint(const std::string& s) {
    return endsWithBlank(s) ? " (the text ends with a blank; delete spaces at the end)" : "";
}

// Creates and removes a probe file under the result prefix, exactly as typed.
bool resultFolderWritable(const std::string& prefix, std::string& why) {
    // Joined without a separator, as the result names are, so the probe lands where the results
    // will. The process number keeps runs side by side apart, and O_EXCL refuses a file that is
    // already there, so the unlink removes only what this call created.
    const std::string probe = prefix + ".orvalis-write-check-" + std::to_string(::getpid());
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

// False for any failure of stat, a parent folder that may not be entered included, not just for a
// missing file.
bool exists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

// One line on err, refreshed a few times a second, erased when the file is done.
class Progress {
public:
    // last_ starts at the start time, so a file done within 250 ms draws no line. start_ must stay
    // declared before last_, which is initialised from it.
    Progress(std::ostream& err, bool on, const std::string& name)
        : err_(err), on_(on), name_(name), start_(std::chrono::steady_clock::now()), last_(start_) {}
    ~Progress() {
        // Only a line that was drawn is erased; otherwise err gets no escape codes.
        if (on_ && shown_) err_ << "\r\033[K" << std::flush;
    }
    // Fits the plain function pointer searchWindows takes, so the search need not know this class;
    // self must point to a Progress.
    static void tickFn(void* self, const RawData& reader) { static_cast<Progress*>(self)->tick(reader); }
    void tick(const RawData& reader) {
        if (!on_) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < std::chrono::milliseconds(250)) return;
        last_ = now;
        const double secs = std::chrono::duration<double>(now - start_).count();
        const auto reads = reader.readsTaken();
        // The rate is the average since the file was begun, not the current speed.
        err_ << "\r\033[K" << name_ << ": " << reads << " reads, "
             << reader.bytesConsumed() / 1000000 << " MB read, "
             << static_cast<uint64_t>(secs > 0 ? reads / secs : 0) << " reads/s" << std::flush;
        shown_ = true;
    }

private:
    std::ostream& err_;
    bool on_;
    std::string name_;
    std::chrono::steady_clock::time_point start_, last_;
    bool shown_ = false;
};

}  // namespace

// Each pass takes one window from the reader and looks it up. The cursor and the flag live for the
// whole file, so what one pass finds steers which window the reader gives next.
void searchWindows(RawData& reader, const DNATree& tree, const Sequencelist& genes, FileHits& hits,
                   int32_t readLength, int32_t step, bool stopIfHit,
                   void (*tick)(void*, const RawData&), void* context) {
    DNATree::Cursor windows(tree);
    int32_t hitflag = 0;
    for (uint64_t n = 1;; ++n) {
        // hitflag tells the reader whether the window before this one hit. It is cleared right
        // after the call, so one hit is reported once; without stopIfHit it is never set here.
        const std::string_view window = reader.PartRawDataLine(readLength, step, hitflag);
        if (stopIfHit) hitflag = 0;
        // An empty window ends the loop for a fault as well as for the end of the data; the caller
        // tells them apart by reader.error().
        if (window.empty()) break;
        const int64_t found =
            windows.find(reader.currentReadView(), reader.readsTaken(), reader.windowStart(), step);
        if (found >= 0) {
            if (stopIfHit) hitflag = 1;
            hits.addHits(tree.windowHits(found), tree, genes);
        } else if (const size_t misses = windows.skipMisses()) {
            reader.skipWindows(misses, step);  // windows the filter has turned away
        }
        // True on every 16384th pass, which keeps the clock reading in tick out of nearly all
        // passes. Windows jumped over by skipWindows do not count as passes.
        if (tick && (n & 0x3FFF) == 0) tick(context, reader);
    }
}

// ok turns false on the first fault and stays so while the remaining files are still searched. A
// folder without raw read files brings a warning only and returns true.
bool zero(int32_t share, const Sequencelist& genes, const DNATree& tree, Console& c) {
    bool ok = true;
    const RawFileMap files = ReturnThreadFileList(RawDataFolder, share, maxcore, c.out, c.pause);
    if (files.empty()) {
        c.err << "orvalis: warning: the raw data folder '" << RawDataFolder
              << "' holds no raw read file (names holding '.fastq' or '.reads'); nothing was "
                 "searched"
              << std::endl;
    }
    for (const std::string& name : UnreadLookalikes(RawDataFolder)) {
        c.err << "orvalis: warning: '" << RawDataFolder << name
              << "' is not read: only names holding '.fastq' or '.reads' are raw read files"
              << std::endl;
    }
    // Done for all files before the first is searched: the loop below creates result files, and a
    // later check would take this run's own output for an old file. The set gives one warning
    // where several raw files share a result name.
    std::set<std::string> warned;
    for (const auto& [path, base] : files) {
        const std::string result = ResultFolder + base + ".txt";
        if (exists(result) && warned.insert(result).second) {
            c.err << "orvalis: warning: result file '" << result
                  << "' already exists; the rows of this run are appended to it" << std::endl;
        }
    }

    for (const auto& [path, base] : files) {
        c.out << "Thread: " << share << "\t" << base << std::endl;
        const std::string resultPath = ResultFolder + base + ".txt";
        std::ofstream result(resultPath, std::ios::app | std::ios::binary);
        bool written = static_cast<bool>(result);
        if (filenumber == 1 && written) {
            // The endl flushes, so the header is out before hits.print adds its rows, and the
            // stream state tested next reflects the real write.
            result << "File\tGene\tNucl Position\tHit Occurence" << std::endl;
            written = static_cast<bool>(result);
        }
        {
            FileHits hits(path, Readlength);
            RawData reader(path, c.out, c.pause);
            Progress progress(c.err, c.progress, base);
            // Without progress no tick is passed, and the search loop then skips the call
            // altogether.
            searchWindows(reader, tree, genes, hits, Readlength, speed, StopIfHit,
                          c.progress ? &Progress::tickFn : nullptr, &progress);
            // The hits counted before the fault are still printed below; only the return value
            // marks the file as failed.
            if (!reader.error().empty()) {
                c.err << "orvalis: error: raw read file '" << path << "': " << reader.error();
                if (reader.readsTaken() > 0) {
                    c.err << "; the " << reader.readsTaken() << " reads before the fault are counted";
                } else {
                    c.err << "; nothing of it was searched";
                }
                c.err << std::endl;
                ok = false;
            }
            // print stands on the left of the && so that it runs even when written is already
            // false.
            written = hits.print(base, ResultFolder, c.out) && written;
        }
        ++filenumber;
        // Closed before the test, because close flushes and a write that fails there shows only
        // afterwards.
        result.close();
        if (!written || result.fail()) {
            c.err << "orvalis: error: cannot write result file '" << resultPath << "'"
                  << std::endl;
            ok = false;
        }
    }
    return ok;
}

int RunOrvalis(Console& c) {
    resetSettings();
    c.out << "\n\nHello I am Orvalis" << std::endl;
    c.pause(1500000);
    c.out << "Orvalis is a tool to analyse NGS-data" << std::endl;
    c.pause(2250000);
    c.out << "This terminal based version is a demo and does not have full functionality"
          << std::endl;
    c.out << "Lets start your analysis!!" << std::endl;
    c.pause(750000);

    std::string stop;
    // The chain stops at the first question left without an answer, so no later prompt appears.
    // The last part uses the comma operator to print the prompt and then yield the state of the
    // read.
    const bool answered = askLine(c, kPromptFasta, InputFasta) &&
                          askLine(c, kPromptRaw, RawDataFolder) &&
                          askLine(c, kPromptResult, ResultFolder) &&
                          askCount(c, kPromptTree, "tree length", Readlength) &&
                          askCount(c, kPromptSpeed, "speed", speed) &&
                          (c.out << kPromptStop << std::flush, static_cast<bool>(c.in >> stop));
    if (!answered) {
        c.err << "orvalis: error: the input ended before all six questions were answered; "
                 "nothing was done"
              << std::endl;
        return 1;
    }
    // Only the exact word "true" switches it on; "True", "yes" and "1" all mean false.
    StopIfHit = stop == "true";

    c.out << "Input : " << InputFasta << std::endl;
    c.out << "RawData : " << RawDataFolder << std::endl;
    c.out << "Results : " << ResultFolder << std::endl;
    c.out << "Readlength : " << Readlength << std::endl;
    c.out << "Speed : " << speed << std::endl;
    c.out << "Stop if Hit : " << (StopIfHit ? 1 : 0) << std::endl;

    // The folders are checked before the gene list and tree are built, so a mistyped path fails
    // before the long work starts.
    if (!FolderOpens(RawDataFolder)) {
        c.err << "orvalis: error: cannot open the raw data folder '" << RawDataFolder
              << "': " << std::strerror(errno) << blankHint(RawDataFolder) << std::endl;
        return 1;
    }
    std::string why;
    if (!resultFolderWritable(ResultFolder, why)) {
        c.err << "orvalis: error: cannot create result files under '" << ResultFolder
              << "': " << why << blankHint(ResultFolder) << std::endl;
        return 1;
    }
    if (RawDataFolder.empty() || RawDataFolder.back() != '/') {
        c.err << "orvalis: warning: the raw data folder '" << RawDataFolder
              << "' does not end with '/'; file names are joined to it as typed" << std::endl;
    }
    // Only a warning, since a prefix is usable: "/data/out" and a base "a" give "/data/outa.txt".
    if (ResultFolder.empty() || ResultFolder.back() != '/') {
        c.err << "orvalis: warning: the result folder '" << ResultFolder
              << "' does not end with '/'; result file names are joined to it as typed"
              << std::endl;
    }

    const std::clock_t startMark = std::clock();
    Sequencelist genes;
    if (!genes.CreateSequenceList(InputFasta)) {
        c.err << "orvalis: error: gene database '" << InputFasta << "': " << genes.error()
              << std::endl;
        return 1;
    }
    for (const std::string& w : genes.warnings()) {
        c.err << "orvalis: warning: gene database '" << InputFasta << "': " << w << std::endl;
    }
    c.out << "Size sequencelist: " << genes.sequencesView().size() << std::endl;

    DNATree tree;
    // Readlength is the window length of the tree, and zero() passes the same value to the search;
    // the two must agree for lookups to match.
    if (!tree.CreateTreeFile(genes.sequencesView(), Readlength, c.out)) {
        c.err << "orvalis: error: cannot build the window tree: " << tree.error() << std::endl;
        return 1;
    }
    // One such letter spoils every window over it: at length 60, a lone N deep inside a gene costs
    // 60 windows.
    if (tree.refusedWindows() > 0) {
        c.err << "orvalis: warning: " << tree.refusedWindows() << " of "
              << tree.consideredWindows() << " windows of " << tree.refusedGenes()
              << " gene(s) were not stored: they hold letters other than A, C, G, T "
                 "(N, IUPAC codes, lowercase)"
              << std::endl;
        if (tree.emptyGenes() > 0) {
            c.err << "orvalis: warning: " << tree.emptyGenes()
                  << " gene(s) stored no window at all and cannot be found:";
            for (const std::string& name : tree.emptyGeneNames()) c.err << ' ' << name;
            // The list of names can be shorter than the count; the dots show that some are left
            // out.
            if (tree.emptyGenes() > tree.emptyGeneNames().size()) c.err << " ...";
            c.err << std::endl;
        }
    }
    tree.printStats(c.out);

    const bool searched = zero(0, genes, tree, c);

    const std::clock_t endMark = std::clock();
    c.out << "\nCheck your results in : " << ResultFolder << "\t and import them in Spotfire"
          << std::endl;
    // Clock ticks, 1000000 to the second on POSIX, so this is processor time and the waiting on
    // input hardly counts. The division drops the fraction: 2900000 ticks print as 2.
    const auto duration =
        (static_cast<unsigned long>(endMark) - static_cast<unsigned long>(startMark)) / 1000000UL;
    c.out << "\n" << "DONE --> Total duration: " << duration << " seconds" << std::endl;
    return searched ? 0 : 1;
}
