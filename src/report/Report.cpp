#include "report/Report.h"

#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <set>

#include "call/Panel.h"
#include "call/ReadCaller.h"
#include "call/WindowEvidence.h"
#include "evidence/EvidenceFile.h"
#include "hits/ResultFormat.h"
#include "index/DNATree.h"
#include "index/IndexFile.h"
#include "index/IndexGuard.h"
#include "io/Log.h"
#include "io/Sha256.h"
#include "io/WholeFile.h"
#include "report/JsonText.h"
#include "report/Writers.h"
#include "sys/Threads.h"
#include "typing/MlstReport.h"

namespace fs = std::filesystem;

namespace {

// Whole or not at all, through a temporary file of its own (io/WholeFile.h).
bool writeFile(const fs::path& path, const std::function<void(std::ostream&)>& fill,
               std::string& error) {
    return writeWholeFile(path.string(), fill, error);
}

// With more samples than this, a sample's summary lists only the genes with rows: every
// database gene in every one of 100,000 samples would be rows by the billion.
constexpr size_t kSamplesListingEveryGene = 1000;

// "3,10-12": positions at depth 0 as ranges.
std::string rangesOf(const std::vector<ZeroRun>& runs) {
    std::string s;
    for (const ZeroRun& r : runs) {
        if (!s.empty()) s += ',';
        s += std::to_string(r.first);
        if (r.last != r.first) s += '-' + std::to_string(r.last);
    }
    return s;
}

// The evidence file beside a result file ("a.fastq.txt" or "a.fastq.txt.gz":
// "a.fastq.evidence.tsv").
fs::path evidenceBeside(const fs::path& result) {
    const std::string name = result.filename().string();
    const std::string base(resultStem(name));
    return fs::path(evidencePath((result.parent_path() / "").string(), base));
}

bool isRegularFile(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// What the calls from reads need beyond the panel.
struct ReadCalling {
    const SequenceMap* sequences = nullptr;
    double minBreadth = 0.3;
    bool fromReads = true;
    KeptRows* kept = nullptr;
};

// The block the run kept of file, where it is what reading the file would give: each gene
// in db (when given) at its length there, so that no row lies beyond it and none warns.
RunDepths* keptBlock(KeptRows* kept, const std::string& file, const SequenceMap* db) {
    if (!kept) return nullptr;
    const auto it = kept->files.find(file);
    if (it == kept->files.end()) return nullptr;
    if (db) {
        for (const GeneDepth& g : it->second.genes) {
            const auto d = db->find(g.gene);
            if (d == db->end() || d->second.size() != g.depth.size()) return nullptr;
        }
    }
    return &it->second;
}

// The section the run kept of file's evidence file, the whole of that file.
FileEvidence* keptEvidence(KeptRows* kept, const std::string& file) {
    if (!kept) return nullptr;
    const auto it = kept->evidence.find(file);
    return it == kept->evidence.end() ? nullptr : &it->second;
}

// A call from reads in the panel's numbers, with the window figures of its allele from the
// block's rows (hits per window start of each gene of the block, by name).
AlleleCall panelCall(
    const ReadCall& r, const Panel& panel,
    const std::map<std::string, std::pair<const GeneDepth*, const std::vector<uint64_t>*>>& rows) {
    AlleleCall c;
    for (const std::string& name : r.alleles) {
        const int64_t g = panel.find(name);
        if (g >= 0) c.alleles.push_back(static_cast<uint32_t>(g));
    }
    if (c.alleles.empty()) return c;
    const uint32_t lead = c.alleles.front();
    const auto hitsOf = [&](uint32_t gene, uint64_t& hit, double& sum) {
        hit = 0, sum = 0;
        const auto it = rows.find(panel.name(gene));
        if (it == rows.end()) return;
        const auto cls = panel.classes(gene);
        const std::vector<uint64_t>& h = *it->second.second;
        for (size_t p = 0; p < h.size(); ++p) {
            if (p < cls.size() && cls[p] == Panel::kNoClass) continue;
            hit += h[p] > 0;
            sum += static_cast<double>(h[p]);
        }
    };
    c.kind = r.kind;
    c.family = panel.family(lead);
    c.length = r.length;
    c.windows = panel.storedWindows(lead);
    double hitSum = 0;
    hitsOf(lead, c.windowsHit, hitSum);
    c.windowDepth = c.windows ? hitSum / static_cast<double>(c.windows) : 0;
    if (const auto it = rows.find(panel.name(lead)); it != rows.end() && r.length > 0) {
        double sum = 0;
        for (const uint64_t d : it->second.first->depth) sum += static_cast<double>(d);
        c.meanDepth = sum / static_cast<double>(r.length);
    }
    c.covered = r.covered;
    c.differences = r.differences;
    for (const AlleleEdit& e : r.edits)
        c.diffPositions.push_back(static_cast<uint32_t>(e.position));
    for (const auto& [name, placed] : r.close) {
        const int64_t g = panel.find(name);
        if (g < 0) continue;
        uint64_t hit = 0;
        double sum = 0;
        hitsOf(static_cast<uint32_t>(g), hit, sum);
        c.close.push_back({static_cast<uint32_t>(g),
                           panel.storedWindows(static_cast<uint32_t>(g)) -
                               std::min(hit, panel.storedWindows(static_cast<uint32_t>(g)))});
    }
    c.fromReads = true;
    c.reads = r.reads;
    c.readsHit = r.readsHit;
    c.readsPlaced = r.readsPlaced;
    c.readDepth = r.readDepth;
    c.share = r.share;
    c.identity = r.identity;
    c.coveredFirst = r.coveredFirst;
    c.coveredLast = r.coveredLast;
    c.editNames = r.editNames;
    return c;
}

struct SampleOutcome {
    std::vector<SampleRun> runs;
    std::vector<std::string> warnings;
    std::string error;  // a faulty file: no report
};

// One sample: its files read, the same run's blocks summed position by position, the
// figures, and with a panel the window evidence and the calls.
SampleOutcome readSample(const SampleGroup& group, const fs::path& dir, const ReadOptions& read,
                         const Panel* panel, const CallSettings& callSettings,
                         const ReadCalling& reading, bool listEveryGene,
                         const std::vector<typing::Scheme>& schemes, const SequenceMap* rowsDb) {
    SampleOutcome o;
    std::vector<std::vector<RunDepths>> perFile;
    std::vector<std::string> used;
    for (const std::string& file : group.files) {
        std::string message;
        std::vector<RunDepths> raw;
        // Rows are checked against the database with the schemes' alleles (rowsDb).
        const SequenceMap* db = schemes.empty() ? read.db : rowsDb;
        RunDepths* kept = keptBlock(reading.kept, file, db);
        if (kept) raw.push_back(std::move(*kept));
        switch (kept ? ReadOutcome::Result
                     : parseResultFile((dir / file).string(), file, db, raw, message, o.warnings)) {
            case ReadOutcome::Result:
                for (RunDepths& b : raw)  // the typing's alleles are no AMR genes
                    std::erase_if(b.genes, [&](const GeneDepth& g) {
                        return !schemes.empty() && typing::isSchemeGene(schemes, g.gene);
                    });
                perFile.push_back(std::move(raw));
                used.push_back(file);
                break;
            case ReadOutcome::NotResult:
                o.warnings.push_back(message + "; left alone");
                break;
            case ReadOutcome::Error:
                o.error = message;
                return o;
        }
    }
    if (perFile.empty()) return o;
    // The reads behind the rows, where every file of the sample has its evidence file with
    // one section per block; otherwise the calls from window hits, as before evidence.
    std::vector<std::vector<FileEvidence>> evidence;
    if (panel && reading.fromReads) {
        for (size_t i = 0; i < used.size(); ++i) {
            const fs::path path = evidenceBeside(dir / used[i]);
            if (!isRegularFile(path)) {
                if (!evidence.empty()) {
                    o.warnings.push_back("sample " + group.name + ": " + used[i] +
                                         " has no evidence file beside it; calls from window hits");
                }
                evidence.clear();
                break;
            }
            std::string error;
            if (FileEvidence* section = keptEvidence(reading.kept, used[i])) {
                evidence.emplace_back().push_back(std::move(*section));
            } else if (!readEvidenceFile(path.string(), evidence.emplace_back(), error)) {
                o.error = error;
                return o;
            }
            if (evidence.back().size() != perFile[i].size()) {
                o.warnings.push_back("sample " + group.name + ": " + path.filename().string() +
                                     " holds " + std::to_string(evidence.back().size()) +
                                     " sections for " + std::to_string(perFile[i].size()) +
                                     " blocks of " + used[i] + "; calls from window hits");
                evidence.clear();
                break;
            }
            for (const FileEvidence& e : evidence.back()) {
                if (e.treeLength != panel->treeLength()) {
                    o.error = "evidence file " + path.filename().string() +
                              ": a section of tree length " + std::to_string(e.treeLength) +
                              " where the report's is " + std::to_string(panel->treeLength());
                    return o;
                }
            }
        }
    }
    size_t runs = 0;
    for (const auto& f : perFile) runs = std::max(runs, f.size());
    for (size_t i = 1; i < perFile.size(); ++i) {
        if (perFile[i].size() != perFile[0].size()) {
            o.warnings.push_back(
                "sample " + group.name + ": its files hold different numbers of blocks (" +
                used[0] + " " + std::to_string(perFile[0].size()) + ", " + used[i] + " " +
                std::to_string(perFile[i].size()) + "); blocks are summed by their number");
            break;
        }
    }
    std::string joined;
    for (const std::string& f : used) append(joined, ",", f);
    std::vector<uint64_t> scratch;
    std::vector<std::vector<uint64_t>> hits;
    for (size_t run = 0; run < runs; ++run) {
        // The same run's block of every file, summed gene by gene (genes in byte order).
        RunDepths sum;
        for (auto& f : perFile) {
            if (run >= f.size()) continue;
            RunDepths& b = f[run];
            RunDepths merged;
            merged.genes.reserve(sum.genes.size() + b.genes.size());
            auto x = sum.genes.begin(), y = b.genes.begin();
            while (x != sum.genes.end() || y != b.genes.end()) {
                if (y == b.genes.end() || (x != sum.genes.end() && x->gene < y->gene)) {
                    merged.genes.push_back(std::move(*x++));
                } else if (x == sum.genes.end() || y->gene < x->gene) {
                    merged.genes.push_back(std::move(*y++));
                } else {
                    if (y->depth.size() > x->depth.size()) x->depth.resize(y->depth.size(), 0);
                    if (!addDepths(x->depth, y->depth, joined, x->gene, o.error)) return o;
                    merged.genes.push_back(std::move(*x++));
                    ++y;
                }
            }
            sum = std::move(merged);
            f[run] = {};
        }
        SampleRun block;
        block.file = joined;
        block.files = used;
        block.number = static_cast<int>(run) + 1;
        block.sample = runs > 1 ? group.name + " #" + std::to_string(run + 1) : group.name;
        ReadOptions options = read;
        if (!listEveryGene) options.db = nullptr;
        block.genes = runFigures(sum, options, scratch);
        if (panel) {
            // Window evidence of every gene with rows; an inconsistent gene stops the report.
            std::vector<GeneEvidence> windowEvidence;
            hits.resize(sum.genes.size());
            for (size_t i = 0; i < sum.genes.size(); ++i) {
                const GeneDepth& g = sum.genes[i];
                const int64_t number = panel->find(g.gene);
                if (!recoverWindowHits(g.depth, panel->treeLength(), hits[i])) {
                    o.error = "sample " + block.sample + " (" + joined + "): the counts of gene " +
                              g.gene + " are not those of windows of tree length " +
                              std::to_string(panel->treeLength()) +
                              " (give the run's --tree-length)";
                    return o;
                }
                if (number < 0 || panel->length(static_cast<uint32_t>(number)) != g.depth.size())
                    continue;
                windowEvidence.push_back({static_cast<uint32_t>(number), g.depth, hits[i]});
            }
            std::map<std::string, uint64_t> hitReads, placedReads;
            std::map<std::string, double> assignedReads;
            if (!evidence.empty()) {
                std::vector<FileEvidence> sections;
                for (auto& e : evidence) {
                    if (run < e.size()) sections.push_back(std::move(e[run]));
                }
                // The typing's alleles are no AMR genes: typed here, from the same sum,
                // then left out of the calls' evidence.
                // One parsed section is its own sum (the reader holds alleles, classes,
                // edits and clips in order, each once): moved, not rebuilt.
                FileEvidence sample =
                    sections.size() == 1 ? std::move(sections[0]) : sumEvidence(sections);
                if (!schemes.empty()) {
                    for (const typing::Scheme& s : schemes)
                        block.types.push_back(typing::typeSample(s, sample));
                    block.typed = true;
                    sample = typing::withoutSchemeAlleles(std::move(sample), schemes);
                }
                ReadCallSettings rs;
                rs.minBreadth = reading.minBreadth;
                rs.familyOf = [&](const std::string& name) {
                    const int64_t g = panel->find(name);
                    return g < 0 ? name : panel->name(panel->family(static_cast<uint32_t>(g)));
                };
                if (reading.sequences) {
                    rs.sequenceOf = [&](const std::string& name) -> std::string_view {
                        const auto it = reading.sequences->find(name);
                        return it == reading.sequences->end() ? std::string_view() : it->second;
                    };
                }
                std::map<std::string, std::pair<const GeneDepth*, const std::vector<uint64_t>*>>
                    rows;
                for (size_t i = 0; i < sum.genes.size(); ++i)
                    rows[sum.genes[i].gene] = {&sum.genes[i], &hits[i]};
                for (const ReadCall& r : callFromReads(sample, rs)) {
                    AlleleCall c = panelCall(r, *panel, rows);
                    if (c.alleles.empty()) continue;
                    for (const uint32_t a : c.alleles) assignedReads[panel->name(a)] += r.reads;
                    block.calls.push_back(std::move(c));
                }
                for (const AlleleEvidence& a : sample.alleles) {
                    hitReads[a.name] = a.readsHit;
                    placedReads[a.name] = a.readsPlaced;
                }
            } else {
                block.calls = callAlleles(*panel, windowEvidence, callSettings);
            }
            // The figures' window columns and the call of each gene.
            std::map<std::string, std::pair<std::string, std::string>> verdict;
            for (const AlleleCall& c : block.calls) {
                // An allele called twice (a variant and the allele itself): the first call's kind.
                for (const uint32_t a : c.alleles) {
                    auto& v = verdict[panel->name(a)];
                    if (v.first.empty() || v.first == "close") v = {kindName(c.kind), ""};
                }
                for (const Relative& r : c.close)
                    verdict[panel->name(r.gene)] = {"close", panel->name(c.alleles.front())};
            }
            size_t at = 0;
            for (GeneFigures& f : block.genes) {
                f.windowed = true;
                const int64_t number = panel->find(f.gene);
                if (number >= 0) f.windows = panel->storedWindows(static_cast<uint32_t>(number));
                while (at < sum.genes.size() && sum.genes[at].gene < f.gene) ++at;
                if (at < sum.genes.size() && sum.genes[at].gene == f.gene) {
                    const auto cls = number >= 0 ? panel->classes(static_cast<uint32_t>(number))
                                                 : std::span<const uint32_t>();
                    for (size_t p = 0; p < hits[at].size(); ++p) {
                        f.windowsHit +=
                            hits[at][p] > 0 && (p >= cls.size() || cls[p] != Panel::kNoClass);
                    }
                    f.zeroDepth = rangesOf(zeroRuns(sum.genes[at].depth));
                } else if (f.length > 0) {
                    f.zeroDepth = f.length == 1 ? "0" : "0-" + std::to_string(f.length - 1);
                }
                const auto v = verdict.find(f.gene);
                f.present = v != verdict.end() && v->second.first != "close";
                if (v != verdict.end()) f.call = v->second.first, f.calledAs = v->second.second;
                // The depth plot is drawn for called genes and their close relatives.
                if (v != verdict.end() && f.profile.mean.empty() && at < sum.genes.size() &&
                    sum.genes[at].gene == f.gene) {
                    f.profile = computeFigures(f.gene, sum.genes[at].depth, 0.0, scratch).profile;
                }
                if (v == verdict.end()) f.profile = {};
                if (!evidence.empty()) {
                    f.withReads = true;
                    if (const auto h = hitReads.find(f.gene); h != hitReads.end())
                        f.readsHit = h->second;
                    if (const auto p = placedReads.find(f.gene); p != placedReads.end())
                        f.readsPlaced = p->second;
                    if (const auto r = assignedReads.find(f.gene); r != assignedReads.end())
                        f.readsAssigned = r->second;
                }
            }
        }
        o.runs.push_back(std::move(block));
    }
    return o;
}

// The report's gene database, when given: its genes, and from a saved index its tree.
struct Database {
    Sequencelist genes;
    DNATree tree;
    indexfile::IndexInfo info;
    bool fromIndex = false;
    int32_t treeLength = 60;
    const SequenceMap* sequences = nullptr;  // null: no database
    // The genes' letters for the calls from reads: the database's, or for an index the
    // database it was built from while that is unchanged; null when unknown (an index
    // holds lengths only, and empty letters would read as letters no read spells) or not
    // needed (no evidence file to call from).
    Sequencelist letterList;
    const SequenceMap* letters = nullptr;
};

// The result folder's ".txt" and ".txt.gz" files, in byte order. The exit status: 0, or 1
// (said on err, as when one sample's rows stand in both forms).
int listResults(const ReportOptions& options, std::vector<fs::path>& paths, std::ostream& err) {
    const fs::path dir(options.resultDir);
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        logError(err) << "result folder " << options.resultDir
                      << " is not a folder that can be read" << std::endl;
        return 1;
    }
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        std::error_code fileEc;  // a dangling link is no result file, not a listing failure
        if (isResultName(p.filename().string()) && it->is_regular_file(fileEc)) paths.push_back(p);
    }
    if (ec) {
        logError(err) << "cannot list result folder " << options.resultDir << ": " << ec.message()
                      << std::endl;
        return 1;
    }
    std::sort(paths.begin(), paths.end());
    std::set<std::string> stems;
    for (const fs::path& p : paths) {
        const std::string name = p.filename().string();
        if (!stems.insert(std::string(resultStem(name))).second) {
            err << "orvalis: error: result folder " << options.resultDir << " holds "
                << resultStem(name) << ".txt and " << resultStem(name)
                << ".txt.gz: one raw file's rows in both forms would be counted twice; keep one"
                << std::endl;
            return 1;
        }
    }
    return 0;
}

// The tree length the evidence files beside the result files were written with (their
// first section's header), 0 when there are none. The exit status: 0, or 1 when they
// disagree or one cannot be read (said on err).
int evidenceTreeLength(const std::vector<fs::path>& results, int32_t& treeLength,
                       std::ostream& err) {
    treeLength = 0;
    std::string first;
    for (const fs::path& r : results) {
        const fs::path path = evidenceBeside(r);
        if (!isRegularFile(path)) continue;
        std::ifstream in(path);
        std::string magic, line;
        std::getline(in, magic);
        std::getline(in, line);
        constexpr std::string_view kKey = "## tree_length\t";
        int32_t value = 0;
        if (line.rfind(kKey, 0) == 0) {
            try {
                value = std::stoi(line.substr(kKey.size()));
            } catch (const std::exception&) {
                value = 0;
            }
        }
        if (!in || value <= 0) {
            logError(err) << "evidence file " << path.string()
                          << ": no tree length in its header (line 2)" << std::endl;
            return 1;
        }
        if (treeLength != 0 && value != treeLength) {
            logError(err) << "evidence files of tree lengths " << treeLength << " (" << first
                          << ") and " << value << " (" << path.filename().string()
                          << ") in one result folder" << std::endl;
            return 1;
        }
        if (treeLength == 0) first = path.filename().string();
        treeLength = value;
    }
    return 0;
}

// The database as a FASTA file, or a saved index of it (whose tree the calls then use;
// its database's letters only where evidence files are to be called from). The exit
// status: 0, 1 or 2 (said on err).
int loadDatabase(const ReportOptions& options, unsigned threads, bool withEvidence, Database& db,
                 std::ostream& err) {
    db.fromIndex = !options.db.empty() && indexfile::isIndex(options.db);
    db.treeLength = options.treeLength > 0 ? options.treeLength : 60;
    if (db.fromIndex) {
        std::vector<std::string> built;
        std::string error;
        if (!indexfile::load(options.db, threads, db.tree, db.genes, db.info, built, error)) {
            logError(err) << "index '" << options.db << "' " << error << std::endl;
            return 1;
        }
        if (options.treeLength > 0 && options.treeLength != db.info.treeLength) {
            logError(err) << "--tree-length " << options.treeLength
                          << " differs from the tree length " << db.info.treeLength << " of index '"
                          << options.db << "' (see 'orvalis report --help')" << std::endl;
            return 2;
        }
        db.treeLength = db.info.treeLength;
        db.sequences = &db.genes.sequencesView();
        std::string unread, database;
        if (options.letters) {
            db.letters = options.letters;
        } else if (withEvidence &&
                   indexfile::lettersOfIndex(options.db, db.letterList, unread, database)) {
            db.letters = &db.letterList.sequencesView();
        }
    } else if (!options.db.empty()) {
        if (!db.genes.CreateSequenceList(options.db)) {
            logError(err) << "gene database " << options.db << ": " << db.genes.error()
                          << std::endl;
            return 1;
        }
        for (const std::string& w : db.genes.warnings()) logWarning(err) << w << std::endl;
        db.sequences = &db.genes.sequencesView();
        db.letters = db.sequences;
    }
    return 0;
}

// Each file judged by its first line (one that cannot be read is named and passed over),
// then the result files grouped into samples. The exit status: 0, or 1 (said on err, with
// the warnings so far).
int findSamples(const std::vector<fs::path>& paths, const ReportOptions& options,
                std::vector<SampleGroup>& groups, std::vector<std::string>& warnings,
                std::ostream& err) {
    std::vector<std::string> files;
    for (const fs::path& p : paths) {
        std::string message;
        const std::string name = p.filename().string();
        switch (judgeResultFile(p.string(), name, message)) {
            case ReadOutcome::Result:
                files.push_back(name);
                break;
            case ReadOutcome::NotResult:
                warnings.push_back(message + "; left alone");
                break;
            case ReadOutcome::Error:
                warnings.push_back(message + "; left out");
                break;
        }
    }
    std::string error;
    if (!groupSamples(files, options.samples, options.sheet, groups, error, warnings)) {
        for (const std::string& w : warnings) logWarning(err) << w << '\n';
        logError(err) << error << "; no report written" << std::endl;
        return 1;
    }
    return 0;
}

// With a database: the panel the calls are made on (of genes: the database's without a
// scheme's alleles, which are typed, not called), and the database's name and version as
// the calls give them. The exit status: 0, or 1 (said on err).
int preparePanel(const ReportOptions& options, unsigned threads, const Database& db,
                 const SequenceMap& genes, Panel& panel, GeneNames& names, ReportData& data,
                 std::ostream& err) {
    if (db.fromIndex) {
        panel.build(genes, db.tree, db.treeLength);
        data.withCalls = true;
        data.panel = &panel;
        // The database the index was built from, and the checksum the index keeps of it.
        data.dbName = fs::path(db.info.databasePath).filename().string();
        data.dbVersion = options.dbVersion;
        if (data.dbVersion.empty() && !db.info.databaseSha256.empty()) {
            data.dbVersion = data.dbName + ":" + db.info.databaseSha256.substr(0, 12);
        } else if (data.dbVersion.empty()) {  // an index written before it kept the SHA-256
            char hex[17];
            std::snprintf(hex, sizeof hex, "%016llx",
                          static_cast<unsigned long long>(db.info.databaseChecksum));
            data.dbVersion = data.dbName + ":xxh3-" + std::string(hex, 12);
        }
    } else if (db.sequences) {
        std::string error;
        if (!options.panel && !panel.build(genes, db.treeLength, threads, error)) {
            logError(err) << "gene database " << options.db << ": " << error << std::endl;
            return 1;
        }
        data.withCalls = true;
        data.panel = options.panel ? options.panel : &panel;
        data.dbName = fs::path(options.db).filename().string();
        data.dbVersion = options.dbVersion;
        if (data.dbVersion.empty()) {
            std::string digest, why;
            if (!sha256File(options.db, digest, why)) {
                logError(err) << "gene database " << options.db << ": " << why << std::endl;
                return 1;
            }
            data.dbVersion = data.dbName + ":" + digest.substr(0, 12);
        }
    }
    if (data.panel) {
        // The panel the calls use: the run's own where it lent one.
        const Panel& used = *data.panel;
        std::vector<std::string> ids(used.genes()), warnings;
        for (uint32_t g = 0; g < used.genes(); ++g) ids[g] = used.name(g);
        std::string error;
        if (!names.build(ids, options.names, options.annotation, error, warnings)) {
            logError(err) << error << std::endl;
            return 1;
        }
        for (const std::string& w : warnings) logWarning(err) << w << '\n';
        data.names = &names;
    }
    return 0;
}

// Every sample read (in parallel), its runs into data in sample order; resultFiles counts
// the files they came from. The exit status: 0, or 1 (said on err); the warnings are said
// either way.
int readSamples(const ReportOptions& options, const std::vector<SampleGroup>& groups,
                const ReadOptions& read, ReportData& data, size_t& resultFiles,
                std::vector<std::string>& warnings, std::ostream& err,
                const std::vector<typing::Scheme>& schemes, const SequenceMap* rowsDb,
                const SequenceMap* letters) {
    CallSettings callSettings;
    callSettings.minBreadth = options.minCallBreadth;
    const fs::path dir(options.resultDir);
    std::vector<SampleOutcome> outcomes(groups.size());
    const bool listEveryGene = groups.size() <= kSamplesListingEveryGene;
    const ReadCalling reading{letters, options.minCallBreadth, options.fromReads, options.kept};
    tbb::parallel_for(size_t{0}, groups.size(), [&](size_t i) {
        outcomes[i] = readSample(groups[i], dir, read, data.panel, callSettings, reading,
                                 listEveryGene, schemes, rowsDb);
    });
    resultFiles = 0;
    for (SampleOutcome& o : outcomes) {
        warnings.insert(warnings.end(), o.warnings.begin(), o.warnings.end());
        if (!o.error.empty()) {
            for (const std::string& w : warnings) logWarning(err) << w << '\n';
            logError(err) << o.error << "; no report written" << std::endl;
            return 1;
        }
        if (!o.runs.empty()) resultFiles += o.runs.front().files.size();
        for (SampleRun& b : o.runs) {
            for (const AlleleCall& c : b.calls) data.withReads |= c.fromReads;
            for (const GeneFigures& g : b.genes) data.withReads |= g.withReads;
            data.samples.push_back(std::move(b));
        }
    }
    if (!listEveryGene && read.db) {
        warnings.push_back("more than " + std::to_string(kSamplesListingEveryGene) +
                           " samples: the summary lists each sample's genes with rows only");
    }
    for (const std::string& w : warnings) logWarning(err) << w << '\n';
    return 0;
}

// One name per sample (a file "a #1.txt" beside a file "a.txt" of two runs), the names
// MultiQC is given, and the samples of several files said on out.
void nameSamples(const ReportOptions& options, const std::vector<SampleGroup>& groups,
                 ReportData& data, std::ostream& out) {
    std::set<std::string> taken;
    for (SampleRun& b : data.samples) {
        const std::string base = b.sample;
        for (int n = 2; !taken.insert(b.sample).second; ++n)
            b.sample = base + " (" + std::to_string(n) + ")";
    }
    data.multiqcNames = multiqcNames(data.samples);
    for (const SampleGroup& g : groups) {
        if (g.files.size() > 1 && options.samples == SampleMode::Auto) {
            std::string list;
            for (const std::string& f : g.files) append(list, ", ", f);
            out << "orvalis: sample " << g.name << ": " << list << '\n';
        }
    }
}

// Every output file, each whole or not at all. The exit status: 0, or 1 (said on err).
int writeOutputs(const ReportOptions& options, const ReportData& data, std::ostream& out,
                 std::ostream& err) {
    std::error_code ec;
    const fs::path outDir(options.outDir.empty() ? options.resultDir : options.outDir);
    fs::create_directories(outDir, ec);
    if (!fs::is_directory(outDir)) {
        logError(err) << "cannot create output folder " << outDir.string()
                      << (ec ? ": " + ec.message() : std::string()) << std::endl;
        return 1;
    }
    std::vector<std::pair<const char*, void (*)(const ReportData&, std::ostream&)>> outputs = {
        {kSummaryFile, writeSummary},
        {kGeneralStatsFile, writeGeneralStats},
        {kHeatmapFile, writeBreadthHeatmap},
    };
    if (data.withCalls) {
        outputs.insert(outputs.end(), {{kCallsFile, writeCalls},
                                       {kHamronizationFile, writeHamronization},
                                       {kCallsJsonFile, writeCallsJson},
                                       {kCallsMultiqcFile, writeCallsMultiqc},
                                       {kMatrixFile, writeMatrix},
                                       {kPresenceFile, writePresence}});
    }
    outputs.push_back({kHtmlFile, writeHtml});
    for (const auto& [file, write] : outputs) {
        std::string error;
        const fs::path path = outDir / file;
        const auto writer = write;  // a binding cannot be captured before C++20's clang
        if (!writeFile(
                path, [&](std::ostream& o) { writer(data, o); }, error)) {
            logError(err) << error << std::endl;
            return 1;
        }
        out << "orvalis: wrote " << path.string() << '\n';
    }
    return 0;
}

// The closing line: samples, result files, present genes and calls.
void writeTotals(const ReportData& data, size_t resultFiles, std::ostream& out) {
    size_t present = 0, calls = 0;
    for (const SampleRun& b : data.samples) {
        for (const GeneFigures& g : b.genes) present += g.present;
        calls += b.calls.size();
    }
    out << "orvalis: " << data.samples.size() << " sample" << (data.samples.size() == 1 ? "" : "s")
        << " from " << resultFiles << " result file" << (resultFiles == 1 ? "" : "s") << ", "
        << present << " present gene" << (present == 1 ? "" : "s") << " in all";
    if (data.withCalls) out << " (" << calls << " call" << (calls == 1 ? "" : "s") << ")";
    out << std::endl;
}

}  // namespace

int writeReport(const ReportOptions& options, std::ostream& out, std::ostream& err) {
    std::vector<fs::path> paths;
    if (const int status = listResults(options, paths, err)) return status;

    const unsigned threads = options.threads ? options.threads : availableThreads();
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, std::max(threads, 1u));
    // The run's tree length from its evidence files, where it wrote them.
    int32_t written = 0;
    if (options.fromReads) {
        if (const int status = evidenceTreeLength(paths, written, err)) return status;
    }
    ReportOptions settled = options;
    // An index has its own tree length, checked against --tree-length first.
    const bool index = !options.db.empty() && indexfile::isIndex(options.db);
    if (written > 0 && !index) {
        if (options.treeLength > 0 && options.treeLength != written) {
            logError(err) << "--tree-length " << options.treeLength
                          << " differs from the tree length " << written
                          << " the run wrote into its evidence files in " << options.resultDir
                          << " (see 'orvalis report --help')" << std::endl;
            return 2;
        }
        settled.treeLength = written;
    }
    Database db;
    if (const int status = loadDatabase(settled, threads, written > 0, db, err)) return status;
    if (written > 0 && index && written != db.treeLength) {
        logError(err) << "the evidence files in " << options.resultDir
                      << " were written at tree length " << written << ", index '" << options.db
                      << "' has tree length " << db.treeLength << std::endl;
        return 1;
    }
    typing::MlstRequest mlst;
    if (options.loadedSchemes) {
        mlst.schemes = std::move(*options.loadedSchemes);
    } else if (std::string error; !typing::loadSchemes(options.schemes, mlst.schemes, error)) {
        logError(err) << error << std::endl;
        return 1;
    }

    std::vector<std::string> warnings;
    std::vector<SampleGroup> groups;
    if (const int status = findSamples(paths, options, groups, warnings, err)) return status;

    ReportData data;
    data.resultDir = options.resultDir;
    data.commandLine = options.commandLine;
    data.settingsJson =
        jsonText({{"result_dir", options.resultDir},
                  {"out", options.outDir.empty() ? options.resultDir : options.outDir},
                  {"db", options.db},
                  {"tree_length", db.treeLength},
                  {"samples", options.samples == SampleMode::Auto    ? "auto"
                              : options.samples == SampleMode::Files ? "files"
                                                                     : options.sheet},
                  {"db_version", options.dbVersion},
                  {"min_call_breadth", options.minCallBreadth},
                  {"min_breadth", options.minBreadth},
                  {"names", nameFormName(options.names)},
                  {"annotation", options.annotation}});
    data.minBreadth = options.minBreadth;
    data.withDb = db.sequences != nullptr;
    data.treeLength = db.treeLength;
    ReadOptions read;
    read.minBreadth = options.minBreadth;
    read.db = db.sequences;
    // The figures of the database's genes only; the rows are those of both.
    SequenceMap amrGenes, rowGenes;
    if (db.sequences && !mlst.schemes.empty()) {
        amrGenes = typing::withoutSchemeGenes(mlst.schemes, *db.sequences);
        rowGenes = amrGenes;
        Sequencelist alleles;
        if (std::string error; typing::addSchemeGenes(mlst.schemes, alleles, error))
            rowGenes.insert(alleles.sequencesView().begin(), alleles.sequencesView().end());
        read.db = &amrGenes;
    }
    Panel panel;
    GeneNames names;
    if (db.sequences) {
        if (const int status =
                preparePanel(options, threads, db, *read.db, panel, names, data, err))
            return status;
    }
    size_t resultFiles = 0;
    if (const int status = readSamples(options, groups, read, data, resultFiles, warnings, err,
                                       mlst.schemes, read.db ? &rowGenes : nullptr, db.letters))
        return status;
    if (data.samples.empty()) {
        logError(err) << "no result files in " << options.resultDir << std::endl;
        return 1;
    }
    nameSamples(options, groups, data, out);
    // Calls from a saved index are published only while it is as it was loaded.
    if (const std::string why = indexfile::changeError(); !why.empty())
        return logError(err) << why << "; no report written" << std::endl, 1;

    // Typed before the page is written, which shows each sample's ST.
    std::vector<typing::SampleTyping> typed;
    if (!mlst.schemes.empty()) {
        mlst.resultDir = options.resultDir;
        mlst.outDir = options.outDir.empty() ? options.resultDir : options.outDir;
        mlst.novelDir = options.novelDir;
        std::vector<typing::MlstSample> samples;
        for (size_t i = 0; i < data.samples.size(); ++i) {
            const SampleRun& b = data.samples[i];
            samples.push_back({b.sample, data.multiqcNames[i], b.files, b.number});
        }
        const bool each = std::all_of(data.samples.begin(), data.samples.end(),
                                      [](const SampleRun& b) { return b.typed; });
        if (each) {
            for (size_t i = 0; i < data.samples.size(); ++i)
                typed.push_back({samples[i].sample, samples[i].multiqcName, samples[i].files,
                                 std::move(data.samples[i].types)});
        } else if (const int status = typing::typeAll(mlst, samples, typed, err)) {
            return status;
        }
        for (const typing::Scheme& s : mlst.schemes) data.stSchemes.push_back(s.name);
        for (const typing::SampleTyping& t : typed) {
            data.sampleSts.emplace_back();
            for (const typing::TypeResult& r : t.results) data.sampleSts.back().push_back(r.st);
        }
    }
    if (const int status = writeOutputs(options, data, out, err)) return status;
    if (!mlst.schemes.empty()) {
        if (const int status = typing::writeTypings(mlst, typed, out, err)) return status;
    }
    writeTotals(data, resultFiles, out);
    return 0;
}
