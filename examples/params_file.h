// Reader of the parameter files of talvor-detect: one "name value" line per field of STalvorParams and
// SHoleFilterParams (the public header's field names, reserved fields left out). A '#' starts a comment that
// runs to the end of its line, after a value too; blank and comment lines are skipped, and so is a UTF-8
// byte-order mark at the very start of the file.
#ifndef TALVOR_PARAMS_FILE_H
#define TALVOR_PARAMS_FILE_H

#include "TalvorLib.h"

#include <string>

// Reads the file at path. On failure returns false with a one-line reason in error (naming the line for an
// unknown, repeated or malformed line, the field for a missing one) and leaves both records unchanged.
bool ReadParamsFile(const std::string& path, STalvorParams& params, SHoleFilterParams& limits, std::string& error);

// The same for the text of a file; name stands for the file in the reasons.
bool ParseParamsText(const std::string& text, const std::string& name, STalvorParams& params,
                     SHoleFilterParams& limits, std::string& error);

#endif // TALVOR_PARAMS_FILE_H
