// The cluster outlier filter and the onClusters notification.
#include "pipeline/pipeline.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// Checks that cluster filtering drops the right entries, and that the cluster callback receives
// the right points. Clusters are lists of indexes into a boundary array, so each test builds that
// array here and then passes index lists to the call under test. Point i gets row i and column 2 *
// i, so a delivered point reveals which entry it came from. The filter edits the cluster list in
// place, while notification reports through a capture record reached by the userData pointer.
std::vector<SBoundaryPoint> MakeBoundaryPoints(const std::vector<SQorvPointXYZ>& points)
{
    std::vector<SBoundaryPoint> out;
    for (size_t i = 0; i < points.size(); ++i) {
        SBoundaryPoint bp;
        bp.point = points[i];
        bp.row = static_cast<int32_t>(i);
        bp.col = static_cast<int32_t>(2 * i);
        out.push_back(bp);
    }
    return out;
}

// The ten near points and the far one average to x = (10 * -1 + 10) / 11 = 0, so the centroid is
// the origin. The near points then lie at distance 1 and the far one at 10.
TEST(FilterClusterOutliers, DropsTheFarPointOfTheWorkedExample)
{
    std::vector<SQorvPointXYZ> points(10, MakePoint(-1.0f, 0.0f, 0.0f));
    points.insert(points.begin() + 4, MakePoint(10.0f, 0.0f, 0.0f)); // the far point sits at entry 4
    const std::vector<SBoundaryPoint> boundary = MakeBoundaryPoints(points);
    ClusterList clusters = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}};
    FilterClusterOutliers(boundary, clusters);
    // The fatal form stops the test before clusters[0] is read from an empty list.
    ASSERT_EQ(clusters.size(), 1u);
    EXPECT_EQ(clusters[0], (std::vector<int>{0, 1, 2, 3, 5, 6, 7, 8, 9, 10}));
}

TEST(FilterClusterOutliers, SmallClustersAndUnusableEntries)
{
    // Five points make 0 to 4 the usable indexes; 99, -5, 1000 and 7 below fall outside.
    const std::vector<SBoundaryPoint> boundary = MakeBoundaryPoints(
        {MakePoint(0, 0, 0), MakePoint(1, 0, 0), MakePoint(0, 1, 0), MakePoint(50, 50, 0), MakePoint(1, 1, 0)});
    ClusterList clusters = {
        {0, 1},                // two entries: removed
        {0, 1, 3},             // three usable points: all kept (no set of three has an outlier)
        {0, 1, 99, -5, 1000},  // five entries, two usable: left as they are
        {},                    // empty: removed
        {4, 3, 2, 1, 0, 7},    // at most nine usable points: nothing dropped, unusable entry 7 dropped
    };
    FilterClusterOutliers(boundary, clusters);
    // The pair and the empty cluster vanish, so the survivors move up: inputs 1, 2 and 4 are now
    // at 0, 1 and 2.
    ASSERT_EQ(clusters.size(), 3u);
    EXPECT_EQ(clusters[0], (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(clusters[1], (std::vector<int>{0, 1, 99, -5, 1000}));
    EXPECT_EQ(clusters[2], (std::vector<int>{4, 3, 2, 1, 0}));
}

TEST(FilterClusterOutliers, NanDistanceDoesNotPassAndEmptyListIsUntouched)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<SBoundaryPoint> boundary =
        MakeBoundaryPoints({MakePoint(0, 0, 0), MakePoint(1, 0, 0), MakePoint(nan, 0, 0), MakePoint(0, 1, 0)});
    ClusterList clusters = {{0, 1, 2, 3}};
    FilterClusterOutliers(boundary, clusters);
    // The NaN point poisons the centroid, so no distance passes and the cluster falls below three entries.
    EXPECT_TRUE(clusters.empty());

    ClusterList none;
    FilterClusterOutliers(boundary, none);
    EXPECT_TRUE(none.empty());
}

// The three-sigma rule at its edges: a cluster without spread keeps every entry (a distance equal to the
// threshold passes), and three usable points are enough for the rule to run, so one NaN among them drops all.
TEST(FilterClusterOutliers, ZeroSpreadKeepsAllAndThreePointsWithNanAreDropped)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct SCase {
        const char* name;
        std::vector<SQorvPointXYZ> points;
        ClusterList expected;
    };
    const SCase cases[] = {
        // Six points exactly 3 from their centroid (10, 20, 5): mean 3, deviation 0, threshold 3.
        {"zero spread",
         {MakePoint(13, 20, 5), MakePoint(7, 20, 5), MakePoint(10, 23, 5), MakePoint(10, 17, 5),
          MakePoint(10, 20, 8), MakePoint(10, 20, 2)},
         {{0, 1, 2, 3, 4, 5}}},
        {"three points, one with NaN z", {MakePoint(0, 0, 0), MakePoint(1, 0, nan), MakePoint(0, 1, 0)}, {}},
        {"three points, one with NaN x", {MakePoint(nan, 0, 0), MakePoint(1, 0, 0), MakePoint(0, 1, 0)}, {}},
        {"three finite points", {MakePoint(0, 0, 0), MakePoint(1, 0, 0), MakePoint(0, 100, 0)}, {{0, 1, 2}}},
    };
    for (const SCase& testCase : cases) {
        const std::vector<SBoundaryPoint> boundary = MakeBoundaryPoints(testCase.points);
        ClusterList clusters(1);
        for (size_t i = 0; i < testCase.points.size(); ++i) clusters[0].push_back(static_cast<int>(i));
        FilterClusterOutliers(boundary, clusters);
        EXPECT_EQ(clusters, testCase.expected) << testCase.name;
    }
}

// Starts at zero calls, so a callback that never fires differs from one that fires with no
// clusters.
struct SClusterCapture {
    int calls = 0;
    bool nullArray = false;
    std::vector<std::vector<SBoundaryPoint>> clusters;
};

// Copies every point, so the checks after the call don't depend on how long the delivered arrays
// live. With a count of 0 the loop never touches infos, which may then be null.
void CaptureClusters(const SClusterInfo* infos, int count, void* userData)
{
    auto* capture = static_cast<SClusterCapture*>(userData);
    ++capture->calls;
    capture->nullArray = infos == nullptr;
    for (int i = 0; i < count; ++i) {
        std::vector<SBoundaryPoint> points;
        for (int j = 0; j < infos[i].pointCount; ++j) points.push_back(infos[i].points[j]);
        capture->clusters.push_back(points);
    }
}

TEST(NotifyClusters, DeliversCopiesOfUsableEntriesInOrder)
{
    const std::vector<SBoundaryPoint> boundary =
        MakeBoundaryPoints({MakePoint(1, 2, 3), MakePoint(4, 5, 6), MakePoint(7, 8, 9)});
    // With three boundary points, 7, -1 and 100 are unusable. The second cluster loses both
    // entries but must still be delivered as an empty one, keeping its place in the order.
    const ClusterList clusters = {{2, 0, 7}, {-1, 100}, {1}};
    SClusterCapture capture;
    STalvorDebugCallbacks callbacks{};
    callbacks.onClusters = CaptureClusters;
    callbacks.userData = &capture;
    NotifyClusters(boundary, clusters, &callbacks);
    ASSERT_EQ(capture.calls, 1);
    ASSERT_EQ(capture.clusters.size(), 3u);
    ASSERT_EQ(capture.clusters[0].size(), 2u);
    EXPECT_EQ(capture.clusters[0][0].point.x, 7.0f);
    // Entry 2 comes first as listed, not sorted, and carries row 2 and column 2 * 2 = 4.
    EXPECT_EQ(capture.clusters[0][0].row, 2);
    EXPECT_EQ(capture.clusters[0][0].col, 4);
    EXPECT_EQ(capture.clusters[0][1].point.z, 3.0f);
    EXPECT_TRUE(capture.clusters[1].empty());
    ASSERT_EQ(capture.clusters[2].size(), 1u);
    EXPECT_EQ(capture.clusters[2][0].point.y, 5.0f);
}

TEST(NotifyClusters, EmptyListFiresOnceWithNullArrayAndNullSlotsDoNothing)
{
    const std::vector<SBoundaryPoint> boundary = MakeBoundaryPoints({MakePoint(1, 2, 3)});
    SClusterCapture capture;
    STalvorDebugCallbacks callbacks{};
    callbacks.onClusters = CaptureClusters;
    callbacks.userData = &capture;
    NotifyClusters(boundary, ClusterList{}, &callbacks);
    EXPECT_EQ(capture.calls, 1);
    EXPECT_TRUE(capture.nullArray);
    EXPECT_TRUE(capture.clusters.empty());

    // A null record and a null slot are accepted and fire nothing.
    NotifyClusters(boundary, ClusterList{{0}}, nullptr);
    // The record keeps its userData, so a stray call would still raise the count above 1.
    callbacks.onClusters = nullptr;
    NotifyClusters(boundary, ClusterList{{0}}, &callbacks);
    EXPECT_EQ(capture.calls, 1);
}

} // namespace
