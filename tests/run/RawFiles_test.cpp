// Raw files given one by one: typed and named by their file names; folder texts joined
// with one '/'.
#include "run/RawFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "TestUtil.h"

namespace {

struct Named {
    std::string path;
    int64_t type;
    std::string base;
};

TEST(GivenRawFiles, TypeAndBaseByName) {
    const Named cases[] = {
        {"run1.fastq", 1, "run1.fastq"},
        {"dir/run1.fastq.gz", 1, "run1.fastq.gz"},
        {"s1.fastq.txt", 1, "s1"},
        {"s1.reads.txt", 2, "s1"},
        {"x.reads.fastq", 2, "x.reads.fastq"},
        {"a.fq", 1, "a.fq"},
        {"a.fq.gz", 1, "a.fq.gz"},
        {"in.reads/a.fastq", 1, "a.fastq"},  // the folder's name does not type the file
        {"in.fastq/a.fq", 1, "a.fq"},
        {"in.fastq/notes", 0, "notes"},
        {"genes.fa", 0, "genes.fa"},
    };
    for (const Named& c : cases) {
        EXPECT_EQ(typeNumber(rawFileTypeByName(c.path)), c.type) << c.path;
        EXPECT_EQ(givenFileBaseName(c.path), c.base) << c.path;
    }
}

TEST(GivenRawFiles, OneSlash) {
    const std::pair<const char*, const char*> cases[] = {{"res", "res/"},
                                                         {"res/", "res/"},
                                                         {"res///", "res/"},
                                                         {"/", "/"},
                                                         {"/data/res", "/data/res/"},
                                                         {"a b ", "a b /"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(withOneSlash(in), out) << in;
}

TEST(GivenRawFiles, ByteOrderAndFirstProblemNamed) {
    testutil::TempDir dir;
    testutil::writeFile(dir.file("b.fastq"), "");
    testutil::writeFile(dir.file("a.fq"), "");
    std::filesystem::create_directory(dir.file("d.fastq"));
    RawFileMap files;
    std::string problem;
    ASSERT_TRUE(givenRawFiles({dir.file("b.fastq"), dir.file("a.fq")}, files, problem)) << problem;
    EXPECT_EQ(files, (RawFileMap{{dir.file("a.fq"), "a.fq"}, {dir.file("b.fastq"), "b.fastq"}}));

    const std::pair<std::string, std::string> bad[] = {
        {dir.file("none.fastq"),
         "cannot read raw read file '" + dir.file("none.fastq") + "': No such file or directory"},
        {dir.file("d.fastq"), "'" + dir.file("d.fastq") +
                                  "' is a folder, not a raw read file (give folders with --raw)"},
        {dir.path(),
         "'" + dir.path() +
             "' is not a raw read file: its name holds none of '.fastq', '.fq', '.reads'"},
    };
    for (const auto& [path, message] : bad) {
        RawFileMap some;
        EXPECT_FALSE(givenRawFiles({dir.file("b.fastq"), path}, some, problem));
        EXPECT_EQ(problem, message);
    }
}

}  // namespace
