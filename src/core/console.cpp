// Whole console lines: one insertion per line into std::cout.
#include "core/console.h"

#include <exception>
#include <iostream>

SConsoleLine::SConsoleLine(bool withLineEnd) : endLine(withLineEnd), pendingExceptions(std::uncaught_exceptions())
{
    // The same float format, width and fill as a direct insertion into std::cout would use.
    text.copyfmt(std::cout);
}

SConsoleLine::~SConsoleLine()
{
    // A line whose own formatting threw is not written; and a destructor must not throw: a line that cannot
    // get the memory for its text is dropped.
    if (std::uncaught_exceptions() > pendingExceptions) return;
    try {
        if (endLine) text << '\n';
        std::cout << text.str();
        std::cout.flush();
    } catch (...) {
    }
}
