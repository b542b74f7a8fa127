// Reader of the parameter files of talvor-detect.
#include "params_file.h"
#include "input_file.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// One settable field: its name and where it lives in a pair of records.
struct SParamField {
    const char* name;
    float* floatField;
    int32_t* intField;
};

std::vector<SParamField> ListFields(STalvorParams& p, SHoleFilterParams& l)
{
    return {
        {"upperAngleThreshold", &p.upperAngleThreshold, nullptr},
        {"lowerAngleThreshold", &p.lowerAngleThreshold, nullptr},
        {"angleNeighborDistance", &p.angleNeighborDistance, nullptr},
        {"minDipDepth", &p.minDipDepth, nullptr},
        {"minRadius", &p.minRadius, nullptr},
        {"maxRadius", &p.maxRadius, nullptr},
        {"exclusionMargin", nullptr, &p.exclusionMargin},
        {"outerMargin", nullptr, &p.outerMargin},
        {"minSpan", &p.minSpan, nullptr},
        {"angleSmoothWindow", nullptr, &p.angleSmoothWindow},
        {"maxEccentricity", &l.maxEccentricity, nullptr},
        {"minAngularCoverage", &l.minAngularCoverage, nullptr},
        {"minQualityScore", &l.minQualityScore, nullptr},
        {"maxPlaneResidual", &l.maxPlaneResidual, nullptr},
        {"maxAngularGap", &l.maxAngularGap, nullptr},
        {"minInlierRatio", &l.minInlierRatio, nullptr},
        {"minHoleDepth", &l.minHoleDepth, nullptr},
    };
}

// Parses the whole token as a finite float, or as an int32 when isInt.
bool ParseValue(const std::string& token, bool isInt, float& f, int32_t& i)
{
    errno = 0;
    char* end = nullptr;
    if (isInt) {
        const long long v = std::strtoll(token.c_str(), &end, 10);
        if (errno != 0 || *end != '\0' || end == token.c_str()) return false;
        if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
        i = static_cast<int32_t>(v);
        return true;
    }
    const float v = std::strtof(token.c_str(), &end);
    if (errno != 0 || *end != '\0' || end == token.c_str() || !std::isfinite(v)) return false;
    f = v;
    return true;
}

} // namespace

bool ParseParamsText(const std::string& text, const std::string& name, STalvorParams& params,
                     SHoleFilterParams& limits, std::string& error)
{
    // Work on copies, so that a failure leaves the caller's records as they were.
    STalvorParams p = params;
    SHoleFilterParams l = limits;
    std::vector<SParamField> fields = ListFields(p, l);
    std::vector<int> seenOnLine(fields.size(), 0);
    std::istringstream in(text);
    std::string line;
    int lineNumber = 0;
    auto fail = [&](const std::string& why) {
        error = "params file '" + name + "' line " + std::to_string(lineNumber) + ": " + why;
        return false;
    };
    while (std::getline(in, line)) {
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // An editor may start the file with a UTF-8 byte-order mark; it is no part of the first field's name.
        if (lineNumber == 1 && line.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0) {
            line.erase(0, kByteOrderMark.size());
        }
        // A '#' starts a comment wherever it stands: no name or value holds one, so "minRadius 5 # mm" and
        // "minRadius 5#mm" both set 5. The errors quote the line as written, comment included.
        std::istringstream words(line.substr(0, line.find('#')));
        std::string key, value, extra;
        if (!(words >> key)) continue;
        if (!(words >> value) || (words >> extra)) return fail("expected \"name value\", got \"" + line + "\"");
        size_t f = 0;
        while (f < fields.size() && key != fields[f].name) ++f;
        if (f == fields.size()) return fail("unknown field '" + key + "'");
        if (seenOnLine[f] != 0) {
            return fail("field '" + key + "' repeated (first on line " + std::to_string(seenOnLine[f]) + ")");
        }
        const bool isInt = fields[f].intField != nullptr;
        float fv = 0.0f;
        int32_t iv = 0;
        if (!ParseValue(value, isInt, fv, iv)) {
            return fail("field '" + key + "' needs " + (isInt ? "an integer" : "a finite number") + ", got '" +
                        value + "'");
        }
        if (isInt) *fields[f].intField = iv;
        else *fields[f].floatField = fv;
        seenOnLine[f] = lineNumber;
    }
    for (size_t f = 0; f < fields.size(); ++f) {
        if (seenOnLine[f] == 0) {
            error = "params file '" + name + "': field '" + std::string(fields[f].name) + "' is missing";
            return false;
        }
    }
    params = p;
    limits = l;
    return true;
}

bool ReadParamsFile(const std::string& path, STalvorParams& params, SHoleFilterParams& limits, std::string& error)
{
    std::ifstream in;
    if (!OpenRegularFile(path, "params file", std::ios::in, in, error)) return false;
    std::ostringstream text;
    text << in.rdbuf();
    return ParseParamsText(text.str(), path, params, limits, error);
}
