/*
 * Writes read evidence as tab-separated sections of text and reads them back under strict rules.
 * appendEvidenceSection formats header lines, allele rows and class rows in a fixed order, the
 * rows on several threads when there are enough of them. Going the other way, readEvidenceFile
 * loads a regular file and hands its text to parseEvidence, where Parser takes one line after
 * another, checking numbers, order and totals as it goes. Both directions share the header
 * constants, but the row layouts are coded on each side, so a format change has to be made in
 * both.
 */
#include "evidence/EvidenceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <limits>

#include "io/Posix.h"
#include "sys/Threads.h"

namespace {

constexpr std::string_view kMagic = "## orvalis read evidence 1";
constexpr std::string_view kAlleleHeader =
    "#allele\tlength\treads_hit\treads_placed\treads_full\tread_depth\tfull_depth\tclips\tedits";
constexpr std::string_view kClassHeader = "#class\treads\talleles";
constexpr std::string_view kEnd = "## end";
// Depth arrays are made from the runs: a forged length must not ask for all of memory.
constexpr uint64_t kMaxAlleleLength = uint64_t(1) << 26;
// Bounds the sum of the allele lengths in one section; four alleles of the largest accepted
// length, 2^26, just reach it.
constexpr uint64_t kMaxSectionLetters = uint64_t(1) << 28;
constexpr size_t kMaxInsertion = 1 << 16;

template <typename T>
void put(std::string& out, T value) {
    // 24 characters hold any 64-bit integer: at most 20 digits, or a sign and 19.
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// Depths 3, 3, 0 become "3*2,0*1". An empty vector stands for no depth anywhere and is written as
// one zero run; runs() reads that back as a full vector of zeros, which gives the same text when
// written again. A non-empty vector must have length entries, or runs() refuses the row.
void putRuns(std::string& out, const std::vector<uint32_t>& depth, uint32_t length) {
    if (depth.empty()) {
        out += "0*";
        put(out, length);
        return;
    }
    for (size_t i = 0; i < depth.size();) {
        size_t j = i + 1;
        while (j < depth.size() && depth[j] == depth[i]) ++j;
        if (i > 0) out += ',';
        put(out, depth[i]);
        out += '*';
        put(out, j - i);
        i = j;
    }
}

bool isLetter(char c) { return c == 'A' || c == 'C' || c == 'G' || c == 'T' || c == 'N'; }

// A whole field as a canonical decimal: digits only, no leading zero but "0" itself.
template <typename T>
bool number(std::string_view s, T& value) {
    // from_chars would take a minus sign for signed types and stop quietly at a stray character;
    // the test of the first character and the comparison with the end rule these out. "0" passes;
    // "007", "-1" and "12a" do not, nor does a number too large for T, such as 70000 for uint16_t.
    if (s.empty() || (s.size() > 1 && s[0] == '0') || s[0] < '0' || s[0] > '9') return false;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc() && end == s.data() + s.size();
}

// The digits from s[at] on, as number() takes them; at is left after them.
template <typename T>
bool digitsAt(std::string_view s, size_t& at, T& value) {
    const size_t from = at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    return number(s.substr(from, at - from), value);
}

// Splits at sep; the pieces are views into s.
void split(std::string_view s, char sep, std::vector<std::string_view>& parts) {
    parts.clear();
    // There is one piece more than there are separators: "a,,b" gives "a", "" and "b", and an
    // empty text gives one empty piece. The field counts checked by the callers rely on this.
    for (size_t at = 0;;) {
        const size_t next = s.find(sep, at);
        parts.push_back(s.substr(at, next == std::string_view::npos ? s.npos : next - at));
        if (next == std::string_view::npos) return;
        at = next + 1;
    }
}

class Parser {
  public:
    // Both are held without a copy, text as a view and error as a reference, so they must outlive
    // the parser.
    Parser(std::string_view text, std::string& error) : text_(text), error_(error) {}

    // An empty text is accepted and gives no sections. After a failure, sections keeps those that
    // were complete before the faulty one.
    bool all(std::vector<FileEvidence>& sections) {
        sections.clear();
        while (at_ < text_.size()) {
            FileEvidence ev;
            if (!section(ev)) return false;
            sections.push_back(std::move(ev));
        }
        return true;
    }

  private:
    bool fail(const std::string& what) {
        error_ = "line " + std::to_string(lineNumber_) + ": " + what;
        return false;
    }

    // The next line without its "\n"; false at the end of the text or for a last line
    // without one.
    bool line(std::string_view& l) {
        if (at_ >= text_.size()) {
            ++lineNumber_;
            return fail("the section ends early (no \"## end\" line)");
        }
        ++lineNumber_;
        const size_t end = text_.find('\n', at_);
        if (end == std::string_view::npos) return fail("the last line has no line end");
        l = text_.substr(at_, end - at_);
        at_ = end + 1;
        return true;
    }

    bool expect(std::string_view want, const char* what) {
        std::string_view l;
        if (!line(l)) return false;
        if (l != want) return fail(std::string("expected ") + what);
        return true;
    }

    bool section(FileEvidence& ev) {
        std::string_view l;
        if (!expect(kMagic, "\"## orvalis read evidence 1\"")) return false;
        if (!line(l)) return false;
        split(l, '\t', parts_);
        // The field count is tested before the fields are indexed, within the same condition, so
        // the order of the operands matters here and in the other row checks.
        if (parts_.size() != 2 || parts_[0] != "## tree_length" ||
            !number(parts_[1], ev.treeLength) || ev.treeLength < 1)
            return fail("expected \"## tree_length\" and a whole number from 1");
        if (!line(l)) return false;
        split(l, '\t', parts_);
        if (parts_.size() != 6 || parts_[0] != "## reads" || parts_[2] != "reads_with_hits" ||
            parts_[4] != "reads_placed" || !number(parts_[1], ev.reads) ||
            !number(parts_[3], ev.readsWithHits) || !number(parts_[5], ev.readsPlaced))
            return fail("expected the read counts (\"## reads\", reads_with_hits, reads_placed)");
        if (ev.readsWithHits > ev.reads || ev.readsPlaced > ev.readsWithHits)
            return fail("reads placed exceed reads with hits, or those the reads");
        if (!expect(kAlleleHeader, "the allele header row")) return false;
        uint64_t letters = 0;
        for (;;) {
            if (!line(l)) return false;
            if (l == kClassHeader) break;
            AlleleEvidence a;
            if (!allele(l, a)) return false;
            // Requiring each name to be greater than the last one proves order and uniqueness in
            // one comparison, without a set of names.
            if (!ev.alleles.empty() && !(ev.alleles.back().name < a.name))
                return fail("allele " + a.name + " out of byte order or repeated");
            letters += a.length;
            // Tested after the row is parsed, so at most one further allele's depths, themselves
            // bounded by kMaxAlleleLength, are built beyond the limit.
            if (letters > kMaxSectionLetters) return fail("the alleles are too long in all");
            ev.alleles.push_back(std::move(a));
        }
        uint64_t classReads = 0;
        for (;;) {
            if (!line(l)) return false;
            if (l == kEnd) break;
            ReadClass c;
            if (!readClass(l, ev.alleles.size(), ev.classes.size(), c)) return false;
            if (!ev.classes.empty() && !(ev.classes.back() < c))
                return fail("class out of order or repeated");
            // A wrapped sum could happen to equal readsPlaced and pass the comparison below.
            if (__builtin_add_overflow(classReads, c.reads, &classReads))
                return fail("the classes' reads overflow");
            ev.classes.push_back(std::move(c));
        }
        if (classReads != ev.readsPlaced)
            return fail("the classes hold " + std::to_string(classReads) + " reads, not the " +
                        std::to_string(ev.readsPlaced) + " placed");
        return true;
    }

    bool allele(std::string_view l, AlleleEvidence& a) {
        split(l, '\t', parts_);
        if (parts_.size() != 9) return fail("an allele row has 9 fields");
        // A leading '#' is kept for header lines: section() looks for the class header before it
        // takes a line as an allele row.
        if (parts_[0].empty() || parts_[0][0] == '#') return fail("an allele row has no name");
        a.name = std::string(parts_[0]);
        if (!number(parts_[1], a.length) || a.length < 1 || a.length > kMaxAlleleLength)
            return fail("allele " + a.name + ": length is not a whole number from 1 to " +
                        std::to_string(kMaxAlleleLength));
        if (!number(parts_[2], a.readsHit) || !number(parts_[3], a.readsPlaced) ||
            !number(parts_[4], a.readsFull))
            return fail("allele " + a.name + ": read counts are not whole numbers");
        if (a.readsFull > a.readsPlaced || a.readsPlaced > a.readsHit)
            return fail("allele " + a.name + ": more reads full than placed, or placed than hit");
        // The views of parts_ are overwritten by the splits below: keep the fields.
        const std::string_view read = parts_[5], full = parts_[6], clips = parts_[7],
                               edits = parts_[8];
        if (!runs(read, a.length, a.readDepth))
            return fail("allele " + a.name + ": read_depth is not runs over its length");
        if (!runs(full, a.length, a.fullDepth))
            return fail("allele " + a.name + ": full_depth is not runs over its length");
        if (!clipList(clips, a)) return fail("allele " + a.name + ": clips are malformed");
        if (!editList(edits, a)) return fail("allele " + a.name + ": edits are malformed");
        return true;
    }

    // "VALUE*COUNT,..." read in one pass, each number as number() takes it: the depths of
    // every allele of every section go through here.
    bool runs(std::string_view s, uint32_t length, std::vector<uint32_t>& depth) {
        depth.clear();
        // allele() has already held length to kMaxAlleleLength, so the reservation is bounded.
        depth.reserve(length);
        uint64_t total = 0;
        for (size_t i = 0;;) {
            uint32_t value = 0, count = 0;
            if (!digitsAt(s, i, value) || i >= s.size() || s[i] != '*') return false;
            ++i;
            if (!digitsAt(s, i, count) || count == 0) return false;
            // Runs are maximal: two in a row of one value are written as one.
            if (!depth.empty() && depth.back() == value) return false;
            // Checked before the insert, so a huge count cannot grow the vector past length. For
            // length 5, "3*2,0*3" gives 3, 3, 0, 0, 0, while "3*2,0*2" reaches only 4 and is
            // refused at the end.
            total += count;
            if (total > length) return false;
            depth.insert(depth.end(), count, value);
            if (i == s.size()) break;
            if (s[i] != ',') return false;
            ++i;
        }
        return total == length;
    }

    // A list field: "." for none, else items split at ','; each given to take, which
    // refuses a malformed one (false then).
    template <typename Take>
    bool listOf(std::string_view s, Take take) {
        // An empty field is not the same as ".": split() turns it into one empty item, which both
        // callers refuse.
        if (s == ".") return true;
        split(s, ',', items_);
        for (const std::string_view item : items_)
            if (!take(item)) return false;
        return true;
    }

    bool clipList(std::string_view s, AlleleEvidence& a) {
        return listOf(s, [&](std::string_view item) {
            // The shortest item is "<0:1", four characters. number() refuses signs, so position is
            // not negative and the cast to unsigned below keeps its value.
            if (item.size() < 4 || (item[0] != '<' && item[0] != '>')) return false;
            const size_t colon = item.find(':');
            int32_t position = 0;
            uint64_t reads = 0;
            if (colon == std::string_view::npos || !number(item.substr(1, colon - 1), position) ||
                !number(item.substr(colon + 1), reads) || reads == 0 ||
                static_cast<uint32_t>(position) >= a.length)
                return false;
            auto& list = item[0] == '<' ? a.clipStarts : a.clipEnds;
            // Starts first, then ends, each by position.
            if (item[0] == '<' && !a.clipEnds.empty()) return false;
            if (!list.empty() && list.back().first >= position) return false;
            list.emplace_back(position, reads);
            return true;
        });
    }

    bool editList(std::string_view s, AlleleEvidence& a) {
        return listOf(s, [&](std::string_view item) {
            split(item, ':', fields_);
            if (fields_.size() != 4 || fields_[1].size() != 1) return false;
            AlleleEdit e;
            const std::string_view position = fields_[0];
            const bool before = position == "-1";  // an insertion ahead of the first letter
            // number() takes no sign, so the one negative position is matched as text.
            if (!before && !number(position, e.position)) return false;
            if (before) e.position = -1;
            if (!number(fields_[3], e.reads) || e.reads == 0) return false;
            const std::string_view what = fields_[2];
            switch (fields_[1][0]) {
                case 'S':
                    e.kind = AlleleEdit::Substitution;
                    if (before || what.size() != 1 || !isLetter(what[0]) ||
                        static_cast<uint32_t>(e.position) >= a.length)
                        return false;
                    e.letters = std::string(what);
                    e.length = 1;
                    break;
                case 'I':
                    e.kind = AlleleEdit::Insertion;
                    if (what.empty() || what.size() > kMaxInsertion ||
                        (!before && static_cast<uint32_t>(e.position) >= a.length))
                        return false;
                    for (const char c : what)
                        if (!isLetter(c)) return false;
                    e.letters = std::string(what);
                    e.length = static_cast<int32_t>(what.size());
                    break;
                case 'D':
                    e.kind = AlleleEdit::Deletion;
                    // The sum is taken in 64 bits so that a large position and length cannot
                    // overflow. With 10 letters, position 8 and length 2 fit, but length 3 does
                    // not.
                    if (before || !number(what, e.length) || e.length < 1 ||
                        uint64_t(e.position) + uint64_t(e.length) > a.length)
                        return false;
                    break;
                default:
                    return false;
            }
            // The new edit must sort strictly after the last one, which refuses repeats and leaves
            // one accepted order for a given set of edits.
            if (!a.edits.empty() && !(a.edits.back() < e)) return false;
            a.edits.push_back(std::move(e));
            return true;
        });
    }

    // A row carries its own number, which must equal the count of classes read so far. alleles is
    // the number of allele rows, so members can only name rows that were read before.
    bool readClass(std::string_view l, size_t alleles, size_t row, ReadClass& c) {
        split(l, '\t', parts_);
        size_t n = 0;
        if (parts_.size() != 3 || !number(parts_[0], n) || n != row ||
            !number(parts_[1], c.reads) || c.reads == 0)
            return fail("a class row is its number (" + std::to_string(row) +
                        "), its reads (from 1) and its alleles");
        // An empty member field gives one empty item, which has no colon and is refused, so an
        // accepted class has at least one allele.
        split(parts_[2], ',', items_);
        for (const std::string_view item : items_) {
            const size_t colon = item.find(':');
            uint32_t index = 0;
            uint16_t edits = 0;
            if (colon == std::string_view::npos || !number(item.substr(0, colon), index) ||
                !number(item.substr(colon + 1), edits))
                return fail("a class member is INDEX:EDITS");
            if (index >= alleles)
                return fail("a class names allele row " + std::to_string(index) + " of " +
                            std::to_string(alleles));
            if (edits > FileEvidence::kMaxEdits) return fail("a class member has too many edits");
            if (!c.members.empty() && c.members.back().first >= index)
                return fail("a class's alleles are out of order or repeated");
            c.members.emplace_back(index, edits);
        }
        return true;
    }

    std::string_view text_;
    std::string& error_;
    size_t at_ = 0;
    uint64_t lineNumber_ = 0;
    // Scratch space reused from line to line, one vector per level of splitting: tab fields, comma
    // items, colon fields. An inner split must not use the vector that an outer loop is still
    // walking, as editList() does inside listOf().
    std::vector<std::string_view> parts_, items_, fields_;
};

// Without blocking on a FIFO, and only a regular file.
bool readText(const std::string& path, std::string& text, std::string& error) {
    const posix::Fd fd(posix::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        error = posix::errnoText(errno);
        return false;
    }
    struct stat st {};
    // Tested on the open descriptor, not on the path, so the answer concerns the very file that is
    // read.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "not a regular file";
        return false;
    }
    text.clear();
    if (!posix::readAll(fd.get(), text)) {
        error = posix::errnoText(errno);
        return false;
    }
    return true;
}

}  // namespace

namespace {

// The fields follow the order in which Parser::allele() reads them. Nothing is sorted or checked
// here: the clip lists and edits must already be in order, or the text is refused on reading.
void appendAllele(std::string& out, const AlleleEvidence& a) {
    out += a.name;
    out += '\t';
    put(out, a.length);
    out += '\t';
    put(out, a.readsHit);
    out += '\t';
    put(out, a.readsPlaced);
    out += '\t';
    put(out, a.readsFull);
    out += '\t';
    putRuns(out, a.readDepth, a.length);
    out += '\t';
    putRuns(out, a.fullDepth, a.length);
    out += '\t';
    if (a.clipStarts.empty() && a.clipEnds.empty()) out += '.';
    // Shared by both lists, so that a comma also falls between the last start and the first end:
    // "<5:2,>9:1".
    bool first = true;
    for (const auto* list : {&a.clipStarts, &a.clipEnds}) {
        for (const auto& [position, reads] : *list) {
            if (!first) out += ',';
            first = false;
            out += list == &a.clipStarts ? '<' : '>';
            put(out, position);
            out += ':';
            put(out, reads);
        }
    }
    out += '\t';
    if (a.edits.empty()) out += '.';
    for (size_t i = 0; i < a.edits.size(); ++i) {
        const AlleleEdit& e = a.edits[i];
        if (i > 0) out += ',';
        put(out, e.position);
        out += ':';
        // Relies on the enumerators having the values 'S', 'I' and 'D', the letters editList()
        // switches on.
        out += static_cast<char>(e.kind);
        out += ':';
        if (e.kind == AlleleEdit::Deletion) {
            put(out, e.length);
        } else {
            out += e.letters;
        }
        out += ':';
        put(out, e.reads);
    }
    out += '\n';
}

// n must be the class's index in the section, because readClass() compares it with its own count.
void appendClass(std::string& out, size_t n, const ReadClass& c) {
    put(out, n);
    out += '\t';
    put(out, c.reads);
    out += '\t';
    for (size_t i = 0; i < c.members.size(); ++i) {
        if (i > 0) out += ',';
        put(out, c.members[i].first);
        out += ':';
        put(out, c.members[i].second);
    }
    out += '\n';
}

// Rows [0, count) by row(text, i), appended in order; on up to `threads` threads, a
// stretch of rows into a text of its own each, joined in order: the same bytes.
template <class Row>
void appendRows(std::string& out, size_t count, unsigned threads, Row&& row) {
    constexpr size_t kStretch = 64;
    if (threads <= 1 || count < 2 * kStretch) {
        for (size_t i = 0; i < count; ++i) row(out, i);
        return;
    }
    // Rounded up to leave room for a short last stretch: 130 rows make 3 parts, of 64, 64 and 2
    // rows.
    std::vector<std::string> parts((count + kStretch - 1) / kStretch);
    threads = allowedThreads(threads);
    tbb::task_arena arena(static_cast<int>(threads));
    arena.execute([&] {
        // Each task writes to its own part, so no lock is needed. row is called from several
        // threads at once and must only read what it shares.
        tbb::parallel_for(size_t(0), parts.size(), [&](size_t p) {
            for (size_t i = p * kStretch; i < std::min(count, (p + 1) * kStretch); ++i)
                row(parts[p], i);
        });
    });
    size_t bytes = 0;
    for (const std::string& part : parts) bytes += part.size();
    out.reserve(out.size() + bytes);
    for (const std::string& part : parts) out += part;
}

}  // namespace

void appendEvidenceSection(const FileEvidence& ev, std::string& out, unsigned threads) {
    out += kMagic;
    out += "\n## tree_length\t";
    put(out, ev.treeLength);
    out += "\n## reads\t";
    put(out, ev.reads);
    out += "\treads_with_hits\t";
    put(out, ev.readsWithHits);
    out += "\treads_placed\t";
    put(out, ev.readsPlaced);
    out += '\n';
    out += kAlleleHeader;
    out += '\n';
    appendRows(out, ev.alleles.size(), threads,
               [&](std::string& text, size_t i) { appendAllele(text, ev.alleles[i]); });
    out += kClassHeader;
    out += '\n';
    appendRows(out, ev.classes.size(), threads,
               [&](std::string& text, size_t n) { appendClass(text, n, ev.classes[n]); });
    // Written last, so a section cut short lacks this line and the parser refuses it.
    out += kEnd;
    out += '\n';
}

bool parseEvidence(std::string_view text, std::vector<FileEvidence>& sections, std::string& error) {
    return Parser(text, error).all(sections);
}

bool readEvidenceFile(const std::string& path, std::vector<FileEvidence>& sections,
                      std::string& error) {
    // why takes the bare reason, so that both failures get the path in front, and error is left
    // alone on success. sections is cleared only once the file has been read.
    std::string text, why;
    if (!readText(path, text, why)) {
        error = "evidence file '" + path + "': " + why;
        return false;
    }
    if (!parseEvidence(text, sections, why)) {
        error = "evidence file '" + path + "': " + why;
        return false;
    }
    return true;
}
