/*
 * Turns each sample's saved read evidence into types and writes the result files. Samples are
 * typed in parallel, each into an outcome of its own; warnings and errors are printed afterwards,
 * in sample order. typeSamples runs typeAll and then writeTypings, and writes nothing when the
 * typing fails. Both steps hand back the exit status, 0 or 1, and the typings pass between them in
 * typed.
 */
#include "typing/MlstReport.h"

#include <tbb/parallel_for.h>

#include <filesystem>
#include <ostream>

#include "evidence/EvidenceFile.h"
#include "io/Log.h"
#include "io/WholeFile.h"

namespace fs = std::filesystem;

namespace typing {

namespace {

// Messages are kept here instead of being logged at once, because typeOne runs on several threads.
struct Outcome {
    SampleTyping typing;
    std::vector<std::string> warnings;
    std::string error;
};

Outcome typeOne(const MlstRequest& request, const MlstSample& s) {
    Outcome o;
    o.typing.sample = s.sample;
    o.typing.multiqcName = s.multiqcName;
    o.typing.files = s.files;
    std::vector<FileEvidence> sections;
    std::vector<FileEvidence> picked;
    for (const std::string& file : s.files) {
        std::string base = file;
        if (base.size() > 4 && base.compare(base.size() - 4, 4, ".txt") == 0)
            base.resize(base.size() - 4);
        // Joining with an empty path ends a folder's name in a separator: "results" becomes
        // "results/".
        const std::string path = evidencePath((fs::path(request.resultDir) / "").string(), base);
        std::error_code ec;
        if (!fs::exists(path, ec)) {
            o.warnings.push_back("sample " + s.sample + ": no read evidence " + path +
                                 " (written by orvalis run); typed as without reads");
            continue;
        }
        std::string error;
        if (!readEvidenceFile(path, sections, error)) {
            o.error = error;
            return o;
        }
        // Blocks count from 1: block 2 needs at least two sections and is read from index 1. A
        // file with fewer is left out with a warning, and the sample goes on with its other files.
        if (static_cast<size_t>(s.block) > sections.size()) {
            o.warnings.push_back("sample " + s.sample + ": read evidence " + path + " has " +
                                 std::to_string(sections.size()) + " section(s), none for block " +
                                 std::to_string(s.block));
            continue;
        }
        picked.push_back(std::move(sections[static_cast<size_t>(s.block) - 1]));
    }
    // The pointers are taken only now that picked is full, since a growing vector may move its
    // elements. A single section is used in place; none or several go through sumEvidence, so a
    // sample without evidence is typed from the sum of an empty list.
    std::vector<const FileEvidence*> parts;
    for (const FileEvidence& e : picked) parts.push_back(&e);
    const FileEvidence sum = parts.size() == 1 ? FileEvidence{} : sumEvidence(parts);
    const FileEvidence& ev = parts.size() == 1 ? picked.front() : sum;
    for (const Scheme& scheme : request.schemes) o.typing.results.push_back(typeSample(scheme, ev));
    return o;
}

}  // namespace

int typeSamples(const MlstRequest& request, const std::vector<MlstSample>& samples,
                std::ostream& out, std::ostream& err) {
    std::vector<SampleTyping> typed;
    if (const int status = typeAll(request, samples, typed, err)) return status;
    return writeTypings(request, typed, out, err);
}

int typeAll(const MlstRequest& request, const std::vector<MlstSample>& samples,
            std::vector<SampleTyping>& typed, std::ostream& err) {
    std::vector<Outcome> outcomes(samples.size());
    // Each task writes only the slot of its own index, so no lock is needed and the results keep
    // the samples' order.
    tbb::parallel_for(size_t{0}, samples.size(),
                      [&](size_t i) { outcomes[i] = typeOne(request, samples[i]); });
    typed.clear();
    for (Outcome& o : outcomes) {
        for (const std::string& w : o.warnings) logWarning(err) << w << '\n';
        // The first failed sample in order ends the loop: its own warnings are out by then, those
        // of later samples are not printed.
        if (!o.error.empty()) {
            logError(err) << o.error << "; no typing written" << std::endl;
            return 1;
        }
        typed.push_back(std::move(o.typing));
    }
    return 0;
}

int writeTypings(const MlstRequest& request, const std::vector<SampleTyping>& typed,
                 std::ostream& out, std::ostream& err) {
    const fs::path dir(request.outDir);
    // Writes one file and names it on out only once it is written. A failure ends writeTypings,
    // but files written before it stay.
    auto write = [&](const std::string& name, const std::function<void(std::ostream&)>& fill) {
        std::string error;
        const std::string path = (dir / name).string();
        if (!writeWholeFile(path, fill, error)) {
            logError(err) << error << std::endl;
            return false;
        }
        out << "orvalis: wrote " << path << '\n';
        return true;
    };
    const auto& schemes = request.schemes;
    for (size_t s = 0; s < schemes.size(); ++s) {
        if (!write(mlstTableName(schemes, s),
                   [&](std::ostream& o) { writeMlstTable(schemes[s], s, typed, o); }))
            return 1;
    }
    if (!write(kMlstJsonFile, [&](std::ostream& o) { writeMlstJson(schemes, typed, o); }) ||
        !write(kMlstMultiqcFile, [&](std::ostream& o) { writeMlstMultiqc(schemes, typed, o); }))
        return 1;
    if (!request.novelDir.empty()) {
        std::vector<std::string> written;
        std::string error;
        if (!writeNovelAlleles(request.novelDir, schemes, typed, written, error)) {
            logError(err) << error << std::endl;
            return 1;
        }
        for (const std::string& w : written) out << "orvalis: wrote " << w << '\n';
    }
    for (const SampleTyping& t : typed) {
        for (const TypeResult& r : t.results)
            out << "orvalis: " << t.sample << ": " << r.scheme << " ST " << r.st << '\n';
    }
    return 0;
}

}  // namespace typing
