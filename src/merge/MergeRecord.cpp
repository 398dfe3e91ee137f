/*
 * Turns a merge's sources and targets into tab-separated lines, parses such lines back, and puts
 * the text on disk so that it outlives a crash. The path is the last field of its line, so tabs in
 * it do no harm and a line break alone forces escaping. recordText closes the lists with "begin",
 * and readRecord accepts "complete" only after it, which tells a planned, a started and a finished
 * merge apart. Callers create the record with createSynced and add to it later with appendSynced.
 */
#include "merge/MergeRecord.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "io/Path.h"
#include "io/Posix.h"

using posix::errnoText;
using posix::Fd;
using posix::writeAll;

namespace {

// readRecord compares the whole first line with both titles, so a change to either one makes
// records already on disk unreadable.
constexpr std::string_view kRecordTitle = "orvalis merge record 1";
// Paths escaped (a backslash as \\, a line break as \n): written only when a path holds a
// line break, so that every other record reads as before, by any version.
constexpr std::string_view kEscapedTitle = "orvalis merge record 2";

// Backslashes are doubled as well, so that a path holding a real backslash and an n does not come
// back with a line break in it.
std::string escaped(const std::string& path) {
    std::string text;
    for (const char c : path) {
        if (c == '\\') {
            text += "\\\\";
        } else if (c == '\n') {
            text += "\\n";
        } else {
            text += c;
        }
    }
    return text;
}

// Exact reverse of escaped. A backslash at the end, or before any letter but a backslash or n,
// gives false, and path then holds only the part decoded so far.
bool unescaped(std::string_view text, std::string& path) {
    path.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            path += text[i];
            continue;
        }
        // The step to the next letter comes with its bounds test first, so text[i] is not read
        // past the end.
        if (++i == text.size() || (text[i] != '\\' && text[i] != 'n')) return false;
        path += text[i] == 'n' ? '\n' : '\\';
    }
    return true;
}

bool parseNumber(std::string_view text, uint64_t& value) {
    if (text.empty()) return false;
    value = 0;
    for (char c : text) {
        // Tested before multiplying so that the sum cannot wrap: a value of at most
        // 1844674407370955160 becomes at most 18446744073709551609. The six largest uint64_t
        // numbers are refused with the overflowing ones.
        if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

}  // namespace

std::string recordText(const MergeRecord& r) {
    // One title speaks for all paths, so both lists are searched before the first line is written.
    bool escape = false;
    for (const auto& source : r.sources)
        escape = escape || source.first.find('\n') != std::string::npos;
    for (const auto& target : r.targets)
        escape = escape || target.first.find('\n') != std::string::npos;
    const auto field = [escape](const std::string& path) { return escape ? escaped(path) : path; };
    std::string text(escape ? kEscapedTitle : kRecordTitle);
    text += '\n';
    for (const auto& [path, size] : r.sources)
        text += "source\t" + std::to_string(size) + '\t' + field(path) + '\n';
    for (const auto& [path, t] : r.targets) {
        text += "target\t" + std::string(t.existed ? "1" : "0") + '\t' + std::to_string(t.length) +
                '\t' + field(path) + '\n';
    }
    text += "begin\n";
    return text;
}

// Lines are added to r, which is not cleared first: pass a fresh one, and do not use it after
// false. True does not mean that the merge began; look at r.begun for that.
bool readRecord(const std::string& path, MergeRecord& r, std::string& error) {
    std::string text;
    {
        Fd in(posix::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (in.get() < 0 || !posix::readAll(in.get(), text)) {
            error = "cannot read merge record '" + path + "': " + errnoText(errno);
            return false;
        }
    }
    auto damaged = [&] {
        error = "'" + path + "' is not a merge record (or is damaged)";
        return false;
    };
    size_t at = 0;
    bool first = true;
    bool escape = false;
    std::string named;  // the path of the line just read
    const auto pathOf = [&](std::string_view field) {
        if (!escape) {
            named.assign(field);
            return true;
        }
        return unescaped(field, named);
    };
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        if (end == std::string::npos) break;  // a line cut short by a crash is not counted
        const std::string_view line(text.data() + at, end - at);
        at = end + 1;
        if (first) {
            if (line != kRecordTitle && line != kEscapedTitle) return damaged();
            escape = line == kEscapedTitle;
            first = false;
            continue;
        }
        if (line == "begin") {
            r.begun = true;
            continue;
        }
        if (line == "complete") {
            if (!r.begun) return damaged();
            r.complete = true;
            continue;
        }
        const size_t tab1 = line.find('\t');
        // npos is carried over, as tab1 + 1 would wrap to 0; the one test of tab2 below then
        // covers either tab missing.
        const size_t tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
        if (tab2 == std::string_view::npos || r.begun) return damaged();
        const std::string_view kind = line.substr(0, tab1);
        const std::string_view second = line.substr(tab1 + 1, tab2 - tab1 - 1);
        if (kind == "source") {
            uint64_t size = 0;
            if (!parseNumber(second, size) || !pathOf(line.substr(tab2 + 1))) return damaged();
            r.sources.emplace_back(named, size);
        } else if (kind == "target") {
            // In "target, 1, 500, a.txt" (tabs for commas) second is "1", the length 500 lies
            // between tab2 and tab3, and the rest is the path.
            const size_t tab3 = line.find('\t', tab2 + 1);
            MergeTarget t;
            if ((second != "0" && second != "1") || tab3 == std::string_view::npos ||
                !parseNumber(line.substr(tab2 + 1, tab3 - tab2 - 1), t.length) ||
                !pathOf(line.substr(tab3 + 1))) {
                return damaged();
            }
            t.existed = second == "1";
            // The text does not say which targets the merge had reached, so each one listed counts
            // as opened.
            t.touched = true;
            r.targets.emplace_back(named, t);
        } else {
            return damaged();
        }
    }
    // Still set when the file is empty or its title line was cut short.
    if (first) return damaged();
    return true;
}

// A new file's name is an entry of its folder, and syncing the file alone need not make that entry
// last.
bool syncFolder(const std::string& folder) {
    Fd fd(posix::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.get() >= 0 && ::fsync(fd.get()) == 0;
}

std::string parentOf(const std::string& path) {
    const std::string folder = folderOf(path);
    return folder.empty() ? "." : folder;
}

// The order matters: the content is synced before the folder entry, and true is returned only once
// both are on disk.
bool createSynced(const std::string& path, const std::string& text, std::string& error) {
    Fd out(posix::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (out.get() < 0 || !writeAll(out.get(), text.data(), text.size()) ||
        ::fsync(out.get()) != 0 || !out.close() || !syncFolder(parentOf(path))) {
        error = "cannot write merge record '" + path + "': " + errnoText(errno);
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

// Without O_CREAT a missing record is a failure, not a new file lacking its title. The text must
// end with a line break, or readRecord will not count its last line.
bool appendSynced(const std::string& path, std::string_view text) {
    Fd out(posix::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    return out.get() >= 0 && writeAll(out.get(), text.data(), text.size()) &&
           ::fsync(out.get()) == 0 && out.close();
}
