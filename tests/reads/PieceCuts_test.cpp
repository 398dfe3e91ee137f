// PieceCuts on its own: wherever the pieces fall, each piece's cut is the first place in
// it where a block of whole records may start (a model over the whole text says where
// those are), blocks cut there read the very reads of the whole text, and the length limit
// trips where RecordBlocks's would.
#include "reads/PieceCuts.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "reads/BlockReads.h"

namespace {

// Where a block may start, by the reading rules: FASTQ at a line start where the line
// starts with '@' or the line before does not; reads-only right after white space. The
// text's start always.
std::vector<bool> startsOf(const std::string& text, RawFileType type) {
    std::vector<bool> at(text.size(), false);
    if (text.empty()) return at;
    at[0] = true;
    char lineBefore = 0;  // first letter of the line before ('\n' for an empty one)
    char lineFirst = text[0];
    for (size_t i = 1; i < text.size(); ++i) {
        if (type == RawFileType::Reads) {
            at[i] = isReadSpace(text[i - 1]);
            continue;
        }
        if (text[i - 1] != '\n') continue;
        lineBefore = lineFirst;
        lineFirst = text[i];
        at[i] = text[i] == '@' || lineBefore != '@';
    }
    return at;
}

std::vector<std::string> readsOf(std::string_view text, RawFileType type) {
    std::vector<std::string> reads;
    forEachRead(
        text, type, [&](std::string_view read) { reads.emplace_back(read); },
        [](std::string_view) {});
    return reads;
}

// Texts over the letters that steer the reading: '@', line ends, blanks, empty lines.
std::string randomText(std::mt19937& rng, size_t size) {
    static constexpr char kLetters[] = {'@', '@', '\n', '\n', '+', 'A', 'C', ' ', '\t', '\r'};
    std::string text(size, 'A');
    for (char& c : text) c = kLetters[rng() % sizeof kLetters];
    return text;
}

struct Case {
    const char* name;
    std::string text;
    std::vector<size_t> pieces;  // their sizes, in order
    RawFileType type;
    std::vector<size_t> cuts;  // each piece's, PieceCuts::kNone for none
};

constexpr size_t N = PieceCuts::kNone;

TEST(PieceCuts, CutsInTable) {
    const Case cases[] = {
        {"fastq whole", "@a\nACGT\n+\nIIII\n", {15}, RawFileType::Fastq, {0}},
        {"fastq at record", "@a\nAC\n+\nII\n@b\nGT\n+\nII\n", {11, 11}, RawFileType::Fastq, {0, 0}},
        // The second piece starts inside the read line: the next line is '+' after a read,
        // a place to start.
        {"fastq inside read", "@a\nACGT\n+\nIIII\n", {5, 10}, RawFileType::Fastq, {0, 3}},
        // After a header line only a line starting with '@' may start a block.
        {"fastq after header", "@a\n@b\nAC\n", {3, 6}, RawFileType::Fastq, {0, 0}},
        {"fastq read after header", "@a\nAC\n+\n", {2, 3, 3}, RawFileType::Fastq, {0, N, 1}},
        {"fastq no line end", "@aaaaaaa", {2, 3, 3}, RawFileType::Fastq, {0, N, N}},
        // A cut that would fall at a piece's end is the next piece's start.
        {"fastq cut at end", "@a\nAC\n+\n", {2, 4, 2}, RawFileType::Fastq, {0, N, 0}},
        {"fastq line ends piece", "ACGT\n@b\n", {5, 3}, RawFileType::Fastq, {0, 0}},
        {"reads words", "ACGT ACGT\tAC", {3, 4, 5}, RawFileType::Reads, {0, 2, 3}},
        {"reads inside word", "ACGTACGT AC", {2, 2, 7}, RawFileType::Reads, {0, N, 5}},
        {"reads space ends piece", "AC ACGT", {3, 4}, RawFileType::Reads, {0, 0}},
    };
    for (const Case& c : cases) {
        PieceCuts cuts(c.type);
        size_t at = 0;
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            const PieceCuts::Step step = cuts.next(c.text.data() + at, c.pieces[i]);
            EXPECT_FALSE(step.tooLong) << c.name;
            EXPECT_EQ(step.cut, c.cuts[i]) << c.name << ", piece " << i;
            at += c.pieces[i];
            EXPECT_EQ(cuts.taken(), at) << c.name;
        }
    }
}

TEST(PieceCuts, FirstPossibleStartWhereverPiecesFall) {
    std::mt19937 rng(26);
    for (int round = 0; round < 3000; ++round) {
        const RawFileType type = round % 2 ? RawFileType::Reads : RawFileType::Fastq;
        const std::string text = randomText(rng, 1 + rng() % 200);
        const std::vector<bool> starts = startsOf(text, type);
        const size_t most = 1 + rng() % 40;
        PieceCuts cuts(type);
        std::vector<size_t> blockStarts;
        for (size_t at = 0; at < text.size();) {
            const size_t n = std::min(text.size() - at, 1 + rng() % most);
            size_t want = N;
            for (size_t i = at; i < at + n; ++i) {
                if (starts[i]) {
                    want = i - at;
                    break;
                }
            }
            const PieceCuts::Step step = cuts.next(text.data() + at, n);
            ASSERT_FALSE(step.tooLong);
            ASSERT_EQ(step.cut, want)
                << "round " << round << " piece at " << at << " of \"" << text << "\"";
            if (step.cut != N) blockStarts.push_back(at + step.cut);
            at += n;
        }
        // Blocks cut at those places, each read from a fresh start, read the whole text's reads.
        blockStarts.push_back(text.size());
        std::vector<std::string> blocked;
        for (size_t b = 0; b + 1 < blockStarts.size(); ++b) {
            for (std::string& read :
                 readsOf(std::string_view(text).substr(blockStarts[b],
                                                       blockStarts[b + 1] - blockStarts[b]),
                         type))
                blocked.push_back(std::move(read));
        }
        ASSERT_EQ(blocked, readsOf(text, type)) << "round " << round << " \"" << text << "\"";
    }
}

TEST(PieceCuts, EmptyPieceChangesNothing) {
    PieceCuts cuts(RawFileType::Fastq);
    EXPECT_EQ(cuts.next("@a\nAC", 5).cut, 0u);
    const PieceCuts::Step step = cuts.next("", 0);
    EXPECT_EQ(step.cut, N);
    EXPECT_FALSE(step.tooLong);
    EXPECT_EQ(cuts.taken(), 5u);
    EXPECT_EQ(cuts.next("\n+\n", 3).cut, 1u);
}

// One run of 1 GiB trips the limit, one byte less does not; runStart stays at the run's
// start. (FASTQ only: its line ends are found by memchr, so the 1 GiB passes quickly.)
TEST(PieceCuts, LineOfOneGibTripsTheLimit) {
    {
        const std::string head = "@a\n";
        PieceCuts cuts(RawFileType::Fastq);
        ASSERT_EQ(cuts.next(head.data(), head.size()).cut, 0u);
        EXPECT_EQ(cuts.runStart(), head.size());
        const std::string piece(size_t(1) << 20, 'A');
        const size_t pieces = InputFile::kMaxRecord / piece.size();
        for (size_t i = 1; i < pieces; ++i) {
            const PieceCuts::Step step = cuts.next(piece.data(), piece.size());
            ASSERT_FALSE(step.tooLong) << i;
        }
        // The last piece ends one letter short of the limit with a line end: still whole.
        PieceCuts under = cuts;
        std::string last = piece;
        last.back() = '\n';
        EXPECT_FALSE(under.next(last.data(), last.size()).tooLong);
        EXPECT_EQ(under.runStart(), head.size() + InputFile::kMaxRecord);
        // Without it the run reaches 1 GiB: the piece is not taken.
        const PieceCuts::Step step = cuts.next(piece.data(), piece.size());
        EXPECT_TRUE(step.tooLong);
        EXPECT_EQ(cuts.runStart(), head.size());
        EXPECT_EQ(cuts.taken(), head.size() + InputFile::kMaxRecord - piece.size());
    }
}

}  // namespace
