// Console lines written whole. A line is formatted apart, with the formatting state of std::cout, and reaches
// std::cout in one insertion followed by a flush, so lines of concurrent calls never interleave inside a line.
#ifndef TALVOR_CORE_CONSOLE_H
#define TALVOR_CORE_CONSOLE_H

#include <sstream>

// Use as a temporary: SConsoleLine() << "[Stage] count=" << count; writes the text and a line break when the
// statement ends, then flushes (what std::endl does). With endLine false the text goes out as it is (for
// reports that carry their own line breaks). A line that runs out of memory is dropped; nothing is thrown.
struct SConsoleLine {
    std::ostringstream text;
    bool endLine;
    int pendingExceptions; // exceptions in flight when the line began

    explicit SConsoleLine(bool withLineEnd = true);
    ~SConsoleLine();
    SConsoleLine(const SConsoleLine&) = delete;
    SConsoleLine& operator=(const SConsoleLine&) = delete;

    template <typename T> SConsoleLine& operator<<(const T& value)
    {
        text << value;
        return *this;
    }
    // Manipulators such as std::fixed.
    SConsoleLine& operator<<(std::ios_base& (*manip)(std::ios_base&))
    {
        text << manip;
        return *this;
    }
};

#endif // TALVOR_CORE_CONSOLE_H
