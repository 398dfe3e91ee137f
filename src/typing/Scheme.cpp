/*
 * Reads typing schemes from folders, checks them strictly and joins their alleles to the gene
 * database. loadScheme collects the alleles of the FASTA files, groups them by locus and hands
 * them to readProfiles, which matches them against the header of the profile table and fills the
 * loci, the profiles and the lookup from allele numbers to profile. Reading stops at the first
 * fault, with a message in error. The later functions rely on one naming, SCHEME::LOCUS_NUMBER:
 * addSchemeGenes adds genes under it, schemesIn looks them up by it, and isSchemeGene knows them
 * by its prefix.
 */
#include "typing/Scheme.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <unordered_set>

namespace fs = std::filesystem;

namespace typing {

namespace {

// The comparison is case-sensitive and sees the last extension only: "adk.fasta" counts,
// "adk.FASTA" and "adk.fasta.gz" do not.
bool isFastaName(const fs::path& p) {
    static const std::set<std::string> kinds = {".tfa", ".fa", ".fas", ".fasta", ".fna"};
    return kinds.count(p.extension().string()) > 0;
}

bool readText(const fs::path& path, std::string& text, std::string& error) {
    // Opened at its end, so that tellg gives the size to allocate before the read starts over from
    // the beginning.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        error = path.string() + ": cannot be read";
        return false;
    }
    // Read whole into its string: a scheme's FASTA is read at every run and report.
    const std::streamoff size = in.tellg();
    in.seekg(0);
    text.assign(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (!text.empty()) in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad() || (!text.empty() && in.gcount() != static_cast<std::streamsize>(text.size()))) {
        error = path.string() + ": cannot be read";
        return false;
    }
    return true;
}

// Lines without their "\n" (and a "\r" before it).
std::vector<std::string_view> linesOf(const std::string& text) {
    // The views point into text, which must outlive them unchanged. A final newline adds no empty
    // line: "a\nb\n" gives two lines. Empty lines in between are kept, so that index + 1 stays the
    // line number for messages.
    std::vector<std::string_view> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

std::vector<std::string> splitTabs(std::string_view line) {
    std::vector<std::string> fields;
    size_t at = 0;
    while (true) {
        const size_t tab = line.find('\t', at);
        // Empty fields are kept: "1\t\t3" gives three fields, and a tab at the end gives an empty
        // last one. Column positions therefore stay aligned with the header.
        fields.emplace_back(line.substr(at, tab == std::string_view::npos ? tab : tab - at));
        if (tab == std::string_view::npos) break;
        at = tab + 1;
    }
    return fields;
}

bool wholeNumber(const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An allele number may not hold what the notation uses (",", "~", "?") or white space.
bool goodNumber(const std::string& s) {
    if (s.empty()) return false;
    for (const char c : s) {
        if (c == ',' || c == '~' || c == '?' || c == ' ' || c == '\t' || c == ':') return false;
    }
    return true;
}

std::string at(const fs::path& file, size_t line) {
    return file.string() + " line " + std::to_string(line);
}

// file points at the caller's path and is read again in readProfiles' messages, so the list of
// paths must neither change nor go away before then.
struct RawAllele {
    std::string locus, number, sequence;
    const fs::path* file = nullptr;
    size_t line = 0;
};

// Every record of one FASTA file; a file without any is a locus without alleles.
bool readFasta(const fs::path& file, std::vector<RawAllele>& out, std::string& error) {
    std::string text;
    if (!readText(file, text, error)) return false;
    const auto lines = linesOf(text);
    // out already holds the alleles of earlier files. Comparing with this count keeps a sequence
    // line at the top of one file from being appended to the last allele of the file before.
    const size_t before = out.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (line.empty()) continue;
        if (line[0] == '>') {
            std::string_view word = line.substr(1);
            const size_t space = word.find_first_of(" \t");
            if (space != std::string_view::npos) word = word.substr(0, space);
            // The last underscore splits the name, so a locus may hold underscores itself:
            // ">abc_def_12 text" is allele 12 of locus "abc_def". Names such as "abc", "_12" and
            // "abc_" are refused.
            const size_t cut = word.rfind('_');
            if (cut == std::string_view::npos || cut == 0 || cut + 1 == word.size()) {
                error = at(file, i + 1) + ": record '" + std::string(word) +
                        "' is not named LOCUS_NUMBER";
                return false;
            }
            RawAllele a{std::string(word.substr(0, cut)), std::string(word.substr(cut + 1)), "",
                        &file, i + 1};
            if (!goodNumber(a.number)) {
                error = at(file, i + 1) + ": allele number '" + a.number +
                        "' holds a character the notation uses (',', '~', '?', ':')";
                return false;
            }
            out.push_back(std::move(a));
            continue;
        }
        if (out.size() == before) {
            error = at(file, i + 1) + ": sequence before the first record";
            return false;
        }
        std::string& seq = out.back().sequence;
        // Most lines are upper-case A, C, G, T only: taken whole.
        if (std::all_of(line.begin(), line.end(),
                        [](char c) { return c == 'A' || c == 'C' || c == 'G' || c == 'T'; })) {
            seq.append(line);
            continue;
        }
        // Lower case is raised to upper case and blanks are dropped; another character, such as N
        // or a gap, refuses the scheme.
        for (const char c : line) {
            const char u = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
            if (u == 'A' || u == 'C' || u == 'G' || u == 'T') {
                seq += u;
            } else if (c != ' ' && c != '\t') {
                error = at(file, i + 1) + ": allele " + out.back().locus + "_" + out.back().number +
                        " holds '" + std::string(1, c) + "', not one of A, C, G, T";
                return false;
            }
        }
    }
    if (out.size() == before) {
        error = file.string() + " line 1: no alleles (a locus without alleles)";
        return false;
    }
    // Empty sequences can be told only after the whole file is read, as a record's sequence may
    // span several lines.
    for (size_t i = before; i < out.size(); ++i) {
        if (out[i].sequence.empty()) {
            error = at(file, out[i].line) + ": allele " + out[i].locus + "_" + out[i].number +
                    " has no sequence";
            return false;
        }
    }
    return true;
}

// The text must start with "ST<TAB>", as loadScheme has checked: this gives a first line, and a
// header of at least two columns.
bool readProfiles(const fs::path& file, const std::string& text,
                  const std::map<std::string, std::vector<RawAllele>>& byLocus, Scheme& scheme,
                  std::string& error) {
    const auto lines = linesOf(text);
    const std::vector<std::string> header = splitTabs(lines.at(0));
    std::vector<std::vector<std::string>> rows;
    // Blank lines get no entry in rows, so a row's index is not its line number. The last loop
    // walks the lines again, skipping the same ones, to name the right line.
    for (size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].empty()) continue;
        rows.push_back(splitTabs(lines[i]));
    }
    // The loci: the columns with alleles, then the extra columns.
    size_t firstExtra = header.size();
    // firstExtra ends as the number of ST and locus columns: for ST, adk, fumC, clonal_complex it
    // is 3, and loci are columns 1 and 2. While no extra column is found it equals the header's
    // size. Locus columns must be contiguous, because the code below takes columns 1 to firstExtra
    // - 1 as the loci.
    for (size_t c = 1; c < header.size(); ++c) {
        if (byLocus.count(header[c]) > 0) {
            if (firstExtra < c) {
                error = at(file, 1) + ": locus column '" + header[c] +
                        "' after the extra column '" + header[firstExtra] + "'";
                return false;
            }
            continue;
        }
        if (firstExtra == header.size()) firstExtra = c;
        // One missing or non-numeric value is enough to make the column an extra one, and so is a
        // table without rows.
        bool numbers = !rows.empty();
        for (const auto& r : rows) numbers = numbers && c < r.size() && wholeNumber(r[c]);
        if (numbers) {
            error = at(file, 1) + ": column '" + header[c] +
                    "' holds allele numbers but the scheme has no alleles of locus '" + header[c] +
                    "'";
            return false;
        }
    }
    if (firstExtra == 1) {
        error = at(file, 1) + ": no column names a locus of the scheme's FASTA files";
        return false;
    }
    std::set<std::string> seen;
    for (size_t c = 1; c < firstExtra; ++c) {
        if (!seen.insert(header[c]).second) {
            error = at(file, 1) + ": locus '" + header[c] + "' named twice";
            return false;
        }
        SchemeLocus locus;
        locus.name = header[c];
        for (const RawAllele& a : byLocus.at(header[c])) {
            // The index is the allele's position before it is appended, so the map and the vector
            // must grow together. emplace leaves an existing number alone and reports the
            // duplicate.
            if (!locus.byNumber.emplace(a.number, locus.alleles.size()).second) {
                error = at(*a.file, a.line) + ": allele " + a.locus + "_" + a.number +
                        " given twice (duplicate allele number)";
                return false;
            }
            locus.alleles.push_back({a.number, a.sequence});
        }
        scheme.loci.push_back(std::move(locus));
    }
    // The reverse check of the one on the columns: alleles whose locus is missing from the table
    // could never be part of a profile.
    for (const auto& [name, alleles] : byLocus) {
        if (seen.count(name) == 0) {
            error = at(*alleles.front().file, alleles.front().line) + ": alleles of locus '" +
                    name + "', which the profile table " + file.string() + " does not have";
            return false;
        }
    }
    scheme.extraColumns.assign(header.begin() + static_cast<std::ptrdiff_t>(firstExtra),
                               header.end());
    // The profiles' allele numbers checked a locus at a time, not a row at a time: a row
    // crosses every locus's map (3,000 in a cgMLST scheme), each lookup a cache miss. Rows
    // too short are judged below, where the first bad line is named.
    bool numbersKnown = true;
    // Column c belongs to loci[c - 1], since column 0 is the ST. "N" is accepted in a profile
    // without an allele of that number. One unknown number is enough to stop here; the row loop
    // then repeats the lookups to find its line.
    for (size_t c = 1; c < firstExtra && numbersKnown; ++c) {
        const auto& byNumber = scheme.loci[c - 1].byNumber;
        for (const std::vector<std::string>& f : rows) {
            if (c < f.size() && f[c] != "N" && byNumber.count(f[c]) == 0) {
                numbersKnown = false;
                break;
            }
        }
    }
    std::unordered_set<std::string> sts;
    sts.reserve(rows.size());
    scheme.profileOf.reserve(rows.size());
    size_t row = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].empty()) continue;
        std::vector<std::string>& f = rows[row++];
        // Values of extra columns may be missing at the end of a row, those of loci may not. With
        // seven loci and one extra column, firstExtra is 8 and the header has 9 fields, so rows of
        // 8 or 9 fields pass; the missing value becomes an empty string.
        if (f.size() < firstExtra || f.size() > header.size()) {
            error = at(file, i + 1) + ": " + std::to_string(f.size()) +
                    " fields where the header has " + std::to_string(header.size());
            return false;
        }
        Profile p;
        // Fields are moved out of rows from here on, so rows cannot be used again after this loop.
        p.st = std::move(f[0]);
        if (p.st.empty() || !sts.insert(p.st).second) {
            error = at(file, i + 1) + (p.st.empty() ? ": no ST" : ": ST " + p.st + " given twice");
            return false;
        }
        for (size_t c = 1; c < firstExtra; ++c) {
            const SchemeLocus& locus = scheme.loci[c - 1];
            if (!numbersKnown && f[c] != "N" && locus.byNumber.count(f[c]) == 0) {
                error = at(file, i + 1) + ": ST " + p.st + " names allele " + locus.name + "_" +
                        f[c] + ", which the scheme does not have";
                return false;
            }
            p.alleles.push_back(std::move(f[c]));
        }
        for (size_t c = firstExtra; c < header.size(); ++c)
            p.extra.push_back(c < f.size() ? std::move(f[c]) : std::string());
        // The size before push_back is the index this profile will get. Two STs with the same
        // numbers are refused because a set of alleles must lead to one ST; the failed emplace
        // leaves the earlier entry, which the message then names.
        if (!scheme.profileOf.emplace(p.alleles, scheme.profiles.size()).second) {
            error = at(file, i + 1) + ": ST " + p.st + " has the alleles of ST " +
                    scheme.profiles[scheme.profileOf[p.alleles]].st;
            return false;
        }
        scheme.profiles.push_back(std::move(p));
    }
    return true;
}

}  // namespace

size_t ProfileHash::operator()(const std::vector<std::string>& numbers) const {
    size_t h = numbers.size();
    // Multiplying after each number makes the hash depend on the order: "1", "2" and "2", "1" are
    // different profiles and should rarely collide.
    for (const std::string& n : numbers)
        h = (h ^ std::hash<std::string>{}(n)) * 0x9E3779B97F4A7C15ull;
    return h;
}

size_t Scheme::alleleCount() const {
    size_t n = 0;
    for (const SchemeLocus& l : loci) n += l.alleles.size();
    return n;
}

std::string schemeGenePrefix(const std::string& scheme) { return scheme + "::"; }

std::string schemeGeneName(const std::string& scheme, const std::string& locus,
                           const std::string& number) {
    return schemeGenePrefix(scheme) + locus + "_" + number;
}

bool loadScheme(const std::string& folder, Scheme& scheme, std::string& error) {
    // Starts from an empty scheme, so nothing of an earlier load remains. After a failure it may
    // be partly filled and is not to be used.
    scheme = {};
    scheme.folder = folder;
    std::error_code ec;
    fs::path dir(folder);
    if (!fs::is_directory(dir, ec)) {
        error = folder + " is not a folder that can be read";
        return false;
    }
    // The path is resolved first because "schemes/ecoli/" has an empty last part and "." names no
    // folder; both then give the real folder's name. For a symbolic link this is the name of its
    // target.
    scheme.name = fs::weakly_canonical(dir, ec).filename().string();
    if (scheme.name.empty()) scheme.name = dir.filename().string();
    // ':' is refused because "::" ends the scheme's name in gene names. Without this, a scheme
    // "a::b" would have genes that also start with the prefix of scheme "a".
    if (scheme.name.empty() || scheme.name.find_first_of(" \t\n\r:") != std::string::npos) {
        error = folder + ": the folder's name '" + scheme.name +
                "' names the scheme and may hold neither white space nor ':'";
        return false;
    }
    std::vector<fs::path> files;
    // The error code is tested after the loop too, since a failed increment ends the listing early
    // and would otherwise pass for a smaller folder.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e;
        if (it->is_regular_file(e) && it->path().filename().string()[0] != '.')
            files.push_back(it->path());
    }
    if (ec) {
        error = folder + ": cannot be listed: " + ec.message();
        return false;
    }
    // A directory lists its files in no fixed order; sorting makes the order of the alleles, and
    // which fault is reported first, the same on each run.
    std::sort(files.begin(), files.end());
    std::vector<RawAllele> alleles;
    fs::path profileFile;
    std::string profileText;
    for (const fs::path& f : files) {
        if (isFastaName(f)) {
            if (!readFasta(f, alleles, error)) return false;
            continue;
        }
        std::string text;
        if (!readText(f, text, error)) return false;
        if (text.rfind("ST\t", 0) != 0) continue;  // a README, a log: not the scheme's
        if (!profileFile.empty()) {
            error = folder + ": two profile tables, " + profileFile.string() + " and " + f.string();
            return false;
        }
        profileFile = f;
        profileText = std::move(text);
    }
    if (alleles.empty()) {
        error = folder + ": no FASTA file of alleles (.tfa, .fa, .fas, .fasta, .fna)";
        return false;
    }
    if (profileFile.empty()) {
        error = folder + ": no profile table (a tab-separated file starting \"ST<TAB>\")";
        return false;
    }
    // Grouping by locus lets one file hold many loci and one locus span several files. Within a
    // locus the alleles keep the order in which they were read.
    std::map<std::string, std::vector<RawAllele>> byLocus;
    for (RawAllele& a : alleles) byLocus[a.locus].push_back(std::move(a));
    return readProfiles(profileFile, profileText, byLocus, scheme, error);
}

bool loadSchemes(const std::vector<std::string>& folders, std::vector<Scheme>& schemes,
                 std::string& error) {
    schemes.clear();
    std::set<std::string> names;
    for (const std::string& f : folders) {
        Scheme s;
        if (!loadScheme(f, s, error)) {
            error = "scheme " + f + ": " + error;
            return false;
        }
        // Gene names are built from the scheme's name, so "x/ecoli" and "y/ecoli" cannot be loaded
        // together: their alleles could not be told apart.
        if (!names.insert(s.name).second) {
            error = "scheme " + f + ": a second scheme named '" + s.name + "'";
            return false;
        }
        schemes.push_back(std::move(s));
    }
    return true;
}

// Each name is checked just before it is added, so on failure genes already holds the alleles that
// came before the clash.
bool addSchemeGenes(const std::vector<Scheme>& schemes, Sequencelist& genes, std::string& error) {
    for (const Scheme& s : schemes) {
        for (const SchemeLocus& l : s.loci) {
            for (const SchemeAllele& a : l.alleles) {
                const std::string name = schemeGeneName(s.name, l.name, a.number);
                if (genes.sequencesView().count(name) > 0) {
                    error = "gene '" + name +
                            "' of the database has the name of an allele of scheme " + s.folder +
                            "; rename it";
                    return false;
                }
                // The name is passed in with a leading '>', as a FASTA header, while lookups use
                // it without.
                genes.InsertPairToList(">" + name, a.sequence);
            }
        }
    }
    return true;
}

bool schemesIn(const std::vector<Scheme>& schemes, const Sequencelist& genes,
               std::string& missing) {
    for (const Scheme& s : schemes) {
        for (const SchemeLocus& l : s.loci) {
            for (const SchemeAllele& a : l.alleles) {
                const std::string name = schemeGeneName(s.name, l.name, a.number);
                const auto it = genes.sequencesView().find(name);
                if (it == genes.sequencesView().end() || it->second.size() != a.sequence.size()) {
                    missing = "does not hold allele " + name + " of scheme " + s.folder +
                              " (an index keeps names and lengths); build it again with orvalis "
                              "index --scheme " +
                              s.folder;
                    return false;
                }
            }
        }
    }
    return true;
}

bool isSchemeGene(const std::vector<Scheme>& schemes, const std::string& name) {
    for (const Scheme& s : schemes) {
        // At least one character must follow the "::". With scheme "ecoli", "ecoli::adk_1" belongs
        // to it, while "ecoli2::adk_1" does not, as "2:" stands where "::" should. The length test
        // comes first and keeps both comparisons inside the name.
        if (name.size() > s.name.size() + 2 && name.compare(0, s.name.size(), s.name) == 0 &&
            name.compare(s.name.size(), 2, "::") == 0)
            return true;
    }
    return false;
}

SequenceMap withoutSchemeGenes(const std::vector<Scheme>& schemes, const SequenceMap& genes) {
    SequenceMap out;
    for (const auto& [name, seq] : genes)
        if (!isSchemeGene(schemes, name)) out.emplace_hint(out.end(), name, seq);
    return out;
}

}  // namespace typing
