// The example host talvor-detect as a user runs it: its sample report, its command line, its exit codes and
// its one-line errors on files it cannot use.
#include "sample_plate.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef TALVOR_DETECT_PATH
#error "TALVOR_DETECT_PATH must name the talvor-detect executable"
#endif

namespace {

namespace fs = std::filesystem;

// Runs the talvor-detect executable as a child process and checks its exit code, standard output
// and standard error. The ExampleHost fixture gives each test a scratch folder, where input files
// are written and RunHost redirects both output streams. RunHost forks, executes the program,
// waits under a deadline and reads the two files back into an SRun, which the tests compare with
// exact lines or fragments. The last tests grow grid files to full size from a bare header and cap
// the child's memory to provoke allocation failures.
struct SRun {
    // A child can't exit with -1, so this value marks a run that failed to start or timed out.
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Reads the bytes unchanged; a file that can't be opened gives an empty string.
std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The final line break adds no empty entry, while blank lines inside the text are kept: "a\n\nb\n"
// gives "a", "" and "b". Tests that count lines from the end rely on this.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// A scratch folder of its own for every test, removed afterwards.
class ExampleHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so the string must be writable and dir_
        // may be set only after the call.
        std::string pattern = (fs::temp_directory_path() / "talvor-host-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
        dir_ = pattern;
    }
    void TearDown() override
    {
        // The overload with an error code doesn't throw, so a failed cleanup can't end the test
        // run.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    fs::path Path(const std::string& name) const { return dir_ / name; }

    fs::path WriteFile(const std::string& name, const std::string& bytes) const
    {
        // The temporary stream closes at the end of this statement, so the bytes are on file
        // before a child opens the path.
        std::ofstream(Path(name), std::ios::binary) << bytes;
        return Path(name);
    }

    // Runs talvor-detect with args; a child that outlives the timeout is killed and the test fails.
    // addressSpaceLimit (bytes, 0 for none) caps the child's memory, so that an allocation fails for sure.
    SRun RunHost(const std::vector<std::string>& args, rlim_t addressSpaceLimit = 0) const
    {
        const std::string outPath = Path("stdout.txt").string();
        const std::string errPath = Path("stderr.txt").string();
        // The array holds bare pointers into program and argsCopy, so neither may change before
        // execv. The copy is needed because execv takes writable strings, and the null entry ends
        // the list.
        std::vector<char*> argv;
        std::string program = TALVOR_DETECT_PATH;
        argv.push_back(program.data());
        std::vector<std::string> argsCopy = args;
        for (std::string& arg : argsCopy) argv.push_back(arg.data());
        argv.push_back(nullptr);
        // Paths and arguments are prepared before the fork, which leaves the child with nothing
        // but system calls until it executes the program or exits.
        const pid_t pid = fork();
        if (pid == 0) {
            // Output goes to files and not pipes, so a long report can't block the child while the
            // parent merely polls. Truncation keeps text from an earlier run in the same test out
            // of this one.
            const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // 126 stands for a failed setup and 127 for a failed execv, both apart from the codes
            // 0 to 3 that the tests expect. _exit skips the exit handlers and buffered output
            // inherited from the test process.
            if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
            // Set in the child after the fork, so the test process keeps its own limit.
            if (addressSpaceLimit != 0) {
                const rlimit limit{addressSpaceLimit, addressSpaceLimit};
                if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
        SRun run;
        if (pid < 0) {
            ADD_FAILURE() << "fork failed: " << std::strerror(errno);
            return run;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int status = 0;
        // With WNOHANG the call returns 0 while the child still runs, so the loop polls every 5 ms
        // and can notice the deadline.
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                // The killed child still has to be collected, or it would remain as a zombie. This
                // wait may block, since SIGKILL can't be ignored.
                waitpid(pid, &status, 0);
                ADD_FAILURE() << "talvor-detect did not finish within 60 s";
                return run;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // A death by signal becomes 128 plus its number, as shells report it: an abort (signal 6)
        // reads as 134 and can't pass for an ordinary error exit.
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.out = ReadText(outPath);
        run.err = ReadText(errPath);
        return run;
    }

    fs::path dir_;
};

// The sample's own parameters, one line each, with the given replacement lines at the end.
std::string SampleParamsText(const std::string& minRadiusLine)
{
    // The text takes its values from the same functions as the sample, so only the radius line
    // differs. minRadius appears nowhere else in it, so the caller has to supply it.
    const STalvorParams p = SampleDetectionParams();
    const SHoleFilterParams l = SampleAcceptanceLimits();
    std::ostringstream text;
    text << "# the sample's values\n"
         << "upperAngleThreshold " << p.upperAngleThreshold << "\nlowerAngleThreshold " << p.lowerAngleThreshold
         << "\nangleNeighborDistance " << p.angleNeighborDistance << "\nminDipDepth " << p.minDipDepth
         << "\nmaxRadius " << p.maxRadius << "\nexclusionMargin " << p.exclusionMargin << "\nouterMargin "
         << p.outerMargin << "\nminSpan " << p.minSpan << "\nangleSmoothWindow " << p.angleSmoothWindow
         << "\nmaxEccentricity " << l.maxEccentricity << "\nminAngularCoverage " << l.minAngularCoverage
         << "\nminQualityScore " << l.minQualityScore << "\nmaxPlaneResidual " << l.maxPlaneResidual
         << "\nmaxAngularGap " << l.maxAngularGap << "\nminInlierRatio " << l.minInlierRatio << "\nminHoleDepth "
         << l.minHoleDepth << "\n"
         << minRadiusLine << "\n";
    return text.str();
}

TEST_F(ExampleHost, SampleRunSaysWhatThePlateHoldsAndComparesExpectedWithFound)
{
    const SRun run = RunHost({});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> lines = Lines(run.out);
    // Keeps the first five and last seven lines taken below inside the vector.
    ASSERT_GT(lines.size(), 10u);
    const std::vector<std::string> head(lines.begin(), lines.begin() + 5);
    // The three holes cover about 65.2 mm², or roughly 6519 cells of 0.01 mm². The exact count of
    // empty cells is 90000 - 83510 = 6490.
    const std::vector<std::string> expectedHead = {
        "Sample plate: 300 x 300 points every 0.1 mm (30 x 30 mm, flat at z = 10 mm) with 3 round through-holes:",
        "  hole 1: centre (8, 8) mm, radius 1.5 mm",
        "  hole 2: centre (20, 10) mm, radius 2.5 mm",
        "  hole 3: centre (14, 21) mm, radius 3.5 mm",
        "[RANSAC] Starting plane segmentation with 83510 valid points (grid 300x300)",
    };
    EXPECT_EQ(head, expectedHead);
    const std::vector<std::string> tail(lines.end() - 7, lines.end());
    // The errors follow from the columns before them: for hole 1 the centre is off by 0.003 in x
    // and y, which gives 0.004, and the radius by 1.537 - 1.5 = +0.037.
    const std::vector<std::string> expectedTail = {
        "=======================================",
        "",
        "Expected against found (mm):",
        "  hole  expected centre   radius  found centre      radius  centre error  radius error",
        "  1     (8.000, 8.000)    1.500   (7.997, 7.997)    1.537   0.004         +0.037",
        "  2     (20.000, 10.000)  2.500   (20.000, 9.999)   2.530   0.001         +0.030",
        "  3     (14.000, 21.000)  3.500   (14.000, 20.998)  3.539   0.002         +0.039",
    };
    EXPECT_EQ(tail, expectedTail);
}

TEST_F(ExampleHost, ParamsFileReplacesTheSampleValues)
{
    // A minimum radius of 3 mm leaves only the 3.5 mm hole of the plate.
    const fs::path params = WriteFile("plate.params", SampleParamsText("minRadius 3"));
    const SRun run = RunHost({"--params", params.string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The closing line break is part of the search text, so a count such as 12 doesn't match.
    EXPECT_NE(run.out.find("\nDetected holes: 1\n"), std::string::npos) << run.out;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_GE(lines.size(), 3u);
    // The table's three rows end the output, so these are holes 1 and 2. Missing holes don't
    // change the exit code, which stays 0.
    EXPECT_EQ(lines[lines.size() - 3], "  1     (8.000, 8.000)    1.500   not found");
    EXPECT_EQ(lines[lines.size() - 2], "  2     (20.000, 10.000)  2.500   not found");
}

TEST_F(ExampleHost, ParamsFileRunsOnTheSharedScenes)
{
    const std::string sceneDir = TALVOR_SCENE_DIR;
    for (const char* scene : {"office1", "table_scene_mug_stereo_textured"}) {
        const SRun run = RunHost({"--params", sceneDir + "/rgbd_scene.params", sceneDir + "/" + scene + ".tgrd"});
        EXPECT_EQ(run.exitCode, 0) << scene << ": " << run.err;
        EXPECT_EQ(run.err, "") << scene;
        EXPECT_NE(run.out.find("[RANSAC] Starting plane segmentation with "), std::string::npos) << scene;
        EXPECT_NE(run.out.find("\n========== Detection Results ==========\n"), std::string::npos) << scene;
        // The comparison needs known holes, which a grid read from a file doesn't bring.
        EXPECT_EQ(run.out.find("Expected against found"), std::string::npos) << scene << ": only for the sample";
    }
}

TEST_F(ExampleHost, HelpListsTheCommandLineAndTheExitCodes)
{
    const SRun run = RunHost({"--help"});
    EXPECT_EQ(run.exitCode, 0);
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "usage: talvor-detect [--params FILE] [GRID-FILE]");
    EXPECT_NE(run.out.find("Exit codes: 0 the detection ran"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
}

TEST_F(ExampleHost, RefusesWhatItCannotUseWithOneLineAndItsExitCode)
{
    const std::string dir = dir_.string();
    const std::string fifo = Path("fifo").string();
    // Opening a FIFO without a writer normally blocks, so a host that simply opened it would hang
    // until RunHost's deadline.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    const std::string shortFile = WriteFile("short.tgrd", "TGRD\1\0").string();
    const std::string badParams = WriteFile("bad.params", "bogus 1\n").string();
    const std::string missing = Path("missing.tgrd").string();
    struct SCase {
        std::vector<std::string> args;
        int exitCode;
        std::string line;
    };
    // Command line mistakes give 2 and unusable files give 1. The repeated arguments name files
    // that fail with 1 on their own, so their code 2 shows that the command line is judged before
    // a file is read.
    const SCase cases[] = {
        {{"--bogus"}, 2, "talvor-detect: unknown option '--bogus' (see talvor-detect --help)"},
        {{"--params"}, 2, "talvor-detect: --params needs a file (see talvor-detect --help)"},
        {{"--params", badParams, "--params", badParams}, 2,
         "talvor-detect: --params given twice (see talvor-detect --help)"},
        {{shortFile, shortFile}, 2, "talvor-detect: more than one grid file (see talvor-detect --help)"},
        {{missing}, 1, "talvor-detect: cannot open grid file '" + missing + "': No such file or directory"},
        {{dir}, 1, "talvor-detect: cannot open grid file '" + dir + "': Is a directory"},
        {{fifo}, 1, "talvor-detect: cannot open grid file '" + fifo + "': not a regular file"},
        {{shortFile}, 1, "talvor-detect: grid file '" + shortFile + "' is too short for its 12-byte header"},
        {{"--params", fifo}, 1, "talvor-detect: cannot open params file '" + fifo + "': not a regular file"},
        {{"--params", dir}, 1, "talvor-detect: cannot open params file '" + dir + "': Is a directory"},
        {{"--params", badParams}, 1, "talvor-detect: params file '" + badParams + "' line 1: unknown field 'bogus'"},
    };
    for (const SCase& c : cases) {
        const std::string label = c.args.size() > 1 ? c.args[0] + " " + c.args[1] : c.args[0];
        const SRun run = RunHost(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << label;
        EXPECT_EQ(run.err, c.line + "\n") << label;
        // A refusal leaves standard output empty, so no part of a report comes before the error.
        EXPECT_EQ(run.out, "") << label;
    }
}

#if !defined(TALVOR_SANITIZED)
// The header of a grid file of rows x cols points; the points follow as zeros (empty cells) when the file is
// grown to its full size.
std::string GridHeader(int32_t rows, int32_t cols)
{
    std::string bytes = "TGRD";
    for (int32_t value : {rows, cols}) {
        // Writes the lowest byte first, whatever the machine's own order: 4096 becomes 00 10 00
        // 00. With the four letters this makes the 12-byte header.
        for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((value >> shift) & 0xff);
    }
    return bytes;
}

fs::path WriteSparseGrid(const fs::path& path, int32_t rows, int32_t cols)
{
    std::ofstream(path, std::ios::binary) << GridHeader(rows, cols);
    // Growing the file fills it with zeros, which many file systems store without using disk
    // space. The factors are widened before multiplying because 46340 * 46340 * 16 doesn't fit
    // into 32 bits.
    fs::resize_file(path, 12 + static_cast<uintmax_t>(rows) * static_cast<uintmax_t>(cols) * 16);
    return path;
}

// A well-formed file whose points do not fit into the memory: one line and a non-zero exit, never an abort.
// The child's address space is capped, so that the allocations fail on any machine.
TEST_F(ExampleHost, GridTooLargeForTheMemoryIsOneLine)
{
    // 46340 is the largest side whose square, 2147395600, still fits into a signed 32-bit integer.
    // At 16 bytes each the points need the 34358329600 bytes named in the message, far above the 1
    // GiB cap.
    const fs::path huge = WriteSparseGrid(Path("huge.tgrd"), 46340, 46340);
    const SRun run = RunHost({huge.string()}, rlim_t{1} << 30);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "talvor-detect: grid file '" + huge.string() +
                           "': not enough memory for its 46340 x 46340 points (34358329600 bytes)\n");
    EXPECT_EQ(run.out, "");
}

TEST_F(ExampleHost, DetectionOutOfMemoryIsOneLine)
{
    // 256 MiB of empty cells fit into the 300 MiB cap; the detection's working arrays on top of them do not
    // (the fallback plane alone lists every cell, 64 MiB).
    const fs::path grid = WriteSparseGrid(Path("empty.tgrd"), 4096, 4096);
    // The points take 4096 * 4096 * 16 bytes = 256 MiB, which leaves at most 44 MiB for everything
    // else. Loading therefore succeeds and the detection fails, hence exit code 3 and not 1.
    const SRun run = RunHost({grid.string()}, rlim_t{300} << 20);
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the rest of the line open.
    EXPECT_EQ(run.err.rfind("talvor-detect: not enough memory", 0), 0u) << run.err;
}
#endif

} // namespace
