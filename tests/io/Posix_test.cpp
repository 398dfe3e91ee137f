// The POSIX helpers every reader and writer goes through: reads carried to their end or to
// the file's, short reads of pipes, locks tried and waited for, a mapped file.
#include "io/Posix.h"

#include <gtest/gtest.h>

#include <string>

#include "TestUtil.h"

using testutil::TempDir;

namespace {

TEST(Posix, ReadAllAndReadFullTakeEveryByte) {
    TempDir dir;
    const std::string path = dir.file("f");
    for (const size_t size : {size_t(0), size_t(1), size_t(65535), size_t(65536), size_t(200001)}) {
        std::string content(size, 'x');
        for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i % 26);
        testutil::writeFile(path, content);
        {
            posix::Fd fd(posix::open(path.c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_GE(fd.get(), 0);
            std::string text = "kept:";
            ASSERT_TRUE(posix::readAll(fd.get(), text));
            EXPECT_EQ(text, "kept:" + content) << size;
        }
        {
            posix::Fd fd(posix::open(path.c_str(), O_RDONLY | O_CLOEXEC));
            std::string head(100, '\0');
            size_t got = 99;
            ASSERT_TRUE(posix::readFull(fd.get(), head.data(), head.size(), got));
            EXPECT_EQ(got, std::min<size_t>(size, 100)) << size;
            EXPECT_EQ(head.substr(0, got), content.substr(0, got));
            std::string at(10, '\0');
            EXPECT_EQ(posix::preadFull(fd.get(), at.data(), at.size(), 65530),
                      size > 65530 ? std::min<size_t>(size - 65530, 10) : 0)
                << size;
        }
    }
}

// A pipe hands out what is written so far: readFull carries on over the short reads.
TEST(Posix, ReadFullCarriesOverShortReads) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    posix::Fd in(ends[0]), out(ends[1]);
    ASSERT_TRUE(posix::writeAll(out.get(), "ab", 2));
    ASSERT_TRUE(posix::writeAll(out.get(), "cde", 3));
    ASSERT_TRUE(out.close());
    char buffer[8] = {};
    size_t got = 0;
    ASSERT_TRUE(posix::readFull(in.get(), buffer, sizeof buffer, got));
    EXPECT_EQ(std::string(buffer, got), "abcde");
}

TEST(Posix, FaultsSayWhy) {
    EXPECT_LT(posix::open("/nonexistent/orvalis", O_RDONLY), 0);
    EXPECT_EQ(errno, ENOENT);
    TempDir dir;
    posix::Fd folder(posix::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_GE(folder.get(), 0);
    std::string text;
    EXPECT_FALSE(posix::readAll(folder.get(), text));
    EXPECT_EQ(errno, EISDIR);
    size_t got = 0;
    char c;
    EXPECT_FALSE(posix::readFull(folder.get(), &c, 1, got));
}

// Locks are held per open file: a second open of the same file must wait, or give up
// when asked to.
TEST(Posix, LocksTriedAndWaitedFor) {
    TempDir dir;
    const std::string path = dir.file("lock");
    testutil::writeFile(path, "");
    posix::Fd first(posix::open(path.c_str(), O_RDONLY));
    posix::Fd second(posix::open(path.c_str(), O_RDONLY));
    ASSERT_TRUE(posix::tryLock(first.get()));
    EXPECT_FALSE(posix::tryLock(second.get()));
    EXPECT_EQ(errno, EWOULDBLOCK);
    int asked = 0;
    EXPECT_FALSE(posix::waitLock(second.get(), true, [&] { return ++asked == 3; }));
    EXPECT_EQ(errno, EINTR);
    EXPECT_EQ(asked, 3);
    ASSERT_TRUE(first.close());
    EXPECT_TRUE(posix::waitLock(second.get(), true, [] { return true; }));
}

// Cut back to a length, never past the end: a shorter file is left as it is, and a fault
// is told apart from it.
TEST(Posix, CutBackNeverPastTheEnd) {
    TempDir dir;
    const std::string path = dir.file("c");
    struct Case {
        const char* name;
        uint64_t length;
        posix::CutBack outcome;
        std::string after;
    };
    const Case cases[] = {
        {"cut", 3, posix::CutBack::done, "abc"},
        {"same length", 6, posix::CutBack::done, "abcdef"},
        {"to nothing", 0, posix::CutBack::done, ""},
        {"shorter", 7, posix::CutBack::shorter, "abcdef"},
    };
    for (const Case& c : cases) {
        testutil::writeFile(path, "abcdef");
        posix::Fd fd(posix::open(path.c_str(), O_WRONLY));
        uint64_t found = 99;
        EXPECT_EQ(posix::cutBack(fd.get(), c.length, found), c.outcome) << c.name;
        EXPECT_EQ(found, 6u) << c.name;
        EXPECT_EQ(testutil::readFile(path), c.after) << c.name;
    }
    testutil::writeFile(path, "abcdef");
    posix::Fd readOnly(posix::open(path.c_str(), O_RDONLY));
    uint64_t found = 0;
    EXPECT_EQ(posix::cutBack(readOnly.get(), 2, found), posix::CutBack::failed);
    EXPECT_NE(errno, 0);
    EXPECT_EQ(testutil::readFile(path), "abcdef");
}

TEST(Posix, MappedFileHoldsTheBytes) {
    TempDir dir;
    const std::string path = dir.file("m");
    testutil::writeFile(path, "mapped bytes");
    posix::Fd fd(posix::open(path.c_str(), O_RDONLY));
    posix::MappedFile map;
    ASSERT_TRUE(map.map(fd.get(), 12));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(map.bytes()), map.size()), "mapped bytes");
    posix::MappedFile none;
    EXPECT_FALSE(none.map(-1, 12));
    EXPECT_EQ(none.bytes(), nullptr);
}

}  // namespace
