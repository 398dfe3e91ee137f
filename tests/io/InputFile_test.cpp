/*
 * Reads the same files by line, by word, by chunk and by plain byte reads, and compares each
 * result with the text written. The calls signal a clean end and a fault alike, by false or 0, so
 * failed() or error() has to be asked once the loop is over. Reading uses an InputFile up, so a
 * test opens the file anew for each way of reading.
 */
#include "io/InputFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestUtil.h"

using testutil::TempDir;

namespace {

// Each line is copied into a string, because the view does not own its bytes and the next call may
// reuse them.
std::vector<std::string> lines(InputFile& in) {
    std::vector<std::string> all;
    std::string_view line;
    while (in.nextLine(line)) all.emplace_back(line);
    return all;
}

std::vector<std::string> words(InputFile& in) {
    std::vector<std::string> all;
    std::string_view word;
    while (in.nextWord(word)) all.emplace_back(word);
    return all;
}

}  // namespace

TEST(InputFile, LinesAndWordsAlike) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> lines;
        std::vector<std::string> words;
    };
    // A newline ends a line and does not begin another, so "\n\nx\n" gives three lines, not four.
    // A carriage return stays in its line but separates words.
    const Case cases[] = {
        {"Empty", "", {}, {}},
        {"LastLineWithoutNewline", "ab\ncd", {"ab", "cd"}, {"ab", "cd"}},
        {"CrlfKeepsCarriageReturn", "ab\r\ncd\r\n", {"ab\r", "cd\r"}, {"ab", "cd"}},
        {"EmptyLines", "\n\nx\n", {"", "", "x"}, {"x"}},
        {"AllSixSpaces", "a b\tc\vd\fe\rf\n", {"a b\tc\vd\fe\rf"}, {"a", "b", "c", "d", "e", "f"}},
    };
    for (const Case& c : cases) {
        // The file is called f in both forms, so gzip has to be recognised by content, not by
        // name.
        for (bool gz : {false, true}) {
            testutil::writeFile(dir.file("f"), gz ? testutil::gzipped(c.text) : c.text);
            InputFile a(dir.file("f"));
            EXPECT_EQ(lines(a), c.lines) << c.name << (gz ? " gzip" : "");
            InputFile b(dir.file("f"));
            EXPECT_EQ(words(b), c.words) << c.name << (gz ? " gzip" : "");
            EXPECT_FALSE(a.failed() || b.failed()) << c.name;
        }
    }
}

TEST(InputFile, LinesLongerThanTheBufferComeWhole) {
    TempDir dir;
    const std::string longLine(3'000'000, 'A');
    // The short line shifts the long one off the start of the file, and y shows that reading goes
    // on correctly after it.
    testutil::writeFile(dir.file("f"), "x\n" + longLine + "\ny");
    InputFile in(dir.file("f"));
    EXPECT_TRUE(lines(in) == (std::vector<std::string>{"x", longLine, "y"}));
    InputFile w(dir.file("f"));
    EXPECT_TRUE(words(w) == (std::vector<std::string>{"x", longLine, "y"}));
}

TEST(InputFile, AFailedInputDropsItsCutOffLine) {
    TempDir dir;
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "line" + std::to_string(i) + "\n";
    const std::string gz = testutil::gzipped(text + "tail");
    // A gzip member ends in a 4-byte check sum and a 4-byte length. This cuts off the length
    // alone, so the data is complete but the member is not.
    testutil::writeFile(dir.file("f.gz"), gz.substr(0, gz.size() - 4));
    InputFile in(dir.file("f.gz"));
    const auto got = lines(in);
    EXPECT_EQ(in.error(), "unexpected end of file: the gzip data is truncated");
    // How many lines come out before the fault is left open, but "tail", without its newline,
    // would be wrong at any place.
    ASSERT_LE(got.size(), 5000u);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], "line" + std::to_string(i));
}

TEST(InputFile, ChunksAndReadsGiveTheContent) {
    TempDir dir;
    std::string text;
    for (int i = 0; i < 100000; ++i) text += std::to_string(i) + " ";
    for (bool gz : {false, true}) {
        testutil::writeFile(dir.file("f"), gz ? testutil::gzipped(text) : text);
        InputFile a(dir.file("f"));
        std::string chunks;
        std::string_view chunk;
        while (a.nextChunk(chunk)) chunks += chunk;
        EXPECT_TRUE(chunks == text);
        InputFile b(dir.file("f"), true);
        std::string reads;
        char buf[333];
        while (const size_t n = b.read(buf, sizeof buf)) reads.append(buf, n);
        EXPECT_TRUE(reads == text);
        // Counts bytes of the file, so for gzip the compressed size; packing the same text again
        // gives it.
        EXPECT_EQ(b.bytesConsumed(), gz ? testutil::gzipped(text).size() : text.size());
    }
}

TEST(InputFile, RefusesWhatIsNotARegularFile) {
    // Reading this device would look like an empty file, so the refusal has to come at the open.
    InputFile in("/dev/null", true);
    EXPECT_FALSE(in.isOpen());
    EXPECT_EQ(in.error(), "not a regular file (a device); only regular files are read");
    std::string_view line;
    EXPECT_FALSE(in.nextLine(line));
}
