// The saved index: a tree written and loaded again searches and counts as the built one
// (every window of the genes and changed ones, at tree lengths around the word and filter
// sizes), and every bad file is an error that names the problem, leaving the tree alone.
#include "index/IndexFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>

#include "TestUtil.h"
#include "index/Checksum.h"
#include "index/GeneList.h"
#include "index/IndexFormat.h"
#include "index/IndexGuard.h"
#include "index/MemoryBudget.h"
#include "index/ReadScanner.h"
#include "index/TreeInternals.h"

namespace {

using testutil::TempDir;

// Genes in families (shared windows), with N runs and short genes.
SequenceMap someGenes(uint32_t seed) {
    std::mt19937 rng(seed);
    SequenceMap genes;
    const std::string base = testutil::randomDna(rng, 700);
    for (int g = 0; g < 12; ++g) {
        std::string s = g % 3 == 0 ? testutil::randomDna(rng, 300 + rng() % 400) : base;
        for (int m = 0; m < 6; ++m) s[rng() % s.size()] = "ACGT"[rng() % 4];
        if (g == 4) s.replace(50, 30, std::string(30, 'N'));
        genes["gene" + std::to_string(g)] = s;
    }
    genes["short"] = "ACGTACGTAC";
    genes["allN"] = std::string(80, 'N');
    return genes;
}

std::string statsOf(const DNATree& tree) {
    std::ostringstream out;
    tree.printStats(out);
    return out.str();
}

struct Built {
    Sequencelist genes;
    DNATree tree;
};

void buildInto(Built& b, const SequenceMap& genes, int32_t length) {
    for (const auto& [name, seq] : genes) b.genes.InsertPairToList(">" + name, seq);
    std::ostringstream out;
    ASSERT_TRUE(b.tree.CreateTreeFile(b.genes.sequencesView(), length, out, 2)) << b.tree.error();
}

indexfile::Source sourceOf(const std::string& path) {
    indexfile::Source s;
    s.path = path;
    s.checksum = 42;
    s.bytes = 7;
    s.warnings = {"a warning"};
    return s;
}

// genes built at length into built, then written to path as the index of source.
testing::AssertionResult builtAndWritten(Built& built, const SequenceMap& genes, int32_t length,
                                         const std::string& path,
                                         const indexfile::Source& source = sourceOf("db.fa")) {
    buildInto(built, genes, length);
    if (testing::Test::HasFatalFailure()) return testing::AssertionFailure() << "not built";
    std::string error;
    if (!indexfile::write(path, built.tree, built.genes, source, error))
        return testing::AssertionFailure() << error;
    return testing::AssertionSuccess();
}

// The pairs the run would count for every window of text, by cursor.
std::vector<std::vector<GeneHit>> lookups(const DNATree& tree, const std::string& text,
                                          int32_t length) {
    std::vector<std::vector<GeneHit>> found;
    ReadScanner cursor(tree);
    for (size_t p = 0; p + static_cast<size_t>(length) <= text.size(); ++p) {
        const int64_t w = cursor.find(text, 1, static_cast<int64_t>(p), 1);
        std::vector<GeneHit> hits;
        if (w >= 0) {
            for (const GeneHit& h : tree.windowHits(w)) hits.push_back(h);
        }
        found.push_back(hits);
    }
    return found;
}

class RoundTrip : public testing::TestWithParam<int32_t> {};

TEST_P(RoundTrip, LoadedTreeSearchesAndCountsAsTheBuiltOne) {
    const int32_t L = GetParam();
    const SequenceMap genes = someGenes(static_cast<uint32_t>(L));
    Built built;
    TempDir dir;
    const std::string path = dir.file("x.orvi");
    ASSERT_TRUE(builtAndWritten(built, genes, L, path));
    std::string error;

    DNATree loaded;
    Sequencelist loadedGenes;
    indexfile::IndexInfo info;
    std::vector<std::string> warnings;
    ASSERT_TRUE(indexfile::load(path, 3, loaded, loadedGenes, info, warnings, error)) << error;
    EXPECT_TRUE(loaded.loaded());
    EXPECT_EQ(info.treeLength, L);
    EXPECT_EQ(info.databasePath, "db.fa");
    EXPECT_EQ(info.databaseChecksum, 42u);
    EXPECT_EQ(info.version, indexfile::kFormatVersion);
    EXPECT_EQ(warnings, std::vector<std::string>{"a warning"});
    EXPECT_EQ(statsOf(loaded), statsOf(built.tree));
    EXPECT_EQ(loaded.countNodes(), built.tree.countNodes());
    EXPECT_EQ(loaded.refusedWindows(), built.tree.refusedWindows());
    EXPECT_EQ(loaded.emptyGeneNames(), built.tree.emptyGeneNames());
    ASSERT_EQ(loadedGenes.sequencesView().size(), genes.size());
    for (const auto& [name, seq] : genes)
        EXPECT_EQ(loadedGenes.ReturnGeneLength(name), static_cast<int64_t>(seq.size()));
    for (int32_t g = 0; g < static_cast<int32_t>(TreeInternals::table(built.tree).geneCount());
         ++g) {
        EXPECT_EQ(loaded.geneName(g), built.tree.geneName(g));
    }
    // Every window of every gene on both strands, and changed ones.
    std::mt19937 rng(7);
    for (const auto& [name, seq] : genes) {
        std::string changed = seq;
        for (int m = 0; m < 5 && !changed.empty(); ++m)
            changed[rng() % changed.size()] = "ACGTN"[rng() % 5];
        for (const std::string& text : {seq, testutil::reverseComplement(seq), changed}) {
            ASSERT_EQ(lookups(loaded, text, L), lookups(built.tree, text, L)) << name;
        }
    }
    // The described tree's own search, on a loaded tree too.
    const std::string& first = genes.begin()->second;
    if (first.size() >= static_cast<size_t>(L)) {
        EXPECT_EQ(loaded.SearchTree(first, 0), built.tree.SearchTree(first, 0));
    }
    // The genes alone, for the report.
    SequenceMap listed;
    ASSERT_TRUE(indexfile::readGenes(path, listed, info, error)) << error;
    ASSERT_EQ(listed.size(), genes.size());
    for (const auto& [name, seq] : genes) EXPECT_EQ(listed[name].size(), seq.size()) << name;
    // A loaded tree takes no more windows.
    EXPECT_FALSE(loaded.addSequence(std::string(static_cast<size_t>(L), 'A'), "new", 0, L));
}

INSTANTIATE_TEST_SUITE_P(TreeLengths, RoundTrip,
                         testing::Values(1, 5, 11, 12, 13, 31, 32, 33, 60, 64, 65, 100));

TEST(IndexFile, WrittenBesideAndRenamedLeavingNothingElse) {
    Built built;
    buildInto(built, someGenes(1), 20);
    TempDir dir;
    const std::string path = dir.file("x.orvi");
    testutil::writeFile(path, "old");
    std::vector<std::string> seen;
    std::string error;
    ASSERT_TRUE(indexfile::write(path, built.tree, built.genes, sourceOf("db.fa"), error,
                                 [&](const std::string& t) { seen.push_back(t); }))
        << error;
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].rfind(dir.file(".x.orvi.orvalis-"), 0), 0u) << seen[0];
    EXPECT_EQ(seen[1], "");
    // A temporary name taken (a run of another process of this id that was killed): the next.
    testutil::writeFile(seen[0], "left");
    seen.clear();
    ASSERT_TRUE(indexfile::write(path, built.tree, built.genes, sourceOf("db.fa"), error,
                                 [&](const std::string& t) { seen.push_back(t); }))
        << error;
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_NE(seen[1], seen[0]);
    std::filesystem::remove(seen[0]);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"x.orvi"});
    EXPECT_TRUE(indexfile::isIndex(path));
    // Into a folder that does not exist: an error, nothing written.
    EXPECT_FALSE(indexfile::write(dir.file("none/x.orvi"), built.tree, built.genes,
                                  sourceOf("db.fa"), error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
}

// A valid image, and the ways it goes bad.
struct BadCase {
    const char* name;
    std::function<void(std::string& image, const std::string& path)>
        spoil;            // image, or the file at path
    std::string problem;  // part of the error
};

std::string sectionByte(std::string& image, const std::string& section) {
    for (const auto& s : indexfile::sections(image)) {
        if (s.name == section) {
            EXPECT_GT(s.bytes, 0u) << section;
            image[s.offset + s.bytes / 2] ^= 0x10;
            return s.name;
        }
    }
    ADD_FAILURE() << "no section " << section;
    return "";
}

const auto truncateAt = [](double share) {
    return [share](std::string& image, const std::string&) {
        image.resize(static_cast<size_t>(static_cast<double>(image.size()) * share));
    };
};
const auto truncateTo = [](size_t bytes) {
    return [bytes](std::string& image, const std::string&) { image.resize(bytes); };
};
const auto flipIn = [](const char* section) {
    return [section](std::string& image, const std::string&) { sectionByte(image, section); };
};
const auto setWord = [](size_t offset, uint32_t value, bool reseal) {
    return [=](std::string& image, const std::string&) {
        std::memcpy(image.data() + offset, &value, 4);
        if (reseal) indexfile::reseal(image);
    };
};

uint32_t wordAt(const std::string& image, uint64_t at) {
    uint32_t v;
    std::memcpy(&v, image.data() + at, 4);
    return v;
}
void putWord(std::string& image, uint64_t at, uint32_t v) { std::memcpy(image.data() + at, &v, 4); }
// A change inside one section (given its offset and size), the checksums then made to
// agree: what the search relies on broken behind sound checksums.
const auto resealedIn = [](const char* section, void (*change)(std::string&, uint64_t, uint64_t)) {
    return [section, change](std::string& image, const std::string&) {
        for (const auto& s : indexfile::sections(image))
            if (s.name == section) change(image, s.offset, s.bytes);
        indexfile::reseal(image);
    };
};

class BadIndex : public testing::TestWithParam<BadCase> {};

TEST_P(BadIndex, IsAnErrorThatNamesTheProblem) {
    static const std::string valid = [] {
        Built built;
        TempDir dir;
        EXPECT_TRUE(builtAndWritten(built, someGenes(3), 40, dir.file("x.orvi")));
        return testutil::readFile(dir.file("x.orvi"));
    }();
    const BadCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("bad.orvi");
    std::string image = valid;
    c.spoil(image, path);
    if (!std::filesystem::exists(path)) testutil::writeFile(path, image);

    DNATree tree;
    Sequencelist genes;
    genes.InsertPairToList(">kept", "ACGT");
    indexfile::IndexInfo info;
    std::vector<std::string> warnings;
    std::string error;
    EXPECT_FALSE(indexfile::load(path, 2, tree, genes, info, warnings, error));
    EXPECT_NE(error.find(c.problem), std::string::npos) << error;
    EXPECT_FALSE(tree.loaded());
    EXPECT_EQ(genes.sequencesView().size(), 1u);
    // The header alone says as much where the header is what is bad.
    std::string headerError;
    if (!indexfile::readInfo(path, info, headerError)) {
        EXPECT_FALSE(headerError.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadIndex,
    testing::Values(
        BadCase{"Empty", truncateTo(0), "is empty"},
        BadCase{"TruncatedInMagic", truncateTo(10), "truncated: 10 bytes"},
        BadCase{"TruncatedInFixedHeader", truncateTo(40), "truncated: 40 bytes"},
        BadCase{"TruncatedInHeader", truncateTo(300), "truncated: 300 bytes"},
        BadCase{"TruncatedAfterHeader", truncateTo(512), "is truncated: 512 of"},
        BadCase{"TruncatedInFirstSection", truncateTo(4100), "is truncated: 4100 of"},
        BadCase{"TruncatedHalfway", truncateAt(0.5), "is truncated"},
        BadCase{"TruncatedByOneByte", [](std::string& i, const std::string&) { i.pop_back(); },
                "is truncated"},
        BadCase{"BytesPastTheEnd", [](std::string& i, const std::string&) { i += "x"; },
                "1 bytes past its end"},
        BadCase{"FlippedInHeader", [](std::string& i, const std::string&) { i[100] ^= 1; },
                "corrupt header (checksum"},
        BadCase{"FlippedInGeneList", flipIn("gene list"), "gene list do not match their checksum"},
        BadCase{"FlippedInKeys", flipIn("window keys"), "window keys do not match their checksum"},
        BadCase{"FlippedInSlots", flipIn("hash slots"), "hash slots do not match their checksum"},
        BadCase{"FlippedInOffsets", flipIn("pair offsets"),
                "pair offsets do not match their checksum"},
        BadCase{"FlippedInPairs", flipIn("pairs"), "pairs do not match their checksum"},
        BadCase{"FlippedInFilter", flipIn("short-word filter"),
                "short-word filter do not match their checksum"},
        BadCase{"FlippedInLetters", flipIn("genes' letters"),
                "genes' letters do not match their checksum"},
        BadCase{"LettersOverTheFilter",
                [](std::string& i, const std::string&) {
                    indexfile::Header h;
                    std::memcpy(&h, i.data(), sizeof h);
                    h.letters.bytes = h.sections[indexfile::kFilter].offset + 1 - h.letters.offset;
                    std::memcpy(i.data(), &h, sizeof h);
                    indexfile::reseal(i);
                },
                "place of the genes' letters"},
        BadCase{"OtherVersion", setWord(indexfile::kVersionOffset, 2, true),
                "index format version 2 (written by orvalis " ORVALIS_TEST_VERSION
                "); this orvalis (" ORVALIS_TEST_VERSION
                ") reads format version 1; build it again with 'orvalis index'"},
        BadCase{"OtherByteOrder", setWord(indexfile::kByteOrderOffset, 0x04030201, false),
                "other byte order"},
        BadCase{"OtherMagic", [](std::string& i, const std::string&) { i[3] = 'x'; },
                "not an Orvalis index"},
        BadCase{"TextFile", [](std::string& i, const std::string&) { i = ">gene\nACGT\n"; },
                "not an Orvalis index"},
        BadCase{"Directory",
                [](std::string&, const std::string& p) { std::filesystem::create_directory(p); },
                "is a directory"},
        // Consistent checksums over inconsistent contents: what the search relies on.
        BadCase{"SlotPastTheWindows",
                resealedIn("hash slots",
                           [](std::string& i, uint64_t at, uint64_t bytes) {
                               for (const uint64_t end = at + bytes; at < end; at += 4) {
                                   const uint32_t v = wordAt(i, at);
                                   if (v == 0) continue;
                                   putWord(i, at, v | 0xFFFFFu);  // a window number past the last
                                   break;
                               }
                           }),
                "hash slots do not hold each window once"},
        BadCase{"NoEmptySlot",
                resealedIn("hash slots",
                           [](std::string& i, uint64_t at, uint64_t bytes) {
                               for (const uint64_t end = at + bytes; at < end; at += 4)
                                   if (wordAt(i, at) == 0) putWord(i, at, 1);
                           }),
                "hash slots do not hold each window once"},
        BadCase{"OffsetsBackwards",
                resealedIn("pair offsets", [](std::string& i, uint64_t at,
                                              uint64_t) { putWord(i, at + 4 * 5, 0x7FFFFFFF); }),
                "pair offsets do not run"},
        BadCase{"PairPastTheGene",
                resealedIn("pairs",
                           [](std::string& i, uint64_t at, uint64_t) {
                               putWord(i, at + 4, 1u << 30);  // position of the first pair
                           }),
                "a pair names a gene or position"},
        BadCase{"PairOfNoGene",
                resealedIn("pairs",
                           [](std::string& i, uint64_t at, uint64_t) {
                               putWord(i, at, 1000);  // gene of the first pair
                           }),
                "a pair names a gene or position"},
        BadCase{"GeneListCut",
                resealedIn("gene list",
                           [](std::string& i, uint64_t at, uint64_t bytes) {
                               i[at + bytes - 1] ^= 0x7F;  // last histogram count
                           }),
                "is corrupt"}),
    [](const testing::TestParamInfo<BadCase>& p) { return std::string(p.param.name); });

TEST(BadIndexFile, MissingFileSaysSo) {
    TempDir dir;
    indexfile::IndexInfo info;
    std::string error;
    EXPECT_FALSE(indexfile::readInfo(dir.file("none.orvi"), info, error));
    EXPECT_EQ(error, "cannot be opened: No such file or directory");
    EXPECT_FALSE(indexfile::isIndex(dir.file("none.orvi")));
}

}  // namespace

// A tree length longer than every gene builds a tree without windows, and no filter: its
// index is sound and loads.
TEST(IndexFile, TreeWithoutWindowsSavedAndLoaded) {
    testutil::TempDir dir;
    Sequencelist genes;
    genes.InsertPairToList(">short", "ACGTACGTAC");
    DNATree tree;
    std::ostringstream sink;
    ASSERT_TRUE(tree.CreateTreeFile(genes.sequencesView(), 40, sink, 1));
    std::string error;
    ASSERT_TRUE(indexfile::write(dir.file("e.orvi"), tree, genes,
                                 indexfile::Source{"e.fa", 1, 2, {}}, error))
        << error;
    DNATree loaded;
    Sequencelist loadedGenes;
    indexfile::IndexInfo info;
    std::vector<std::string> warnings;
    ASSERT_TRUE(indexfile::load(dir.file("e.orvi"), 1, loaded, loadedGenes, info, warnings, error))
        << error;
    EXPECT_EQ(loaded.countEndNodes(), 0);
    EXPECT_EQ(loaded.findWindow(std::string(40, 'A')), -1);
}

// An index changed under its loaded tree, where no lease keeps it (a private copy): the
// change is seen (size, times), named, and the copy searched is the one checked.
class ChangedUnderLoad : public testing::TestWithParam<std::function<void(const std::string&)>> {};

TEST_P(ChangedUnderLoad, IsSeenAndNamedWhileTheCopyStaysAsChecked) {
    const SequenceMap genes = someGenes(3);
    Built built;
    TempDir dir;
    const std::string path = dir.file("x.orvi");
    ASSERT_TRUE(builtAndWritten(built, genes, 31, path));
    std::string error;
    indexfile::LoadLimits privately;
    privately.privateCopy = true;
    indexfile::Loaded loaded = indexfile::load(path, 2, privately);
    ASSERT_TRUE(loaded.ok()) << loaded.error;
    EXPECT_EQ(indexfile::changeError(), "");
    GetParam()(path);
    EXPECT_EQ(indexfile::changeError(),
              "index '" + path +
                  "' changed during the run; replace an index with `orvalis index` or `mv`, "
                  "never by copying over it");
    EXPECT_TRUE(indexfile::changedUnderRun());
    for (const auto& [name, seq] : genes)
        ASSERT_EQ(lookups(loaded.tree, seq, 31), lookups(built.tree, seq, 31)) << name;
    indexfile::clearChange();
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedUnderLoad,
    testing::Values([](const std::string& path) { std::filesystem::resize_file(path, 4096); },
                    [](const std::string& path) {
                        // A section overwritten in place, the size unchanged (dd conv=notrunc).
                        std::string image = testutil::readFile(path);
                        const auto places = indexfile::sections(image);
                        std::FILE* f = std::fopen(path.c_str(), "r+b");
                        ASSERT_NE(f, nullptr);
                        std::fseek(f, static_cast<long>(places[4].offset), SEEK_SET);
                        const std::string junk(static_cast<size_t>(places[4].bytes), '\xff');
                        std::fwrite(junk.data(), 1, junk.size(), f);
                        std::fclose(f);
                    },
                    [](const std::string& path) {
                        // The same bytes copied over it.
                        const std::string image = testutil::readFile(path);
                        testutil::writeFile(path, image);
                    }));

// A resealed index whose genes claim 2^31-1 letters each, together more than this process
// may hold: the load says so before making any letter, and a check (genes not held) finds
// it sound without making them.
TEST(ForgedIndex, HugeGenesKeptAsLengthsAndCheckedAgainstMemory) {
    const SequenceMap genes = someGenes(9);
    Built built;
    TempDir dir;
    const std::string path = dir.file("x.orvi");
    ASSERT_TRUE(builtAndWritten(built, genes, 31, path));
    std::string error;
    std::string image = testutil::readFile(path);
    indexfile::Header h;
    std::memcpy(&h, image.data(), sizeof h);
    const indexfile::SectionEntry& e = h.sections[indexfile::kMeta];
    indexfile::Meta meta;
    ASSERT_EQ(indexfile::decodeMeta(std::string_view(image).substr(e.offset, e.bytes), h, {}, meta),
              "");
    constexpr uint64_t kHuge = (uint64_t(1) << 31) - 1;
    if (memoryLimit().bytes / kHuge >= meta.genes.size()) GTEST_SKIP() << "memory too large";
    uint64_t added = 0;
    for (auto& [name, length] : meta.genes) {
        const auto windows = [&](uint64_t n) { return n >= 31 ? n - 30 : 0; };
        added += windows(kHuge) - windows(length);
        length = kHuge;
    }
    // The windows the longer genes add all refused, so the pairs still hold together.
    h.consideredWindows += added;
    h.refusedWindows += added;
    const std::string bytes = indexfile::encodeMeta(meta);
    ASSERT_EQ(bytes.size(), e.bytes);
    image.replace(e.offset, e.bytes, bytes);
    std::memcpy(image.data(), &h, sizeof h);
    ASSERT_TRUE(indexfile::reseal(image));
    testutil::writeFile(path, image);

    const indexfile::Loaded loaded = indexfile::load(path, 2);
    EXPECT_NE(loaded.error.find("cannot be loaded: "), std::string::npos) << loaded.error;
    EXPECT_NE(loaded.error.find("letters as lengths"), std::string::npos) << loaded.error;
    SequenceMap listed;
    indexfile::IndexInfo info;
    EXPECT_FALSE(indexfile::readGenes(path, listed, info, error));
    EXPECT_NE(error.find("cannot be loaded: "), std::string::npos) << error;
    indexfile::LoadLimits checkOnly;
    checkOnly.genes = false;
    const indexfile::Loaded checked = indexfile::load(path, 2, checkOnly);
    EXPECT_TRUE(checked.ok()) << checked.error;
    EXPECT_TRUE(checked.genes.sequencesView().empty());
}

// The index's gene list rewritten and resealed (as a forger would).
std::string withMeta(const std::string& path, const std::function<void(indexfile::Meta&)>& change) {
    std::string image = testutil::readFile(path);
    indexfile::Header h;
    std::memcpy(&h, image.data(), sizeof h);
    indexfile::SectionEntry& e = h.sections[indexfile::kMeta];
    indexfile::Meta meta;
    EXPECT_EQ(indexfile::decodeMeta(std::string_view(image).substr(e.offset, e.bytes), h, {}, meta),
              "");
    change(meta);
    const std::string bytes = indexfile::encodeMeta(meta);
    // The next section starts at a multiple of 4096: room enough for a few bytes more.
    EXPECT_LE(e.offset + bytes.size(), h.sections[indexfile::kKeys].offset);
    // Written over the old list and the padding after it: the file keeps its size.
    image.replace(e.offset, bytes.size(), bytes);
    if (bytes.size() < e.bytes)
        std::fill(image.begin() + static_cast<std::ptrdiff_t>(e.offset + bytes.size()),
                  image.begin() + static_cast<std::ptrdiff_t>(e.offset + e.bytes), '\0');
    e.bytes = bytes.size();
    std::memcpy(image.data(), &h, sizeof h);
    EXPECT_TRUE(indexfile::reseal(image));
    return image;
}

struct NameCase {
    const char* name;
    std::function<void(indexfile::Meta&)> change;
};

class ForgedNames : public testing::TestWithParam<NameCase> {};

TEST_P(ForgedNames, RefusedAsNoFastaGivesThem) {
    const SequenceMap genes = someGenes(4);
    Built built;
    TempDir dir;
    const std::string path = dir.file("x.orvi");
    ASSERT_TRUE(builtAndWritten(built, genes, 31, path));
    std::string error;
    testutil::writeFile(path, withMeta(path, GetParam().change));
    const indexfile::Loaded loaded = indexfile::load(path, 2);
    EXPECT_FALSE(loaded.ok());
    EXPECT_NE(loaded.error.find("is corrupt: "), std::string::npos) << loaded.error;
}

// Names keep their order: the first gene's name changed to one that still sorts first.
INSTANTIATE_TEST_SUITE_P(
    Names, ForgedNames,
    testing::Values(
        NameCase{"Tab", [](indexfile::Meta& m) { m.genes[0].first = "\t"; }},
        NameCase{"LineBreak", [](indexfile::Meta& m) { m.genes[0].first = "\n"; }},
        NameCase{"Nul", [](indexfile::Meta& m) { m.genes[0].first = std::string(1, '\0'); }},
        NameCase{"EmptyGeneName", [](indexfile::Meta& m) { m.emptyGeneNames.push_back("a b"); }}),
    [](const testing::TestParamInfo<NameCase>& p) { return std::string(p.param.name); });

// "> name" gives a gene with an empty name, which a run from the database counts: its index
// loads and names it so (a panel of 28,000 real alleles had one such header).
TEST(IndexNames, AnEmptyFastaHeaderWordLoads) {
    SequenceMap genes = someGenes(4);
    genes[""] = genes.begin()->second.substr(0, 200);
    Built built;
    TempDir dir;
    const std::string path = dir.file("x.orvi");
    ASSERT_TRUE(builtAndWritten(built, genes, 31, path));
    const indexfile::Loaded loaded = indexfile::load(path, 2);
    ASSERT_TRUE(loaded.ok()) << loaded.error;
    bool named = false;
    for (size_t g = 0; g < loaded.tree.geneCount(); ++g)
        named = named || loaded.tree.geneName(static_cast<int32_t>(g)).empty();
    EXPECT_TRUE(named);
}

// A recorded path or warning holding escape sequences is printed with them escaped.
TEST(ForgedNames, RecordedTextShownEscaped) {
    const SequenceMap genes = someGenes(4);
    Built built;
    TempDir dir;
    const std::string path = dir.file("x.orvi");
    indexfile::Source source = sourceOf("db\x1b]0;owned\x07.fa");
    source.warnings = {"line\nbreak"};
    ASSERT_TRUE(builtAndWritten(built, genes, 31, path, source));
    const indexfile::Loaded loaded = indexfile::load(path, 2);
    ASSERT_TRUE(loaded.ok()) << loaded.error;
    EXPECT_EQ(loaded.info.databasePath, "db\\x1b]0;owned\\x07.fa");
    EXPECT_EQ(loaded.warnings, std::vector<std::string>{"line\\x0abreak"});
}

namespace {

// The genes as a FASTA file at path, and the index's record of it.
indexfile::Source fastaOf(const SequenceMap& genes, const std::string& path) {
    std::string fasta;
    for (const auto& [name, seq] : genes) fasta += ">" + name + "\n" + seq + "\n";
    testutil::writeFile(path, fasta);
    indexfile::Source s;
    s.path = path;
    std::string error;
    EXPECT_TRUE(checksum::ofFile(path, s.checksum, s.bytes, error)) << error;
    return s;
}

// An index image as written before it kept the genes' letters: the filter right after the
// pairs, no letters, the header's fields for them zero.
std::string withoutLetters(const std::string& image) {
    indexfile::Header h;
    std::memcpy(&h, image.data(), sizeof h);
    EXPECT_EQ(h.hasLetters, 1u);
    indexfile::SectionEntry& f = h.sections[indexfile::kFilter];
    const indexfile::SectionEntry& p = h.sections[indexfile::kPairs];
    const std::string filter = image.substr(f.offset, f.bytes);
    f.offset = indexfile::alignUp(p.offset + p.bytes);
    std::string old = image.substr(0, f.offset);
    old.resize(f.offset, '\0');
    std::fill(old.begin() + static_cast<std::ptrdiff_t>(p.offset + p.bytes), old.end(), '\0');
    old += filter;
    h.fileBytes = old.size();
    h.letters = {};
    h.hasLetters = 0;
    std::memcpy(old.data(), &h, sizeof h);
    EXPECT_TRUE(indexfile::reseal(old));
    return old;
}

}  // namespace

// The index keeps its genes' letters: calls from it need no database file beside it, moved,
// edited or gone; the load checks them with the rest.
TEST(IndexLetters, KeptInTheIndex) {
    const SequenceMap genes = someGenes(5);
    TempDir dir;
    Built built;
    const indexfile::Source source = fastaOf(genes, dir.file("db.fa"));
    ASSERT_TRUE(builtAndWritten(built, genes, 31, dir.file("x.orvi"), source));
    std::remove(dir.file("db.fa").c_str());
    Sequencelist letters;
    std::string error, database;
    bool stored = false;
    ASSERT_TRUE(indexfile::lettersOfIndex(dir.file("x.orvi"), letters, error, database, &stored))
        << error;
    EXPECT_TRUE(stored);
    EXPECT_EQ(database, dir.file("db.fa"));
    EXPECT_EQ(letters.sequencesView(), genes);
    const indexfile::Loaded loaded = indexfile::load(dir.file("x.orvi"), 2);
    ASSERT_TRUE(loaded.ok()) << loaded.error;
    EXPECT_EQ(statsOf(loaded.tree), statsOf(built.tree));
}

// An index written before it kept them loads and searches as it always did; its letters
// are the database's while that file is unchanged, and unknown once it is gone.
TEST(IndexLetters, OlderIndexTakesThemFromItsDatabase) {
    const SequenceMap genes = someGenes(6);
    TempDir dir;
    Built built;
    const indexfile::Source source = fastaOf(genes, dir.file("db.fa"));
    ASSERT_TRUE(builtAndWritten(built, genes, 40, dir.file("new.orvi"), source));
    const std::string image = testutil::readFile(dir.file("new.orvi"));
    const std::string old = withoutLetters(image);
    EXPECT_LT(old.size(), image.size());
    testutil::writeFile(dir.file("old.orvi"), old);
    const indexfile::Loaded loaded = indexfile::load(dir.file("old.orvi"), 2);
    ASSERT_TRUE(loaded.ok()) << loaded.error;
    EXPECT_EQ(statsOf(loaded.tree), statsOf(built.tree));
    for (const auto& [name, seq] : genes) {
        EXPECT_EQ(lookups(loaded.tree, seq, 40), lookups(built.tree, seq, 40)) << name;
    }
    Sequencelist letters;
    std::string error, database;
    bool stored = true;
    ASSERT_TRUE(indexfile::lettersOfIndex(dir.file("old.orvi"), letters, error, database, &stored))
        << error;
    EXPECT_FALSE(stored);
    EXPECT_EQ(letters.sequencesView(), genes);
    std::remove(dir.file("db.fa").c_str());
    EXPECT_FALSE(indexfile::lettersOfIndex(dir.file("old.orvi"), letters, error, database));
    EXPECT_FALSE(error.empty());
}

// Only the genes the index command keeps letters of (the database's, not a scheme's
// alleles, which a run adds from the schemes it names) come back.
TEST(IndexLetters, OnlyTheKeptGenes) {
    const SequenceMap genes = someGenes(7);
    TempDir dir;
    Built built;
    indexfile::Source source = fastaOf(genes, dir.file("db.fa"));
    source.kept = [](const std::string& gene) { return gene != "gene3" && gene != "short"; };
    ASSERT_TRUE(builtAndWritten(built, genes, 31, dir.file("x.orvi"), source));
    Sequencelist letters;
    std::string error, database;
    bool stored = false;
    ASSERT_TRUE(indexfile::lettersOfIndex(dir.file("x.orvi"), letters, error, database, &stored))
        << error;
    EXPECT_TRUE(stored);
    SequenceMap expected = genes;
    expected.erase("gene3");
    expected.erase("short");
    EXPECT_EQ(letters.sequencesView(), expected);
}
