#include "hits/StagedRows.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <random>

#include "TestUtil.h"
#include "hits/BgzfWrite.h"
#include "hits/FileHits.h"
#include "hits/ResultFile.h"
#include "hits/ResultFormat.h"

using testutil::TempDir;

namespace {

// Genes of every size (one far larger than a part), rows before and past a gene's
// positions, counts of one to four digits.
FileHits table(const TempDir& dir) {
    std::mt19937 rng(7);
    std::string fasta;
    std::vector<std::string> names;
    for (int g = 0; g < 120; ++g) {
        names.push_back("gene" + std::to_string(g * 37 % 1000));
        const size_t length = g == 5 ? 30000 : 1 + rng() % 1200;
        fasta += ">" + names.back() + "\n" + testutil::randomDna(rng, length) + "\n";
    }
    testutil::writeFile(dir.file("db.fa"), fasta);
    Sequencelist db;
    EXPECT_TRUE(db.CreateSequenceList(dir.file("db.fa")));
    FileHits hits("x", 25);
    for (size_t g = 0; g < names.size(); ++g) {
        const int times = g % 10 == 3 ? 1500 : 1 + static_cast<int>(rng() % 20);
        for (int h = 0; h < times; ++h) {
            hits.addOccurence(HitPair{names[g], static_cast<int32_t>(rng() % 1300) - 40}, db);
        }
    }
    return hits;
}

}  // namespace

// Rows formatted by several threads, written in their order: the bytes of one thread's writeRows,
// after what the block held, on any thread count and size of part.
TEST(StagedRows, SameBytesAsOneThread) {
    TempDir dir;
    const FileHits hits = table(dir);
    std::string want(kResultHeader);
    hits.appendRows("base", want);
    ASSERT_GT(hits.rowCount(), 30000u);
    for (const unsigned threads : {1u, 2u, 3u, 16u}) {
        for (const size_t partRows : {size_t(1), size_t(7), size_t(5000), size_t(1) << 20}) {
            const std::string path = dir.file(std::string("r")
                                                  .append(std::to_string(threads))
                                                  .append("_")
                                                  .append(std::to_string(partRows)));
            {
                ResultFile stage(path);
                stage.append(kResultHeader);
                ASSERT_TRUE(writeStagedRows(hits, "base", stage, threads, 0, partRows));
                ASSERT_TRUE(stage.commit());
            }
            EXPECT_EQ(testutil::readFile(path), want) << threads << " threads, " << partRows;
        }
    }
}

// A compressed stage: rows formatted by the threads, deflated by the threads; the bytes of
// one thread's, members at the same offsets of the text, on any thread count and part size.
TEST(StagedRows, CompressedSameBytesAsOneThread) {
    TempDir dir;
    const FileHits hits = table(dir);
    std::string text(kResultHeader);
    hits.appendRows("base", text);
    std::string want;
    bgzf::Deflater().members(text, want);
    want += bgzf::endMember();
    for (const unsigned threads : {1u, 2u, 3u, 16u}) {
        for (const size_t partRows : {size_t(1), size_t(7), size_t(5000), size_t(1) << 20}) {
            const std::string path = dir.file(std::string("z")
                                                  .append(std::to_string(threads))
                                                  .append("_")
                                                  .append(std::to_string(partRows)));
            {
                ResultFile stage(path);
                stage.compress();
                stage.append(kResultHeader);
                ASSERT_TRUE(writeStagedRows(hits, "base", stage, threads, 0, partRows));
                ASSERT_TRUE(stage.commit());
            }
            EXPECT_EQ(testutil::readFile(path), want) << threads << " threads, " << partRows;
        }
    }
}

// A write that fails part way (here the file size limit) fails the whole block, on any
// thread count: the caller drops it, and nothing of it is left.
TEST(StagedRows, FailingWriteLeavesNothing) {
    TempDir dir;
    const FileHits hits = table(dir);
    std::string rows;
    hits.appendRows("base", rows);
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = before;
    limit.rlim_cur = static_cast<rlim_t>(kResultHeader.size() + rows.size() / 2);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    for (const unsigned threads : {1u, 2u, 3u, 16u}) {
        const std::string path = dir.file(std::string("f").append(std::to_string(threads)));
        {
            ResultFile stage(path);
            stage.append(kResultHeader);
            EXPECT_FALSE(writeStagedRows(hits, "base", stage, threads, 0, 100)) << threads;
        }
        EXPECT_FALSE(std::filesystem::exists(path)) << threads << " threads";
    }
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
}

// The same for a compressed stage: a write the size limit stops fails the block, which
// leaves nothing.
TEST(StagedRows, CompressedFailingWriteLeavesNothing) {
    TempDir dir;
    const FileHits hits = table(dir);
    std::string text(kResultHeader), packed;
    hits.appendRows("base", text);
    bgzf::Deflater().members(text, packed);
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = before;
    limit.rlim_cur = static_cast<rlim_t>(packed.size() / 2);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    for (const unsigned threads : {1u, 2u, 16u}) {
        const std::string path = dir.file(std::string("z").append(std::to_string(threads)));
        bool kept = true;
        {
            ResultFile stage(path);
            stage.compress();
            stage.append(kResultHeader);
            kept = writeStagedRows(hits, "base", stage, threads, 0, 100) && stage.commit();
        }
        EXPECT_FALSE(kept) << threads;
        EXPECT_FALSE(std::filesystem::exists(path)) << threads << " threads";
    }
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
}
