// Opening of the input files that a user names on the command line.
#include "input_file.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

bool OpenRegularFile(const std::string& path, const std::string& kind, std::ios::openmode mode, std::ifstream& in,
                     std::string& error)
{
    auto fail = [&](const std::string& reason) {
        error = "cannot open " + kind + " '" + path + "': " + reason;
        return false;
    };
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file passes.
    if (stat(path.c_str(), &info) != 0) return fail(std::strerror(errno));
    if (S_ISDIR(info.st_mode)) return fail(std::strerror(EISDIR));
    if (!S_ISREG(info.st_mode)) return fail("not a regular file");
    // Cleared so that a stale code is not reported: a failed stream open need not set errno, and
    // zero then selects the generic reason.
    errno = 0;
    in.open(path, mode);
    if (!in) return fail(errno != 0 ? std::strerror(errno) : "open failed");
    return true;
}
