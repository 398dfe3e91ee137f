// orvalis report through the real binary, on results the real binary's dialogue made from
// the bundled example: the summary against figures computed here from the rows, the page
// in headless Chromium, and the MultiQC section. Chromium and MultiQC come from
// scripts/setup; a test whose tool is missing is skipped.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "TestUtil.h"
#include "hits/ResultFormat.h"

namespace fs = std::filesystem;
using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;

namespace {

const std::string kSource = ORVALIS_SOURCE_DIR;

// What one command left behind: its exit status, or -1 if the shell did not exit by itself, and
// what it wrote to the two output streams.
struct Ran {
    int status;
    std::string out, err;
};

// dir must end in a slash, as the captured files are read back as dir + name. The redirections
// stand after cmd, so for a pipeline they take the output of its last command, as with sha256sum
// and cut further down. Both files are removed once read, which leaves in dir only what the
// command and the test put there.
Ran shell(const std::string& dir, const std::string& cmd) {
    const std::string full = "cd '" + dir + "' && " + cmd + " > .stdout 2> .stderr";
    const int rc = std::system(full.c_str());
    Ran r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, readFile(dir + ".stdout"),
          readFile(dir + ".stderr")};
    fs::remove(dir + ".stdout");
    fs::remove(dir + ".stderr");
    return r;
}

// Standard input is empty, so a command that asks for something ends instead of waiting. The
// dialogue needs answers, so tests that want it call shell() with an input of their own.
Ran orvalis(const std::string& dir, const std::string& args) {
    return shell(dir, "'" ORVALIS_BINARY "' " + args + " < /dev/null");
}

// res/ in dir: the dialogue run on the bundled example.
void exampleResults(const TempDir& dir) {
    fs::copy_file(kSource + "/examples/genes.fasta", dir.file("db.fa"));
    const std::string raw = dir.sub("raw");
    dir.sub("res");
    for (const auto& e : fs::directory_iterator(kSource + "/examples/raw")) {
        fs::copy_file(e.path(), raw + e.path().filename().string());
    }
    // One answer a line, in the order in which the dialogue asks. The paths are relative and work
    // because shell() changes into dir first. The file stays in dir, since SecondRunIsASecondBlock
    // feeds it to the program once more.
    writeFile(dir.file("answers"), "db.fa\nraw/\nres/\n60\n1\nfalse\n");
    const Ran r = shell(dir.path(), "'" ORVALIS_BINARY "' < answers");
    // ASSERT leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE. Without
    // that they would go on with no results to read.
    ASSERT_EQ(r.status, 0) << r.err;
}

// Code below takes gene, present and sample by their positions, 2, 9 and 10 counted from 0, so a
// column added before them moves those numbers. The last six columns need the database and stay
// empty without it.
const std::string kSummaryHeader =
    "file\tblock\tgene\tlength\tcovered\tbreadth\tmean_depth\tmedian_depth\tmax_depth\tpresent"
    "\tsample\twindows\twindows_hit\twindow_breadth\tzero_depth\tcall\tcalled_as\n";

// Field i (0-based) of a tab-separated line.
std::string field(const std::string& line, size_t i) {
    size_t from = 0;
    // Steps past i tabs. In a line with fewer tabs find gives npos, and npos + 1 is 0, so the
    // search would begin again at the start: i must be below the number of columns. The last field
    // has no tab after it, and substr then takes the rest of the line.
    for (; i > 0; --i) from = line.find('\t', from) + 1;
    return line.substr(from, line.find('\t', from) - from);
}

// The summary rows worked out here, from the result files, the plain way (without a
// database: no window columns).
std::string expectedSummary(const std::string& resDir) {
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(resDir)) {
        // Only result files count. The report's own tables and page may lie in the same folder,
        // but they end in .tsv, .json or .html.
        if (e.path().extension() == ".txt") files.push_back(e.path().filename().string());
    }
    // A folder lists its entries in no set order, while the summary goes by file name.
    std::sort(files.begin(), files.end());
    std::ostringstream s;
    s << kSummaryHeader;
    for (const std::string& f : files) {
        // The sample: the file's name less ".txt", ".gz" and ".fastq".
        std::string sample = f.substr(0, f.size() - 4);
        // The order of the two endings matters: "sample2.fastq.gz" must lose ".gz" before ".fastq"
        // stands at its end and can go too. A name that consists of nothing but an ending is left
        // alone, so a sample is not left nameless.
        for (const std::string ext : {".gz", ".fastq"}) {
            if (sample.size() > ext.size() &&
                sample.compare(sample.size() - ext.size(), ext.size(), ext) == 0)
                sample.resize(sample.size() - ext.size());
        }
        std::vector<std::pair<std::string, std::vector<uint64_t>>> genes;
        std::istringstream in(readFile(resDir + f));
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("File\t", 0) == 0) continue;
            std::istringstream cols(line);
            std::string base, gene;
            uint64_t pos = 0, count = 0;
            cols >> base >> gene >> pos >> count;
            if (genes.empty() || genes.back().first != gene) {
                // Gene names rise within a block, so a name not greater than the last one would
                // mean a second block, which this function does not handle.
                // SecondRunIsASecondBlock therefore calls it before its second run.
                EXPECT_TRUE(genes.empty() || genes.back().first < gene)
                    << "the example holds one block per file";
                genes.push_back({gene, {}});
            }
            // Positions run from 0 without gaps, so the number of counts kept so far is the next
            // position expected.
            EXPECT_EQ(pos, genes.back().second.size());
            genes.back().second.push_back(count);
        }
        for (auto& [gene, d] : genes) {
            const uint64_t n = d.size();
            uint64_t covered = 0, sum = 0;
            for (const uint64_t v : d) covered += v > 0, sum += v;
            // Sorted for the median and for the largest value, which is then the last. With an
            // even number of positions the median is the mean of the middle two: depths 1, 2, 3
            // and 10 give 2.5, and the division by 2.0 keeps the half.
            std::sort(d.begin(), d.end());
            const double median =
                n % 2 ? static_cast<double>(d[n / 2]) : (d[n / 2 - 1] + d[n / 2]) / 2.0;
            // Breadth has four decimals, mean depth two and the median one, so the precision is
            // set anew before each. Presence is judged in whole numbers, which keeps rounding out
            // at the limit of 0.9: 180 of 200 positions gives 1800 >= 1800 and counts as present,
            // 179 does not. The six closing tabs are the empty database columns.
            s << f << "\t1\t" << gene << '\t' << n << '\t' << covered << '\t' << std::fixed
              << std::setprecision(4) << static_cast<double>(covered) / static_cast<double>(n)
              << '\t' << std::setprecision(2) << static_cast<double>(sum) / static_cast<double>(n)
              << '\t' << std::setprecision(1) << median << '\t' << d.back() << '\t'
              << (covered * 10 >= n * 9 ? "yes" : "no") << '\t' << sample << "\t\t\t\t\t\t\n";
        }
    }
    return s.str();
}

// Keeps the order of the summary, by file and then by gene, so a list compared with the result
// must be in that order too.
std::vector<std::string> presentGenes(const std::string& summary) {
    std::vector<std::string> genes;
    std::istringstream in(summary);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        if (field(line, 9) == "yes") genes.push_back(field(line, 2));
    }
    return genes;
}

std::string onPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    // Goes through PATH as a shell would, where an empty entry means the current folder. An empty
    // result means that the program was not found, and the caller then skips its test.
    std::istringstream in(path ? path : "");
    for (std::string dir; std::getline(in, dir, ':');) {
        const std::string p = (dir.empty() ? "." : dir) + "/" + name;
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return {};
}

// Pixels row by row from the top, without padding or alpha. A width of 0 stands for a picture that
// could not be decoded, so the tests check the width before they count pixels.
struct Image {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;  // 3 bytes a pixel
};

uint32_t be32(const std::string& s, size_t at) {
    // The bytes go through uint8_t first: where char is signed, a byte of 0x80 or more would
    // otherwise turn negative and fill the higher bits with ones. The caller must make sure that
    // four bytes are there.
    return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
           (uint32_t(uint8_t(s[at + 2])) << 8) | uint8_t(s[at + 3]);
}

// 8-bit RGB or RGBA PNG, as Chromium's screenshots are. Empty on anything else.
Image decodePng(const std::string& png) {
    Image img;
    // 33 bytes are the 8 of the signature and the 25 of the header chunk: 4 for its length, 4 for
    // its type, 13 of data and 4 of checksum. The first byte of the signature is not a letter, so
    // the comparison starts at 1.
    if (png.size() < 33 || png.compare(1, 3, "PNG") != 0) return img;
    std::string idat;
    int type = -1;
    // Walks the chunks from the end of the signature. A chunk takes 12 bytes beside its data, so
    // the next one begins at at + 12 + len. Checksums are passed over, not compared. A length that
    // runs past the end of the text gives an empty picture.
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t len = be32(png, at);
        const std::string kind = png.substr(at + 4, 4);
        if (at + 12 + len > png.size()) return {};
        if (kind == "IHDR") {
            img.width = be32(png, at + 8);
            img.height = be32(png, at + 12);
            // The chunk's data starts at at + 8: four bytes of width, four of height, then the
            // bits per sample at at + 16 and the colour type at at + 17.
            if (png[at + 16] != 8) return {};
            type = png[at + 17];
        } else if (kind == "IDAT") {
            // The compressed pixels may be cut into several chunks at arbitrary bytes, so the
            // pieces are joined and unpacked as one stream.
            idat += png.substr(at + 8, len);
        }
        at += 12 + len;
    }
    const size_t bpp = type == 6 ? 4 : type == 2 ? 3 : 0;
    if (!bpp || !img.width || !img.height) return {};
    const size_t stride = img.width * bpp;
    // A row has a filter byte before its pixels, hence stride + 1: an RGB picture 1200 wide takes
    // 3601 bytes a row. The full size is thus known beforehand, and an unpacked length that
    // differs counts as a failure.
    std::vector<uint8_t> raw((stride + 1) * img.height);
    uLongf rawLen = raw.size();
    if (uncompress(raw.data(), &rawLen, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) !=
            Z_OK ||
        rawLen != raw.size())
        return {};
    // Filters refer to the row above, which counts as zeros for the first row.
    std::vector<uint8_t> prev(stride, 0), cur(stride);
    img.rgb.reserve(size_t(img.width) * img.height * 3);
    for (uint32_t y = 0; y < img.height; ++y) {
        const uint8_t filter = raw[y * (stride + 1)];
        const uint8_t* in = &raw[y * (stride + 1) + 1];
        for (size_t x = 0; x < stride; ++x) {
            // The neighbours in the same channel: a is one pixel to the left, b is above and c is
            // above to the left. At the left edge a and c count as 0.
            const int a = x >= bpp ? cur[x - bpp] : 0, b = prev[x],
                      c = x >= bpp ? prev[x - bpp] : 0;
            int v = in[x];
            switch (filter) {
                case 1:
                    v += a;
                    break;
                case 2:
                    v += b;
                    break;
                case 3:
                    v += (a + b) / 2;
                    break;
                case 4: {
                    // Picks the neighbour nearest to the estimate a + b - c, with ties going to a
                    // before b and to b before c. For a = 10, b = 20 and c = 14 the estimate is
                    // 16, the distances are 6, 4 and 2, and c is added.
                    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b),
                              pc = std::abs(p - c);
                    v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                    break;
                }
                default:
                    break;
            }
            // The sum wraps at 256, as the format has it: 200 + 100 becomes 44.
            cur[x] = static_cast<uint8_t>(v);
        }
        for (uint32_t x = 0; x < img.width; ++x) {
            // Takes the first three bytes of each pixel, which drops the alpha where there is one.
            img.rgb.insert(img.rgb.end(), &cur[x * bpp], &cur[x * bpp] + 3);
        }
        // The finished row becomes the one above. The other buffer holds old values, but the next
        // row writes over it in full before reading from it.
        std::swap(prev, cur);
    }
    return img;
}

size_t pixelsNear(const Image& img, int r, int g, int b, int tolerance) {
    size_t n = 0;
    for (size_t i = 0; i + 2 < img.rgb.size(); i += 3) {
        // The differences are taken as int, so they may be negative before abs. The whole
        // condition adds 1 or 0, so a pixel counts only if all three channels are within the
        // tolerance.
        n += std::abs(img.rgb[i] - r) <= tolerance && std::abs(img.rgb[i + 1] - g) <= tolerance &&
             std::abs(img.rgb[i + 2] - b) <= tolerance;
    }
    return n;
}

}  // namespace

TEST(ReportEndToEnd, SummaryMatchesFiguresFromTheRows) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(exampleResults(dir));
    const Ran r = orvalis(dir.path(), "report res --out rep");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The whole standard output is fixed, so a new output file or a changed wording has to be
    // entered here. Without --db there is no line for a calls table.
    EXPECT_EQ(r.out,
              "orvalis: wrote rep/orvalis_summary.tsv\norvalis: wrote "
              "rep/orvalis_general_stats_mqc.json\n"
              "orvalis: wrote rep/orvalis_breadth_mqc.tsv\norvalis: wrote rep/orvalis_report.html\n"
              "orvalis: 2 samples from 2 result files, 3 present genes in all\n");
    const std::string summary = readFile(dir.file("rep/orvalis_summary.tsv"));
    EXPECT_EQ(summary, expectedSummary(dir.file("res/")));
    // blaTEM-1 is sample1's and the other two are sample2's, in the order of the files.
    EXPECT_EQ(presentGenes(summary), (std::vector<std::string>{"blaTEM-1", "aac6-Ib", "tetM-2"}));
    // The result folder is only read.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("res")), fs::directory_iterator()), 2);
}

// A second run into the same folder appends a block to every result file: the summary
// lists each file's genes twice, blocks 1 and 2, with the same figures, never summed.
// orvalis run --report leaves what orvalis report leaves on the dialogue's results, and
// keeps standard output to the run's own lines.
TEST(ReportEndToEnd, RunWithReportAsReportAfterTheRun) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(exampleResults(dir));
    ASSERT_EQ(orvalis(dir.path(), "report res --db db.fa").status, 0);
    dir.sub("res2");
    // --no-read-evidence keeps this run to result files alone, which is all that the dialogue
    // leaves, so both reports work from the same kind of input.
    const Ran run = orvalis(
        dir.path(),
        "run --db db.fa --raw raw --out res2 --stop-if-hit false --no-read-evidence --report");
    ASSERT_EQ(run.status, 0) << run.err;
    // Both sides are positions: the last "DONE" and the start of the last line. Searching back
    // from size() - 2 skips the final line end and finds the one before it. If they are equal, the
    // report printed nothing after the run's own closing line.
    EXPECT_EQ(run.out.rfind("DONE --> Total duration: "),
              run.out.rfind('\n', run.out.size() - 2) + 1);
    for (const char* f :
         {"orvalis_summary.tsv", "orvalis_general_stats_mqc.json", "orvalis_breadth_mqc.tsv"}) {
        EXPECT_EQ(readFile(dir.file(std::string("res2/") + f)),
                  readFile(dir.file(std::string("res/") + f)))
            << f;
    }
    EXPECT_TRUE(fs::exists(dir.file("res2/orvalis_report.html")));
}

// Where the run wrote read evidence, the page gives each call's depth in reads and its
// reads (as orvalis_calls.tsv has them) beside the hits per window, in the calls' titles
// and under the depth plots; without evidence, the windows' figures alone, as before.
TEST(ReportEndToEnd, PageShowsDepthInReadsWithEvidence) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(exampleResults(dir));
    dir.sub("with");
    dir.sub("without");
    ASSERT_EQ(
        orvalis(dir.path(), "run --db db.fa --raw raw --out with --stop-if-hit false --report")
            .status,
        0);
    ASSERT_EQ(orvalis(dir.path(),
                      "run --db db.fa --raw raw --out without --stop-if-hit false "
                      "--no-read-evidence --report")
                  .status,
              0);
    const std::string with = readFile(dir.file("with/orvalis_report.html"));
    const std::string without = readFile(dir.file("without/orvalis_report.html"));
    // sample1's blaTEM-1: 20 reads, 4.75 reads deep in orvalis_calls.tsv.
    const std::string calls = readFile(dir.file("with/orvalis_calls.tsv"));
    // Ties the page to the table: 4.75 here is the 4.8 that the page shows with one decimal. If
    // the example changes, this fails first and prints the new figures.
    ASSERT_NE(calls.find("\tsample1.fastq.txt\t20.0\t20\t4.75\t"), std::string::npos) << calls;
    EXPECT_NE(with.find("title=\"blaTEM-1: uncertain 100.0%, read depth 4.8 (20 reads), 1.9 hits "
                        "per window\""),
              std::string::npos);
    EXPECT_NE(with.find("\"uncertain \u00b7 read depth 4.8 (20 reads)\""), std::string::npos);
    EXPECT_NE(with.find("Read depth: "), std::string::npos);
    // The same gene is a variant at 99.5% judged by windows and uncertain at 100.0% judged by
    // reads, so the two titles differ in more than the added depth.
    EXPECT_NE(without.find("title=\"blaTEM-1: variant 99.5%, 1.9 hits per window\""),
              std::string::npos);
    // Both spellings are looked for, since the titles write it in lower case and the plots' text
    // begins with a capital.
    EXPECT_EQ(without.find("read depth"), std::string::npos);
    EXPECT_EQ(without.find("Read depth"), std::string::npos);
}

// run --report takes the rows it wrote from memory where it created the result file, and
// reads back the files it appended to: its report is orvalis report's on the folder
// afterwards (but for the command lines), on a fresh folder and on one run before.
TEST(ReportEndToEnd, RunWithReportAsReportAfterItWithKeptRows) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(exampleResults(dir));
    for (const char* folder : {"fresh", "again"}) {
        dir.sub(folder);
        const std::string run =
            std::string("run --db db.fa --raw raw --out ") + folder + " --stop-if-hit false";
        // A plain run comes first, so that the reporting run below adds to files which already
        // exist.
        if (std::string(folder) == "again") {
            ASSERT_EQ(orvalis(dir.path(), run).status, 0);
        }
        ASSERT_EQ(orvalis(dir.path(), run + " --report").status, 0);
        // This report goes to a folder of its own. In the run's folder it would overwrite the very
        // files it is to be compared with.
        const Ran r = orvalis(
            dir.path(), std::string("report --db db.fa --out rep_") + folder + " " + folder + "/");
        ASSERT_EQ(r.status, 0) << r.err;
        for (const char* f : {"orvalis_summary.tsv", "orvalis_calls.tsv", "orvalis_matrix.tsv",
                              "orvalis_hamronization.tsv", "orvalis_report.html"}) {
            EXPECT_EQ(readFile(dir.file(std::string(folder) + "/" + f)),
                      readFile(dir.file(std::string("rep_") + folder + "/" + f)))
                << folder << " " << f;
        }
    }
    // Guards the test itself: without a second block in these files, "again" would be the same
    // case as "fresh".
    EXPECT_NE(readFile(dir.file("again/orvalis_summary.tsv")).find("sample1 #2"),
              std::string::npos);
}

TEST(ReportEndToEnd, SecondRunIsASecondBlock) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(exampleResults(dir));
    const std::string once = expectedSummary(dir.file("res/"));
    const Ran again = shell(dir.path(), "'" ORVALIS_BINARY "' < answers");
    ASSERT_EQ(again.status, 0) << again.err;
    const Ran r = orvalis(dir.path(), "report res");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string twice = kSummaryHeader;
    // Rows of one file: block 1 as before, then the same figures as block 2, the sample
    // named for its block.
    std::map<std::string, std::pair<std::string, std::string>> perFile;
    std::istringstream in(once.substr(once.find('\n') + 1));
    for (std::string line; std::getline(in, line);) {
        const size_t tab = line.find('\t');
        const std::string file = line.substr(0, tab);
        ASSERT_EQ(line.compare(tab, 3, "\t1\t"), 0) << line;
        const std::string sample = field(line, 10), tail = "\t\t\t\t\t\t";
        // head runs up to and including the tab before the sample. Block 2 reuses the part after
        // the "\t1\t" checked above: with the first tab at 5, head.substr(8) begins at the gene.
        // The sample's name gains " #1" or " #2", as the file now holds two blocks.
        const std::string head = line.substr(0, line.size() - sample.size() - tail.size());
        perFile[file].first += head + sample + " #1" + tail + "\n";
        perFile[file].second +=
            file + "\t2\t" + head.substr(tab + 3) + sample + " #2" + tail + "\n";
    }
    // The map goes by file name, and within one file all rows of block 1 come before those of
    // block 2, as in the summary.
    for (const auto& [file, rows] : perFile) twice += rows.first + rows.second;
    EXPECT_EQ(readFile(dir.file("res/orvalis_summary.tsv")), twice);
    EXPECT_NE(readFile(dir.file("res/orvalis_report.html")).find("<td>sample1 #2</td>"),
              std::string::npos);
}

// The command line: usage errors exit 2, faulty input 1 with nothing written.
struct CliCase {
    const char* name;
    const char* args;
    const char* resultFile;  // written as res/x.txt when set
    int status;
    // An empty string fits whatever was written, so for such a case only the status is checked.
    const char* err;  // start of standard error
};

void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name; }

class ReportCli : public testing::TestWithParam<CliCase> {};

TEST_P(ReportCli, StatusAndMessage) {
    const CliCase& c = GetParam();
    TempDir dir;
    dir.sub("res");
    if (c.resultFile) writeFile(dir.file("res/x.txt"), c.resultFile);
    const Ran r = orvalis(dir.path(), c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    if (c.status != 0) {
        // A failed command must leave the folder as it was: one file where the case wrote x.txt,
        // none otherwise. A half-written report would raise the count.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("res")), fs::directory_iterator()),
                  c.resultFile ? 1 : 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Report, ReportCli,
    testing::Values(CliCase{"no_folder", "report", nullptr, 2,
                            "orvalis: error: RESULT_DIR is required (see 'orvalis report --help')"},
                    CliCase{"breadth_above_one", "report res --min-breadth 1.5", "x\tg\t0\t1\n", 2,
                            "orvalis: error: --min-breadth"},
                    CliCase{"breadth_not_a_number", "report res --min-breadth most", "x\tg\t0\t1\n",
                            2, "orvalis: error: --min-breadth"},
                    CliCase{"breadth_nan", "report res --min-breadth nan", "x\tg\t0\t1\n", 2,
                            "orvalis: error: --min-breadth"},
                    CliCase{"breadth_infinite", "report res --min-breadth inf", "x\tg\t0\t1\n", 2,
                            "orvalis: error: --min-breadth"},
                    CliCase{"call_breadth_nan", "report res --min-call-breadth nan", "x\tg\t0\t1\n",
                            2, "orvalis: error: --min-call-breadth"},
                    CliCase{"run_breadth_nan", "run --db x --out res --min-breadth nan a.fastq",
                            nullptr, 2, "orvalis: error: --min-breadth"},
                    CliCase{"tree_length_zero", "report res --tree-length 0", "x\tg\t0\t1\n", 2,
                            "orvalis: error: --tree-length"},
                    CliCase{"sheet_missing", "report res --samples none.tsv", "x\tg\t0\t1\n", 1,
                            "orvalis: error: cannot read sample sheet none.tsv"},
                    CliCase{"unknown_option", "report res --colour", "x\tg\t0\t1\n", 2,
                            "orvalis: error: "},
                    CliCase{"missing_folder", "report nothere", nullptr, 1,
                            "orvalis: error: result folder nothere"},
                    CliCase{"negative_count", "report res", "x\tg\t0\t1\nx\tg\t1\t-1\n", 1,
                            "orvalis: error: x.txt line 2: negative count '-1'; no report written"},
                    CliCase{"clean", "report res --min-breadth 0.6", "x\tg\t0\t1\n", 0, ""}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ReportBrowser, RendersInHeadlessChromium) {
    const std::string chromium = onPath("chromium");
    if (chromium.empty()) GTEST_SKIP() << "chromium not on PATH (scripts/setup installs it)";
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(exampleResults(dir));
    const Ran rep = orvalis(dir.path(), "report res");
    ASSERT_EQ(rep.status, 0) << rep.err;
    const std::string page = "file://" + dir.file("res/orvalis_report.html");
    // Chromium's sandbox refuses to start as root.
    const std::string flags =
        std::string(" --headless --disable-gpu --disable-quic --no-first-run") +
        " --disable-background-networking --disable-component-update --disable-sync" +
        (::geteuid() == 0 ? " --no-sandbox" : "");
    // A profile for each start of the browser, so that no state or lock left by one start reaches
    // the next.
    const std::string profile1 = dir.sub("profile1"), profile2 = dir.sub("profile2");
    // --dump-dom prints the document as it stands after the page's script has run, so the marks
    // looked for below are in the finished page and not just in the file. timeout ends a browser
    // that hangs, and its status is then not 0.
    const Ran dom = shell(
        dir.path(), "timeout 120 '" + chromium + "'" + flags + " --user-data-dir='" + profile1 +
                        "' --enable-logging=stderr --v=0 --dump-dom '" + page + "'");
    ASSERT_EQ(dom.status, 0) << dom.err;
    EXPECT_NE(dom.out.find("data-orvalis=\"ok\""), std::string::npos)
        << "the page's script did not finish";
    std::istringstream log(dom.err);
    for (std::string line; std::getline(log, line);) {
        // The browser also logs messages of its own, so only lines from the page's console are
        // judged. "rror" fits both Error and error.
        if (line.find(":CONSOLE") == std::string::npos) continue;
        EXPECT_EQ(line.find("Uncaught"), std::string::npos) << line;
        EXPECT_EQ(line.find("rror"), std::string::npos) << line;
    }
    const std::vector<std::string> present =
        presentGenes(readFile(dir.file("res/orvalis_summary.tsv")));
    ASSERT_EQ(present.size(), 3u);
    for (const std::string& g : present) {
        EXPECT_NE(dom.out.find("<figure class=\"plot\" data-gene=\"" + g + "\">"),
                  std::string::npos)
            << g;
    }
    EXPECT_NE(dom.out.find("<td class=\"genes\"><div>blaTEM-1</div></td>"), std::string::npos);
    EXPECT_NE(dom.out.find("<td class=\"genes\"><div>aac6-Ib tetM-2</div></td>"),
              std::string::npos);

    // With the database: the calls table leads, the relatives' plots draw on demand.
    const Ran withDb = orvalis(dir.path(), "report res --db db.fa --out calls");
    ASSERT_EQ(withDb.status, 0) << withDb.err;
    const std::string profile3 = dir.sub("profile3");
    const Ran calls =
        shell(dir.path(), "timeout 120 '" + chromium + "'" + flags + " --user-data-dir='" +
                              profile3 + "' --enable-logging=stderr --v=0 --dump-dom 'file://" +
                              dir.file("calls/orvalis_report.html") + "'");
    ASSERT_EQ(calls.status, 0) << calls.err;
    EXPECT_NE(calls.out.find("data-orvalis=\"ok\""), std::string::npos)
        << "the page's script did not finish";
    // find gives positions, so this compares the order of the two tables in the page. A missing
    // calls table gives npos, the largest value, and fails as well.
    EXPECT_LT(calls.out.find("<table id=\"calls\""), calls.out.find("<table id=\"samples\""));
    EXPECT_NE(calls.out.find("<td class=\"variant\">variant 99.5%</td>"), std::string::npos);
    EXPECT_NE(calls.out.find("1 close relative not called"), std::string::npos);

    const Ran shot = shell(
        dir.path(), "timeout 120 '" + chromium + "'" + flags + " --user-data-dir='" + profile2 +
                        "' --hide-scrollbars --window-size=1200,1400 --screenshot='" +
                        dir.file("shot.png") + "' '" + page + "'");
    ASSERT_EQ(shot.status, 0) << shot.err;
    const Image img = decodePng(readFile(dir.file("shot.png")));
    ASSERT_EQ(img.width, 1200u);
    ASSERT_EQ(img.height, 1400u);
    const size_t all = size_t(img.width) * img.height;
    // The picture has 1200 x 1400 = 1,680,000 pixels, so more than 33,600 of them, a fiftieth,
    // must differ from white.
    EXPECT_GT(all - pixelsNear(img, 255, 255, 255, 8), all / 50)
        << "the screenshot is nearly blank";
    // The tolerance of 12 in each channel allows for small differences in drawing, and the least
    // number of pixels keeps a few stray ones from passing as a plot.
    EXPECT_GT(pixelsNear(img, 0x4a, 0x7d, 0xbd, 12), 2000u) << "no depth plot drawn";
    EXPECT_GT(pixelsNear(img, 0xd6, 0x27, 0x28, 12), 50u)
        << "no uncovered stretch or present cell marked";
}

TEST(ReportMultiqc, SectionInTheDataFolder) {
    const std::string multiqc = onPath("multiqc");
    if (multiqc.empty()) GTEST_SKIP() << "multiqc not on PATH (scripts/setup installs it)";
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(exampleResults(dir));
    const Ran rep = orvalis(dir.path(), "report res");
    ASSERT_EQ(rep.status, 0) << rep.err;
    // The version check is switched off so that the test does not depend on the network.
    const Ran mq =
        shell(dir.path(), "timeout 300 '" + multiqc +
                              "' --no-ansi -f --cl-config 'no_version_check: true' -o mq res");
    ASSERT_EQ(mq.status, 0) << mq.out << mq.err;
    EXPECT_EQ((mq.out + mq.err).find("Uncaught exception"), std::string::npos) << mq.out << mq.err;
    const std::string data = dir.file("mq/multiqc_data/");
    // General statistics: genes present per sample, as in the summary.
    std::istringstream stats(readFile(data + "multiqc_general_stats.txt"));
    std::string header;
    std::getline(stats, header);
    std::vector<std::string> cols;
    std::istringstream h(header);
    for (std::string c; std::getline(h, c, '\t');) cols.push_back(c);
    // Found by a part of its name, so that whatever MultiQC puts round the name does not matter.
    // Its index then serves for all the rows below.
    const auto col = std::find_if(cols.begin(), cols.end(), [](const std::string& c) {
        return c.find("genes_present") != std::string::npos;
    });
    ASSERT_NE(col, cols.end()) << header;
    std::map<std::string, double> present;
    for (std::string line; std::getline(stats, line);) {
        std::vector<std::string> f;
        std::istringstream l(line);
        for (std::string c; std::getline(l, c, '\t');) f.push_back(c);
        present[f.at(0)] = std::stod(f.at(size_t(col - cols.begin())));
    }
    // One gene in sample1 and two in sample2 make the three that SummaryMatchesFiguresFromTheRows
    // expects.
    EXPECT_EQ(present, (std::map<std::string, double>{{"sample1", 1}, {"sample2", 2}}));
    // The breadth heatmap's section and its data.
    EXPECT_TRUE(fs::exists(data + "multiqc_orvalis_breadth_heatmap.yaml"));
    EXPECT_NE(readFile(data + "multiqc_data.json").find("orvalis_breadth"), std::string::npos);
    EXPECT_NE(readFile(dir.file("mq/multiqc_report.html")).find("Orvalis: gene breadth"),
              std::string::npos);
}

namespace {

std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> f;
    size_t from = 0;
    while (true) {
        const size_t tab = line.find('\t', from);
        // When no tab is left, the rest of the line is the last field. A trailing tab therefore
        // gives an empty last field, and an empty line gives a single empty one.
        f.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
        if (tab == std::string::npos) return f;
        from = tab + 1;
    }
}

// A TSV file as rows of named fields, checked for a header and equal field counts.
std::vector<std::map<std::string, std::string>> readTsv(const std::string& path) {
    std::istringstream in(readFile(path));
    std::string line;
    std::getline(in, line);
    const std::vector<std::string> header = splitTabs(line);
    std::vector<std::map<std::string, std::string>> rows;
    while (std::getline(in, line)) {
        const std::vector<std::string> f = splitTabs(line);
        EXPECT_EQ(f.size(), header.size()) << line;
        std::map<std::string, std::string> row;
        for (size_t i = 0; i < std::min(f.size(), header.size()); ++i) row[header[i]] = f[i];
        rows.push_back(std::move(row));
    }
    return rows;
}

// The bundled example's first sample as a read pair (its records split in two files) and
// as one file, searched in one run.
void pairAndWhole(const TempDir& dir) {
    fs::copy_file(kSource + "/examples/genes.fasta", dir.file("db.fa"));
    std::istringstream in(readFile(kSource + "/examples/raw/sample1.fastq"));
    std::string r1, r2;
    size_t n = 0;
    for (std::string line; std::getline(in, line); ++n) ((n / 4) % 2 ? r2 : r1) += line + "\n";
    writeFile(dir.file("pair_R1.fastq"), r1);
    writeFile(dir.file("pair_R2.fastq"), r2);
    // The same reads as in the pair, one file's after the other's and so not in the example's
    // order. The comparison with the pair needs exactly these reads, no more and no fewer.
    writeFile(dir.file("whole.fastq"), r1 + r2);
    dir.sub("res");
}

}  // namespace

// A sample's evidence is its files' counts summed: a pair gives the figures and calls of
// one file holding all its reads.
TEST(ReportSamples, PairEqualsOneFileOfAllItsReads) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(pairAndWhole(dir));
    const Ran r =
        orvalis(dir.path(),
                "run --db db.fa --out res --stop-if-hit false pair_R1.fastq pair_R2.fastq "
                "whole.fastq --report");
    ASSERT_EQ(r.status, 0) << r.err;
    // No option names the pair, so the grouping comes from _R1 and _R2 in the file names, and the
    // run reports it on standard error.
    EXPECT_NE(r.err.find("orvalis: sample pair: pair_R1.fastq.txt, pair_R2.fastq.txt\n"),
              std::string::npos)
        << r.err;
    // Rows by sample, less the columns that name the sample's files.
    const auto bySample = [&](const std::string& file, const char* filesColumn) {
        // The names of sample and files differ between pair and whole by design, so both columns
        // are erased from a copy of each row. What is left must be equal, row by row and in the
        // same order.
        std::map<std::string, std::vector<std::map<std::string, std::string>>> rows;
        for (auto row : readTsv(dir.file(file))) {
            const std::string sample = row["sample"];
            row.erase("sample");
            row.erase(filesColumn);
            rows[sample].push_back(std::move(row));
        }
        return rows;
    };
    auto summary = bySample("res/orvalis_summary.tsv", "file");
    // Three files make two samples, as the pair counts as one.
    ASSERT_EQ(summary.size(), 2u);
    EXPECT_EQ(summary["pair"], summary["whole"]);
    auto calls = bySample("res/orvalis_calls.tsv", "files");
    // Two empty lists would be equal as well, so there must first be some calls.
    EXPECT_FALSE(calls["whole"].empty());
    EXPECT_EQ(calls["pair"], calls["whole"]);
    // --samples files keeps one sample per result file.
    const Ran files = orvalis(dir.path(), "report res --db db.fa --samples files --out per-file");
    ASSERT_EQ(files.status, 0) << files.err;
    std::set<std::string> samples;
    for (const auto& row : readTsv(dir.file("per-file/orvalis_summary.tsv")))
        samples.insert(row.at("sample"));
    // With one sample per file just ".txt" is cut from the name and ".fastq" stays, while the
    // grouped names above have lost it.
    EXPECT_EQ(samples, (std::set<std::string>{"pair_R1.fastq", "pair_R2.fastq", "whole.fastq"}));
}

// The harmonised AMR format: every mandatory field present and filled in every row, one
// row per called gene, read back by the plain parser above.
TEST(ReportCalls, HamronizationRowsHaveEveryMandatoryField) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(pairAndWhole(dir));
    ASSERT_EQ(
        orvalis(dir.path(), "run --quiet --db db.fa --out res --stop-if-hit false whole.fastq")
            .status,
        0);
    const Ran r = orvalis(dir.path(), "report res --db db.fa --db-version 2026-01");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = readTsv(dir.file("res/orvalis_hamronization.tsv"));
    const auto calls = readTsv(dir.file("res/orvalis_calls.tsv"));
    // One row per call, a tie's alleles named in one row.
    EXPECT_EQ(rows.size(), calls.size());
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows) {
        for (const char* field :
             {"input_file_name", "gene_symbol", "gene_name", "reference_database_name",
              "reference_database_version", "reference_accession", "analysis_software_name",
              "analysis_software_version", "genetic_variation_type"}) {
            // Checked before at(), which would throw on a missing column without saying which
            // field it was.
            ASSERT_TRUE(row.count(field)) << field;
            EXPECT_FALSE(row.at(field).empty()) << field;
        }
        // The column holds the sample's name and not the file's: whole, without .fastq.
        EXPECT_EQ(row.at("input_file_name"), "whole");
        EXPECT_EQ(row.at("reference_database_name"), "db.fa");
        EXPECT_EQ(row.at("reference_database_version"), "2026-01");
        EXPECT_EQ(row.at("analysis_software_name"), "orvalis");
        EXPECT_EQ(row.at("genetic_variation_type"), "gene_presence_detected");
        EXPECT_EQ(row.at("gene_symbol").find_first_of(" \t"), std::string::npos);
        // Both are percentages, unlike the identity in orvalis_calls.tsv, which is a fraction up
        // to 1.
        const double identity = std::stod(row.at("sequence_identity")),
                     coverage = std::stod(row.at("coverage_percentage"));
        EXPECT_TRUE(identity > 0 && identity <= 100) << identity;
        EXPECT_TRUE(coverage > 0 && coverage <= 100) << coverage;
    }
    // Without --db-version: the database's name and the start of its SHA-256.
    const Ran again = orvalis(dir.path(), "report res --db db.fa --out v");
    ASSERT_EQ(again.status, 0) << again.err;
    const std::string version =
        readTsv(dir.file("v/orvalis_hamronization.tsv")).at(0).at("reference_database_version");
    // sha256sum prints the digest before the file name, so the first 12 characters are the
    // digest's start. The expected value thus comes from an outside tool and not from the
    // program's own hashing.
    const Ran sum = shell(dir.path(), "sha256sum db.fa | cut -c1-12");
    EXPECT_EQ(version, "db.fa:" + sum.out.substr(0, 12));
}

// Names MultiQC would fold together or read as line ends or comments: every sample and
// every gene reaches its data, each once. Checked with the real MultiQC.
TEST(ReportMultiqc, HostileNamesSurviveItsCleaning) {
    const std::string multiqc = onPath("multiqc");
    if (multiqc.empty()) GTEST_SKIP() << "multiqc not on PATH (scripts/setup installs it)";
    TempDir dir;
    dir.sub("res");
    const std::string header(kResultHeader);
    // a.txt: two runs appended, so samples "a #1" and "a #2", beside a file named "a #1.txt".
    writeFile(dir.file("res/a.txt"),
              header + "a\t#tag\t0\t1\na\tg\xe2\x80\xa8x\t0\t2\n" + header + "a\th\x1ci\t0\t3\n");
    // A byte that is not valid UTF-8 by itself. In these literals the letter after a hex escape
    // must not be a hex digit, or it would be read as part of the escape; the i here and the x and
    // i above are none.
    writeFile(dir.file("res/a #1.txt"), "x\tlat\xe9in\t0\t4\n");
    writeFile(dir.file("res/s.fastq #1.txt"), "x\t#tag\t0\t5\n");  // MultiQC cuts names at ".fastq"
    writeFile(dir.file("res/t\tab.txt"), "x\tq\t0\t6\n");
    const Ran rep = orvalis(dir.path(), "report res");
    ASSERT_EQ(rep.status, 0) << rep.err;
    const Ran mq =
        shell(dir.path(), "timeout 300 '" + multiqc +
                              "' --no-ansi -f --cl-config 'no_version_check: true' -o mq res");
    ASSERT_EQ(mq.status, 0) << mq.out << mq.err;
    const std::string data = readFile(dir.file("mq/multiqc_data/multiqc_data.json"));
    const auto parsed = readTsv(dir.file("mq/multiqc_data/multiqc_general_stats.txt"));
    std::set<std::string> samples;
    for (const auto& row : parsed) samples.insert(row.at("Sample"));
    // Two samples come out as "a #1", the first block of a.txt and the file "a #1.txt", so one of
    // them gets " (2)". In "s.fastq #1" the dot becomes an underscore, which keeps the name from
    // being cut there, and the tab becomes a question mark.
    EXPECT_EQ(samples, (std::set<std::string>{"a #1", "a #1 (2)", "a #2", "s_fastq #1", "t?ab"}));
    // The heatmap's genes, one row each.
    for (const char* gene : {"\" #tag\"", "\"g?x\"", "\"h?i\"", "\"lat?in\"", "\"q\""}) {
        // #tag has gained a space in front, so it does not begin like a comment line. The line
        // separator, the control character and the invalid byte have each become a question mark.
        EXPECT_NE(data.find(gene), std::string::npos) << gene;
    }
    // The summary keeps the names, escaped for its cells.
    EXPECT_NE(readFile(dir.file("res/orvalis_summary.tsv")).find("t\\tab.txt\t1\tq\t"),
              std::string::npos);
}

// The database may be given as its saved index: the same figures and calls; a tree length
// other than the index's is a usage error; run --index --report reports with it too.
TEST(ReportCalls, SavedIndexGivesTheCallsOfItsDatabase) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(pairAndWhole(dir));
    ASSERT_EQ(orvalis(dir.path(), "index --db db.fa --tree-length 31 --out db.orvi").status, 0);
    // No --tree-length is given here: the run takes 31 from the index. The report on the FASTA
    // file below is told the same length, so that the two can be compared.
    const Ran run =
        orvalis(dir.path(),
                "run --quiet --index db.orvi --out res --stop-if-hit false whole.fastq --report");
    ASSERT_EQ(run.status, 0) << run.err;
    const Ran fasta = orvalis(dir.path(), "report res --db db.fa --tree-length 31 --out fa");
    ASSERT_EQ(fasta.status, 0) << fasta.err;
    for (const char* f : {"orvalis_summary.tsv", "orvalis_calls.tsv"}) {
        EXPECT_EQ(readFile(dir.file(std::string("res/") + f)),
                  readFile(dir.file(std::string("fa/") + f)))
            << f;
    }
    const Ran other = orvalis(dir.path(), "report res --db db.orvi --tree-length 60 --out x");
    EXPECT_EQ(other.status, 2);
    EXPECT_EQ(
        other.err.rfind(
            "orvalis: error: --tree-length 60 differs from the tree length 31 of index 'db.orvi'",
            0),
        0u)
        << other.err;
}

// One version string for one database, whichever route: the index keeps the FASTA's
// SHA-256, so the calls of --db db.fa and --db db.orvi name db.fa:SHA256[0:12] alike.
TEST(ReportCalls, OneVersionForTheFastaAndItsIndex) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(pairAndWhole(dir));
    ASSERT_EQ(orvalis(dir.path(), "index --db db.fa --tree-length 31 --out db.orvi").status, 0);
    ASSERT_EQ(orvalis(dir.path(),
                      "run --quiet --db db.fa --tree-length 31 --out res "
                      "--stop-if-hit false whole.fastq")
                  .status,
              0);
    const Ran fasta = orvalis(dir.path(), "report res --db db.fa --tree-length 31 --out fa");
    ASSERT_EQ(fasta.status, 0) << fasta.err;
    const Ran index = orvalis(dir.path(), "report res --db db.orvi --out ix");
    ASSERT_EQ(index.status, 0) << index.err;
    const std::string viaFasta = readFile(dir.file("fa/orvalis_hamronization.tsv"));
    // Looks for the FASTA file's name before comparing: with the equality below it shows that a
    // report from db.orvi names db.fa too. Equality alone would also hold if both tables lacked
    // the name.
    EXPECT_NE(viaFasta.find("\tdb.fa:"), std::string::npos) << viaFasta;
    EXPECT_EQ(readFile(dir.file("ix/orvalis_hamronization.tsv")), viaFasta);
}

namespace {

// A panel of genes families x alleles in SRST2's form, unrelated random sequences of
// length letters, and per sample result files as a search of every window (tree length
// 60) at depth 5 would write them for a few of its genes: the calls are those genes, exact.
void scaledResults(const TempDir& dir, size_t samples, size_t families, size_t alleles,
                   size_t length, size_t perSample) {
    // std::mt19937 gives the same numbers for a seed on every platform, so the panel and the genes
    // drawn for the samples do not change between runs.
    std::mt19937 rng(29);
    std::string fasta;
    std::vector<std::string> ids;
    for (size_t f = 0; f < families; ++f) {
        for (size_t a = 0; a < alleles; ++a) {
            const size_t n = ids.size();
            // n is the running number over the whole panel and makes the id unique: with 10
            // alleles a family, the first allele of family 2 is 2__FAM2_Bla__FAM2-1__20.
            ids.push_back(std::to_string(f) + "__FAM" + std::to_string(f) + "_Bla__FAM" +
                          std::to_string(f) + "-" + std::to_string(a + 1) + "__" +
                          std::to_string(n));
            fasta += ">" + ids.back() + "\n";
            for (size_t i = 0; i < length; ++i) fasta += "ACGT"[rng() % 4];
            fasta += "\n";
        }
    }
    writeFile(dir.file("panel.fa"), fasta);
    dir.sub("res");
    const size_t L = 60;
    // All genes have the same length and depth, so the counts are worked out once and used again
    // for each gene of each sample.
    std::string counts;
    for (size_t p = 0; p < length; ++p) {
        // The smallest of the four is the number of windows that cover p, here times the depth of
        // 5. For 200 letters, p = 0 lies in 1 window and gives 5, p = 30 lies in 31 and gives 155,
        // and p = 100 lies in all 60 possible and gives 300. The last term is the number of
        // windows in the gene, so length must be at least L.
        counts += std::to_string(5 * std::min({p + 1, length - p, L, length - L + 1}));
        counts += '\n';
    }
    for (size_t s = 0; s < samples; ++s) {
        // A set, because the same gene may be drawn twice and because it hands the names back in
        // rising order, the order a result block has. perSample must not exceed the number of ids,
        // or the drawing below would not end.
        std::set<std::string> genes;
        while (genes.size() < perSample) genes.insert(ids[rng() % ids.size()]);
        // The name has the form of the first file of a read pair, but no second one is written.
        // The test below asks for one sample per file, so grouping by name plays no part.
        const std::string base = "isolate" + std::to_string(s) + "_S1_L001_R1_001.fastq";
        std::string rows = "File\tGene\tNucl Position\tHit Occurence\n";
        for (const std::string& g : genes) {
            std::istringstream in(counts);
            size_t p = 0;
            for (std::string c; std::getline(in, c); ++p)
                rows += base + "\t" + g + "\t" + std::to_string(p) + "\t" + c + "\n";
        }
        writeFile(dir.file("res/" + base + ".txt"), rows);
    }
}

}  // namespace

// The page at 12 and at 500 samples of a 3,000-gene panel: it loads without a script
// error, is at most 1,600 px wide at its first view in a window that wide, stays under
// 20 MB, and its screenshot shows the calls.
class ReportPageScale : public testing::TestWithParam<size_t> {};

TEST_P(ReportPageScale, LoadsNarrowAndSmall) {
    const std::string chromium = onPath("chromium");
    if (chromium.empty()) GTEST_SKIP() << "chromium not on PATH (scripts/setup installs it)";
    const size_t samples = GetParam();
    TempDir dir;
    // 300 families of 10 alleles make the 3,000 genes, each of 200 letters, and 12 of them are
    // planted in each sample.
    scaledResults(dir, samples, 300, 10, 200, 12);
    const Ran rep = orvalis(dir.path(), "report res --db panel.fa --samples files");
    ASSERT_EQ(rep.status, 0) << rep.err;
    const std::string html = readFile(dir.file("res/orvalis_report.html"));
    std::cout << "[ size ] " << samples << " samples x 3,000 genes: " << html.size() << " bytes\n";
    EXPECT_LT(html.size(), 20'000'000u);
    // Every sample's twelve calls by their symbols, under their families.
    EXPECT_NE(html.find("<table id=\"families\""), std::string::npos);
    // 12 calls a sample make 144 calls for 12 samples and 6,000 for 500, so a planted gene that is
    // missed or a call too many changes the number.
    EXPECT_NE(html.find(std::to_string(samples * 12) + " calls in all"), std::string::npos);

    const std::string flags =
        std::string(" --headless --disable-gpu --disable-quic --no-first-run") +
        " --disable-background-networking --disable-component-update --disable-sync" +
        (::geteuid() == 0 ? " --no-sandbox" : "");
    const std::string page = "file://" + dir.file("res/orvalis_report.html");
    const Ran dom = shell(dir.path(), "timeout 120 '" + chromium + "'" + flags +
                                          " --user-data-dir='" + dir.sub("p1") +
                                          "' --window-size=1600,1200 --enable-logging=stderr "
                                          "--v=0 --dump-dom '" +
                                          page + "'");
    ASSERT_EQ(dom.status, 0) << dom.err;
    EXPECT_NE(dom.out.find("data-orvalis=\"ok\""), std::string::npos)
        << "the page's script did not finish";
    const size_t at = dom.out.find("data-width=\"");
    ASSERT_NE(at, std::string::npos);
    // 12 is the length of the text searched for, so the substring begins at the digits, and stoul
    // stops at the closing quote.
    EXPECT_LE(std::stoul(dom.out.substr(at + 12)), 1600u) << "wider than 1,600 px";
    const Ran shot = shell(dir.path(), "timeout 120 '" + chromium + "'" + flags +
                                           " --user-data-dir='" + dir.sub("p2") +
                                           "' --hide-scrollbars --window-size=1600,1200 "
                                           "--screenshot='" +
                                           dir.file("shot.png") + "' '" + page + "'");
    ASSERT_EQ(shot.status, 0) << shot.err;
    const Image img = decodePng(readFile(dir.file("shot.png")));
    // A picture that could not be decoded has a width of 0 and fails here, before its pixels are
    // counted.
    ASSERT_EQ(img.width, 1600u);
    // The exact calls' cells (green) fill part of the first view.
    EXPECT_GT(pixelsNear(img, 0xd8, 0xec, 0xd3, 6), 2000u) << "no call cell in the first view";
}

// Written as size_t to match the fixture's parameter type. The small number shows the page with
// few rows; the large one puts the limits on size and width to the test.
INSTANTIATE_TEST_SUITE_P(Samples, ReportPageScale, testing::Values(size_t{12}, size_t{500}));
