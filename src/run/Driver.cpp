#include "run/Driver.h"

#include <tbb/task_group.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "evidence/EvidenceFile.h"
#include "hits/KeptRows.h"
#include "hits/ResultFile.h"
#include "hits/ResultFormat.h"
#include "hits/StagedRows.h"
#include "index/IndexGuard.h"
#include "io/Log.h"
#include "io/WholeFile.h"
#include "reads/RawData.h"
#include "run/Checks.h"
#include "run/Interrupt.h"
#include "run/Progress.h"
#include "run/RawFiles.h"
#include "run/Settings.h"
#include "search/FileSearch.h"
#include "search/Stop.h"

namespace {

constexpr size_t kRowsFormattedAhead = size_t(2) << 20;  // about 60 MB of rows

// A raw file of the run: its path, its result base name and its type.
struct RunFile {
    const std::string& path;
    const std::string& base;
    RawFileType type;
};

// What the run's files share while they are finished in turn.
struct RunState {
    const std::string& resultFolder;
    bool compress;    // result files as BGZF (NAME.txt.gz)
    KeptRows* keep;   // when given: the blocks of the result files this run creates
    int32_t share;    // the number "Thread: " prints
    bool typeByName;  // the type line from the file's type (files given one by one)
    int32_t& fileNumber;
    Console& c;
};

// The file's read evidence appended to its evidence file as one section, whole or not at
// all, once its rows are in (so the k-th section goes with the k-th block of rows; a
// section that fails is named, and the rows stay).
// About the bytes ev holds.
size_t heldBytes(const FileEvidence& ev) {
    size_t bytes = sizeof ev;
    for (const AlleleEvidence& a : ev.alleles) {
        bytes += sizeof a + a.name.size() + (a.readDepth.size() + a.fullDepth.size()) * 4 +
                 (a.clipStarts.size() + a.clipEnds.size()) * 16 +
                 a.edits.size() * sizeof(AlleleEdit);
    }
    for (const ReadClass& c : ev.classes) bytes += sizeof c + c.members.size() * 8;
    return bytes;
}

// kept: the result file's block was kept for the report, so its evidence is too where
// this section is the whole evidence file.
bool writeEvidence(RunState& run, const std::string& base, const std::string& target,
                   SearchedFile& searched, bool kept) {
    const std::string& resultFolder = run.resultFolder;
    Console& c = run.c;
    if (!searched.hasEvidence) return true;
    if (searched.evidenceSection.empty())
        appendEvidenceSection(searched.evidence, searched.evidenceSection);
    ResultFile file(evidencePath(resultFolder, base), stopRequested);
    file.write(searched.evidenceSection);
    const bool created = file.createdFile();
    if (file.commit()) {
        if (kept && created) {
            const size_t bytes = heldBytes(searched.evidence);
            if (bytes <= run.keep->evidenceRoom) {
                run.keep->evidenceRoom -= bytes;
                run.keep->evidence[target.substr(resultFolder.size())] =
                    std::move(searched.evidence);
            }
        }
        return true;
    }
    logError(c.err) << "cannot write evidence file '" << file.path() << "': " << file.error()
                    << "; it holds what it held before this raw file" << std::endl;
    return false;
}

// A result file this run created, of one raw file's block: that block kept for the report
// (a file whose rows only the file itself can show is left to be read back).
bool keepRows(RunState& run, const std::string& target, const SearchedFile& searched) {
    if (!run.keep) return false;
    RunDepths block;
    if (!searched.hits.depths(block)) return false;
    run.keep->files[target.substr(run.resultFolder.size())] = std::move(block);
    return true;
}

// What the run does with a searched file, in file order: its console lines, then its rows
// (with the header row for the run's first file) appended as one block, whole or not at
// all. staged: the block already written beside the result folder's files (see
// searchFiles), taken as the result file where there is none yet. False when the file
// could not be read or its rows not written.
bool finishFile(const RunFile& file, SearchedFile& searched, std::unique_ptr<ResultFile> staged,
                RunState& run, bool alone) {
    const auto& [path, base, type] = file;
    auto& [resultFolder, compress, keep, share, typeByName, fileNumber, c] = run;
    bool ok = true;
    c.out << "Thread: " << share << "\t" << base << std::endl;
    // A ".fq" file of `orvalis run --raw` is typed by its name, as a given one.
    if (typeByName || rawFileType(path) == RawFileType::None) {
        c.out << (type == RawFileType::Fastq ? "This is a Fastq file   "
                                             : "This is a Reads file   ")
              << "Filetype : " << typeNumber(type) << std::endl;
    } else {
        PrintFileType(path, c.out);
    }
    if (type != RawFileType::None)
        c.out << "Get first read of filetype: " << typeNumber(type) << std::endl;
    c.pause(999999);
    if (!searched.error.empty()) {
        logError(c.err) << "raw read file '" << path << "': " << searched.error;
        if (searched.reads > 0) {
            c.err << "; the " << searched.reads << " reads before the fault are counted";
        } else {
            c.err << "; nothing of it was searched";
        }
        c.err << std::endl;
        ok = false;
    }
    const std::string target = resultPath(resultFolder, base, compress);
    const bool linesPrinted = staged != nullptr;
    if (staged) {
        searched.hits.printLines(base, c.out);
        if (staged->publishAs(target)) {
            const bool kept = alone && keepRows(run, target, searched);
            ++fileNumber;
            return writeEvidence(run, base, target, searched, kept) && ok;
        }
        staged.reset();  // the result file exists: the rows are appended to it below
    }
    // Only one block at a time is open on a result file, so runs appending to one folder
    // at once cannot wait for each other in a circle. The lines are out before any wait
    // for the file's lock; a stop ends the wait.
    c.out << std::flush;
    ResultFile result(target, stopRequested);
    if (compress) result.compress();
    if (fileNumber == 1) result.append(kResultHeader);
    if (linesPrinted) {
        searched.hits.writeRows(base, result);
    } else if (searched.rowsReady) {
        searched.hits.printLines(base, c.out);
        result.write(searched.rows);
    } else {
        searched.hits.print(base, result, c.out);
    }
    const bool created = result.createdFile();
    if (!result.commit()) {
        logError(c.err) << "cannot write result file '" << result.path() << "': " << result.error()
                        << "; it holds what it held before this raw file" << std::endl;
        ok = false;
    } else {
        const bool kept = alone && created && keepRows(run, target, searched);
        ok = writeEvidence(run, base, target, searched, kept) && ok;
    }
    ++fileNumber;
    return ok;
}

}  // namespace

void warnExistingResults(const RawFileMap& files, const std::string& resultFolder, Console& c,
                         bool compressed) {
    std::set<std::string> warned;
    for (const auto& [path, base] : files) {
        const std::string result = resultPath(resultFolder, base, compressed);
        if (pathExists(result) && warned.insert(result).second) {
            logWarning(c.err) << "result file '" << result
                              << "' already exists; the rows of this run are appended to it"
                              << std::endl;
        }
    }
}

bool searchFiles(const RawFileMap& files, const std::string& resultFolder, const SearchSettings& s,
                 int32_t share, int32_t& fileNumber, const Sequencelist& genes, const DNATree& tree,
                 Console& c) {
    std::vector<RawFile> raw;
    std::vector<std::string> bases;
    for (const auto& [path, base] : files) {
        RawFileType type = s.typeByName ? rawFileTypeByName(path) : rawFileType(path);
        if (type == RawFileType::None) type = rawFileTypeByName(path);  // ".fq" of run --raw
        raw.push_back({path, type});
        bases.push_back(base);
    }
    // A file whose result name no other file of this run shares has its rows written by
    // the thread that finished it, into a file of its own beside the result files
    // (temporaryName of the result file and its index, io/WholeFile.h); in its turn that file
    // becomes the result file, or, where the result file exists, is dropped and the rows
    // appended as for any other file. A stop removes the files not yet taken. No result
    // file is touched before its turn, and none is held open while another is waited for.
    std::map<std::string, int> sharing;
    for (const std::string& base : bases) ++sharing[base];
    std::vector<char> staging(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) staging[i] = sharing[bases[i]] == 1;
    std::vector<std::unique_ptr<ResultFile>> staged(raw.size());
    removeDeadTemporaries(resultFolder);
    const int32_t firstNumber = fileNumber;
    RunState run{resultFolder, s.compress, s.keep, share, s.typeByName, fileNumber, c};
    bool ok = true;
    std::vector<std::string> completed;
    Progress progress(c.err, c.progress);
    FileSearchHooks hooks;
    bool indexChanged = false;
    hooks.done = [&](size_t i, SearchedFile& searched) {
        progress.clear();
        if (stopRequested()) return;  // after a stop nothing more is written (staged rows dropped)
        if (const std::string why = indexfile::changeError(); !why.empty()) {
            if (!indexChanged) logError(c.err) << why << std::endl;
            indexChanged = true;
            ok = false;
            return;  // no rows from a changed index (staged rows dropped)
        }
        const bool fileOk = finishFile({raw[i].path, bases[i], raw[i].type}, searched,
                                       std::move(staged[i]), run, sharing[bases[i]] == 1);
        ok = fileOk && ok;
        if (fileOk || !stopRequested()) completed.push_back(raw[i].path);
    };
    if (c.progress) {
        hooks.tick = [&](size_t i, uint64_t reads, uint64_t bytes) {
            progress.tick(bases[i], reads, bytes);
        };
    }
    hooks.stop = [] { return stopRequested() || indexfile::changedUnderRun(); };
    // On the thread that finished the file: its rows staged (see above), else formatted
    // unless they are many (then written in pieces in its turn, to bound memory).
    std::atomic<size_t> prepared{0};
    hooks.prepare = [&](size_t i, SearchedFile& searched) {
        // The last file to finish has every thread to itself; before it, the other files'
        // searches keep the threads busy.
        const bool last = prepared.fetch_add(1) + 1 == raw.size();
        if (staging[i]) {
            // At the last file, on more than one thread, the evidence section is formatted
            // beside the rows, which it does not touch: the threads would otherwise wait.
            tbb::task_group evidence;
            const auto section = [&searched, &s, last] {
                searched.takeEvidence();
                appendEvidenceSection(searched.evidence, searched.evidenceSection,
                                      last ? s.threads : 1);
            };
            if (searched.hasEvidence) {
                if (last && s.threads > 1) {
                    evidence.run(section);
                } else {
                    section();
                }
            }
            auto stage = std::make_unique<ResultFile>(
                temporaryName(resultPath(resultFolder, bases[i], s.compress), i));
            if (s.compress) stage->compress();
            if (firstNumber + static_cast<int32_t>(i) == 1) stage->append(kResultHeader);
            // Failing here (a full disk, a long name) is not the file's failure: its turn
            // writes the rows as for any other file, and reports what goes wrong there.
            const bool written =
                writeStagedRows(searched.hits, bases[i], *stage, last ? s.threads : 1);
            evidence.wait();
            if (written) staged[i] = std::move(stage);
            return;
        }
        if (searched.hasEvidence) {
            searched.takeEvidence();
            appendEvidenceSection(searched.evidence, searched.evidenceSection);
        }
        const size_t rows = searched.hits.rowCount();
        if (rows > kRowsFormattedAhead) return;
        searched.rows.reserve(rows * (bases[i].size() + 32));
        searched.hits.appendRows(bases[i], searched.rows);
        searched.rowsReady = true;
    };
    searchFilesInParallel(raw, tree, genes, s, hooks);
    progress.clear();
    if (!indexChanged && indexfile::changedUnderRun()) {
        logError(c.err) << indexfile::changeError() << std::endl;
        ok = false;
    }
    if (stopRequested()) reportStop(files, completed, c.err);
    return ok && !stopRequested();
}

RawFileMap listRawFolder(const std::string& folder, int32_t share, int32_t shareCount, Console& c) {
    RawFileMap files = ReturnThreadFileList(folder, share, shareCount, c.out, c.pause);
    for (const std::string& why : irregularEntries(files)) logWarning(c.err) << why << std::endl;
    if (files.empty()) {
        logWarning(c.err)
            << "the raw data folder '" << folder
            << "' holds no raw read file (names holding '.fastq' or '.reads'); nothing was searched"
            << std::endl;
    }
    for (const std::string& name : UnreadLookalikes(folder)) {
        logWarning(c.err)
            << "'" << folder << name
            << "' is not read: only names holding '.fastq' or '.reads' are raw read files"
            << std::endl;
    }
    return files;
}

bool zero(int32_t share, const Sequencelist& genes, const DNATree& tree, Console& c,
          unsigned threads) {
    const RawFileMap files = listRawFolder(RawDataFolder, share, maxcore, c);
    warnExistingResults(files, ResultFolder, c);
    const SearchSettings settings{speed, StopIfHit, threads};
    return searchFiles(files, ResultFolder, settings, share, filenumber, genes, tree, c);
}
