#include "report/Report.h"

#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <set>

#include "call/Panel.h"
#include "call/WindowEvidence.h"
#include "index/DNATree.h"
#include "index/IndexFile.h"
#include "io/Sha256.h"
#include "io/WholeFile.h"
#include "report/Writers.h"
#include "sys/Threads.h"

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

struct SampleOutcome {
    std::vector<SampleRun> runs;
    std::vector<std::string> warnings;
    std::string error;  // a faulty file: no report
};

// One sample: its files read, the same run's blocks summed position by position, the
// figures, and with a panel the window evidence and the calls.
SampleOutcome readSample(const SampleGroup& group, const fs::path& dir, const ReadOptions& read,
                         const Panel* panel, const CallSettings& callSettings, bool listEveryGene) {
    SampleOutcome o;
    std::vector<std::vector<RunDepths>> perFile;
    std::vector<std::string> used;
    for (const std::string& file : group.files) {
        std::string message;
        std::vector<RunDepths> raw;
        switch (parseResultFile((dir / file).string(), file, read.db, raw, message, o.warnings)) {
            case ReadOutcome::Result:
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
                    for (size_t p = 0; p < y->depth.size(); ++p) x->depth[p] += y->depth[p];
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
            std::vector<GeneEvidence> evidence;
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
                evidence.push_back({static_cast<uint32_t>(number), g.depth, hits[i]});
            }
            block.calls = callAlleles(*panel, evidence, callSettings);
            // The figures' window columns and the call of each gene.
            std::map<std::string, std::pair<std::string, std::string>> verdict;
            for (const AlleleCall& c : block.calls) {
                for (const uint32_t a : c.alleles) verdict[panel->name(a)] = {kindName(c.kind), ""};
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
};

// The result folder's ".txt" files, in byte order. The exit status: 0, or 1 (said on err).
int listResults(const ReportOptions& options, std::vector<fs::path>& paths, std::ostream& err) {
    const fs::path dir(options.resultDir);
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        err << "orvalis: error: result folder " << options.resultDir
            << " is not a folder that can be read" << std::endl;
        return 1;
    }
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        std::error_code fileEc;  // a dangling link is no result file, not a listing failure
        if (p.extension() == ".txt" && it->is_regular_file(fileEc)) paths.push_back(p);
    }
    if (ec) {
        err << "orvalis: error: cannot list result folder " << options.resultDir << ": "
            << ec.message() << std::endl;
        return 1;
    }
    std::sort(paths.begin(), paths.end());
    return 0;
}

// The database as a FASTA file, or a saved index of it (whose tree the calls then use).
// The exit status: 0, 1 or 2 (said on err).
int loadDatabase(const ReportOptions& options, unsigned threads, Database& db, std::ostream& err) {
    db.fromIndex = !options.db.empty() && indexfile::isIndex(options.db);
    db.treeLength = options.treeLength > 0 ? options.treeLength : 60;
    if (db.fromIndex) {
        std::vector<std::string> built;
        std::string error;
        if (!indexfile::load(options.db, threads, db.tree, db.genes, db.info, built, error)) {
            err << "orvalis: error: index '" << options.db << "' " << error << std::endl;
            return 1;
        }
        if (options.treeLength > 0 && options.treeLength != db.info.treeLength) {
            err << "orvalis: error: --tree-length " << options.treeLength
                << " differs from the tree length " << db.info.treeLength << " of index '"
                << options.db << "' (see 'orvalis report --help')" << std::endl;
            return 2;
        }
        db.treeLength = db.info.treeLength;
        db.sequences = &db.genes.sequencesView();
    } else if (!options.db.empty()) {
        if (!db.genes.CreateSequenceList(options.db)) {
            err << "orvalis: error: gene database " << options.db << ": " << db.genes.error()
                << std::endl;
            return 1;
        }
        for (const std::string& w : db.genes.warnings())
            err << "orvalis: warning: " << w << std::endl;
        db.sequences = &db.genes.sequencesView();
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
        for (const std::string& w : warnings) err << "orvalis: warning: " << w << '\n';
        err << "orvalis: error: " << error << "; no report written" << std::endl;
        return 1;
    }
    return 0;
}

// With a database: the panel the calls are made on, and the database's name and version
// as the calls give them. The exit status: 0, or 1 (said on err).
int preparePanel(const ReportOptions& options, unsigned threads, const Database& db, Panel& panel,
                 ReportData& data, std::ostream& err) {
    if (db.fromIndex) {
        panel.build(*db.sequences, db.tree, db.treeLength);
        data.withCalls = true;
        data.panel = &panel;
        // The database the index was built from, and the checksum the index keeps of it.
        data.dbName = fs::path(db.info.databasePath).filename().string();
        data.dbVersion = options.dbVersion;
        if (data.dbVersion.empty()) {
            char hex[17];
            std::snprintf(hex, sizeof hex, "%016llx",
                          static_cast<unsigned long long>(db.info.databaseChecksum));
            data.dbVersion = data.dbName + ":xxh3-" + std::string(hex, 12);
        }
    } else if (db.sequences) {
        std::string error;
        if (!options.panel && !panel.build(*db.sequences, db.treeLength, threads, error)) {
            err << "orvalis: error: gene database " << options.db << ": " << error << std::endl;
            return 1;
        }
        data.withCalls = true;
        data.panel = options.panel ? options.panel : &panel;
        data.dbName = fs::path(options.db).filename().string();
        data.dbVersion = options.dbVersion;
        if (data.dbVersion.empty()) {
            std::string digest, why;
            if (!sha256File(options.db, digest, why)) {
                err << "orvalis: error: gene database " << options.db << ": " << why << std::endl;
                return 1;
            }
            data.dbVersion = data.dbName + ":" + digest.substr(0, 12);
        }
    }
    return 0;
}

// Every sample read (in parallel), its runs into data in sample order; resultFiles counts
// the files they came from. The exit status: 0, or 1 (said on err); the warnings are said
// either way.
int readSamples(const ReportOptions& options, const std::vector<SampleGroup>& groups,
                const ReadOptions& read, ReportData& data, size_t& resultFiles,
                std::vector<std::string>& warnings, std::ostream& err) {
    CallSettings callSettings;
    callSettings.minBreadth = options.minCallBreadth;
    const fs::path dir(options.resultDir);
    std::vector<SampleOutcome> outcomes(groups.size());
    const bool listEveryGene = groups.size() <= kSamplesListingEveryGene;
    tbb::parallel_for(size_t{0}, groups.size(), [&](size_t i) {
        outcomes[i] = readSample(groups[i], dir, read, data.panel, callSettings, listEveryGene);
    });
    resultFiles = 0;
    for (SampleOutcome& o : outcomes) {
        warnings.insert(warnings.end(), o.warnings.begin(), o.warnings.end());
        if (!o.error.empty()) {
            for (const std::string& w : warnings) err << "orvalis: warning: " << w << '\n';
            err << "orvalis: error: " << o.error << "; no report written" << std::endl;
            return 1;
        }
        if (!o.runs.empty()) resultFiles += o.runs.front().files.size();
        for (SampleRun& b : o.runs) data.samples.push_back(std::move(b));
    }
    if (!listEveryGene && read.db) {
        warnings.push_back("more than " + std::to_string(kSamplesListingEveryGene) +
                           " samples: the summary lists each sample's genes with rows only");
    }
    for (const std::string& w : warnings) err << "orvalis: warning: " << w << '\n';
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
        err << "orvalis: error: cannot create output folder " << outDir.string()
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
                                       {kCallsMultiqcFile, writeCallsMultiqc}});
    }
    outputs.push_back({kHtmlFile, writeHtml});
    for (const auto& [file, write] : outputs) {
        std::string error;
        const fs::path path = outDir / file;
        const auto writer = write;  // a binding cannot be captured before C++20's clang
        if (!writeFile(
                path, [&](std::ostream& o) { writer(data, o); }, error)) {
            err << "orvalis: error: " << error << std::endl;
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
    Database db;
    if (const int status = loadDatabase(options, threads, db, err)) return status;

    std::vector<std::string> warnings;
    std::vector<SampleGroup> groups;
    if (const int status = findSamples(paths, options, groups, warnings, err)) return status;

    ReportData data;
    data.resultDir = options.resultDir;
    data.minBreadth = options.minBreadth;
    data.withDb = db.sequences != nullptr;
    data.treeLength = db.treeLength;
    Panel panel;
    if (const int status = preparePanel(options, threads, db, panel, data, err)) return status;

    ReadOptions read;
    read.minBreadth = options.minBreadth;
    read.db = db.sequences;
    size_t resultFiles = 0;
    if (const int status = readSamples(options, groups, read, data, resultFiles, warnings, err))
        return status;
    if (data.samples.empty()) {
        err << "orvalis: error: no result files in " << options.resultDir << std::endl;
        return 1;
    }
    nameSamples(options, groups, data, out);

    if (const int status = writeOutputs(options, data, out, err)) return status;
    writeTotals(data, resultFiles, out);
    return 0;
}
