/*
 * Turns the text of a tab-separated result file into blocks of genes with a depth per position,
 * and those into figures per gene. parseResultText walks the lines, parseRow splits and checks
 * each one, and BlockBuilder groups the rows into genes and blocks. readResultText then labels
 * each block as a sample and has blockFigures compute its figures, filling in database genes that
 * have no rows. Rows and the builder hold views into the text, so the text has to stay alive and
 * unchanged until parsing ends. judgeResultFile looks at the first line alone and parses no
 * further.
 */
#include "report/ResultFile.h"

#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace {

constexpr std::string_view kHeader = "File\tGene\tNucl Position\tHit Occurence";

// Filled by parseRow and meaningful only when that returned an empty string: on a fault, position
// may already be overwritten while gene is still the earlier row's.
struct Row {
    std::string_view gene;
    uint64_t position = 0;
    uint64_t count = 0;
};

// Empty when the line is a row; otherwise what is wrong with it.
std::string parseRow(std::string_view line, bool lastWithoutEnd, Row& row) {
    std::string_view field[4];
    size_t n = 0, from = 0;
    while (true) {
        const size_t tab = line.find('\t', from);
        // Tested before the store, so a fifth field never writes past the array; a tab after the
        // fourth field is enough to be refused.
        if (n == 4) return "more than 4 tab-separated fields";
        field[n++] = line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from);
        if (tab == std::string_view::npos) break;
        from = tab + 1;
    }
    if (n < 4) return "truncated row (" + std::to_string(n) + " of 4 fields)";
    // Without a line end the last number may be cut short, 12 being left of 1234, so even four
    // well-formed fields are refused.
    if (lastWithoutEnd) return "truncated row (no line end after the last field)";
    if (field[1].empty()) return "empty gene name";
    const auto number = [](std::string_view text, const char* what, uint64_t& value) -> std::string {
        // Only a minus followed by digits alone gets this message; "-" and "-5x" fall through to
        // the next test.
        if (text.size() > 1 && text[0] == '-' && text.find_first_not_of("0123456789", 1) == std::string_view::npos)
            return std::string("negative ") + what + " '" + std::string(text) + "'";
        if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
            return std::string(what) + " '" + std::string(text) + "' is not a whole number";
        // The text is all digits by now, so overflow beyond 64 bits is the one failure left.
        const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
        if (r.ec != std::errc()) return std::string(what) + " '" + std::string(text) + "' is out of range";
        return {};
    };
    if (std::string e = number(field[2], "position", row.position); !e.empty()) return e;
    if (std::string e = number(field[3], "count", row.count); !e.empty()) return e;
    row.gene = field[1];
    return {};
}

// Collects rows into blocks appended to out. A gene's depths gather in depth_ and reach the block
// only when finishGene runs, so finish() has to be called after the last row.
class BlockBuilder {
public:
    BlockBuilder(const std::string& name, const SequenceMap* db, std::vector<RawBlock>& out,
                 std::vector<std::string>& warnings)
        : name_(name), db_(db), out_(out), warnings_(warnings), first_(out.size()) {}

    // A header opens a block even if no row follows, so two headers in a row leave an empty block
    // between them.
    void header() {
        finishBlock();
        openBlock();
    }

    void row(const Row& r, uint64_t lineNo) {
        if (!open_) {
            openBlock();
        } else if (r.gene < gene_ || (r.gene == gene_ && r.position <= lastPosition_)) {
            // Within a block, genes ascend by name and positions ascend within a gene. A step back
            // or a repeat means another block: after rows A 0, A 1, B 0, a further A 0 starts the
            // second one.
            finishBlock();
            openBlock();
        }
        if (r.gene != gene_ || !inGene_) startGene(r.gene, lineNo);
        lastPosition_ = r.position;
        if (dbLength_ < 0) {
            // With no database length, each row adds one entry whatever its position: rows at 0, 1
            // and 5 give a depth of three entries.
            depth_.push_back(r.count);
        } else if (r.position < static_cast<uint64_t>(dbLength_)) {
            // Positions count from 0, so a gene of length 100 takes 0 to 99; those without a row
            // keep the 0 set in startGene.
            depth_[r.position] = r.count;
        } else if (beyondWarned_.insert(std::string(r.gene)).second) {
            warnings_.push_back(name_ + " line " + std::to_string(lineNo) + ": position " +
                                std::to_string(r.position) + " of gene " + std::string(r.gene) +
                                " lies beyond its length in the database (" + std::to_string(dbLength_) +
                                "); such positions are left out");
        }
    }

    void finish() {
        finishBlock();
        // Text with no header and no row still yields one empty block. The comparison is with
        // first_ because out may already hold blocks from earlier calls.
        if (out_.size() == first_) openBlock(), finishBlock();
    }

private:
    void openBlock() {
        out_.emplace_back();
        open_ = true;
        inGene_ = false;
        // Clearing the name makes the next row start a gene, even if it has the same name as the
        // last gene of the block before.
        gene_ = {};
    }

    void startGene(std::string_view gene, uint64_t lineNo) {
        finishGene();
        gene_ = gene;
        inGene_ = true;
        depth_.clear();
        dbLength_ = -1;
        if (db_) {
            const auto it = db_->find(std::string(gene));
            if (it != db_->end()) {
                dbLength_ = static_cast<int64_t>(it->second.size());
                depth_.assign(it->second.size(), 0);
            } else if (missingWarned_.insert(std::string(gene)).second) {
                warnings_.push_back(name_ + " line " + std::to_string(lineNo) + ": gene " + std::string(gene) +
                                    " is not in the database; its length is taken from its rows");
            }
        }
    }

    void finishGene() {
        if (!inGene_) return;
        // The name is copied because gene_ is only a view, and depth_ is reset below because a
        // moved-from vector has no specified content.
        out_.back().genes.push_back({std::string(gene_), std::move(depth_)});
        depth_ = {};
        inGene_ = false;
    }

    void finishBlock() {
        if (!open_) return;
        finishGene();
        open_ = false;
    }

    const std::string& name_;
    const SequenceMap* db_;
    std::vector<RawBlock>& out_;
    std::vector<std::string>& warnings_;
    const size_t first_;
    bool open_ = false;
    bool inGene_ = false;
    std::string_view gene_;
    uint64_t lastPosition_ = 0;
    // -1 while the gene's length is not known from the database.
    int64_t dbLength_ = -1;
    std::vector<uint64_t> depth_;
    // Kept for the whole text, not per block, so a gene is warned about once however many blocks
    // it appears in.
    std::set<std::string> missingWarned_, beyondWarned_;
};

}  // namespace

// Appends to out only if the whole text parses; on a fault the blocks added here are removed again
// and earlier ones stay. A blank line counts as a fault, being a row with one field.
ReadOutcome parseResultText(std::string_view text, const std::string& name, const SequenceMap* db,
                            std::vector<RawBlock>& out, std::string& message, std::vector<std::string>& warnings) {
    const size_t before = out.size();
    const size_t warningsBefore = warnings.size();
    BlockBuilder builder(name, db, out, warnings);
    uint64_t lineNo = 0;
    size_t at = 0;
    Row row;
    while (at < text.size()) {
        ++lineNo;
        const char* nl = static_cast<const char*>(std::memchr(text.data() + at, '\n', text.size() - at));
        const size_t end = nl ? static_cast<size_t>(nl - text.data()) : text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line == kHeader) {
            builder.header();
            continue;
        }
        const std::string fault = parseRow(line, nl == nullptr, row);
        if (fault.empty()) {
            builder.row(row, lineNo);
            continue;
        }
        out.resize(before);
        // A fault on the first line means another kind of file, on a later line a damaged result
        // file.
        if (lineNo == 1) {
            warnings.resize(warningsBefore);
            message = name + " is not a result file (its first line is neither a header nor a result row)";
            return ReadOutcome::NotResult;
        }
        message = name + " line " + std::to_string(lineNo) + ": " + fault;
        return ReadOutcome::Error;
    }
    builder.finish();
    return ReadOutcome::Result;
}

std::vector<GeneFigures> blockFigures(const RawBlock& block, const ReadOptions& options, std::vector<uint64_t>& scratch) {
    std::vector<GeneFigures> all;
    const auto figures = [&](const GeneDepth& g) { return computeFigures(g.gene, g.depth, options.minBreadth, scratch); };
    if (!options.db) {
        for (const GeneDepth& g : block.genes) all.push_back(figures(g));
        return all;
    }
    // Database genes without rows, merged in name order.
    all.reserve(options.db->size() + block.genes.size());
    // The merge relies on both sides ascending by name, which BlockBuilder ensures for the block.
    // With rows for B and D and a database of A, B and C, the result is A uncovered, B, C
    // uncovered, D.
    auto h = block.genes.begin();
    for (const auto& [gene, seq] : *options.db) {
        while (h != block.genes.end() && h->gene < gene) all.push_back(figures(*h++));
        if (h != block.genes.end() && h->gene == gene) {
            all.push_back(figures(*h++));
        } else {
            all.push_back(uncoveredFigures(gene, seq.size()));
        }
    }
    while (h != block.genes.end()) all.push_back(figures(*h++));
    return all;
}

ReadOutcome readResultText(std::string_view text, const std::string& name, const ReadOptions& options,
                           std::vector<Block>& out, std::string& message, std::vector<std::string>& warnings) {
    std::vector<RawBlock> raw;
    const ReadOutcome outcome = parseResultText(text, name, options.db, raw, message, warnings);
    if (outcome != ReadOutcome::Result) return outcome;
    // Drops the last four characters, whatever they are, as the extension: "S1.tsv" becomes "S1".
    // With two blocks the samples are then "S1 #1" and "S1 #2".
    const std::string base = name.size() > 4 ? name.substr(0, name.size() - 4) : name;
    std::vector<uint64_t> scratch;
    for (size_t i = 0; i < raw.size(); ++i) {
        Block b;
        b.file = name;
        b.files = {name};
        b.number = static_cast<int>(i) + 1;
        b.sample = raw.size() > 1 ? base + " #" + std::to_string(b.number) : base;
        b.genes = blockFigures(raw[i], options, scratch);
        out.push_back(std::move(b));
    }
    return ReadOutcome::Result;
}

bool readWholeFile(const std::string& path, const std::string& name, std::string& text, std::string& message) {
    std::ifstream in(path, std::ios::binary);
    text.clear();
    if (in) {
        in.seekg(0, std::ios::end);
        const auto size = in.tellg();
        in.seekg(0);
        // An empty file skips the read and succeeds with empty text; a failed tellg gives -1 and
        // leaves the stream failed for the test below.
        if (size > 0) {
            text.resize(static_cast<size_t>(size));
            in.read(text.data(), size);
        }
    }
    if (!in) {
        message = "cannot read " + name + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

ReadOutcome judgeResultFile(const std::string& path, const std::string& name, std::string& message) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        message = "cannot read " + name + ": " + std::strerror(errno);
        return ReadOutcome::Error;
    }
    // A row is four fields of a name and two numbers; a first line longer than this is none.
    constexpr size_t kLongestFirstLine = size_t(1) << 20;
    std::string line;
    char c;
    while (line.size() <= kLongestFirstLine && in.get(c) && c != '\n') line += c;
    if (in.bad()) {
        message = "cannot read " + name + ": " + std::strerror(errno);
        return ReadOutcome::Error;
    }
    // False only if the file ended before a newline, which separates an empty file from one that
    // starts with a blank line; the latter is no result file.
    const bool ended = !in.eof();
    if (line.empty() && !ended) return ReadOutcome::Result;  // an empty file: a raw file without hits
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Row row;
    // The length is tested first, so a line that hit the limit is refused without being parsed.
    if (line == kHeader || (line.size() <= kLongestFirstLine && parseRow(line, false, row).empty())) return ReadOutcome::Result;
    message = name + " is not a result file (its first line is neither a header nor a result row)";
    return ReadOutcome::NotResult;
}

ReadOutcome readResultFile(const std::string& path, const std::string& name, const ReadOptions& options,
                           std::vector<Block>& out, std::string& message, std::vector<std::string>& warnings) {
    std::string text;
    if (!readWholeFile(path, name, text, message)) return ReadOutcome::Error;
    return readResultText(text, name, options, out, message, warnings);
}
