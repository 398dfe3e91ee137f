/*
 * Reads files, plain or gzip, to their end and checks the content, the final state and the error
 * text together. drain does this for a ByteSource, while inflated goes straight to GzipMembers
 * with a chosen inflater, so that the inflaters can be held to the same results. A read of 0 bytes
 * stands for a clean end as well as for a fault, so the state and error are asked for after the
 * last read.
 */
#include "io/ByteSource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestUtil.h"

using testutil::TempDir;

namespace {

struct Outcome {
    std::string content;
    ByteSource::State state;
    std::string error;
};

// Everything a ByteSource gives, in reads of room bytes.
Outcome drain(ByteSource& source, size_t room) {
    Outcome o;
    std::vector<char> buf(room);
    while (const size_t n = source.read(buf.data(), room)) o.content.append(buf.data(), n);
    o.state = source.state();
    o.error = source.error();
    return o;
}

Outcome readAll(const std::string& path, size_t room = 4096) {
    ByteSource source(path, false);
    return drain(source, room);
}

// Gzip members through one inflater alone, so zlib is tried too where ISA-L is the one used.
Outcome inflated(const std::string& path, Inflater which, size_t room = 4096) {
    // The members are read out of this object, so it is declared first and outlives gzip.
    FileBytes file(path, false);
    GzipMembers gzip(file, which);
    Outcome o;
    std::vector<char> buf(room);
    while (const size_t n = gzip.read(buf.data(), room)) o.content.append(buf.data(), n);
    // Faults found in the gzip data are recorded in the FileBytes as well, so its failed() covers
    // both reading and inflating.
    o.state = file.failed() ? ByteSource::State::Failed : ByteSource::State::End;
    o.error = file.error();
    return o;
}

// About 549,000 bytes: 23 fixed bytes a record and 88,890 digits in all. That is more than the
// largest BGZF member holds, yet fits in a single read of 1 MiB.
std::string sampleText() {
    std::string s;
    for (int i = 0; i < 20000; ++i) s += "@r" + std::to_string(i) + "\nACGTTGCA\n+\nIIIIIIII\n";
    return s;
}

// Inflaters missing from this build are left out, so the tests looping over the list run with
// those that remain.
std::vector<Inflater> inflaters() {
    std::vector<Inflater> all;
    for (Inflater w : {Inflater::Zlib, Inflater::Isal})
        if (inflaterAvailable(w)) all.push_back(w);
    return all;
}

}  // namespace

TEST(ByteSource, ContentComesWholeWhateverTheForm) {
    TempDir dir;
    const std::string text = sampleText();
    const std::string gz = testutil::gzipped(text);
    struct Case {
        const char* name;
        std::string bytes;
        std::string content;
    };
    // Gzip is told by its first two bytes, so a lone 0x1f is plain content. Members laid end to
    // end read as one text, and a member without content is a clean end, not a fault.
    const Case cases[] = {
        {"Plain", text, text},
        {"Empty", "", ""},
        {"LoneMagicByteIsPlain", "\x1f", "\x1f"},
        {"OneMember", gz, text},
        {"TwoMembers",
         testutil::gzipped(text.substr(0, 1000)) + testutil::gzipped(text.substr(1000)), text},
        {"EmptyMember", testutil::gzipped(""), ""},
        {"Bgzf", testutil::bgzipped(text, 5000), text},
    };
    for (const Case& c : cases) {
        testutil::writeFile(dir.file("f"), c.bytes);
        // Tiny reads stop in the middle of buffered content and must resume there; 1 MiB has room
        // for the whole text.
        for (size_t room : {size_t(1), size_t(7), size_t(4096), size_t(1) << 20}) {
            // Single-byte reads are kept to the tiny cases, as the sample text would need over
            // half a million calls.
            if (room == 1 && c.content.size() > 100000) continue;
            const Outcome o = readAll(dir.file("f"), room);
            // Compared inside EXPECT_TRUE, so a failure prints the case's name and not half a
            // megabyte of text.
            EXPECT_TRUE(o.content == c.content) << c.name << " room " << room;
            EXPECT_EQ(o.state, ByteSource::State::End) << c.name;
            EXPECT_EQ(o.error, "") << c.name;
        }
    }
}

TEST(ByteSource, FaultsAreKeptApartFromTheEnd) {
    TempDir dir;
    const std::string text = sampleText();
    const std::string gz = testutil::gzipped(text);
    std::string corrupt = gz;
    // Flips bits in the middle of the compressed data and leaves the header whole, so the fault
    // comes up while inflating or at the check sum.
    corrupt[corrupt.size() / 2] ^= 0x55;
    corrupt[corrupt.size() / 2 + 1] ^= 0x55;
    std::string reserved = gz;
    // Byte 3 of a gzip header holds the flags, and its top bit is reserved and must be zero.
    reserved[3] = static_cast<char>(reserved[3] | 0x80);
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;  // whole text, or (nullptr) any text naming gzip data
    };
    // Two bytes of magic already make a file gzip, so OnlyMagic is truncated data and not a short
    // plain file. The last case puts the bad header behind a good member, as each member's header
    // has to be checked.
    const Case cases[] = {
        {"CutInHalf", gz.substr(0, gz.size() / 2),
         "unexpected end of file: the gzip data is truncated"},
        {"OnlyMagic", std::string("\x1f\x8b", 2),
         "unexpected end of file: the gzip data is truncated"},
        {"TrailingGarbage", gz + "garbage!", "unexpected data after the end of the gzip stream"},
        {"TrailingByte", gz + "x", "unexpected data after the end of the gzip stream"},
        {"Corrupt", corrupt, nullptr},
        {"ReservedFlags", reserved, nullptr},
        {"SecondMemberReservedFlags", gz + reserved, nullptr},
    };
    for (const Case& c : cases) {
        testutil::writeFile(dir.file("f.gz"), c.bytes);
        // The ByteSource with its own choice of inflater comes first, then each available
        // inflater; all must report the same fault.
        std::vector<Outcome> seen{readAll(dir.file("f.gz"))};
        for (Inflater w : inflaters()) seen.push_back(inflated(dir.file("f.gz"), w));
        for (const Outcome& o : seen) {
            EXPECT_EQ(o.state, ByteSource::State::Failed) << c.name;
            if (c.error) {
                EXPECT_EQ(o.error, c.error) << c.name;
            } else {
                // rfind with position 0 looks at the start alone, so this tests for a prefix and
                // leaves the detail in the brackets open.
                EXPECT_EQ(o.error.rfind("corrupt gzip data (", 0), 0u) << c.name << ": " << o.error;
            }
            // What came before a fault that is not in the data itself is the file's own
            // content (corrupt data is found out at the member's check sum, not before).
            if (c.error) {
                EXPECT_TRUE(o.content == text.substr(0, o.content.size())) << c.name;
            }
        }
    }
}

TEST(ByteSource, InflatersGiveTheSameContent) {
    TempDir dir;
    const std::string text = sampleText();
    // The first member holds just three bytes, so each inflater has to move on to another member
    // almost at once, and from plain gzip to BGZF.
    testutil::writeFile(dir.file("f.gz"), testutil::gzipped(text.substr(0, 3)) +
                                              testutil::bgzipped(text.substr(3), 777));
    for (Inflater w : inflaters()) {
        const Outcome o = inflated(dir.file("f.gz"), w, 1000);
        EXPECT_TRUE(o.content == text);
        EXPECT_EQ(o.error, "");
    }
}

TEST(ByteSource, TakesOverAtAnOffset) {
    TempDir dir;
    const std::string text = sampleText();
    const std::string first = testutil::gzipped(text.substr(0, 5000));
    const std::string gz = first + testutil::gzipped(text.substr(5000));
    testutil::writeFile(dir.file("plain"), text);
    testutil::writeFile(dir.file("f.gz"), gz);
    {
        ByteSource s(dir.file("plain"), 123, false);
        const Outcome o = drain(s, 4096);
        EXPECT_TRUE(o.content == text.substr(123));
        // Counted from the offset where reading began, not from the start of the file.
        EXPECT_EQ(s.bytesConsumed(), text.size() - 123);
    }
    {
        // The offset is in compressed bytes: first.size() is where the second member begins, which
        // is byte 5000 of the text.
        ByteSource s(dir.file("f.gz"), first.size(), true);
        const Outcome o = drain(s, 4096);
        EXPECT_TRUE(o.content == text.substr(5000));
        EXPECT_EQ(o.state, ByteSource::State::End);
        EXPECT_EQ(s.bytesConsumed(), gz.size() - first.size());
    }
    {
        // At the very end of the last member: the clean end.
        ByteSource s(dir.file("f.gz"), gz.size(), true);
        const Outcome o = drain(s, 4096);
        EXPECT_EQ(o.content, "");
        EXPECT_EQ(o.state, ByteSource::State::End);
    }
    {
        // Inside a member: what follows is not a member.
        ByteSource s(dir.file("f.gz"), 5, true);
        const Outcome o = drain(s, 4096);
        EXPECT_EQ(o.state, ByteSource::State::Failed);
        // The same fault as garbage behind a finished member: taking over at an offset in gzip
        // data, the source does not fall back to reading the bytes as plain content.
        EXPECT_EQ(o.error, "unexpected data after the end of the gzip stream");
    }
}

TEST(ByteSource, OpenFaultsAndClose) {
    TempDir dir;
    {
        ByteSource s(dir.file("missing"), false);
        EXPECT_FALSE(s.isOpen());
        // A failed open shows in the state at once, before any read; reading is still allowed and
        // gives 0.
        EXPECT_EQ(s.state(), ByteSource::State::Failed);
        EXPECT_EQ(s.error().rfind("cannot open: ", 0), 0u) << s.error();
        char c;
        EXPECT_EQ(s.read(&c, 1), 0u);
    }
    {
        ByteSource s(dir.path(), true);
        // A directory can be opened for reading, so the fault comes up at the first read and not
        // at the open.
        EXPECT_EQ(drain(s, 10).error, "cannot read: Is a directory");
    }
    {
        testutil::writeFile(dir.file("f"), "abc");
        ByteSource s(dir.file("f"), true);
        char c;
        EXPECT_EQ(s.read(&c, 1), 1u);
        // Closed with two of the three bytes unread: this counts as an end without error, so End
        // after close() does not mean the whole file was seen.
        s.close();
        EXPECT_EQ(s.read(&c, 1), 0u);
        EXPECT_EQ(s.state(), ByteSource::State::End);
        EXPECT_EQ(s.error(), "");
    }
}
