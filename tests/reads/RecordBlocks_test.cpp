// Blocks of whole records, with the layout check judged block by block, give exactly the
// reads, read count and error of the sequential reader, wherever the cuts fall: random
// texts over the letters that steer the reader, cut into blocks as small as one byte.
#include "reads/RecordBlocks.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "TestUtil.h"
#include "reads/BlockLayout.h"
#include "reads/BlockReads.h"
#include "reads/RawData.h"

using testutil::TempDir;

namespace {

struct Reading {
    std::vector<std::string> reads;
    std::string error;
};

// The sequential reader: one window of one letter per read, then on to the next read.
Reading sequential(const std::string& path) {
    std::ostringstream sink;
    RawData r(path, sink, [](uint32_t) {});
    Reading out;
    int32_t flag = 0;
    while (!r.PartRawDataLine(1, 1, flag).empty()) {
        out.reads.emplace_back(r.currentReadView());
        flag = 1;
    }
    out.error = r.error();
    EXPECT_EQ(r.readsTaken(), out.reads.size());
    return out;
}

// Blocks read in order, each block's layout judged on its own and then applied in order,
// as the parallel search does.
Reading blocked(const std::string& path, size_t target) {
    const RawFileType type = rawFileType(path);
    RecordBlocks blocks(path, type, target);
    Reading out;
    std::vector<char> block;
    size_t size = 0;
    FastqLayout layout;
    BlockLayout blockLayout;
    while (blocks.next(block, size)) {
        EXPECT_GT(size, 0u);
        blockLayout.reset();
        forEachRead(
            {block.data(), size}, type,
            [&](std::string_view read) { out.reads.emplace_back(read); },
            [&](std::string_view line) { blockLayout.line(line); });
        blockLayout.applyTo(layout);
    }
    EXPECT_FALSE(blocks.next(block, size));
    out.error = blocks.error();
    if (out.error.empty() && type == RawFileType::Fastq && layout.endsInsideRecord())
        out.error = FastqLayout::kTruncated;
    return out;
}

// Texts that exercise the reader: headers, '+' lines, quality lines starting with '@',
// empty lines, CR before LF, blanks, and well-formed records (so the layout check holds
// for long stretches and sometimes ends inside a record).
std::string randomText(std::mt19937& rng) {
    std::uniform_int_distribution<int> kind(0, 9), len(0, 12);
    std::string text;
    const int lines = std::uniform_int_distribution<int>(0, 40)(rng);
    for (int i = 0; i < lines; ++i) {
        const std::string seq = testutil::randomDna(rng, static_cast<size_t>(len(rng)), "ACGT");
        switch (kind(rng)) {
            case 0:
                text += "@r\n";
                break;
            case 1:
                text += "\n";
                break;
            case 2:
                text += "+\n";
                break;
            case 3:
                text += "@" + seq + "\n";
                break;
            case 4:
                text += seq + "\r\n";
                break;
            case 5:
                text += seq + " " + seq + "\t\n";
                break;
            default:
                text += "@h\n" + seq + "\n+\n" + std::string(seq.size(), '@') + "\n";
                break;
        }
    }
    if (!text.empty() && rng() % 3 == 0) text.resize(rng() % text.size());  // cut anywhere
    return text;
}

}  // namespace

TEST(RecordBlocks, SameReadsAndErrorAsTheSequentialReader) {
    TempDir dir;
    std::mt19937 rng(20261222);
    for (int round = 0; round < 120; ++round) {
        const std::string text = randomText(rng);
        const std::string gz = testutil::gzipped(text);
        // plain, gzip, gzip cut short (truncated), plain text that starts with the gzip magic
        const std::string forms[] = {text, gz, gz.substr(0, gz.size() * 2 / 3), "\x1f\x8b" + text};
        for (const char* name : {"r.fastq", "r.reads"}) {
            for (const std::string& bytes : forms) {
                const std::string path = dir.file(name);
                testutil::writeFile(path, bytes);
                const Reading want = sequential(path);
                for (size_t target :
                     {size_t(1), size_t(2), size_t(5), size_t(64), size_t(1) << 20}) {
                    const Reading got = blocked(path, target);
                    ASSERT_EQ(got.reads, want.reads)
                        << name << " round " << round << " target " << target;
                    ASSERT_EQ(got.error, want.error)
                        << name << " round " << round << " target " << target;
                }
            }
        }
    }
}

TEST(RecordBlocks, MissingFileIsAnErrorWithoutReads) {
    const Reading got = blocked("/nonexistent/orvalis/r.fastq", 64);
    EXPECT_TRUE(got.reads.empty());
    EXPECT_EQ(got.error, sequential("/nonexistent/orvalis/r.fastq").error);
    EXPECT_FALSE(got.error.empty());
}

TEST(RecordBlocks, ReadLongerThanTheBlockComesWhole) {
    TempDir dir;
    std::mt19937 rng(7);
    const std::string longRead = testutil::randomDna(rng, 3 << 20);
    const std::string text = "@a\nACGT\n+\nIIII\n@b\n" + longRead + "\n+\n" +
                             std::string(longRead.size(), 'I') + "\n@c\nTTTT\n+\nIIII\n";
    testutil::writeFile(dir.file("r.fastq"), text);
    const Reading got = blocked(dir.file("r.fastq"), 1 << 16);
    ASSERT_EQ(got.reads.size(), 3u);
    EXPECT_EQ(got.reads[1], longRead);
    EXPECT_EQ(got.error, "");
}

// A reader that takes over from piece reading starts with what the pieces left: a run of
// records that can be longer than a block, into a block vector of any size.
TEST(RecordBlocks, CarryLongerThanTheBlockIsTakenWhole) {
    TempDir dir;
    std::mt19937 rng(11);
    const std::string read = testutil::randomDna(rng, 200000);
    const std::string record = "@a\n" + read + "\n+\n" + std::string(read.size(), 'I') + "\n";
    const std::string tail = "@c\nTTTT\n+\nIIII\n";
    testutil::writeFile(dir.file("r.fastq"), record + tail);
    for (const size_t target : {size_t(4096), size_t(1) << 16}) {
        RecordBlocks blocks(dir.file("r.fastq"), RawFileType::Fastq, target, record.size(), false,
                            std::vector<char>(record.begin(), record.end()), 0);
        std::vector<char> block(16);
        std::string got;
        size_t size = 0;
        while (blocks.next(block, size)) got.append(block.data(), size);
        EXPECT_EQ(got, record + tail) << target;
        EXPECT_EQ(blocks.error(), "") << target;
    }
}
