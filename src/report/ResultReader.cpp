/*
 * Turns the text of result files into counts per position of a gene, and those into figures.
 * LineReader parses lines and passes good rows to RunBuilder, which cuts them into blocks in the
 * caller's vector; parseResultText feeds it from memory, parseResultFile from pieces of a file.
 * readResultText makes a SampleRun of each block through runFigures, and readResultFile does so
 * for a file loaded whole. judgeResultFile stands apart and looks at the first line. A reader
 * needs one order of calls: lines until one returns false or the input ends, then finish once,
 * which gives the outcome.
 */
#include "report/ResultReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "hits/ResultFormat.h"
#include "io/ByteSource.h"
#include "io/Posix.h"

namespace {

constexpr std::string_view kHeader = kResultHeaderLine;

// Builds blocks from rows as they come, with one gene in hand: its counts gather in depth_ and
// move to the last block of out_ when the gene ends. Nothing else may append to out_ meanwhile,
// since out_.back() is taken to be the open block.
class RunBuilder {
  public:
    RunBuilder(const std::string& name, const SequenceMap* db, std::vector<RunDepths>& out,
               std::vector<std::string>& warnings)
        : name_(name), db_(db), out_(out), warnings_(warnings), first_(out.size()) {}

    // Opens a block even if no row follows, so a file of just a header gives one empty block and
    // finish adds no second one.
    void header() {
        finishBlock();
        openBlock();
    }

    // Takes rows in file order. For rows a 0, a 1, b 0, a 0 the last one has a name below b, so it
    // closes the first block (a, b) and opens a second.
    void row(const ResultRow& r, uint64_t lineNo) {
        if (!open_) {
            openBlock();
        } else if (r.gene < gene_ || (r.gene == gene_ && r.position <= lastPosition_)) {
            finishBlock();
            openBlock();
        }
        // The inGene_ test matters after openBlock, where gene_ is empty and no gene has been
        // started yet.
        if (r.gene != gene_ || !inGene_) startGene(r.gene, lineNo);
        lastPosition_ = r.position;
        // Without a database length each row adds one entry, so the gene's length is its number of
        // rows. With one, the position is the index.
        if (dbLength_ < 0) {
            depth_.push_back(r.count);
        } else if (r.position < static_cast<uint64_t>(dbLength_)) {
            // Positions count from 0: a length of 100 takes 0 to 99, and 100 goes to the warning
            // below, given once per gene for the whole file.
            depth_[r.position] = r.count;
        } else if (beyondWarned_.insert(std::string(r.gene)).second) {
            warnings_.push_back(name_ + " line " + std::to_string(lineNo) + ": position " +
                                std::to_string(r.position) + " of gene " + std::string(r.gene) +
                                " lies beyond its length in the database (" +
                                std::to_string(dbLength_) + "); such positions are left out");
        }
    }

    void finish() {
        finishBlock();
        // No block was opened, so there was neither a header nor a row: the file still gets its
        // one empty block.
        if (out_.size() == first_) openBlock(), finishBlock();
    }

  private:
    void openBlock() {
        out_.emplace_back();
        open_ = true;
        inGene_ = false;
        gene_.clear();
    }

    // The previous gene must be stored first, because its name and counts are overwritten here.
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
                // Starts at the full database length in zeros, so a position without a row counts
                // as 0.
                depth_.assign(it->second.size(), 0);
            } else if (missingWarned_.insert(std::string(gene)).second) {
                warnings_.push_back(name_ + " line " + std::to_string(lineNo) + ": gene " +
                                    std::string(gene) +
                                    " is not in the database; its length is taken from its rows");
            }
        }
    }

    // Stores the gene in hand, if there is one. Calling it again does nothing, which lets
    // startGene and finishBlock both call it freely.
    void finishGene() {
        if (!inGene_) return;
        out_.back().genes.push_back({std::string(gene_), std::move(depth_)});
        // A moved-from vector has no promised content; this makes it empty for certain.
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
    std::vector<RunDepths>& out_;
    std::vector<std::string>& warnings_;
    // Size of out_ at the start: blocks before it came from the caller, and finish compares with
    // it to see whether any were added.
    const size_t first_;
    bool open_ = false;
    bool inGene_ = false;
    std::string gene_;  // its own copy: a file is read in pieces
    uint64_t lastPosition_ = 0;
    // -1 while the gene's length is not known from a database; 0 would be a real length.
    int64_t dbLength_ = -1;
    std::vector<uint64_t> depth_;
    std::set<std::string> missingWarned_, beyondWarned_;
};

// A row's longest line: a gene name of 1 MiB (the index's cap) and room for the rest.
constexpr size_t kMaxLine = (size_t(1) << 20) + 4096;

// Lines of a result file one at a time, in file order, into blocks.
class LineReader {
  public:
    // Keeps references to name and the vectors, which must outlive the reader. The sizes at this
    // moment are what a fault rolls back to.
    LineReader(const std::string& name, const SequenceMap* db, std::vector<RunDepths>& out,
               std::vector<std::string>& warnings)
        : name_(name),
          out_(out),
          warnings_(warnings),
          before_(out.size()),
          warningsBefore_(warnings.size()),
          builder_(name, db, out, warnings) {}

    // ended: the line had its line end. False when the file is judged and reading stops.
    bool line(std::string_view line, bool ended) {
        ++lineNo_;
        // Accepts Windows line ends; without this the header would not compare equal.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line == kHeader) {
            builder_.header();
            return true;
        }
        const std::string fault = parseResultRow(line, !ended, row_);
        if (fault.empty()) {
            builder_.row(row_, lineNo_);
            return true;
        }
        // Drops the blocks added by this reader and keeps the caller's earlier ones. The builder
        // may still hold its block for open, so it must get no further call after this.
        out_.resize(before_);
        if (lineNo_ == 1) {
            warnings_.resize(warningsBefore_);
            error_ = name_ +
                     " is not a result file (its first line is neither a header nor a result row)";
            outcome_ = ReadOutcome::NotResult;
        } else {
            // Unlike a fault in the first line, this keeps the warnings gathered so far.
            error_ = name_ + " line " + std::to_string(lineNo_) + ": " + fault;
            outcome_ = ReadOutcome::Error;
        }
        return false;
    }

    // The next line is longer than kMaxLine: judged without holding it.
    bool tooLong() {
        ++lineNo_;
        out_.resize(before_);
        if (lineNo_ == 1) {
            warnings_.resize(warningsBefore_);
            error_ = name_ + " is not a result file (its first line is longer than any row)";
            outcome_ = ReadOutcome::NotResult;
        } else {
            error_ = name_ + " line " + std::to_string(lineNo_) + ": longer than " +
                     std::to_string(kMaxLine) + " bytes (gene names are capped at 1 MiB)";
            outcome_ = ReadOutcome::Error;
        }
        return false;
    }

    ReadOutcome finish(std::string& error) {
        // After a fault the builder is left alone: its open block was removed from out_, and
        // storing its last gene would write to a block that is gone.
        if (outcome_ != ReadOutcome::Result) {
            error = error_;
            return outcome_;
        }
        builder_.finish();
        return ReadOutcome::Result;
    }

  private:
    const std::string& name_;
    std::vector<RunDepths>& out_;
    std::vector<std::string>& warnings_;
    const size_t before_, warningsBefore_;
    RunBuilder builder_;
    uint64_t lineNo_ = 0;
    ResultRow row_;
    ReadOutcome outcome_ = ReadOutcome::Result;
    std::string error_;
};

}  // namespace

ReadOutcome parseResultText(std::string_view text, const std::string& name, const SequenceMap* db,
                            std::vector<RunDepths>& out, std::string& error,
                            std::vector<std::string>& warnings) {
    // Walks the text by line ends. A line end at the very end of the text starts no further line,
    // and a last line without one is passed with ended false.
    LineReader reader(name, db, out, warnings);
    size_t at = 0;
    while (at < text.size()) {
        const char* nl =
            static_cast<const char*>(std::memchr(text.data() + at, '\n', text.size() - at));
        const size_t end = nl ? static_cast<size_t>(nl - text.data()) : text.size();
        const bool more = end - at > kMaxLine
                              ? reader.tooLong()
                              : reader.line(text.substr(at, end - at), nl != nullptr);
        // Without a line end this steps past the size, which ends the loop.
        at = end + 1;
        if (!more) break;
    }
    return reader.finish(error);
}

ReadOutcome parseResultFile(const std::string& path, const std::string& name, const SequenceMap* db,
                            std::vector<RunDepths>& out, std::string& error,
                            std::vector<std::string>& warnings) {
    // Plain or gzip (a compressed result file, BGZF), told by its first bytes.
    ByteSource in(path, false);
    if (!in.isOpen()) {
        error = "cannot read " + name + ": " + in.error();
        return ReadOutcome::Error;
    }
    LineReader reader(name, db, out, warnings);
    // Pieces of 1 MiB: memory does not grow with the file; a line spanning two is carried over.
    std::vector<char> buffer(size_t(1) << 20);
    std::string carry;
    bool more = true;
    while (more) {
        const size_t n = in.read(buffer.data(), buffer.size());
        // Looked at before n, so a failed read that brought no bytes is not taken for the end of
        // the file.
        if (in.failed()) {
            error = "cannot read " + name + ": " + in.error();
            out.resize(0);
            return ReadOutcome::Error;
        }
        if (n == 0) {
            // No bytes while the source is still reading is not the end; ask again.
            if (in.state() == ByteSource::State::Reading) continue;
            break;
        }
        std::string_view piece(buffer.data(), n);
        while (more && !piece.empty()) {
            const size_t nl = piece.find('\n');
            // npos is larger than any size, so min counts the whole piece when it has no line end.
            // With 1000000 bytes carried and 60000 more without one, 1060000 passes the limit of
            // 1052672 and the line is judged before it is appended.
            if (carry.size() + std::min(nl, piece.size()) > kMaxLine) {
                more = reader.tooLong();
                break;
            }
            if (nl == std::string_view::npos) {
                carry.append(piece);
                break;
            }
            // A line within one piece is passed as a view without copying; only one that spans
            // pieces goes through carry.
            if (carry.empty()) {
                more = reader.line(piece.substr(0, nl), true);
            } else {
                carry.append(piece.substr(0, nl));
                more = reader.line(carry, true);
                carry.clear();
            }
            piece.remove_prefix(nl + 1);
        }
    }
    // The last line had no line end. After a fault, carry may still hold part of a line that was
    // too long, so more is tested first. The return value is not needed: finish gives the outcome.
    if (more && !carry.empty()) reader.line(carry, false);
    return reader.finish(error);
}

// Gives figures in name order. The caller's scratch vector is handed to each computation, so one
// buffer can serve many genes and blocks.
std::vector<GeneFigures> runFigures(const RunDepths& block, const ReadOptions& options,
                                    std::vector<uint64_t>& scratch) {
    std::vector<GeneFigures> all;
    const auto figures = [&](const GeneDepth& g) {
        return computeFigures(g.gene, g.depth, options.minBreadth, scratch);
    };
    if (!options.db) {
        for (const GeneDepth& g : block.genes) all.push_back(figures(g));
        return all;
    }
    // Database genes without rows, merged in name order.
    all.reserve(options.db->size() + block.genes.size());
    // Both sides must ascend by name. With database genes a, b, d and block genes b, c the result
    // is a uncovered, b, c, d uncovered: c, which the database lacks, is put in before d, and any
    // left after the last database gene follow at the end.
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

ReadOutcome readResultText(std::string_view text, const std::string& name,
                           const ReadOptions& options, std::vector<SampleRun>& out,
                           std::string& error, std::vector<std::string>& warnings) {
    // Blocks are gathered apart from out, so a fault leaves out as it was, and their number is
    // known before the first is named.
    std::vector<RunDepths> raw;
    const ReadOutcome outcome = parseResultText(text, name, options.db, raw, error, warnings);
    if (outcome != ReadOutcome::Result) return outcome;
    const std::string base(resultStem(name));
    std::vector<uint64_t> scratch;
    for (size_t i = 0; i < raw.size(); ++i) {
        SampleRun b;
        b.file = name;
        b.files = {name};
        b.number = static_cast<int>(i) + 1;
        // Two blocks of a file with stem s become "s #1" and "s #2"; a single block is plain "s".
        b.sample = raw.size() > 1 ? base + " #" + std::to_string(b.number) : base;
        b.genes = runFigures(raw[i], options, scratch);
        out.push_back(std::move(b));
    }
    return ReadOutcome::Result;
}

bool readWholeFile(const std::string& path, const std::string& name, std::string& text,
                   std::string& error) {
    std::ifstream in(path, std::ios::binary);
    text.clear();
    if (in) {
        in.seekg(0, std::ios::end);
        const auto size = in.tellg();
        in.seekg(0);
        // An empty file skips the read and succeeds with empty text. The test also keeps a failed
        // tellg, which gives -1, from becoming a huge size.
        if (size > 0) {
            text.resize(static_cast<size_t>(size));
            in.read(text.data(), size);
        }
    }
    if (!in) {
        error = "cannot read " + name + ": " + posix::errnoText(errno);
        return false;
    }
    return true;
}

ReadOutcome judgeResultFile(const std::string& path, const std::string& name, std::string& error) {
    ByteSource in(path, false);
    if (!in.isOpen()) {
        error = "cannot read " + name + ": " + in.error();
        return ReadOutcome::Error;
    }
    // A row is four fields of a name and two numbers; a first line longer than this is none.
    constexpr size_t kLongestFirstLine = size_t(1) << 20;
    std::string line;
    bool ended = false;
    char piece[4096];
    // Reads until the first line end or until the line passes the limit, so at most one piece more
    // than the limit is held.
    while (!ended && line.size() <= kLongestFirstLine) {
        const size_t n = in.read(piece, sizeof piece);
        if (n == 0 && in.state() == ByteSource::State::Reading) continue;
        if (n == 0) break;
        const std::string_view got(piece, n);
        const size_t nl = got.find('\n');
        line.append(got.substr(0, nl));
        ended = nl != std::string_view::npos;
    }
    if (in.failed()) {
        error = "cannot read " + name + ": " + in.error();
        return ReadOutcome::Error;
    }
    // No byte at all. A file that begins with a line end has ended set and is judged as a line
    // below.
    if (line.empty() && !ended)
        return ReadOutcome::Result;  // an empty file: a raw file without hits
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ResultRow row;
    if (line == kHeader ||
        (line.size() <= kLongestFirstLine && parseResultRow(line, false, row).empty()))
        return ReadOutcome::Result;
    error = name + " is not a result file (its first line is neither a header nor a result row)";
    return ReadOutcome::NotResult;
}

ReadOutcome readResultFile(const std::string& path, const std::string& name,
                           const ReadOptions& options, std::vector<SampleRun>& out,
                           std::string& error, std::vector<std::string>& warnings) {
    std::string text;
    if (!readWholeFile(path, name, text, error)) return ReadOutcome::Error;
    return readResultText(text, name, options, out, error, warnings);
}

bool addDepths(std::vector<uint64_t>& sum, const std::vector<uint64_t>& more,
               const std::string& files, const std::string& gene, std::string& error) {
    // A pass that only checks, before anything is added, so that a failure leaves sum untouched.
    // Positions beyond the shorter vector cannot overflow, being added to 0.
    for (size_t p = 0; p < more.size() && p < sum.size(); ++p) {
        uint64_t total = 0;
        if (__builtin_add_overflow(sum[p], more[p], &total)) {
            error = "the counts of gene " + gene + " at position " + std::to_string(p) + " in " +
                    files + " add up to more than 18446744073709551615";
            return false;
        }
    }
    // The new places must be there before the second pass: {1, 2} with {5, 5, 7} becomes {1, 2, 0}
    // and then {6, 7, 7}.
    if (more.size() > sum.size()) sum.resize(more.size(), 0);
    for (size_t p = 0; p < more.size(); ++p) sum[p] += more[p];
    return true;
}
