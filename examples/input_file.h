// Opening of the input files that a user names on the command line (grid files, params files).
#ifndef TALVOR_INPUT_FILE_H
#define TALVOR_INPUT_FILE_H

#include <fstream>
#include <string>

// Opens path for reading, but only when it is a regular file: a directory or a FIFO is refused at once
// instead of failing late or blocking. On failure returns false with the one-line reason
// "cannot open <kind> '<path>': <the system's reason>".
bool OpenRegularFile(const std::string& path, const std::string& kind, std::ios::openmode mode, std::ifstream& in,
                     std::string& error);

#endif // TALVOR_INPUT_FILE_H
