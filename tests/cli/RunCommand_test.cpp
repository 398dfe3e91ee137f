// `orvalis run` through the real binary: a table of command lines (each option, the
// defaults, a folder and given files, --list, --help, --version, every usage error with
// its line and status 2), then the equality of its result files with the dialogue's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>

#include "Binary.h"
#include "Process.h"
#include "TestUtil.h"

namespace fs = std::filesystem;
using namespace testutil;

namespace {

// Expected standard output, by name: the dialogue's own run lines of a golden run, and the
// same for given files (no folder is listed, so no listing line).
std::string expectedOut(const std::string& out) {
    // Names starting with '@' stand for golden text read from disk when the row runs, so a long
    // dialogue output is not copied into the table.
    if (out == "@example") return runLines(readFile(kGolden + "example/stdout"));
    if (out == "@stop") return runLines(readFile(kGolden + "stop_on_hit/stdout"));
    if (out == "@example-given") {
        // With given files the program opens no folder, so the one line announcing the folder
        // listing is cut from the golden text. The rest must match the folder run to the letter.
        return replaceAll(runLines(readFile(kGolden + "example/stdout")),
                          "Opening inDir Thread: \n", "");
    }
    // Text that is none of the three names is itself the expected output, so "" means that nothing
    // may be printed.
    return out;
}

// Keys are file names as they appear in res/, the raw file's name plus ".txt". Values are paths
// below kGolden, read only when a row is checked.
const std::map<std::string, std::string> kExample = {
    {"sample1.fastq.txt", "example/sample1.fastq.txt"},
    {"sample2.fastq.gz.txt", "example/sample2.fastq.gz.txt"}};
// The same two result files for a run that stops at a hit. The rows using it pass --speed 5 and
// leave --stop-if-hit at its default.
const std::map<std::string, std::string> kStop = {
    {"sample1.fastq.txt", "stop_on_hit/sample1.fastq.txt"},
    {"sample2.fastq.gz.txt", "stop_on_hit/sample2.fastq.gz.txt"}};

// One row of the table. It is an aggregate filled by position, so the order of the fields is part
// of every row: inserting or moving a field shifts the values of the rows below. A row that needs
// a late field fills the ones before it with {} or nullptr.
struct CommandLine {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores, as GoogleTest requires.
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;  // exact (see expectedOut), unless outHas is given
    std::string err;  // exact, unless errHas is given
    // The initialisers from here on let a row stop after err. An omitted map is empty, and an
    // empty map is still checked: it demands that res/ holds no result file.
    std::map<std::string, std::string> results =
        {};  // res/ afterwards: name -> golden file; nothing else
    std::vector<std::string> outHas = {};
    std::vector<std::string> errHas = {};
    // Runs after the example has been copied and before the program starts, to add files or
    // folders that only this row needs.
    std::function<void(const TempDir&)> setup = nullptr;
    std::function<void(const TempDir&)> check = nullptr;  // instead of results
    // Set for a row that relies on a file being unreadable, which permissions cannot bring about
    // for root.
    bool needsNonRoot = false;
    // GoogleTest finds this by argument-dependent lookup and prints the row's name in its
    // messages. Without it the parameter would be shown as raw bytes.
    friend void PrintTo(const CommandLine& c, std::ostream* os) { *os << c.name; }
};

// Builds the full line of standard error, so that a row states only its own message. usage("--out
// is required") gives "orvalis: error: --out is required (see 'orvalis run --help')" and a line
// break. Errors outside the run subcommand pass "orvalis --help" as the second argument.
std::string usage(const std::string& what, const std::string& help = "orvalis run --help") {
    return "orvalis: error: " + what + " (see '" + help + "')\n";
}

// Puts the three folder options in front of the row's own arguments. As --raw is already among
// them, a raw file in rest produces the command line that mixes a folder with files, which the
// FolderAndFiles row relies on. Rows that need another source or a missing option spell out their
// arguments instead.
std::vector<std::string> run(std::vector<std::string> rest) {
    std::vector<std::string> args{"run", "--db", "db.fa", "--raw", "raw", "--out", "res"};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

// The example's sample1 rows under another base name.
std::string sample1RowsAs(const std::string& base) {
    // The line break before and the tab after the name tie the match to the first field of a row,
    // so the same text elsewhere in a row stays as it is. The replacement puts both characters
    // back.
    return replaceAll(readFile(kGolden + "example/sample1.fastq.txt"), "\nsample1.fastq\t",
                      "\n" + base + "\t");
}

// Shared by the rows that need a '.fq' name. The content is that of sample1.fastq, so the expected
// rows can be derived from its golden file by changing the name alone.
const auto fqCopy = [](const TempDir& d) {
    fs::copy_file(d.file("raw/sample1.fastq"), d.file("raw/reads.fq"));
};

// Adds nothing to the GoogleTest base. It exists to give the table's tests their suite name and
// parameter type.
class CommandLines : public testing::TestWithParam<CommandLine> {};

// Runs one row in a folder of its own: copy the example, apply the row's setup, start the program,
// then compare status, both output streams and the files left in res/. As no folder is shared,
// rows can run in any order or alone.
TEST_P(CommandLines, StatusOutputAndResults) {
    const CommandLine& c = GetParam();
    // Checked before anything is created. GTEST_SKIP returns from the test body, so the row counts
    // as skipped and not as passed.
    if (c.needsNonRoot && ::geteuid() == 0) GTEST_SKIP() << "root reads files without permission";
    TempDir dir;
    copyExample(dir);
    // Must come after copyExample, because setups copy from raw/sample1.fastq and write into raw/,
    // which the example brings along.
    if (c.setup) c.setup(dir);
    const ProcessResult r = orvalis(dir, c.args);
    // An EXPECT and not an ASSERT, so that a wrong status still lets the output and file checks
    // below report what happened. The program's standard error is added to the failure message.
    EXPECT_EQ(r.status, c.status) << r.err;
    // Exact comparison is the rule, and giving fragments switches it off. A usage error with out
    // "" and no fragments therefore proves that standard output stayed empty. The duration differs
    // from run to run, so it is normalised first.
    if (c.outHas.empty()) {
        EXPECT_EQ(normalisedDuration(r.out), expectedOut(c.out));
    }
    // Each fragment must occur somewhere; order and repetition are not checked. For a row without
    // fragments the loop does nothing.
    for (const std::string& s : c.outHas)
        EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
    // Independent of the choice made for standard output: the help rows match fragments there and
    // still demand an empty standard error.
    if (c.errHas.empty()) {
        EXPECT_EQ(r.err, c.err);
    }
    for (const std::string& s : c.errHas)
        EXPECT_NE(r.err.find(s), std::string::npos) << s << "\n" << r.err;
    // A row's own check replaces the comparison below, including the one of the evidence files. A
    // check that cares about either has to test it itself, as the GivenFqIsFastq row does.
    if (c.check) {
        c.check(dir);
        return;
    }
    // Comparing whole maps catches a missing, an extra and a changed file alike. For a row without
    // results the map is empty, which is how the --list rows and the usage errors show that
    // nothing was written.
    std::map<std::string, std::string> expected;
    for (const auto& [name, golden] : c.results) expected[name] = readFile(kGolden + golden);
    EXPECT_EQ(resultFilesUnder(dir.file("res")), expected);
    // `orvalis run` writes each result file's read evidence beside it; the dialogue none.
    if (!c.args.empty() && c.args[0] == "run") {
        // Also reached by runs that fail or only list. They leave no result file, so there is none
        // that could lack its evidence.
        EXPECT_EQ(evidenceBesideEachResult(dir.file("res")), "");
    } else {
        // Command lines that do not start with "run", such as --version or the unknown command,
        // must not leave an evidence file either.
        EXPECT_TRUE(evidenceFilesUnder(dir.file("res")).empty());
    }
}

// The last argument turns each row into a test named after it, for instance
// Table/CommandLines.StatusOutputAndResults/RunHelp, so that one row can be picked with
// --gtest_filter.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLines,
    testing::Values(
        // Help and version.
        CommandLine{"Help",
                    {"--help"},
                    0,
                    "",
                    "",
                    {},
                    {"Usage: orvalis [OPTIONS] SUBCOMMAND", "--db FILE", "--raw DIR", "--out DIR",
                     "--tree-length N", "(default 60)", "--speed N", "(default 1)",
                     "--stop-if-hit true|false", "(default true)", "--threads N",
                     "(default: the processors available, here ", "--quiet", "--list",
                     "path<TAB>result base name", "--version",
                     "Without arguments, orvalis asks its six questions"}},
        CommandLine{"RunHelp",
                    {"run", "--help"},
                    0,
                    "",
                    "",
                    {},
                    {"Usage: orvalis run [OPTIONS] [FILE...]", "(default 60)", "(default 1)",
                     "(default true)", "Exit status: 0 clean; 1", "2 for a usage error",
                     "130 (SIGINT) or 143 (SIGTERM)"}},
        CommandLine{"RunHelpShortAmongOptions",
                    {"run", "--db", "db.fa", "-h"},
                    0,
                    "",
                    "",
                    {},
                    {"Usage: orvalis run [OPTIONS] [FILE...]"}},
        CommandLine{"Version", {"--version"}, 0, "orvalis " ORVALIS_VERSION "\n", ""},

        // Runs over the folder: every option, the folder texts with and without '/'.
        CommandLine{"EveryOption",
                    run({"--tree-length", "60", "--speed", "1", "--stop-if-hit", "false",
                         "--threads", "2"}),
                    0, "@example", "", kExample},
        CommandLine{
            "FoldersEndingInSlashes",
            {"run", "--db", "db.fa", "--raw", "raw//", "--out", "res/", "--stop-if-hit", "false"},
            0,
            "@example",
            "",
            kExample},
        CommandLine{"EqualsSigns",
                    {"run", "--db=db.fa", "--raw=raw/", "--out=res", "--stop-if-hit=false"},
                    0,
                    "@example",
                    "",
                    kExample},
        CommandLine{"PlusSigns",
                    run({"--tree-length", "+60", "--speed", "+1", "--stop-if-hit", "false"}), 0,
                    "@example", "", kExample},
        CommandLine{"StopIfHitIsTheDefault", run({"--speed", "5"}), 0, "@stop", "", kStop},
        CommandLine{"Quiet", run({"--speed", "5", "--quiet"}), 0, "", "", kStop},

        // Given files: byte order of paths, typed by their names.
        CommandLine{"GivenFiles",
                    {"run", "--db", "db.fa", "--out", "res", "--stop-if-hit", "false",
                     "raw/sample2.fastq.gz", "raw/sample1.fastq"},
                    0,
                    "@example-given",
                    "",
                    kExample},
        CommandLine{"GivenFileTwice",
                    {"run", "--db", "db.fa", "--out", "res", "--stop-if-hit", "false",
                     "raw/sample1.fastq", "raw/sample2.fastq.gz", "raw/sample1.fastq"},
                    0,
                    "@example-given",
                    "",
                    kExample},
        CommandLine{
            "GivenFqIsFastq",
            {"run", "--db", "db.fa", "--out", "res", "--stop-if-hit", "false", "raw/reads.fq"},
            0,
            "",
            "",
            {},
            {"Thread: 0\treads.fq\nThis is a Fastq file   Filetype : 1\n"},
            {},
            fqCopy,
            [](const TempDir& d) {
                // raw/ still holds both example files next to reads.fq, so a map with exactly one
                // entry shows that only the given file was searched and its neighbours were left
                // alone.
                EXPECT_EQ(resultFilesUnder(d.file("res")),
                          (std::map<std::string, std::string>{
                              {"reads.fq.txt", sample1RowsAs("reads.fq")}}));
                // Repeated here because the test body returns right after a row's own check and
                // does not get to its evidence test.
                EXPECT_EQ(evidenceBesideEachResult(d.file("res")), "");
            }},
        CommandLine{"GivenFileTypedByNameNotFolder",
                    {"run", "--db", "db.fa", "--out", "res", "--stop-if-hit", "false",
                     "raw/in.reads/sample1.fastq"},
                    0,
                    "",
                    "",
                    {},
                    {"This is a Fastq file   Filetype : 1\n"},
                    {},
                    [](const TempDir& d) {
                        // The folder's name contains '.reads', one of the marks of a raw file. If
                        // the type were taken from the whole path, this could count; the expected
                        // output says Fastq, so only sample1.fastq may decide.
                        fs::create_directory(d.file("raw/in.reads"));
                        fs::copy_file(d.file("raw/sample1.fastq"),
                                      d.file("raw/in.reads/sample1.fastq"));
                    },
                    [](const TempDir& d) {
                        EXPECT_EQ(readFile(d.file("res/sample1.fastq.txt")),
                                  readFile(kGolden + "example/sample1.fastq.txt"));
                    }},

        // --list: nothing searched, nothing written, --db and --out not needed.
        CommandLine{"ListFolder",
                    {"run", "--raw", "raw", "--list"},
                    0,
                    "raw/sample1.fastq\tsample1.fastq\nraw/sample2.fastq.gz\tsample2.fastq.gz\n",
                    ""},
        CommandLine{"ListFolderWithEveryOption", run({"--list", "--threads", "3"}), 0,
                    "raw/sample1.fastq\tsample1.fastq\nraw/sample2.fastq.gz\tsample2.fastq.gz\n",
                    ""},
        CommandLine{"ListGivenFiles",
                    {"run", "--list", "raw/sample2.fastq.gz", "raw/reads.fq", "raw/sample1.fastq"},
                    0,
                    "raw/reads.fq\treads.fq\nraw/sample1.fastq\tsample1.fastq\nraw/"
                    "sample2.fastq.gz\tsample2.fastq.gz\n",
                    "",
                    {},
                    {},
                    {},
                    fqCopy},
        CommandLine{"ListSharedBaseName",
                    {"run", "--list", "--raw", "raw/"},
                    0,
                    "raw/s1.fastq.txt\ts1\nraw/s1.reads.txt\ts1\nraw/sample1.fastq\tsample1.fastq\n"
                    "raw/sample2.fastq.gz\tsample2.fastq.gz\n",
                    "",
                    {},
                    {},
                    {},
                    [](const TempDir& d) {
                        // Both names yield the base name s1, and both must be listed. They come
                        // before sample1.fastq because paths are ordered by bytes, and '1' (0x31)
                        // is less than 'a' (0x61). Empty files will do, as --list searches
                        // nothing.
                        writeFile(d.file("raw/s1.fastq.txt"), "");
                        writeFile(d.file("raw/s1.reads.txt"), "");
                    }},
        // Every line one file, every unescaped tab the one between its fields.
        CommandLine{
            "ListEscapesBackslashTabLineBreak",
            {"run", "--list", "--raw", "raw/"},
            0,
            "raw/a\\\\b\\tc.fastq\ta\\\\b\\tc.fastq\nraw/new\\nline.fastq\tnew\\nline.fastq\n"
            "raw/sample1.fastq\tsample1.fastq\nraw/sample2.fastq.gz\tsample2.fastq.gz\n",
            "",
            {},
            {},
            {},
            [](const TempDir& d) {
                // On disk this name has one backslash and one real tab. The listing must show two
                // backslashes and the two characters \t, so the only real tab in its line is the
                // one between path and base name.
                writeFile(d.file("raw/a\\b\tc.fastq"), "");
                // A real line break in the name would split the entry in two. It must be printed
                // as the two characters \n, which keeps one line for each file.
                writeFile(d.file("raw/new\nline.fastq"), "");
            }},

        // Usage errors: one line, status 2, nothing read or written.
        CommandLine{"NoSubcommand",
                    {"--tree-length", "60"},
                    2,
                    "",
                    usage("A subcommand is required", "orvalis --help")},
        CommandLine{
            "UnknownSubcommand",
            {"search", "--db", "db.fa"},
            2,
            "",
            usage("unknown command 'search'; the commands are run, report, merge, index, call",
                  "orvalis --help")},
        CommandLine{"UnknownOption", run({"--bogus"}), 2, "",
                    usage("The following argument was not expected: --bogus")},
        CommandLine{"MissingValue",
                    {"run", "--raw", "raw", "--out", "res", "--db"},
                    2,
                    "",
                    usage("--db: 1 required FILE missing")},
        CommandLine{"MissingDb",
                    {"run", "--raw", "raw", "--out", "res"},
                    2,
                    "",
                    usage("--db FILE or --index INDEX is required")},
        CommandLine{"MissingOut",
                    {"run", "--raw", "raw", "--db", "db.fa"},
                    2,
                    "",
                    usage("--out is required")},
        CommandLine{"EmptyOut",
                    {"run", "--raw", "raw", "--db", "db.fa", "--out", ""},
                    2,
                    "",
                    usage("--out: the folder name is empty")},
        CommandLine{"NoRawData",
                    {"run", "--db", "db.fa", "--out", "res"},
                    2,
                    "",
                    usage("no raw data: give --raw DIR or raw files")},
        CommandLine{"ListWithoutRawData",
                    {"run", "--list"},
                    2,
                    "",
                    usage("no raw data: give --raw DIR or raw files")},
        CommandLine{"FolderAndFiles", run({"raw/sample1.fastq"}), 2, "",
                    usage("give either --raw DIR or raw files, not both")},
        CommandLine{
            "TreeLengthZero", run({"--tree-length", "0"}), 2, "",
            usage("--tree-length: must be a whole number from 1 to 2147483647 (given '0')")},
        CommandLine{
            "TreeLengthNegative", run({"--tree-length=-5"}), 2, "",
            usage("--tree-length: must be a whole number from 1 to 2147483647 (given '-5')")},
        CommandLine{
            "TreeLengthTooLarge", run({"--tree-length", "2147483648"}), 2, "",
            usage(
                "--tree-length: must be a whole number from 1 to 2147483647 (given '2147483648')")},
        CommandLine{
            "TreeLengthWord", run({"--tree-length", "sixty"}), 2, "",
            usage("--tree-length: must be a whole number from 1 to 2147483647 (given 'sixty')")},
        CommandLine{"SpeedZero", run({"--speed", "0"}), 2, "",
                    usage("--speed: must be a whole number from 1 to 2147483647 (given '0')")},
        CommandLine{"SpeedFraction", run({"--speed", "1.5"}), 2, "",
                    usage("--speed: must be a whole number from 1 to 2147483647 (given '1.5')")},
        CommandLine{"ThreadsZero", run({"--threads", "0"}), 2, "",
                    usage("--threads: must be a whole number from 1 to 4096 (given '0')")},
        CommandLine{"ThreadsTooMany", run({"--threads", "4097"}), 2, "",
                    usage("--threads: must be a whole number from 1 to 4096 (given '4097')")},
        CommandLine{"StopIfHitYes", run({"--stop-if-hit", "yes"}), 2, "",
                    usage("--stop-if-hit: yes not in {true,false}")},
        CommandLine{"GivenFileMissing",
                    {"run", "--db", "db.fa", "--out", "res", "raw/sample1.fastq", "raw/none.fastq"},
                    2,
                    "",
                    usage("cannot read raw read file 'raw/none.fastq': No such file or directory")},
        CommandLine{"GivenFileNotRaw",
                    {"run", "--db", "db.fa", "--out", "res", "db.fa"},
                    2,
                    "",
                    usage("'db.fa' is not a raw read file: its name holds none of '.fastq', '.fq', "
                          "'.reads'")},
        CommandLine{
            "GivenFolder",
            {"run", "--db", "db.fa", "--out", "res", "raw/old.fastq"},
            2,
            "",
            usage("'raw/old.fastq' is a folder, not a raw read file (give folders with --raw)"),
            {},
            {},
            {},
            [](const TempDir& d) { fs::create_directory(d.file("raw/old.fastq")); }},
        CommandLine{"GivenFileUnreadable",
                    {"run", "--list", "raw/locked.fastq"},
                    2,
                    "",
                    usage("cannot read raw read file 'raw/locked.fastq': Permission denied"),
                    {},
                    {},
                    {},
                    [](const TempDir& d) {
                        // The content is a complete FASTQ record, so that the missing permission
                        // is the only thing that can be wrong with the file. The row uses --list,
                        // which shows that given files are checked for reading even when nothing
                        // is searched.
                        writeFile(d.file("raw/locked.fastq"), "@r\nACGT\n+\nIIII\n");
                        // Takes away all permissions, the owner's included. Root could read the
                        // file all the same, hence the true at the end of this row.
                        fs::permissions(d.file("raw/locked.fastq"), fs::perms::none);
                    },
                    nullptr,
                    true},

        // Failures as in the dialogue: status 1.
        CommandLine{
            "RawFolderMissing",
            {"run", "--db", "db.fa", "--raw", "none", "--out", "res"},
            1,
            "",
            "orvalis: error: cannot open the raw data folder 'none/': No such file or directory\n"},
        CommandLine{"ResultFolderMissing",
                    {"run", "--db", "db.fa", "--raw", "raw", "--out", "none/"},
                    1,
                    "",
                    "orvalis: error: cannot create result files under 'none/': No such file or "
                    "directory\n"},
        CommandLine{"DatabaseMissing",
                    {"run", "--db", "none.fa", "--raw", "raw", "--out", "res"},
                    1,
                    "",
                    "",
                    {},
                    {},
                    {"orvalis: error: gene database 'none.fa': "}}),
    [](const testing::TestParamInfo<CommandLine>& p) { return std::string(p.param.name); });

// Paths as a pipeline gives them: absolute, folders without their '/'.
TEST(RunPaths, AbsoluteFolders) {
    TempDir d;
    copyExample(d);
    // Kept without a final '/', since the program is expected to add it: the message looked for
    // below is this text followed by "/" and a tab.
    const std::string res = d.file("res");
    // Speed 5 with the default stop at a hit are the settings of the stop_on_hit golden files, so
    // the same file serves for absolute and relative paths.
    const ProcessResult r = orvalis(
        d, {"run", "--db", d.file("db.fa"), "--raw", d.file("raw"), "--out", res, "--speed", "5"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Check your results in : " + res + "/\t"), std::string::npos) << r.out;
    EXPECT_EQ(readFile(d.file("res/sample1.fastq.txt")),
              readFile(kGolden + "stop_on_hit/sample1.fastq.txt"));
}

// The read evidence beside the result file, byte for byte on a case worked by hand (tree
// length 10): an exact read, one from the reverse strand, one with a substitution four
// letters from its end (kept: the longest of the best segments), one overhanging the
// gene's start (cut, not clipped), one whose last six letters leave the gene (clipped).
// The result file is the same as without evidence, and --no-read-evidence writes none.
TEST(ReadEvidence, WrittenBesideTheResultFile) {
    // Thirty letters, positions 0 to 29. The ranges beside the reads are half open, so g1[10, 30)
    // runs to the gene's last letter.
    const std::string g1 = "GGATCACAGTCTACACTGCTCACTCCAACC";
    // Five reads of 20 letters, one to a line. Changing a letter changes the depths, clips, edits
    // and classes expected below, which were counted by hand from these reads.
    const std::string reads =
        "GGATCACAGTCTACACTGCT\n"   // g1[0, 20)
        "GGTTGGAGTGAGCAGTGTAG\n"   // g1[10, 30), reverse complement
        "ACAGTCTACACTGCTGACTC\n"   // g1[5, 25), C -> G at 20
        "ACGTAGGATCACAGTCTACA\n"   // ACGTA + g1[0, 15)
        "GGATCACAGTCTACTGACGA\n";  // g1[0, 14) + six letters unlike g1[14, 20)
    // Depths are run-length coded as depth*letters. The reads cover [0,20), [10,30), [5,25),
    // [0,15) and [0,14): positions 0 to 4 lie in three of them, hence 3*5, and 10 to 13 in all
    // five, hence 5*4. The lengths add up to 30. Full depth counts only the three reads without
    // edits or clips. The clip >13:1 names the last position kept, and 20:S:G:1 is one read with G
    // at position 20.
    const std::string want =
        "## orvalis read evidence 1\n"
        "## tree_length\t10\n"
        "## reads\t5\treads_with_hits\t5\treads_placed\t5\n"
        "#allele\tlength\treads_hit\treads_placed\treads_full\tread_depth\tfull_depth\tclips\t"
        "edits\n"
        "g1\t30\t5\t5\t3\t3*5,4*5,5*4,4*1,3*5,2*5,1*5\t2*10,3*5,2*5,1*10\t>13:1\t20:S:G:1\n"
        "#class\treads\talleles\n"
        "0\t3\t0:0\n"
        "1\t1\t0:1\n"
        "2\t1\t0:6\n"  // the last read: its six clipped letters inside g1 count as edits
        "## end\n";
    // Three folders with the same input: a run with evidence, a run without, and the dialogue.
    // Apart from the evidence they must end up with the same files.
    TempDir with, without, dialogue;
    // Pointers, because a braced list of the objects themselves would hold copies and not these
    // three folders.
    for (const TempDir* d : {&with, &without, &dialogue}) {
        // The second gene, h, is not met by the reads and has no line in the expected evidence.
        // The number 0 before the colon in the class lines is therefore g1.
        writeFile(d->file("db.fa"), ">g1\n" + g1 + "\n>h\nCCGGCCCCTGAGTCCGAGGAGAGGG\n");
        fs::create_directories(d->file("raw"));
        fs::create_directories(d->file("res"));
        writeFile(d->file("raw/x.reads"), reads);
    }
    // No --speed is given; the default of 1 matches the 1 in the dialogue's last answer below.
    const std::vector<std::string> args{"run", "--db",          "db.fa", "--raw",
                                        "raw", "--out",         "res",   "--tree-length",
                                        "10",  "--stop-if-hit", "false"};
    std::vector<std::string> skip = args;
    skip.push_back("--no-read-evidence");
    const ProcessResult a = orvalis(with, args);
    const ProcessResult b = orvalis(without, skip);
    // The six answers arrive on four lines of standard input: database, raw folder, result folder,
    // then tree length, speed and stop together.
    const ProcessResult d = orvalis(dialogue, {}, "db.fa\nraw/\nres/\n10 1 false\n");
    // ASSERT ends the test here if a run failed, since comparing the files of a failed run would
    // only add misleading messages.
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(readFile(with.file("res/x.reads.evidence.tsv")), want);
    // The left side leaves evidence files out and the right side does not. Equality thus shows
    // both that the rows are the same and that --no-read-evidence wrote no extra file.
    EXPECT_EQ(resultFilesUnder(with.file("res")), filesUnder(without.file("res")));
    EXPECT_EQ(filesUnder(without.file("res")), filesUnder(dialogue.file("res")));
    // Guards the comparisons above, which would also hold for empty folders.
    EXPECT_EQ(filesUnder(without.file("res")).size(), 1u);
    EXPECT_EQ(a.out, b.out);
    // A second run appends a second section, as its rows go after the first run's.
    const ProcessResult again = orvalis(with, args);
    ASSERT_EQ(again.status, 0) << again.err;
    // The second section is a full copy with its own heading and end line. Counts are not added
    // up: it says 5 reads again and not 10.
    EXPECT_EQ(readFile(with.file("res/x.reads.evidence.tsv")), want + want);
}

// The defaults are the dialogue's advised answers: 60, 1, true; the thread count changes
// nothing in the results.
TEST(RunDefaults, SameAsTheAdvisedAnswers) {
    TempDir a, b, d;
    for (const TempDir* t : {&a, &b, &d}) copyExample(*t);
    const ProcessResult byDefault = orvalis(a, run({}));
    // Runs with one thread, while the run above uses the default number. Comparing the two
    // therefore tests the thread count as well as the defaults.
    const ProcessResult spelled = orvalis(
        b, run({"--tree-length", "60", "--speed", "1", "--stop-if-hit", "true", "--threads", "1"}));
    const ProcessResult dialogue = orvalis(d, {}, "db.fa\nraw/\nres/\n60 1 true\n");
    ASSERT_EQ(byDefault.status, 0) << byDefault.err;
    ASSERT_EQ(spelled.status, 0) << spelled.err;
    ASSERT_EQ(dialogue.status, 0) << dialogue.err;
    // Uses filesUnder, so the evidence files are compared too and must not depend on the number of
    // threads.
    EXPECT_EQ(filesUnder(a.file("res")), filesUnder(b.file("res")));
    // The dialogue writes no evidence, so its side needs no filter; the run's side does.
    EXPECT_EQ(resultFilesUnder(a.file("res")), filesUnder(d.file("res")));
    EXPECT_EQ(evidenceBesideEachResult(a.file("res")), "");
    EXPECT_TRUE(evidenceFilesUnder(d.file("res")).empty());
    EXPECT_EQ(normalisedDuration(byDefault.out), runLines(dialogue.out));
}

// ---- The same results as the dialogue -------------------------------------------------

struct Equality {
    // Used as the test's name, under the same rules as in CommandLine: unique, and without spaces
    // or punctuation.
    const char* name;
    bool generated;        // generated data, else the bundled example
    // Tree length, speed and stop, separated by spaces as the dialogue reads them. The test splits
    // the same text into options, so both ways of starting the program get the same values.
    std::string settings;  // the dialogue's answers 4 to 6
    friend void PrintTo(const Equality& e, std::ostream* os) { *os << e.name; }
};

// Random genes, reads drawn from them (both strands, some with errors) and random reads,
// in a FASTQ file, its gzip twin under another name, and two files sharing the result
// name s1 (s1.fastq.txt, s1.reads.txt).
void generate(const TempDir& dir) {
    // The seed is fixed because the function is called once for each of three folders, and these
    // must receive identical files. Each draw shifts all later ones, so adding or reordering a
    // call to rng changes all the data after it.
    std::mt19937 rng(20261222);
    std::string fasta;
    std::vector<std::string> genes;
    for (int g = 0; g < 8; ++g) {
        // Lengths run from 150 to 549 letters, longer than any read cut from a gene below.
        genes.push_back(randomDna(rng, 150 + rng() % 400));
        fasta += ">gene" + std::to_string(g) + " generated\n" + genes.back() + "\n";
    }
    writeFile(dir.file("db.fa"), fasta);
    // File names are appended to this path directly, so it has to end in '/'.
    const std::string raw = dir.sub("raw");
    dir.sub("res");
    // Draws n reads from the shared generator, so each call returns different ones. About a
    // quarter are random letters; the others are pieces of a gene.
    auto reads = [&](int n) {
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) {
            std::string read;
            if (rng() % 4 == 0) {
                read = randomDna(rng, 100);
            } else {
                const std::string& gene = genes[rng() % genes.size()];
                // Gives 70 to 129 letters. The cap at the gene's size has no effect with genes of
                // 150 or more, but it keeps the unsigned subtraction in the next line from
                // wrapping around if the genes are made shorter.
                const size_t len = std::min<size_t>(gene.size(), 70 + rng() % 60);
                // The + 1 allows the last possible start and avoids a remainder by zero when read
                // and gene are equally long. A gene of 150 and a read of 70 letters give 81
                // starts, 0 to 80.
                read = gene.substr(rng() % (gene.size() - len + 1), len);
                if (rng() % 2) read = reverseComplement(read);
                // Set after the strand has been chosen, so the N falls on the final read and
                // reverseComplement sees only the gene's own letters.
                if (rng() % 5 == 0) read[rng() % read.size()] = 'N';
            }
            out.push_back(read);
        }
        return out;
    };
    // Four lines for each read: a name numbered from 0, the letters, a plus sign, and a quality
    // line that must be as long as the read.
    auto fastq = [](const std::vector<std::string>& rs) {
        std::string text;
        for (size_t i = 0; i < rs.size(); ++i)
            text += "@r" + std::to_string(i) + "\n" + rs[i] + "\n+\n" +
                    std::string(rs[i].size(), 'I') + "\n";
        return text;
    };
    writeFile(raw + "g1.fastq", fastq(reads(300)));
    // A fresh call of reads, so this file holds 200 reads of its own and not those of g1.fastq.
    writeFile(raw + "g2.fastq.gz", gzipped(fastq(reads(200))));
    writeFile(raw + "s1.fastq.txt", fastq(reads(100)));
    std::string words;
    // The reads are all drawn before the loop starts, then one more number for each chooses what
    // follows it: a line break in about two of three cases, otherwise a space. Several reads can
    // therefore stand on one line.
    for (const std::string& r : reads(100)) words += r + (rng() % 3 ? "\n" : " ");
    writeFile(raw + "s1.reads.txt", words);
}

class RunEqualsDialogue : public testing::TestWithParam<Equality> {};

// Three folders with the same files and the same earlier results: the dialogue, `orvalis
// run --raw`, `orvalis run FILE...` (given in another order). Result files (appended to),
// standard output and standard error agree.
TEST_P(RunEqualsDialogue, ResultFilesByteForByte) {
    const Equality& e = GetParam();
    TempDir dialogue, folder, given;
    for (const TempDir* t : {&dialogue, &folder, &given}) {
        if (e.generated) {
            generate(*t);
            // An earlier result under the name that s1.fastq.txt and s1.reads.txt share, so rows
            // from both files have to be added after it.
            writeFile(t->file("res/s1.txt"), kHeaderRow + "s1\tgene0\t0\t1\n");
        } else {
            copyExample(*t);
            // This earlier text has no header row, unlike the generated case. It must be the same
            // in all three folders, since whole files are compared.
            writeFile(t->file("res/sample2.fastq.gz.txt"), "earlier\trows\t0\t1\n");
        }
    }
    // Collected from the folder itself, so the list fits both the example and the generated data.
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(given.file("raw")))
        files.push_back("raw/" + entry.path().filename().string());
    // Sorting through reverse iterators leaves the list in descending order, for example
    // sample2.fastq.gz before sample1.fastq. As the output must equal that of the folder run, the
    // order on the command line may not matter.
    std::sort(files.rbegin(), files.rend());

    std::istringstream settings(e.settings);
    // Kept as text, because the values are passed on as arguments and not calculated with. "25 3
    // false" gives tree 25, speed 3 and stop false.
    std::string tree, speed, stop;
    settings >> tree >> speed >> stop;
    std::vector<std::string> options{"run", "--db",          "db.fa", "--out",
                                     "res", "--tree-length", tree,    "--speed",
                                     speed, "--stop-if-hit", stop};
    // Both command lines start from the same options and differ only in how the raw data is named,
    // so a difference in the results can come from nothing else.
    std::vector<std::string> byFolder = options, byFiles = options;
    byFolder.insert(byFolder.end(), {"--raw", "raw"});
    byFiles.insert(byFiles.end(), files.begin(), files.end());

    const ProcessResult d = orvalis(dialogue, {}, "db.fa\nraw/\nres/\n" + e.settings + "\n");
    const ProcessResult f = orvalis(folder, byFolder);
    const ProcessResult g = orvalis(given, byFiles);
    ASSERT_EQ(d.status, 0) << d.err;
    ASSERT_EQ(f.status, 0) << f.err;
    ASSERT_EQ(g.status, 0) << g.err;
    // Taken without a filter and used as the reference for both runs. It includes the file with
    // the earlier rows.
    const auto results = filesUnder(dialogue.file("res"));
    // Two raw files with different names must leave at least two result files. This keeps the
    // comparisons below from passing on empty folders.
    EXPECT_GE(results.size(), 2u);
    std::string all;
    for (const auto& [name, text] : results) all += text;
    EXPECT_NE(all.find(e.generated ? "\tgene" : "\tmecA\t"), std::string::npos);
    EXPECT_EQ(resultFilesUnder(folder.file("res")), results);
    EXPECT_EQ(resultFilesUnder(given.file("res")), results);
    // The run's read evidence beside its result files, the same for a folder and its files;
    // the dialogue writes none.
    EXPECT_TRUE(evidenceFilesUnder(dialogue.file("res")).empty());
    EXPECT_EQ(evidenceBesideEachResult(folder.file("res")), "");
    // The line above checks the folder run alone; equality here carries the finding over to the
    // run with given files.
    EXPECT_EQ(evidenceFilesUnder(given.file("res")), evidenceFilesUnder(folder.file("res")));
    EXPECT_EQ(normalisedDuration(f.out), runLines(d.out));
    // The only difference allowed in the output is the line about opening the folder, which a run
    // with given files has no reason to print.
    EXPECT_EQ(normalisedDuration(g.out),
              replaceAll(runLines(d.out), "Opening inDir Thread: \n", ""));
    // The three runs use the same relative names inside their own folders, so even messages that
    // contain paths can be compared as they are.
    EXPECT_EQ(f.err, d.err);
    EXPECT_EQ(g.err, d.err);
    // Makes sure that the earlier file was noticed. Without this, three equally silent programs
    // would also pass the two comparisons above.
    EXPECT_NE(d.err.find("already exists; the rows of this run are appended to it"),
              std::string::npos);
}

// The same three settings are run on both kinds of data: each window without stopping, a stop at a
// hit with speed 5, and a short tree of 25 with speed 3.
INSTANTIATE_TEST_SUITE_P(
    Settings, RunEqualsDialogue,
    testing::Values(Equality{"ExampleAllWindows", false, "60 1 false"},
                    Equality{"ExampleStopAtSpeedFive", false, "60 5 true"},
                    Equality{"ExampleShortTreeSpeedThree", false, "25 3 false"},
                    Equality{"GeneratedAllWindows", true, "60 1 false"},
                    Equality{"GeneratedStopAtSpeedFive", true, "60 5 true"},
                    Equality{"GeneratedShortTreeSpeedThree", true, "25 3 false"}),
    [](const testing::TestParamInfo<Equality>& p) { return std::string(p.param.name); });

}  // namespace
