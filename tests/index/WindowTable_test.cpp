// The table and its build, against a plain map from window text to its pairs.
#include "index/WindowTable.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "TestUtil.h"
#include "index/BuiltTable.h"
#include "index/TableBuild.h"

namespace {

// A name of prefix and number (built in two steps: GCC 12 warns wrongly on "x" + string).
std::string named(const char* prefix, uint64_t n) {
    std::string s = prefix;
    s += std::to_string(n);
    return s;
}

// Callers pass letters A, C, G and T alone, as the result of pack is not looked at here.
std::vector<uint64_t> packed(const std::string& s) {
    std::vector<uint64_t> key(windowkey::wordsFor(static_cast<int32_t>(s.size())));
    windowkey::pack(s.data(), static_cast<int32_t>(s.size()), key.size(), key.data());
    return key;
}

}  // namespace

TEST(WindowTable, NumbersWindowsInTheOrderFirstStoredAndGrows) {
    WindowTable table;
    WindowTable::Writer fill(table);
    ASSERT_TRUE(fill.setLength(20));
    // The length is fixed once set; a second, different one is refused and the table goes on with
    // 20.
    EXPECT_FALSE(fill.setLength(21));
    std::mt19937 rng(8);
    std::vector<std::string> windows;
    // The test counts on these being distinct, since window i must get number i. With 4^20
    // possible windows and a fixed seed, 5000 draws do not repeat in practice.
    for (int i = 0; i < 5000; ++i) windows.push_back(testutil::randomDna(rng, 20, "ACGT"));
    for (size_t i = 0; i < windows.size(); ++i) {
        const auto k = packed(windows[i]);
        ASSERT_EQ(fill.findOrInsert(k.data(), table.hashOf(k.data())),
                  i);  // growing past 1024 slots
    }
    // A second pass over the grown table: each key must still be found under its first number, and
    // finding it must not add an entry, which the size check at the end confirms.
    for (size_t i = 0; i < windows.size(); ++i) {
        const auto k = packed(windows[i]);
        ASSERT_EQ(fill.findOrInsert(k.data(), table.hashOf(k.data())), i);
        ASSERT_EQ(table.probe(k.data()), static_cast<int64_t>(i));
    }
    const auto absent = packed(std::string(20, 'A'));
    EXPECT_EQ(table.probe(absent.data()), -1);
    EXPECT_EQ(table.size(), windows.size());
}

TEST(WindowTable, BuildListsEveryPairOfEveryWindowInStoredOrder) {
    std::mt19937 rng(12);
    for (int32_t L : {1, 4, 12, 33}) {
        SequenceMap genes;
        for (int g = 0; g < 8; ++g)
            genes[named("g", g)] = testutil::randomDna(rng, 40 + rng() % 60, "ACGTN");
        // Three letters: long enough for L = 1, too short for the other lengths. The other genes
        // have at least 40 letters, so this one alone causes the message expected below, and it
        // appears once.
        genes["short"] = "ACG";
        WindowTable table;
        const BuiltTable built = buildTableOf(table, genes, L);
        ASSERT_TRUE(built.ok) << built.error;
        EXPECT_EQ(built.printed, L > 3 ? "Readlength < GeneSize; Skip it !!!!\n" : "");
        // The model of the table: pairs listed by window text, with firstSeen keeping the order in
        // which new windows turn up. That order must match the table's numbering, so the genes are
        // walked in the map's own order.
        std::map<std::string, std::vector<GeneHit>> expected;
        std::vector<std::string> firstSeen;
        uint64_t refused = 0;
        for (const auto& [name, seq] : genes) {
            if (seq.size() < static_cast<size_t>(L)) continue;
            // Asked of the filled table rather than counted here, so the expected pairs carry
            // whatever index the build gave this name.
            const int32_t gene = WindowTable::Writer(table).geneIndex(name);
            for (size_t p = 0; p + static_cast<size_t>(L) <= seq.size(); ++p) {
                const std::string w = seq.substr(p, static_cast<size_t>(L));
                if (w.find('N') != std::string::npos) {
                    // Counted once a position, not once a strand, although neither strand of the
                    // window is stored.
                    ++refused;
                    continue;
                }
                // The forward window goes first, then its reverse complement, both with the
                // forward start p. Swapping them would change the numbering. A window that is its
                // own reverse complement, such as ACGT, gets the same pair twice.
                for (const std::string& k : {w, testutil::reverseComplement(w)}) {
                    if (!expected.count(k)) firstSeen.push_back(k);
                    expected[k].push_back(GeneHit{gene, static_cast<int32_t>(p)});
                }
            }
        }
        EXPECT_EQ(built.summary.refusedWindows, refused);
        ASSERT_EQ(table.size(), firstSeen.size());
        int64_t pairs = 0;
        for (size_t id = 0; id < firstSeen.size(); ++id) {
            ASSERT_EQ(table.probe(packed(firstSeen[id]).data()), static_cast<int64_t>(id));
            const auto hits = table.hits(static_cast<int64_t>(id));
            // Compared as sequences, so the order of the pairs counts as well as their content.
            ASSERT_EQ(std::vector<GeneHit>(hits.begin(), hits.end()), expected[firstSeen[id]]);
            pairs += static_cast<int64_t>(hits.size());
        }
        EXPECT_EQ(built.stored, pairs);
    }
}

TEST(WindowTable, PendingPairsFollowThoseListed) {
    WindowTable table;
    WindowTable::Writer fill(table);
    fill.setLength(3);
    const auto a = packed("ACG"), b = packed("TTT");
    const uint32_t ia = fill.findOrInsert(a.data(), table.hashOf(a.data()));
    const uint32_t ib = fill.findOrInsert(b.data(), table.hashOf(b.data()));
    // Pairs arrive interleaved by window: b, a, b. The merge must sort them out by window and keep
    // the order of arrival within each, so b lists {0, 1} and then {1, 3}.
    fill.addPending(ib, GeneHit{0, 1});
    fill.addPending(ia, GeneHit{0, 2});
    fill.addPending(ib, GeneHit{1, 3});
    EXPECT_TRUE(fill.hasPending());
    fill.merge();
    EXPECT_FALSE(fill.hasPending());
    EXPECT_EQ(table.hits(ia).size(), 1u);
    ASSERT_EQ(table.hits(ib).size(), 2u);
    EXPECT_EQ(table.hits(ib)[1], (GeneHit{1, 3}));
    // A second round for a window that already has a listed pair: the new one goes after it, and
    // the old one stays.
    fill.addPending(ia, GeneHit{2, 4});
    fill.merge();
    ASSERT_EQ(table.hits(ia).size(), 2u);
    EXPECT_EQ(table.hits(ia)[0], (GeneHit{0, 2}));
    EXPECT_EQ(table.hits(ia)[1], (GeneHit{2, 4}));
}

// The table a search holds only reads: every change goes through its Writer.
template <typename T>
concept Fillable = requires(T& t, const uint64_t* key, GeneHit hit) {
    // A type satisfies the concept when each of these calls compiles on a non-const reference to
    // it.
    t.setLength(1);
    t.geneIndex(std::string());
    t.findOrInsert(key, uint64_t(0));
    t.keyToWrite(size_t(0));
    t.addPending(uint32_t(0), hit);
    t.merge();
};

TEST(WindowTable, ChangesOnlyThroughItsWriter) {
    static_assert(!Fillable<WindowTable>);
    static_assert(Fillable<WindowTable::Writer>);
    // A const Writer gives no way round this: not all of the calls can be made on it.
    static_assert(!Fillable<const WindowTable::Writer>);
    WindowTable table;
    WindowTable::Writer fill(table);
    // The Writer works on the very table it was given, not on a copy.
    EXPECT_EQ(&fill.table(), &table);
}
