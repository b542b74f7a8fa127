// talvor_workloads: times the whole DetectMultipleHoles call (callbacks off, one thread) on the input classes
// of workload_inputs.h and prints one tab-separated line per class for bench/run_workloads.sh.
//
// usage: talvor_workloads [--list] [--class NAME]... [--degenerate] [--runs N] [--budget S] [--min-time S]
//                         [--console]
//   --list          the classes, one per line: name, degenerate flag, description
//   --class NAME    only this class (repeatable); a degenerate class named here always runs
//   --degenerate    also run the degenerate classes (left out by default: 10-70 s per call in older builds)
//   --runs N        at most N timed calls per class, the best one reported (default 5)
//   --budget S      no further call once the calls of a class took S seconds in all (default 8), so a slow
//                   class runs once
//   --min-time S    a quick class keeps calling (up to 100 calls) until its calls took S seconds (default
//                   0.5), as its best call is the one most easily spoilt by other work on the machine
//   --console       one untimed call per class with the library's console shown (to check what it finds)
//
// Output columns: class, cells (rows x cols), calls, best ms, median ms, return code, holes, patches (the
// planes that hole detection processes, counted from the library's console), result digest (FNV-1a of the
// result record and its holes, equal between builds whose results are byte-identical).
#include "workload_inputs.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

// Drops the library's console output but counts the patches that hole detection processes, one line
// "[DetectMultipleHoles] Processing plane k/N (...)" each (the whole grid counts as one patch when no plane is
// found). Only lines that start with '[' are assembled, so the cost stays that of a null buffer.
class CPatchCountBuffer : public std::streambuf {
public:
    long patches() const { return patches_; }

protected:
    int overflow(int c) override
    {
        if (c != traits_type::eof()) {
            const char ch = static_cast<char>(c);
            Take(&ch, 1);
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override
    {
        Take(text, static_cast<size_t>(count));
        return count;
    }

private:
    enum EState { kLineStart, kCollect, kSkip };

    void Take(const char* text, size_t count)
    {
        size_t pos = 0;
        while (pos < count) {
            if (state_ == kLineStart) state_ = text[pos] == '[' ? kCollect : kSkip;
            const void* found = std::memchr(text + pos, '\n', count - pos);
            const size_t end = found ? static_cast<size_t>(static_cast<const char*>(found) - text) : count;
            if (state_ == kCollect) line_.append(text + pos, end - pos);
            pos = end;
            if (found) {
                if (state_ == kCollect) ReadLine();
                line_.clear();
                state_ = kLineStart;
                ++pos;
            }
        }
    }
    void ReadLine()
    {
        const std::string kPrefix = "[DetectMultipleHoles] Processing plane ";
        if (line_.compare(0, kPrefix.size(), kPrefix) == 0) ++patches_;
    }

    EState state_ = kLineStart;
    std::string line_;
    long patches_ = 0;
};

// Sends std::cout to a patch-counting buffer while it lives.
class CCountingCout {
public:
    CCountingCout() : previous_(std::cout.rdbuf(&buffer_)) {}
    ~CCountingCout() { std::cout.rdbuf(previous_); }
    CCountingCout(const CCountingCout&) = delete;
    CCountingCout& operator=(const CCountingCout&) = delete;
    long patches() const { return buffer_.patches(); }

private:
    CPatchCountBuffer buffer_;
    std::streambuf* previous_;
};

struct SOptions {
    std::vector<std::string> classes;
    bool list = false;
    bool degenerate = false;
    bool console = false;
    int runs = 5;
    double budgetSeconds = 8.0;
    double minSeconds = 0.5;
};

struct SMeasurement {
    std::vector<double> callMs;
    int returnCode = 0;
    int holes = 0;
    long patches = 0;
    uint64_t digest = 0;
};

uint64_t Fnv1a(uint64_t hash, const void* data, size_t size)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= 1099511628211ull;
    }
    return hash;
}

uint64_t ResultDigest(int returnCode, const SMultiHoleResult& result)
{
    uint64_t hash = 14695981039346656037ull;
    hash = Fnv1a(hash, &returnCode, sizeof(returnCode));
    hash = Fnv1a(hash, &result.holeCount, sizeof(result.holeCount));
    hash = Fnv1a(hash, &result.totalCandidates, sizeof(result.totalCandidates));
    hash = Fnv1a(hash, &result.filteredOut, sizeof(result.filteredOut));
    if (result.holes && result.holeCount > 0)
        hash = Fnv1a(hash, result.holes, sizeof(SHoleResult) * static_cast<size_t>(result.holeCount));
    return hash;
}

SMeasurement Measure(const SWorkloadInput& input, const SOptions& options)
{
    SMeasurement measurement;
    const int kMaxCalls = 100;
    double spentSeconds = 0.0;
    auto wantsAnotherCall = [&]() {
        const int calls = static_cast<int>(measurement.callMs.size());
        if (calls == 0) return true;
        if (calls < options.runs && spentSeconds < options.budgetSeconds) return true;
        return calls < kMaxCalls && spentSeconds < options.minSeconds;
    };
    while (wantsAnotherCall()) {
        CCountingCout console;
        SMultiHoleResult result{};
        const auto start = std::chrono::steady_clock::now();
        const int code = DetectMultipleHoles(input.points.data(), input.rows, input.cols, input.params, input.limits,
                                             &result, nullptr);
        const auto stop = std::chrono::steady_clock::now();
        const double ms = std::chrono::duration<double, std::milli>(stop - start).count();
        measurement.callMs.push_back(ms);
        spentSeconds += ms / 1000.0;
        measurement.returnCode = code;
        measurement.holes = result.holeCount;
        measurement.patches = console.patches();
        measurement.digest = ResultDigest(code, result);
        delete[] result.holes;
    }
    return measurement;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

bool ParseOptions(int argc, char** argv, SOptions& options)
{
    auto value = [&](int& i) -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* next = nullptr;
        if (arg == "--list") options.list = true;
        else if (arg == "--degenerate") options.degenerate = true;
        else if (arg == "--console") options.console = true;
        else if (arg == "--class" && (next = value(i))) options.classes.push_back(next);
        else if (arg == "--runs" && (next = value(i))) options.runs = std::atoi(next);
        else if (arg == "--budget" && (next = value(i))) options.budgetSeconds = std::atof(next);
        else if (arg == "--min-time" && (next = value(i))) options.minSeconds = std::atof(next);
        else return false;
    }
    return options.runs >= 1 && options.budgetSeconds >= 0.0 && options.minSeconds >= 0.0;
}

bool Selected(const SWorkload& workload, const SOptions& options)
{
    if (options.classes.empty()) return options.degenerate || !workload.degenerate;
    return std::find(options.classes.begin(), options.classes.end(), workload.name) != options.classes.end();
}

} // namespace

int main(int argc, char** argv)
{
    SOptions options;
    if (!ParseOptions(argc, argv, options)) {
        std::cerr << "usage: talvor_workloads [--list] [--class NAME]... [--degenerate] [--runs N] [--budget S]"
                     " [--min-time S] [--console]"
                  << std::endl;
        return 2;
    }
    const std::vector<SWorkload> table = WorkloadTable();
    if (options.list) {
        for (const SWorkload& workload : table)
            std::cout << workload.name << '\t' << (workload.degenerate ? "degenerate" : "regular") << '\t'
                      << workload.description << '\n';
        return 0;
    }
    for (const std::string& name : options.classes) {
        const bool known = std::any_of(table.begin(), table.end(),
                                       [&name](const SWorkload& workload) { return workload.name == name; });
        if (!known) {
            std::cerr << "talvor_workloads: unknown class '" << name << "' (see --list)" << std::endl;
            return 2;
        }
    }

    std::cout << "#class\tcells\tcalls\tbest_ms\tmedian_ms\treturn\tholes\tpatches\tdigest" << std::endl;
    int status = 0;
    for (const SWorkload& workload : table) {
        if (!Selected(workload, options)) continue;
        SWorkloadInput input;
        std::string error;
        if (!workload.make(input, error)) {
            std::cerr << "talvor_workloads: " << workload.name << ": " << error << std::endl;
            status = 1;
            continue;
        }
        if (options.console) {
            std::cout << "=== " << workload.name << ": " << workload.description << std::endl;
            SMultiHoleResult result{};
            DetectMultipleHoles(input.points.data(), input.rows, input.cols, input.params, input.limits, &result,
                                nullptr);
            delete[] result.holes;
            continue;
        }
        const SMeasurement m = Measure(input, options);
        char digest[17];
        std::snprintf(digest, sizeof(digest), "%016llx", static_cast<unsigned long long>(m.digest));
        std::printf("%s\t%lld\t%zu\t%.2f\t%.2f\t%d\t%d\t%ld\t%s\n", workload.name.c_str(),
                    static_cast<long long>(input.rows) * input.cols, m.callMs.size(),
                    *std::min_element(m.callMs.begin(), m.callMs.end()), Median(m.callMs), m.returnCode, m.holes,
                    m.patches, digest);
        std::fflush(stdout);
    }
    return status;
}
