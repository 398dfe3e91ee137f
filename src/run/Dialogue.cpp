/*
 * Asks for the settings on the console, echoes and checks them, then hands the job to runJob. The
 * answers go into shared settings variables, which are reset first and which echo, checkFolders
 * and the search read afterwards. A bad number is asked for again, while input that ends early or
 * a folder that fails its check returns 1 before runJob is called. The questions read by line must
 * come before those read by word, since a word leaves its line end behind for the next getline.
 */
#include "run/Dialogue.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <iostream>

#include "io/Log.h"
#include "reads/Filelist.h"
#include "run/Checks.h"
#include "run/Driver.h"
#include "run/Run.h"
#include "run/Settings.h"
#include "sys/Threads.h"

namespace {

constexpr const char* kPromptFasta =
    "Drag the fasta database for the search task here (delete spaces that occur at the end; also in following actions) and press return:\n";
constexpr const char* kPromptRaw =
    "Drag the folder with the raw data files (readsonlyfiles or fastqfiles) here and end with '/'. The extensions of the files should be '.fastq' or '.reads' :\n";
constexpr const char* kPromptResult = "Drag the result folder here and end with '/':\n";
constexpr const char* kPromptTree =
    "Define treelength. Can not exceed raw data readlength. Advised to use '60'. Type treelength :\n";
constexpr const char* kPromptSpeed =
    "Define accuracy or speed (1-100). Type a number from 1 to 100 :\n";
constexpr const char* kPromptStop =
    "Do you want the stop searching in the raw data read if a hit occurs? Advised to use 'true' Type: true or false :\n";

// Takes the whole line, so blanks inside a path or at its end are kept and an empty line counts as
// an answer. False when the input has nothing left to read.
bool askLine(Console& c, const char* prompt, std::string& answer) {
    c.out << prompt << std::flush;
    return static_cast<bool>(std::getline(c.in, answer));
}

// A whole number of at least 1 that fits the setting; asked again until one is given.
bool askCount(Console& c, const char* prompt, const char* what, int32_t& answer) {
    for (;;) {
        c.out << prompt << std::flush;
        std::string token;
        // Read as a word rather than as a number, so that a wrong answer is consumed and can be
        // quoted, and the stream does not stay in a failed state. Two words on one line, such as
        // "60 5", answer this question and the next.
        if (!(c.in >> token)) return false;
        int32_t value = 0;
        const char* end = token.data() + token.size();
        // A leading '+', as a stream reading a number takes it (from_chars does not).
        const char* begin =
            token.data() + (token.size() > 1 && token[0] == '+' && token[1] != '-' ? 1 : 0);
        const auto [ptr, ec] = std::from_chars(begin, end, value);
        // All of the token must be used: "60x" stops at the 'x' and is refused, 2147483648 sets ec
        // as out of range, and 0 fails the last test. "+60" gives 60, while "+-5" keeps its plus
        // sign and is refused. The setting is written only once a value passes.
        if (ec == std::errc() && ptr == end && value >= 1) {
            answer = value;
            return true;
        }
        c.err << "orvalis: the " << what
              << " must be a whole number from 1 to 2147483647 (you typed '" << token
              << "'); please type it again" << std::endl;
    }
}

void greet(Console& c) {
    // std::endl flushes, so the line is on the screen before the pause that follows it.
    c.out << "\n\nHello I am Orvalis" << std::endl;
    c.pause(1500000);
    c.out << "Orvalis is a tool to analyse NGS-data" << std::endl;
    c.pause(2250000);
    c.out << "This terminal based version is a demo and does not have full functionality"
          << std::endl;
    c.out << "Lets start your analysis!!" << std::endl;
    c.pause(750000);
}

void echo(Console& c) {
    c.out << "Input : " << InputFasta << std::endl;
    c.out << "RawData : " << RawDataFolder << std::endl;
    c.out << "Results : " << ResultFolder << std::endl;
    c.out << "Readlength : " << Readlength << std::endl;
    c.out << "Speed : " << speed << std::endl;
    c.out << "Stop if Hit : " << (StopIfHit ? 1 : 0) << std::endl;
}

// The folders as typed: the raw folder must open, a file must be creatable under the
// result text. Missing final '/' only warns: names are joined as typed.
bool checkFolders(Console& c) {
    if (!FolderOpens(RawDataFolder)) {
        logError(c.err) << "cannot open the raw data folder '" << RawDataFolder
                        << "': " << std::strerror(errno) << blankHint(RawDataFolder) << std::endl;
        return false;
    }
    std::string why;
    if (!resultFolderWritable(ResultFolder, why)) {
        logError(c.err) << "cannot create result files under '" << ResultFolder << "': " << why
                        << blankHint(ResultFolder) << std::endl;
        return false;
    }
    // empty() is tested first because back() needs at least one character.
    if (RawDataFolder.empty() || RawDataFolder.back() != '/') {
        logWarning(c.err) << "the raw data folder '" << RawDataFolder
                          << "' does not end with '/'; file names are joined to it as typed"
                          << std::endl;
    }
    // An empty result text can get this far: the probe was then created in the working directory.
    if (ResultFolder.empty() || ResultFolder.back() != '/') {
        logWarning(c.err) << "the result folder '" << ResultFolder
                          << "' does not end with '/'; result file names are joined to it as typed"
                          << std::endl;
    }
    return true;
}

}  // namespace

int RunOrvalis(Console& c) {
    resetSettings();
    greet(c);

    std::string stop;
    // The && chain asks in order and stops at the first answer that cannot be read, so later
    // prompts are not printed. The last operand prints its prompt, and the comma then yields
    // whether the word was read.
    const bool answered = askLine(c, kPromptFasta, InputFasta) &&
                          askLine(c, kPromptRaw, RawDataFolder) &&
                          askLine(c, kPromptResult, ResultFolder) &&
                          askCount(c, kPromptTree, "tree length", Readlength) &&
                          askCount(c, kPromptSpeed, "speed", speed) &&
                          (c.out << kPromptStop << std::flush, static_cast<bool>(c.in >> stop));
    if (!answered) {
        logError(c.err)
            << "the input ended before all six questions were answered; nothing was done"
            << std::endl;
        return 1;
    }
    // Only the exact word "true" turns this on; "True" or "yes" counts as false, and the echo then
    // shows 0.
    StopIfHit = stop == "true";
    echo(c);
    if (!checkFolders(c)) return 1;

    const unsigned threads = availableThreads();  // for the build and the search alike
    // The tree length and the fasta path are passed on here, but zero takes the raw folder, result
    // folder, speed and stop setting from the shared settings, so these must be filled in before
    // this call. Its first argument, 0, is the share number that the search prints as "Thread: 0".
    return runJob(InputFasta, Readlength, threads, ResultFolder, c,
                  [&](const Sequencelist& genes, const DNATree& tree) {
                      return zero(0, genes, tree, c, threads);
                  });
}
