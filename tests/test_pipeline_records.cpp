// Point validity, the records' default constructors and the plane record's copy and move.
#include "pipeline/pipeline.h"
#include "planes/planes.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace {

struct SValidityCase {
    float x, y, z;
    bool valid;
};

TEST(IsValidPoint, ZeroNearZeroAndNonFiniteCellsHoldNoMeasurement)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The rows bracket the near-zero limit: 5e-7 in two coordinates still counts as no
    // measurement, while 1e-6 in a single one, of either sign, is enough for a valid point. One
    // infinite or NaN coordinate rejects the point whatever the others hold.
    const SValidityCase cases[] = {
        {0.0f, 0.0f, 0.0f, false},   {-0.0f, 0.0f, -0.0f, false}, {5e-7f, -5e-7f, 0.0f, false},
        {1e-6f, 0.0f, 0.0f, true},   {0.0f, 0.0f, 5.0f, true},    {0.0f, 0.0f, nan, false},
        {inf, 1.0f, 1.0f, false},    {1.0f, nan, 1.0f, false},    {-inf, 0.0f, 0.0f, false},
        {0.0f, -1e-6f, 0.0f, true},  {1.0f, 2.0f, 3.0f, true},    {nan, nan, nan, false},
    };
    for (const SValidityCase& tc : cases) {
        SQorvPointXYZ p = MakePoint(tc.x, tc.y, tc.z);
        EXPECT_EQ(IsValidPoint(p), tc.valid) << tc.x << ", " << tc.y << ", " << tc.z;
        // The fourth word never changes the answer.
        const uint32_t tag = 0xFFFFFFFFu;
        // All bits set is a NaN when read as a float, so a check that included the fourth word
        // would reject the valid points here. memcpy stores the bits without a float conversion.
        std::memcpy(&p.data[3], &tag, sizeof(tag));
        EXPECT_EQ(IsValidPoint(p), tc.valid) << "with fourth word set";
    }
}

// The default fields of each record are compared as one list per type, in declaration order, so that a
// failure shows every field at once.
using Ints = std::vector<int32_t>;
using Floats = std::vector<float>;

TEST(Records, DefaultConstructorsGiveTheDocumentedValues)
{
    const unsigned char zeros[16] = {};
    const SBoundaryPoint bp;
    EXPECT_EQ((Ints{bp.row, bp.col}), (Ints{-1, -1}));
    // All 16 bytes must be zero, so the fourth word is covered too and a -0 would fail.
    EXPECT_EQ(std::memcmp(&bp.point, zeros, 16), 0);

    const SSegmentPair pair;
    EXPECT_EQ(std::memcmp(&pair.ptA, zeros, 16), 0);
    EXPECT_EQ(std::memcmp(&pair.ptB, zeros, 16), 0);
    EXPECT_EQ((Ints{pair.rowA, pair.colA, pair.rowB, pair.colB}), (Ints{0, 0, 0, 0}));
    EXPECT_EQ(pair.depth, 0.0f);

    const SHoleResult hole;
    // Walking twelve floats from center works only while center is the first field and the record
    // holds nothing but floats; the size assertion below guards the total.
    const float* fields = hole.center;
    for (int i = 0; i < 12; ++i) EXPECT_EQ(fields[i], 0.0f) << "field " << i;
    static_assert(sizeof(SHoleResult) == 12 * sizeof(float), "SHoleResult holds twelve floats");
    static_assert(sizeof(SQorvPointXYZ) == 16, "a grid point is four 32-bit words");

    const SRansacParams ransac;
    EXPECT_EQ((Floats{ransac.distanceThreshold, ransac.maxZStep, ransac.reserved}), (Floats{1.0f, 1.0f, 0.1f}));
    EXPECT_EQ((Ints{ransac.maxIterations, ransac.minPlanePoints, ransac.maxPlanes}), (Ints{500, 100, 5}));

    const SNormalFilterParams normal;
    const Floats normalFields = {normal.maxAngleDeg, normal.referenceNormal[0], normal.referenceNormal[1],
                                 normal.referenceNormal[2], normal.maxPointDistance};
    EXPECT_EQ(normalFields, (Floats{45.0f, 0.0f, 0.0f, 1.0f, 2.0f}));
}

TEST(SPlaneRecord, DefaultIsHorizontalAndEmpty)
{
    const SPlane plane;
    EXPECT_EQ((Floats{plane.a, plane.b, plane.c, plane.d, plane.normalAngle}), (Floats{0.0f, 0.0f, 1.0f, 0.0f, 0.0f}));
    EXPECT_TRUE(plane.indices.empty());
    EXPECT_EQ(plane.pointCount, 0);
}

TEST(SPlaneRecord, CopyOwnsItsIndicesAndMoveHandsThemOver)
{
    SPlane source;
    // The normal (0.6, 0, 0.8) has length 1, as 0.36 + 0.64 = 1, and the arc cosine of 0.8 is
    // about 36.87 degrees, which matches the angle set below.
    source.a = 0.6f;
    source.b = 0.0f;
    source.c = 0.8f;
    source.d = -2.0f;
    source.indices = {4, 2, 9};
    source.pointCount = 3;
    source.normalAngle = 36.87f;

    SPlane copy(source);
    // Growing the copy must not touch the source's list. pointCount is a separate field and does
    // not follow push_back.
    copy.indices.push_back(11);
    EXPECT_EQ(source.indices, (std::vector<int32_t>{4, 2, 9}));
    EXPECT_EQ(copy.indices, (std::vector<int32_t>{4, 2, 9, 11}));
    EXPECT_EQ(copy.d, -2.0f);

    // The address is taken before the move, because afterwards the source's list no longer has to
    // hold this buffer.
    const int32_t* storage = source.indices.data();
    SPlane moved(std::move(source));
    EXPECT_EQ(moved.indices.data(), storage); // handed over, not copied
    EXPECT_EQ(moved.indices, (std::vector<int32_t>{4, 2, 9}));
    EXPECT_EQ(moved.a, 0.6f);
    EXPECT_EQ(moved.c, 0.8f);
    EXPECT_EQ(moved.pointCount, 3);
    EXPECT_EQ(moved.normalAngle, 36.87f);

    SPlane assigned;
    // Move assignment is checked separately from move construction: the same buffer must survive
    // both handovers, from source to moved to assigned.
    assigned = std::move(moved);
    EXPECT_EQ(assigned.indices.data(), storage);
    EXPECT_EQ(assigned.d, -2.0f);
    EXPECT_EQ(assigned.pointCount, 3);
}

} // namespace
