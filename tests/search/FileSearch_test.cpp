// The search on several threads gives the console lines, errors and result files of one
// thread, and those of the plain window loop, byte for byte, on raw files with every quirk
// the readers handle.
#include "search/FileSearch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "TestUtil.h"
#include "reads/RawData.h"
#include "run/Driver.h"
#include "run/Interrupt.h"

using testutil::TempDir;

namespace {

struct Transcript {
    std::string out, err;
    bool ok = false;
    std::map<std::string, std::string> results;  // result file name -> bytes
};

std::map<std::string, std::string> resultsIn(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        files[e.path().filename().string()] = testutil::readFile(e.path().string());
    }
    return files;
}

// The window loop of one thread, file by file, as the run had it before it was parallel,
// each window looked up on its own (no scanner).
Transcript plainLookups(const RawFileMap& files, const std::string& res, const SearchSettings& s,
                        const Sequencelist& genes, const DNATree& tree) {
    std::ostringstream out, err;
    bool ok = true;
    int32_t number = 1;
    for (const auto& [path, base] : files) {
        out << "Thread: 0\t" << base << std::endl;
        std::ofstream result(res + base + ".txt", std::ios::app);
        if (number == 1) result << "File\tGene\tNucl Position\tHit Occurence\n";
        result.close();
        FileHits hits(path, tree.treeLength());
        RawData reader(path, out, [](uint32_t) {});
        int32_t hitflag = 0;
        for (;;) {
            const std::string_view window =
                reader.PartRawDataLine(tree.treeLength(), s.speed, hitflag);
            if (window.empty()) break;
            const int64_t found = tree.findWindow(window);
            hitflag = found >= 0 && s.stopIfHit ? 1 : 0;
            if (found >= 0) hits.addHits(tree.windowHits(found), tree, genes);
        }
        if (!reader.error().empty()) {
            err << "orvalis: error: raw read file '" << path << "': " << reader.error();
            if (reader.readsTaken() > 0) {
                err << "; the " << reader.readsTaken() << " reads before the fault are counted";
            } else {
                err << "; nothing of it was searched";
            }
            err << std::endl;
            ok = false;
        }
        hits.print(base, res, out);
        ++number;
    }
    return {out.str(), err.str(), ok, resultsIn(res)};
}

Transcript parallel(const RawFileMap& files, const std::string& res, SearchSettings s,
                    unsigned threads, const Sequencelist& genes, const DNATree& tree) {
    std::istringstream in;
    std::ostringstream out, err;
    Console c{in, out, err, [](uint32_t) {}, false};
    s.threads = threads;
    int32_t number = 1;
    const bool ok = searchFiles(files, res, s, 0, number, genes, tree, c);
    return {out.str(), err.str(), ok, resultsIn(res)};
}

// Empty when equal, else the first file and line that differ (whole-file diffs are too big).
std::string firstDifference(const std::map<std::string, std::string>& got,
                            const std::map<std::string, std::string>& want) {
    for (const auto& [name, bytes] : want) {
        const auto it = got.find(name);
        if (it == got.end()) return name + " missing";
        if (it->second == bytes) continue;
        std::istringstream a(it->second), b(bytes);
        std::string la, lb;
        for (int line = 1;; ++line) {
            const bool ga = static_cast<bool>(std::getline(a, la)),
                       gb = static_cast<bool>(std::getline(b, lb));
            if (!ga || !gb || la != lb)
                return name + " line " + std::to_string(line) + ": '" + la + "' vs '" + lb + "'";
        }
    }
    return got.size() == want.size() ? "" : "extra files";
}

std::string fastqRecord(const std::string& name, const std::string& read, char quality = 'I') {
    return "@" + name + "\n" + read + "\n+\n" + std::string(read.size(), quality) + "\n";
}

// Reads cut from the genes (either strand) with a few substitutions, and random ones.
std::string sampleRead(std::mt19937& rng, const std::vector<std::string>& genes, size_t length) {
    const std::string& g = genes[rng() % genes.size()];
    if (rng() % 4 == 0 || g.size() < length) return testutil::randomDna(rng, length);
    std::string r = g.substr(rng() % (g.size() - length + 1), length);
    if (rng() % 2) r = testutil::reverseComplement(r);
    if (rng() % 3 == 0) r[rng() % r.size()] = "ACGT"[rng() % 4];
    return r;
}

class FileSearchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::mt19937 rng(4242);
        std::string fasta;
        for (int i = 0; i < 24; ++i) {
            geneSeqs_.push_back(testutil::randomDna(rng, 200 + rng() % 400));
            if (i % 6 == 5)
                geneSeqs_.back() =
                    geneSeqs_[i - 1].substr(50) + geneSeqs_.back();  // shared windows
            fasta += ">gene" + std::to_string(i) + "\n" + geneSeqs_.back() + "\n";
        }
        testutil::writeFile(dir_.file("db.fa"), fasta);
        ASSERT_TRUE(genes_.CreateSequenceList(dir_.file("db.fa")));
        raw_ = dir_.sub("raw");

        // A few MB of FASTQ, so blocks are cut inside it: quality lines starting with '@',
        // empty reads, CRLF records, and one read longer than a block.
        std::string big;
        for (int i = 0; i < 14000; ++i) {
            const std::string read = sampleRead(rng, geneSeqs_, 150);
            if (i % 97 == 0)
                big += "@e\n\n+\n\n";
            else if (i % 89 == 0)
                big += "@c\r\n" + read + "\r\n+\r\n" + std::string(150, 'I') + "\r\n";
            else
                big += fastqRecord("r" + std::to_string(i), read, i % 5 == 0 ? '@' : 'I');
            if (i == 7000) {
                std::string huge;
                while (huge.size() < (size_t(3) << 19))
                    huge += geneSeqs_[huge.size() % geneSeqs_.size()];
                big += fastqRecord("huge", huge);
            }
        }
        testutil::writeFile(raw_ + "a_big.fastq", big);
        // Two gzip members, as bgzip or cat a.gz b.gz leave them.
        testutil::writeFile(raw_ + "b_members.fastq.gz",
                            testutil::gzipped(big.substr(0, big.size() / 2 - 7)) +
                                testutil::gzipped(big.substr(big.size() / 2 - 7)));
        // Reads-only, sharing the result name s1 with a FASTQ file.
        std::string words;
        for (int i = 0; i < 3000; ++i)
            words += sampleRead(rng, geneSeqs_, 100 + rng() % 60) + (i % 7 ? " " : "\n");
        testutil::writeFile(raw_ + "s1.reads.txt", words);
        testutil::writeFile(raw_ + "s1.fastq.txt", big.substr(0, 200000));
        // Faults: gzip cut short, and a four-line FASTQ that ends inside a record.
        const std::string gz = testutil::gzipped(big);
        testutil::writeFile(raw_ + "t_cut.fastq.gz", gz.substr(0, gz.size() / 2));
        testutil::writeFile(raw_ + "u_truncated.fastq", big.substr(0, big.size() / 3 + 11));
        testutil::writeFile(raw_ + "v_empty.fastq", "");
        // BGZF, inflated in parallel: whole, cut short, a member's checksum wrong, and
        // something after the last member. Members of a few kB, so pieces hold many.
        const std::string bgz = testutil::bgzipped(big, 5000);
        testutil::writeFile(raw_ + "c_blocked.fastq.gz", bgz);
        testutil::writeFile(raw_ + "t_bgzf_cut.fastq.gz", bgz.substr(0, bgz.size() / 2));
        std::string badCrc = bgz;
        const size_t member = bgz.find("\x1f\x8b\x08\x04", bgz.size() / 3);
        badCrc[member - 5] ^= 0x01;  // the checksum of the member before
        testutil::writeFile(raw_ + "t_bgzf_crc.fastq.gz", badCrc);
        testutil::writeFile(raw_ + "w_bgzf_then_text.fastq.gz",
                            testutil::bgzipped(big.substr(0, 400000)) + "@x\nACGT\n");
        files_ = ReturnThreadFileList(raw_, 0, 1, sink_, [](uint32_t) {});
        ASSERT_EQ(files_.size(), 11u);
    }

    TempDir dir_;
    std::vector<std::string> geneSeqs_;
    Sequencelist genes_;
    std::string raw_;
    std::ostringstream sink_;
    RawFileMap files_;
};

}  // namespace

TEST_F(FileSearchTest, AnyThreadCountGivesTheOneThreadBytes) {
    const struct {
        int32_t treeLength;
        SearchSettings s;
    } cases[] = {{25, {1, false}}, {25, {3, true}}, {60, {1, true}}, {31, {7, false}}};
    for (const auto& [treeLength, s] : cases) {
        DNATree tree;
        std::ostringstream treeOut;
        ASSERT_TRUE(tree.CreateTreeFile(genes_.sequencesView(), treeLength, treeOut));
        const std::string label = std::to_string(treeLength) + "/" + std::to_string(s.speed) + "/" +
                                  std::to_string(s.stopIfHit);
        const Transcript want = parallel(files_, dir_.sub("want" + label), s, 1, genes_, tree);
        const Transcript plain = plainLookups(files_, dir_.sub("plain" + label), s, genes_, tree);
        EXPECT_EQ(want.out, plain.out) << label;
        EXPECT_EQ(want.err, plain.err) << label;
        EXPECT_EQ(firstDifference(want.results, plain.results), "") << label;
        EXPECT_FALSE(want.ok);
        EXPECT_GT(std::count(want.out.begin(), want.out.end(), '\n'), 40) << "genes are hit";
        EXPECT_NE(want.err.find("t_cut.fastq.gz"), std::string::npos);
        EXPECT_NE(want.err.find("u_truncated.fastq"), std::string::npos);
        for (const char* faulty : {"t_bgzf_cut", "t_bgzf_crc", "w_bgzf_then_text"}) {
            EXPECT_NE(want.err.find(faulty), std::string::npos) << faulty;
        }
        EXPECT_EQ(want.err.find("c_blocked"), std::string::npos);
        for (unsigned threads : {1u, 2u, 3u, 16u}) {
            const Transcript got =
                parallel(files_, dir_.sub("got" + label + "_" + std::to_string(threads)), s,
                         threads, genes_, tree);
            EXPECT_EQ(got.out, want.out) << label << " threads " << threads;
            EXPECT_EQ(got.err, want.err) << label << " threads " << threads;
            EXPECT_EQ(got.ok, want.ok);
            EXPECT_EQ(firstDifference(got.results, want.results), "")
                << label << " threads " << threads;
        }
    }
}

TEST_F(FileSearchTest, StopRequestHandsBackOnlyFinishedFiles) {
    DNATree tree;
    std::ostringstream treeOut;
    ASSERT_TRUE(tree.CreateTreeFile(genes_.sequencesView(), 25, treeOut));
    std::vector<RawFile> raw;
    for (const auto& [path, base] : files_) raw.push_back({path, rawFileType(path)});
    std::atomic<int> asked{0};
    std::vector<size_t> handed;
    FileSearchHooks hooks;
    hooks.done = [&](size_t i, SearchedFile&) { handed.push_back(i); };
    hooks.stop = [&] { return ++asked > 3; };  // stops inside the first file
    SearchSettings s{1, false, 4};
    searchFilesInParallel(raw, tree, genes_, s, hooks);
    EXPECT_TRUE(handed.empty());
}

// Files after the first finish and have their rows written before their turn, into files
// of their own; a stop must remove them all and touch no result file. The first file's
// result file is locked here (as a run appending to it would) until the later files' rows
// are on disk and the stop is asked, so the order is certain.
TEST_F(FileSearchTest, StopLeavesRowsWrittenBeforeTheirTurnNowhere) {
    DNATree tree;
    std::ostringstream treeOut;
    ASSERT_TRUE(tree.CreateTreeFile(genes_.sequencesView(), 25, treeOut));
    const std::string raw = dir_.sub("ahead");
    const std::string res = dir_.sub("ahead_res");
    std::mt19937 rng(7);
    testutil::writeFile(raw + "a_held.fastq", fastqRecord("p", sampleRead(rng, geneSeqs_, 120)));
    const std::string heldBefore = "held\trows\t0\t1\n";
    testutil::writeFile(res + "a_held.fastq.txt", heldBefore);
    const int held = ::open((res + "a_held.fastq.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    RawFileMap files{{raw + "a_held.fastq", "a_held.fastq"}};
    for (int f = 0; f < 6; ++f) {
        std::string text;
        for (int i = 0; i < 50; ++i) text += fastqRecord("r", sampleRead(rng, geneSeqs_, 120));
        const std::string name = "b" + std::to_string(f) + ".fastq";
        testutil::writeFile(raw + name, text);
        files[raw + name] = name;
    }
    const std::string earlier = "earlier\trows\t0\t1\n";
    testutil::writeFile(res + "b3.fastq.txt", earlier);

    std::thread feeder([&] {
        // Every later file's rows written aside, then the stop, then the lock let go.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        auto allWritten = [&] {
            size_t written = 0;
            for (const auto& e : std::filesystem::directory_iterator(res)) {
                const std::string name = e.path().filename().string();
                std::error_code ec;
                if (name.rfind(".b", 0) == 0 && std::filesystem::file_size(e.path(), ec) > 0 && !ec)
                    ++written;
            }
            return written == 6;
        };
        while (!allWritten() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        EXPECT_TRUE(allWritten()) << "the later files' rows were not written before their turn";
        requestStop(SIGINT);
    });
    std::istringstream in;
    std::ostringstream out, err;
    Console c{in, out, err, [](uint32_t) {}, false};
    int32_t number = 1;
    const SearchSettings s{1, false, 8, true};
    const bool ok = searchFiles(files, res, s, 0, number, genes_, tree, c);
    feeder.join();
    ::close(held);
    clearStopRequest();
    EXPECT_FALSE(ok);
    EXPECT_EQ(out.str().find("\tb"), std::string::npos) << out.str();
    EXPECT_NE(err.str().find("SIGINT; 0 of 7 raw file(s) completed"), std::string::npos)
        << err.str();
    EXPECT_EQ(resultsIn(res), (std::map<std::string, std::string>{{"a_held.fastq.txt", heldBefore},
                                                                  {"b3.fastq.txt", earlier}}));
}

namespace {

struct Counted {
    uint64_t reads = 0;
    std::string error;
    std::map<std::string, std::map<int32_t, int64_t>> hits;
    bool operator==(const Counted&) const = default;
};

std::vector<Counted> counted(const std::vector<RawFile>& raw, const DNATree& tree,
                             const Sequencelist& genes, SearchSettings s, unsigned threads,
                             size_t blockBytes) {
    s.threads = threads;
    std::vector<Counted> out(raw.size());
    FileSearchHooks hooks;
    hooks.done = [&](size_t i, SearchedFile& f) {
        out[i].reads = f.reads;
        out[i].error = f.error;
        for (const auto& [gene, entry] : f.hits.entries()) out[i].hits[gene] = entry.positionHits();
    };
    searchFilesInParallel(raw, tree, genes, s, hooks, blockBytes);
    return out;
}

}  // namespace

// Pieces as small as one byte, so every cut between pieces falls everywhere: plain files
// read by pieces and BGZF files inflated by pieces (whole, cut short, with a wrong
// checksum, with text after the last member) give one thread's counts, reads and errors.
TEST(FileSearchPieces, TinyPiecesGiveTheOneThreadCounts) {
    TempDir dir;
    std::mt19937 rng(20261224);
    std::string fasta;
    std::vector<std::string> genes;
    for (int i = 0; i < 6; ++i) {
        genes.push_back(testutil::randomDna(rng, 60 + rng() % 80));
        fasta += ">g" + std::to_string(i) + "\n" + genes.back() + "\n";
    }
    testutil::writeFile(dir.file("db.fa"), fasta);
    Sequencelist db;
    ASSERT_TRUE(db.CreateSequenceList(dir.file("db.fa")));
    DNATree tree;
    std::ostringstream treeOut;
    ASSERT_TRUE(tree.CreateTreeFile(db.sequencesView(), 12, treeOut));
    const SearchSettings s{1, false};
    for (int round = 0; round < 4; ++round) {
        // Records with the quirks the readers steer by: '@' quality lines, empty lines,
        // CRLF, a '+' alone, words apart.
        std::string text;
        for (int i = 0; i < 150; ++i) {
            const std::string read = sampleRead(rng, genes, 20 + rng() % 40);
            switch (rng() % 6) {
                case 0:
                    text += "@e\n\n+\n\n";
                    break;
                case 1:
                    text += "@c\r\n" + read + "\r\n+\r\n" + std::string(read.size(), 'I') + "\r\n";
                    break;
                case 2:
                    text += "+\n" + read + " " + read + "\n";
                    break;
                default:
                    text += fastqRecord("r", read, rng() % 3 ? 'I' : '@');
            }
        }
        if (rng() % 2) text.resize(rng() % text.size());
        const std::string bgz = testutil::bgzipped(text, 1 + rng() % 700);
        std::string badCrc = bgz;
        badCrc[bgz.size() / 2 + rng() % (bgz.size() / 4)] ^= 0x20;
        std::vector<RawFile> raw;
        int n = 0;
        for (const char* suffix : {".fastq", ".reads"}) {
            for (const std::string& bytes :
                 {text, bgz, bgz.substr(0, bgz.size() * 2 / 3), badCrc, bgz + "ACGT\n"}) {
                const std::string path = dir.file("f" + std::to_string(n++) + suffix);
                testutil::writeFile(path, bytes);
                raw.push_back({path, rawFileType(path)});
            }
        }
        const std::vector<Counted> want = counted(raw, tree, db, s, 1, size_t(1) << 20);
        EXPECT_NE(want[2].error, "");
        for (const size_t blockBytes : {size_t(1), size_t(7), size_t(4096)}) {
            for (const unsigned threads : {2u, 16u}) {
                ASSERT_EQ(counted(raw, tree, db, s, threads, blockBytes), want)
                    << "round " << round << " pieces of " << blockBytes << " threads " << threads;
            }
        }
    }
}
