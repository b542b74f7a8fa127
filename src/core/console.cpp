// Whole console lines: one insertion per line into std::cout.
#include "core/console.h"

#include <iostream>

SConsoleLine::SConsoleLine(bool withLineEnd) : endLine(withLineEnd)
{
    // The same float format, width and fill as a direct insertion into std::cout would use.
    text.copyfmt(std::cout);
}

SConsoleLine::~SConsoleLine()
{
    // A destructor must not throw: a line that cannot get the memory for its text is dropped.
    try {
        if (endLine) text << '\n';
        std::cout << text.str();
        std::cout.flush();
    } catch (...) {
    }
}
