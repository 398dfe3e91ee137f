/*
 * Packs the gene list, warnings and statistics into one byte string and unpacks them again. Lists
 * are preceded by a 64-bit count and texts by a 32-bit length, with no tags between, so decodeMeta
 * must read the fields in exactly the order encodeMeta writes them. Decoding checks the values
 * against the header as it goes and returns an empty string on success, otherwise the reason, with
 * m possibly half filled.
 */
#include "index/GeneList.h"

#include <cstring>
#include <limits>

namespace indexfile {
namespace {

// The gene list and statistics, little structures in a byte string.
class MetaWriter {
  public:
    // Numbers are stored as they lie in memory, so in the byte order of the machine.
    void u32(uint32_t v) { bytes_.append(reinterpret_cast<const char*>(&v), 4); }
    void u64(uint64_t v) { bytes_.append(reinterpret_cast<const char*>(&v), 8); }
    void text(const std::string& s) {
        u32(static_cast<uint32_t>(s.size()));
        bytes_ += s;
    }
    const std::string& bytes() const { return bytes_; }

  private:
    std::string bytes_;
};

class MetaReader {
  public:
    explicit MetaReader(std::string_view bytes) : bytes_(bytes) {}
    bool u32(uint32_t& v) { return take(&v, 4); }
    bool u64(uint64_t& v) { return take(&v, 8); }
    bool text(std::string& s) {
        uint32_t n = 0;
        if (!u32(n) || n > kMaxName || n > bytes_.size() - at_) return false;
        s.assign(bytes_.data() + at_, n);
        at_ += n;
        return true;
    }
    bool done() const { return at_ == bytes_.size(); }

  private:
    // Compares with what is left instead of adding n to at_, which could wrap. With 10 bytes and
    // at_ at 8, a u32 finds 2 left and is refused, and at_ stays at 8.
    bool take(void* to, size_t n) {
        if (n > bytes_.size() - at_) return false;
        std::memcpy(to, bytes_.data() + at_, n);
        at_ += n;
        return true;
    }
    std::string_view bytes_;
    size_t at_ = 0;
};

// What a FASTA header word can be: without whitespace or NUL. It may be empty: the word
// of "> name" (a blank after '>', as real panels have) is, and a run from the database takes
// that gene, so its index must load.
bool isGeneName(std::string_view name) {
    // The explicit length 7 keeps the NUL in the set; without it the view would end before that
    // character.
    return name.find_first_of(std::string_view(" \t\n\r\v\f\0", 7)) == std::string_view::npos;
}

}  // namespace

std::string encodeMeta(const Meta& m) {
    MetaWriter w;
    w.text(m.databasePath);
    w.u64(m.warnings.size());
    for (const std::string& s : m.warnings) w.text(s);
    w.u64(m.emptyGeneNames.size());
    for (const std::string& s : m.emptyGeneNames) w.text(s);
    w.u64(m.genes.size());
    for (const auto& [name, length] : m.genes) {
        w.u64(length);
        w.text(name);
    }
    w.u64(m.treeGenes.size());
    for (uint32_t g : m.treeGenes) w.u32(g);
    w.u64(m.histogram.size());
    for (const auto& [pairs, windows] : m.histogram) {
        w.u64(static_cast<uint64_t>(pairs));
        w.u64(static_cast<uint64_t>(windows));
    }
    return w.bytes();
}

// m's histogram must come in empty, because entries are added to it and a pair count already
// present makes decoding fail.
std::string decodeMeta(std::string_view bytes, const Header& h, const LoadLimits& limits, Meta& m) {
    MetaReader r(bytes);
    const std::string bad = "the gene list is malformed";
    uint64_t n = 0;
    // Counts are checked before each resize, so a damaged one cannot ask for a huge allocation.
    if (!r.text(m.databasePath) || !r.u64(n) || n > kMaxWarnings) return bad;
    m.warnings.resize(n);
    for (std::string& s : m.warnings) {
        if (!r.text(s)) return bad;
    }
    if (!r.u64(n) || n > 10 || n > h.emptyGenes) return bad;
    m.emptyGeneNames.resize(n);
    for (std::string& s : m.emptyGeneNames) {
        if (!r.text(s) || !isGeneName(s)) return bad;
    }
    // A gene takes at least 12 bytes, 8 for its length and 4 for the size of its name, so 120
    // bytes can hold no more than 10 genes.
    if (!r.u64(n) || n != h.genes || n > bytes.size() / 12) return bad;
    m.genes.resize(n);
    uint64_t letters = 0, considered = 0;
    const auto L = static_cast<uint64_t>(h.treeLength);
    for (size_t g = 0; g < m.genes.size(); ++g) {
        auto& [name, length] = m.genes[g];
        if (!r.u64(length) || !r.text(name)) return bad;
        if (!isGeneName(name))
            return "a gene name holds a blank, tab, line break or NUL, which no FASTA header "
                   "word does";
        // The strict comparison refuses duplicate names as well as misplaced ones.
        if (g > 0 && !(m.genes[g - 1].first < name)) return "the gene list is not in name order";
        if (length > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
            return "a gene is longer than 2147483647 letters";
        letters += length;
        // A gene of 100 letters with tree length 16 has 85 start positions; a gene shorter than
        // the tree length adds none.
        if (length >= L) considered += length - L + 1;
    }
    if (letters > limits.maxGeneLetters) {
        return "its genes hold " + std::to_string(letters) + " letters, more than the " +
               std::to_string(limits.maxGeneLetters) + " allowed";
    }
    if (considered != h.consideredWindows)
        return "the gene lengths do not give the windows the header counts";
    if (!r.u64(n) || n != h.treeGenes || n > m.genes.size()) return bad;
    m.treeGenes.resize(n);
    // Each entry is an index into m.genes, so it must lie below the gene count.
    for (uint32_t& g : m.treeGenes) {
        if (!r.u32(g) || g >= m.genes.size()) return bad;
    }
    if (!r.u64(n) || n > h.distinct + 1) return bad;
    uint64_t windows = 0, pairs = 0;
    for (uint64_t i = 0; i < n; ++i) {
        uint64_t p = 0, w = 0;
        if (!r.u64(p) || !r.u64(w) || p > h.pairs || w == 0 || w > h.distinct) return bad;
        if (!m.histogram.emplace(static_cast<int64_t>(p), static_cast<int64_t>(w)).second)
            return bad;
        windows += w;
        pairs += p * w;  // both at most 2^32: no overflow
        // Checked in every round, so the sums stay small enough for the next addition. The entries
        // 1 pair for 3 windows and 2 pairs for 1 window come to 4 windows and 5 pairs.
        if (windows > h.distinct || pairs > h.pairs) return bad;
    }
    if (windows != h.distinct || pairs != h.pairs) return "the statistics do not match the pairs";
    // Bytes left over after the last field also count as damage.
    if (!r.done()) return bad;
    return "";
}

}  // namespace indexfile
