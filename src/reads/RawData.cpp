/*
 * Turns a raw read file into windows. The constructor settles the type and fetches the first read;
 * windowLoop then cuts windows from currentRead and asks nextRead for another when it runs out.
 * nextRead picks the line or word scanner by filetype, and haveRead_ turning false ends the run.
 * readPosition and nextStart_ carry the place between calls and are shared with the inline step in
 * PartRawDataLine.
 */
#include "reads/RawData.h"

#include <iostream>

namespace {
// The marker may stand anywhere before index 99999, not just at the end, so a path ending in
// .fastq.gz matches ".fastq".
bool holds(const std::string& path, const char* marker) {
    const size_t at = path.find(marker);
    return at != std::string::npos && at < 99999;
}
}  // namespace

RawFileType rawFileType(const std::string& path) {
    if (holds(path, ".reads")) return RawFileType::Reads;
    if (holds(path, ".fastq")) return RawFileType::Fastq;
    return RawFileType::None;
}

void PrintFileType(const std::string& path, std::ostream& out) {
    if (holds(path, ".fastq")) out << "This is a Fastq file   ";
    if (holds(path, ".reads")) out << "This is a Reads file   ";
    out << "Filetype : " << typeNumber(rawFileType(path)) << std::endl;
}

RawData::RawData(const std::string& path) : RawData(path, std::cout, realPause) {}

RawData::RawData(const std::string& path, std::ostream& out, const PauseFn& pause, int64_t type)
    : rawFile(path), out_(out) {
    if (type == 1 || type == 2) {
        filetype = type;
        out_ << (type == 1 ? "This is a Fastq file   " : "This is a Reads file   ")
             << "Filetype : " << type << std::endl;
    } else {
        definefiletype(path);
    }
    // With type 0 no read is fetched, haveRead_ stays false and the window calls give empty views.
    if (filetype == 1 || filetype == 2) {
        haveRead_ = nextRead(currentRead);
        out_ << "Get first read of filetype: " << filetype << std::endl;
    }
    readPosition = 0;
    pause(999999);
}

void RawData::definefiletype(const std::string& path) {
    filetype = typeNumber(rawFileType(path));
    PrintFileType(path, out_);
}

// The line after a header line ('@' first) that is not itself a header; a quality line
// that starts with '@' therefore counts as a header, as it always has.
bool RawData::nextFastqRead(std::string_view& read) {
    std::string_view line;
    // The flag starts false on each call: after @r1, ACGT, +, IIII has given ACGT, the next call
    // passes over + and IIII until a line starts with '@'.
    bool afterHeader = false;
    while (rawFile.nextLine(line)) {
        layout_.line(line);
        if (!line.empty() && line[0] == '@') {
            afterHeader = true;
        } else if (afterHeader) {
            if (!line.empty()) {
                read = line;
                return true;
            }
            afterHeader = false;  // a zero-length read: pass over it
        }
    }
    // An error of the file itself takes precedence; the layout fault is kept only when the file
    // reports none.
    if (layout_.fault() && rawFile.error().empty()) truncated_ = layout_.fault();
    rawFile.close();
    return false;
}

bool RawData::nextWordRead(std::string_view& read) {
    if (rawFile.nextWord(read)) return true;
    rawFile.close();
    return false;
}

bool RawData::nextRead(std::string_view& read) {
    const bool got = filetype == 1 ? nextFastqRead(read) : nextWordRead(read);
    if (got) ++readsTaken_;
    return got;
}

std::string RawData::FastqRawDataLine() {
    std::string_view read;
    return nextFastqRead(read) ? std::string(read) : std::string();
}

std::string RawData::ReadRawDataLine() {
    std::string_view read;
    return nextWordRead(read) ? std::string(read) : std::string();
}

std::string_view RawData::nextWindowOrRead(int32_t readlength, int32_t speed, int32_t hitflag) {
    if (filetype == 1) return Fastqloop(readlength, speed, hitflag);
    if (filetype == 2) return Readsloop(readlength, speed, hitflag);
    return {};
}

std::string_view RawData::Fastqloop(int32_t readlength, int32_t speed, int32_t hitflag) {
    return windowLoop(readlength, speed, hitflag);
}

std::string_view RawData::Readsloop(int32_t readlength, int32_t speed, int32_t hitflag) {
    return windowLoop(readlength, speed, hitflag);
}

std::string_view RawData::windowLoop(int32_t readlength, int32_t speed, int32_t hitflag) {
    // Window length and step below 1 would give empty windows or no step at all.
    if (readlength < 1 || speed < 1) return {};
    if (hitflag == 1 && haveRead_) {
        haveRead_ = nextRead(currentRead);
        readPosition = 0;
    }
    // Signed 64-bit values let L - R go below zero for a read shorter than the window, so the test
    // below fails and the read is passed over.
    const auto R = static_cast<int64_t>(readlength);
    const auto S = static_cast<int64_t>(speed);
    while (haveRead_) {
        const auto L = static_cast<int64_t>(currentRead.size());
        // The first multiple of the speed at or after readPosition. The step within a read
        // is taken inline (PartRawDataLine); this runs about once per read.
        const int64_t p = (readPosition + S - 1) / S * S;
        // With speed 3, length 4 and a read of 10 letters, starts 0, 3 and 6 pass the limit of 6;
        // the next, 9, does not, and the loop takes another read.
        if (p <= L - R) {
            // One past the start: windowStart() subtracts the 1 again, and PartRawDataLine
            // compares it with nextStart_ - speed + 1 to see that the speed is unchanged.
            readPosition = p + 1;
            nextStart_ = p + S;
            return currentRead.substr(static_cast<size_t>(p), static_cast<size_t>(R));
        }
        haveRead_ = nextRead(currentRead);
        readPosition = 0;
    }
    return {};
}
