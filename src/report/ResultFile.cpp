#include "report/ResultFile.h"

#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace {

constexpr std::string_view kHeader = "File\tGene\tNucl Position\tHit Occurence";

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
        if (n == 4) return "more than 4 tab-separated fields";
        field[n++] = line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from);
        if (tab == std::string_view::npos) break;
        from = tab + 1;
    }
    if (n < 4) return "truncated row (" + std::to_string(n) + " of 4 fields)";
    if (lastWithoutEnd) return "truncated row (no line end after the last field)";
    if (field[1].empty()) return "empty gene name";
    const auto number = [](std::string_view text, const char* what, uint64_t& value) -> std::string {
        if (text.size() > 1 && text[0] == '-' && text.find_first_not_of("0123456789", 1) == std::string_view::npos)
            return std::string("negative ") + what + " '" + std::string(text) + "'";
        if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
            return std::string(what) + " '" + std::string(text) + "' is not a whole number";
        const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
        if (r.ec != std::errc()) return std::string(what) + " '" + std::string(text) + "' is out of range";
        return {};
    };
    if (std::string e = number(field[2], "position", row.position); !e.empty()) return e;
    if (std::string e = number(field[3], "count", row.count); !e.empty()) return e;
    row.gene = field[1];
    return {};
}

class BlockBuilder {
public:
    BlockBuilder(const std::string& name, const ReadOptions& o, std::vector<Block>& out,
                 std::vector<std::string>& warnings)
        : name_(name), options_(o), out_(out), warnings_(warnings), first_(out.size()) {}

    void header() {
        finishBlock();
        openBlock();
    }

    void row(const Row& r, uint64_t lineNo) {
        if (!open_) {
            openBlock();
        } else if (r.gene < gene_ || (r.gene == gene_ && r.position <= lastPosition_)) {
            finishBlock();
            openBlock();
        }
        if (r.gene != gene_ || !inGene_) startGene(r.gene, lineNo);
        lastPosition_ = r.position;
        if (dbLength_ < 0) {
            depth_.push_back(r.count);
        } else if (r.position < static_cast<uint64_t>(dbLength_)) {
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
        if (out_.size() == first_) openBlock(), finishBlock();
        const size_t blocks = out_.size() - first_;
        const std::string base = name_.size() > 4 ? name_.substr(0, name_.size() - 4) : name_;
        for (size_t i = first_; i < out_.size(); ++i) {
            out_[i].sample = blocks > 1 ? base + " #" + std::to_string(out_[i].number) : base;
        }
    }

private:
    void openBlock() {
        Block b;
        b.file = name_;
        b.number = static_cast<int>(out_.size() - first_) + 1;
        out_.push_back(std::move(b));
        open_ = true;
        inGene_ = false;
        gene_ = {};
    }

    void startGene(std::string_view gene, uint64_t lineNo) {
        finishGene();
        gene_ = gene;
        inGene_ = true;
        depth_.clear();
        dbLength_ = -1;
        if (options_.db) {
            const auto it = options_.db->find(std::string(gene));
            if (it != options_.db->end()) {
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
        out_.back().genes.push_back(computeFigures(std::string(gene_), depth_, options_.minBreadth, scratch_));
        inGene_ = false;
    }

    void finishBlock() {
        if (!open_) return;
        finishGene();
        open_ = false;
        if (!options_.db) return;
        // Database genes without rows, merged in name order.
        std::vector<GeneFigures> hit = std::move(out_.back().genes);
        std::vector<GeneFigures> all;
        all.reserve(options_.db->size() + hit.size());
        auto h = hit.begin();
        for (const auto& [gene, seq] : *options_.db) {
            while (h != hit.end() && h->gene < gene) all.push_back(std::move(*h++));
            if (h != hit.end() && h->gene == gene) {
                all.push_back(std::move(*h++));
            } else {
                all.push_back(uncoveredFigures(gene, seq.size()));
            }
        }
        while (h != hit.end()) all.push_back(std::move(*h++));
        out_.back().genes = std::move(all);
    }

    const std::string& name_;
    const ReadOptions& options_;
    std::vector<Block>& out_;
    std::vector<std::string>& warnings_;
    const size_t first_;
    bool open_ = false;
    bool inGene_ = false;
    std::string_view gene_;
    uint64_t lastPosition_ = 0;
    int64_t dbLength_ = -1;
    std::vector<uint64_t> depth_;
    std::vector<uint64_t> scratch_;
    std::set<std::string> missingWarned_, beyondWarned_;
};

}  // namespace

ReadOutcome readResultText(std::string_view text, const std::string& name, const ReadOptions& options,
                           std::vector<Block>& out, std::string& message, std::vector<std::string>& warnings) {
    const size_t before = out.size();
    const size_t warningsBefore = warnings.size();
    BlockBuilder builder(name, options, out, warnings);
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

ReadOutcome readResultFile(const std::string& path, const std::string& name, const ReadOptions& options,
                           std::vector<Block>& out, std::string& message, std::vector<std::string>& warnings) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    if (in) {
        in.seekg(0, std::ios::end);
        const auto size = in.tellg();
        in.seekg(0);
        if (size > 0) {
            text.resize(static_cast<size_t>(size));
            in.read(text.data(), size);
        }
    }
    if (!in) {
        message = "cannot read " + name + ": " + std::strerror(errno);
        return ReadOutcome::Error;
    }
    return readResultText(text, name, options, out, message, warnings);
}
