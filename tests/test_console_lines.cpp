// Console lines of concurrent detections: every line reaches the stream whole, so lines from several threads
// may interleave with one another but never inside a line.
#include "TalvorLib.h"
#include "synthetic_plate.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <iostream>
#include <mutex>
#include <set>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

namespace {

// Keeps every write into the stream as one piece, in the order the writes arrive, under a lock.
class CWriteRecorder : public std::streambuf {
public:
    std::vector<std::string> writes;

protected:
    int overflow(int c) override
    {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        std::lock_guard<std::mutex> lock(mutex_);
        writes.emplace_back(1, static_cast<char>(c));
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        writes.emplace_back(s, static_cast<size_t>(n));
        return n;
    }

private:
    std::mutex mutex_;
};

std::vector<SQorvPointXYZ> MakePlate()
{
    SPlateLayout layout;
    layout.rows = 160;
    layout.cols = 160;
    AddHolePattern(layout, 1.5f, 5.0f);
    return MakeSyntheticPlate(layout);
}

void RunDetection(const std::vector<SQorvPointXYZ>& grid)
{
    SMultiHoleResult result{};
    DetectMultipleHoles(grid.data(), 160, 160, SampleDetectionParams(), SampleAcceptanceLimits(), &result, nullptr);
    PrintDetectionResults(result, true);
    delete[] result.holes;
}

TEST(ConsoleLines, EachLineIsOneWrite)
{
    const std::vector<SQorvPointXYZ> grid = MakePlate();
    CWriteRecorder recorder;
    std::streambuf* previous = std::cout.rdbuf(&recorder);
    RunDetection(grid);
    std::cout.rdbuf(previous);

    ASSERT_FALSE(recorder.writes.empty());
    for (const std::string& write : recorder.writes) {
        ASSERT_FALSE(write.empty());
        EXPECT_EQ(write.back(), '\n') << "a write that ends inside a line: \"" << write << "\"";
    }
}

TEST(ConsoleLines, ConcurrentCallsNeverTearALine)
{
    const std::vector<SQorvPointXYZ> grid = MakePlate();
    std::string single;
    {
        CoutCapture capture;
        RunDetection(grid);
        single = capture.str();
    }
    std::multiset<std::string> expectedLines;
    size_t begin = 0;
    while (begin < single.size()) {
        const size_t end = single.find('\n', begin);
        expectedLines.insert(single.substr(begin, end - begin + 1));
        begin = end + 1;
    }

    constexpr int kThreads = 6;
    CWriteRecorder recorder;
    std::streambuf* previous = std::cout.rdbuf(&recorder);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back([&grid] { RunDetection(grid); });
    for (std::thread& thread : threads) thread.join();
    std::cout.rdbuf(previous);

    // Every write ends a line and holds only whole lines of the single-threaded run (a report line that begins
    // with a line break brings its empty line along), and each line comes once per thread.
    std::multiset<std::string> seen;
    for (const std::string& write : recorder.writes) {
        ASSERT_TRUE(!write.empty() && write.back() == '\n') << "torn line: \"" << write << "\"";
        size_t b = 0;
        while (b < write.size()) {
            const size_t e = write.find('\n', b);
            const std::string line = write.substr(b, e - b + 1);
            ASSERT_GT(expectedLines.count(line), 0u) << "torn or unknown line: \"" << line << "\"";
            seen.insert(line);
            b = e + 1;
        }
    }
    for (const std::string& line : expectedLines) {
        EXPECT_EQ(seen.count(line), expectedLines.count(line) * kThreads) << line;
    }
}

} // namespace
