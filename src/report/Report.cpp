#include "report/Report.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>

#include "io/WholeFile.h"
#include "report/Writers.h"

namespace fs = std::filesystem;

namespace {

// Whole or not at all, through a temporary file of its own (io/WholeFile.h).
bool writeFile(const fs::path& path, const std::function<void(std::ostream&)>& fill, std::string& error) {
    return writeWholeFile(path.string(), fill, error);
}

}  // namespace

int writeReport(const ReportOptions& options, std::ostream& out, std::ostream& err) {
    const fs::path dir(options.resultDir);
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        err << "orvalis: error: result folder " << options.resultDir << " is not a folder that can be read" << std::endl;
        return 1;
    }
    std::vector<fs::path> files;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        std::error_code fileEc;  // a dangling link is no result file, not a listing failure
        if (p.extension() == ".txt" && it->is_regular_file(fileEc)) files.push_back(p);
    }
    if (ec) {
        err << "orvalis: error: cannot list result folder " << options.resultDir << ": " << ec.message() << std::endl;
        return 1;
    }
    std::sort(files.begin(), files.end());

    Sequencelist db;
    ReadOptions read;
    read.minBreadth = options.minBreadth;
    if (!options.db.empty()) {
        if (!db.CreateSequenceList(options.db)) {
            err << "orvalis: error: gene database " << options.db << ": " << db.error() << std::endl;
            return 1;
        }
        for (const std::string& w : db.warnings()) err << "orvalis: warning: " << w << std::endl;
        read.db = &db.sequencesView();
    }

    ReportData data;
    data.resultDir = options.resultDir;
    data.minBreadth = options.minBreadth;
    data.withDb = read.db != nullptr;
    std::vector<std::string> warnings;
    size_t resultFiles = 0;
    for (const fs::path& p : files) {
        std::string message;
        const std::string name = p.filename().string();
        switch (readResultFile(p.string(), name, read, data.blocks, message, warnings)) {
            case ReadOutcome::Result: ++resultFiles; break;
            case ReadOutcome::NotResult: warnings.push_back(message + "; left alone"); break;
            case ReadOutcome::Error:
                for (const std::string& w : warnings) err << "orvalis: warning: " << w << '\n';
                err << "orvalis: error: " << message << "; no report written" << std::endl;
                return 1;
        }
    }
    for (const std::string& w : warnings) err << "orvalis: warning: " << w << '\n';
    if (data.blocks.empty()) {
        err << "orvalis: error: no result files in " << options.resultDir << std::endl;
        return 1;
    }

    const fs::path outDir(options.outDir.empty() ? options.resultDir : options.outDir);
    fs::create_directories(outDir, ec);
    if (!fs::is_directory(outDir)) {
        err << "orvalis: error: cannot create output folder " << outDir.string()
            << (ec ? ": " + ec.message() : std::string()) << std::endl;
        return 1;
    }
    const std::pair<const char*, void (*)(const ReportData&, std::ostream&)> outputs[] = {
        {kSummaryFile, writeSummary},
        {kGeneralStatsFile, writeGeneralStats},
        {kHeatmapFile, writeBreadthHeatmap},
        {kHtmlFile, writeHtml},
    };
    for (const auto& [file, write] : outputs) {
        std::string error;
        const fs::path path = outDir / file;
        const auto writer = write;  // a binding cannot be captured before C++20's clang
        if (!writeFile(path, [&](std::ostream& o) { writer(data, o); }, error)) {
            err << "orvalis: error: " << error << std::endl;
            return 1;
        }
        out << "orvalis: wrote " << path.string() << '\n';
    }
    size_t present = 0;
    for (const Block& b : data.blocks) {
        for (const GeneFigures& g : b.genes) present += g.present;
    }
    out << "orvalis: " << data.blocks.size() << " sample" << (data.blocks.size() == 1 ? "" : "s") << " from "
        << resultFiles << " result file" << (resultFiles == 1 ? "" : "s") << ", " << present
        << " present gene" << (present == 1 ? "" : "s") << " in all" << std::endl;
    return 0;
}
