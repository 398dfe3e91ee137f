// Build time (processor and wall), peak memory and node count of the window tree for a
// gene database, and its search rate for windows drawn from the genes and for random
// windows. THREADS defaults to the processors this process may run on; --build-only
// stops after the build.
//   orvalis_treebench GENES.fa [TREE_LENGTH [THREADS]] [--build-only]
#include <sys/resource.h>

#include <chrono>
#include <ctime>
#include <iostream>
#include <sstream>

#include "db/Sequencelist.h"
#include "index/DNATree.h"
#include "index/ReadScanner.h"
#include "sys/Threads.h"

namespace {

// Processor time of the whole process, summed over its threads, so a build on several threads can
// show more cpu than wall seconds.
double cpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// ru_maxrss is a high-water mark, in KiB on Linux: it never falls, and the division gives MiB.
long peakRssMb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
    bool buildOnly = false;
    // The flag counts only as the last argument; taking it off argc lets the tests below see just
    // the positional arguments.
    if (argc > 1 && std::string(argv[argc - 1]) == "--build-only") buildOnly = true, --argc;
    if (argc < 2) {
        std::cerr << "usage: orvalis_treebench GENES.fa [TREE_LENGTH [THREADS]] [--build-only]\n";
        return 2;
    }
    const int32_t L = argc > 2 ? std::atoi(argv[2]) : 60;
    const unsigned threads =
        argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : availableThreads();
    Sequencelist db;
    if (!db.CreateSequenceList(argv[1])) {
        std::cerr << db.error() << "\n";
        return 1;
    }
    size_t letters = 0;
    for (const auto& [n, s] : db.sequencesView()) letters += s.size();
    // Has to be read before the build, since a peak never goes back down: the later reading minus
    // this one is what the build added to the peak.
    const long rssBefore = peakRssMb();
    DNATree tree;
    // Takes the text the build prints, so that it stays out of the report.
    std::ostringstream sink;
    const double t0 = cpuSeconds();
    const auto w0 = std::chrono::steady_clock::now();
    if (!tree.CreateTreeFile(db.sequencesView(), L, sink, threads)) {
        std::cerr << tree.error() << "\n";
        return 1;
    }
    const double build = cpuSeconds() - t0;
    const double buildWall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    std::cout << "genes                 " << db.sequencesView().size() << "\n"
              << "letters               " << letters << "\n"
              << "tree length           " << L << "\n"
              << "stored windows        " << tree.getTreeSize() << "\n"
              << "nodes                 " << tree.countNodes() << "\n"
              << "end nodes             " << tree.countEndNodes() << "\n"
              << "threads               " << threads << "\n"
              << "build cpu seconds     " << build << "\n"
              << "build wall seconds    " << buildWall << "\n"
              << "index MB              " << tree.memoryBytes() / 1000000 << "\n"
              << "peak RSS MB (db)      " << rssBefore << "\n"
              << "peak RSS MB (db+tree) " << peakRssMb() << "\n";
    if (buildOnly) return 0;

    // Windows from the genes, taken in a stride so that lookups jump around.
    std::vector<std::string_view> geneWindows;
    for (const auto& [n, s] : db.sequencesView()) {
        // Views into the database's letters, nothing copied, so db must outlive them. With L = 60
        // a gene of 100 letters gives the starts 0, 7, ... 35, six windows; a gene shorter than L
        // gives none.
        for (size_t p = 0; p + L <= s.size(); p += 7) geneWindows.emplace_back(s.data() + p, L);
    }
    // A xorshift generator with a fixed start value, so each run searches the same letters. The
    // state must not be 0, because the shifts would keep it at 0.
    uint64_t x = 88172645463325252ULL;
    std::string random(static_cast<size_t>(L) * 1000000, 'A');
    for (char& c : random) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        c = "ACGT"[x & 3];
    }
    // Each of the three rounds asks for the same n windows, so found / 3 is the exact count of one
    // round. Printing it also keeps the lookups from being optimised away.
    auto rate = [&](auto&& windowAt, size_t n, const char* label) {
        int64_t found = 0;
        const double s = cpuSeconds();
        for (int round = 0; round < 3; ++round) {
            for (size_t i = 0; i < n; ++i) found += tree.SearchTree(windowAt(i), 0) >= 0;
        }
        const double secs = cpuSeconds() - s;
        std::cout << label << static_cast<uint64_t>(3.0 * static_cast<double>(n) / secs)
                  << " windows/s (" << found / 3 << " of " << n << " found)\n";
    };
    // With 10 windows the order is 0, 9, 8, 7 and so on; each comes up once per round unless their
    // number is a multiple of 7919.
    rate([&](size_t i) { return geneWindows[(i * 7919) % geneWindows.size()]; }, geneWindows.size(),
         "search gene windows   ");
    rate(
        [&](size_t i) {
            // The windows lie end to end, so a million of them use up the string exactly.
            return std::string_view(random).substr(i * static_cast<size_t>(L),
                                                   static_cast<size_t>(L));
        },
        1000000, "search random windows ");
    // As the run does it: the windows of reads of 150 letters at speed 1 and 5.
    for (int32_t speed : {1, 5}) {
        int64_t found = 0, windows = 0;
        ReadScanner cursor(tree);
        const double s = cpuSeconds();
        uint64_t readNumber = 0;
        for (size_t r = 0; r + 150 <= random.size(); r += 150) {
            const std::string_view read = std::string_view(random).substr(r, 150);
            ++readNumber;
            // At L = 60 a read has 91 starts (0 to 90) at speed 1 and 19 at speed 5.
            for (int64_t p = 0; p + L <= 150; p += speed, ++windows) {
                found += cursor.find(read, readNumber, p, speed) >= 0;
            }
        }
        std::cout << "search reads, speed " << speed << "   "
                  << static_cast<uint64_t>(static_cast<double>(windows) / (cpuSeconds() - s))
                  << " windows/s (" << found << " found)\n";
    }
    return 0;
}
