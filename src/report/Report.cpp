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
    std::vector<Block> blocks;
    std::vector<std::string> warnings;
    std::string error;  // a faulty file: no report
};

// One sample: its files read, the same run's blocks summed position by position, the
// figures, and with a panel the window evidence and the calls.
SampleOutcome readSample(const SampleGroup& group, const fs::path& dir, const ReadOptions& read,
                         const Panel* panel, const CallSettings& callSettings, bool listEveryGene) {
    SampleOutcome o;
    std::vector<std::vector<RawBlock>> perFile;
    std::vector<std::string> used;
    for (const std::string& file : group.files) {
        std::string message;
        std::vector<RawBlock> raw;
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
        RawBlock sum;
        for (auto& f : perFile) {
            if (run >= f.size()) continue;
            RawBlock& b = f[run];
            RawBlock merged;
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
        Block block;
        block.file = joined;
        block.files = used;
        block.number = static_cast<int>(run) + 1;
        block.sample = runs > 1 ? group.name + " #" + std::to_string(run + 1) : group.name;
        ReadOptions options = read;
        if (!listEveryGene) options.db = nullptr;
        block.genes = blockFigures(sum, options, scratch);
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
        o.blocks.push_back(std::move(block));
    }
    return o;
}

}  // namespace

int writeReport(const ReportOptions& options, std::ostream& out, std::ostream& err) {
    const fs::path dir(options.resultDir);
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        err << "orvalis: error: result folder " << options.resultDir
            << " is not a folder that can be read" << std::endl;
        return 1;
    }
    std::vector<fs::path> paths;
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

    const unsigned threads = options.threads ? options.threads : availableThreads();
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, std::max(threads, 1u));
    // The database as a FASTA file, or a saved index of it (whose tree the calls then use).
    Sequencelist db;
    DNATree indexTree;
    indexfile::IndexInfo info;
    const bool fromIndex = !options.db.empty() && indexfile::isIndex(options.db);
    int32_t treeLength = options.treeLength > 0 ? options.treeLength : 60;
    ReadOptions read;
    read.minBreadth = options.minBreadth;
    if (fromIndex) {
        std::vector<std::string> built;
        std::string error;
        if (!indexfile::load(options.db, threads, indexTree, db, info, built, error)) {
            err << "orvalis: error: index '" << options.db << "' " << error << std::endl;
            return 1;
        }
        if (options.treeLength > 0 && options.treeLength != info.treeLength) {
            err << "orvalis: error: --tree-length " << options.treeLength
                << " differs from the tree length " << info.treeLength << " of index '"
                << options.db << "' (see 'orvalis report --help')" << std::endl;
            return 2;
        }
        treeLength = info.treeLength;
        read.db = &db.sequencesView();
    } else if (!options.db.empty()) {
        if (!db.CreateSequenceList(options.db)) {
            err << "orvalis: error: gene database " << options.db << ": " << db.error()
                << std::endl;
            return 1;
        }
        for (const std::string& w : db.warnings()) err << "orvalis: warning: " << w << std::endl;
        read.db = &db.sequencesView();
    }

    // Each file judged by its first line; one that cannot be read is named and passed over.
    std::vector<std::string> warnings, files;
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
    std::vector<SampleGroup> groups;
    {
        std::string error;
        if (!groupSamples(files, options.samples, options.sheet, groups, error, warnings)) {
            for (const std::string& w : warnings) err << "orvalis: warning: " << w << '\n';
            err << "orvalis: error: " << error << "; no report written" << std::endl;
            return 1;
        }
    }

    ReportData data;
    data.resultDir = options.resultDir;
    data.minBreadth = options.minBreadth;
    data.withDb = read.db != nullptr;
    data.treeLength = treeLength;
    Panel panel;
    if (fromIndex) {
        panel.build(*read.db, indexTree, treeLength);
        data.withCalls = true;
        data.panel = &panel;
        // The database the index was built from, and the checksum the index keeps of it.
        data.dbName = fs::path(info.databasePath).filename().string();
        data.dbVersion = options.dbVersion;
        if (data.dbVersion.empty()) {
            char hex[17];
            std::snprintf(hex, sizeof hex, "%016llx",
                          static_cast<unsigned long long>(info.databaseChecksum));
            data.dbVersion = data.dbName + ":xxh3-" + std::string(hex, 12);
        }
    } else if (read.db) {
        std::string error;
        if (!panel.build(*read.db, treeLength, threads, error)) {
            err << "orvalis: error: gene database " << options.db << ": " << error << std::endl;
            return 1;
        }
        data.withCalls = true;
        data.panel = &panel;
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

    CallSettings callSettings;
    callSettings.minBreadth = options.minCallBreadth;
    std::vector<SampleOutcome> outcomes(groups.size());
    const bool listEveryGene = groups.size() <= kSamplesListingEveryGene;
    tbb::parallel_for(size_t{0}, groups.size(), [&](size_t i) {
        outcomes[i] = readSample(groups[i], dir, read, data.panel, callSettings, listEveryGene);
    });
    size_t resultFiles = 0;
    for (SampleOutcome& o : outcomes) {
        warnings.insert(warnings.end(), o.warnings.begin(), o.warnings.end());
        if (!o.error.empty()) {
            for (const std::string& w : warnings) err << "orvalis: warning: " << w << '\n';
            err << "orvalis: error: " << o.error << "; no report written" << std::endl;
            return 1;
        }
        if (!o.blocks.empty()) resultFiles += o.blocks.front().files.size();
        for (Block& b : o.blocks) data.blocks.push_back(std::move(b));
    }
    if (!listEveryGene && read.db) {
        warnings.push_back("more than " + std::to_string(kSamplesListingEveryGene) +
                           " samples: the summary lists each sample's genes with rows only");
    }
    for (const std::string& w : warnings) err << "orvalis: warning: " << w << '\n';
    if (data.blocks.empty()) {
        err << "orvalis: error: no result files in " << options.resultDir << std::endl;
        return 1;
    }
    // One name per sample: a file "a #1.txt" beside a file "a.txt" of two runs.
    {
        std::set<std::string> taken;
        for (Block& b : data.blocks) {
            const std::string base = b.sample;
            for (int n = 2; !taken.insert(b.sample).second; ++n)
                b.sample = base + " (" + std::to_string(n) + ")";
        }
    }
    data.multiqcNames = multiqcNames(data.blocks);
    for (const SampleGroup& g : groups) {
        if (g.files.size() > 1 && options.samples == SampleMode::Auto) {
            std::string list;
            for (const std::string& f : g.files) append(list, ", ", f);
            out << "orvalis: sample " << g.name << ": " << list << '\n';
        }
    }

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
    size_t present = 0, calls = 0;
    for (const Block& b : data.blocks) {
        for (const GeneFigures& g : b.genes) present += g.present;
        calls += b.calls.size();
    }
    out << "orvalis: " << data.blocks.size() << " sample" << (data.blocks.size() == 1 ? "" : "s")
        << " from " << resultFiles << " result file" << (resultFiles == 1 ? "" : "s") << ", "
        << present << " present gene" << (present == 1 ? "" : "s") << " in all";
    if (data.withCalls) out << " (" << calls << " call" << (calls == 1 ? "" : "s") << ")";
    out << std::endl;
    return 0;
}
