// Side-by-side timing of the plane search against PCL's RANSAC plane segmentation on the same plate.
// Built only where PCL is installed. Prints each figure (best of several runs) and the two ratios.
#include "bench_plate.h"

#include "pipeline/pipeline.h"
#include "planes/planes.h"

#include <pcl/ModelCoefficients.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl/sample_consensus/method_types.h>
#include <pcl/sample_consensus/model_types.h>
#include <pcl/segmentation/sac_segmentation.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <sstream>
#include <vector>

namespace {

// Keeps the shortest run, as other work on the machine can only lengthen a run: times of 12, 10
// and 11 ms give 10 ms.
double BestSeconds(int runs, const std::function<void()>& work)
{
    // Larger than any real run, so the first one replaces it. It would be returned unchanged for
    // runs below 1, which main rules out.
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const auto stop = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(stop - start).count());
    }
    return best;
}

// One PCL segmentation of the cloud; returns the inlier count.
size_t RunPcl(const pcl::PointCloud<pcl::PointXYZ>::Ptr& cloud, double probability, int maxIterations)
{
    pcl::SACSegmentation<pcl::PointXYZ> seg;
    seg.setModelType(pcl::SACMODEL_PLANE);
    seg.setMethodType(pcl::SAC_RANSAC);
    seg.setDistanceThreshold(1.0);
    seg.setProbability(probability);
    // Zero or less leaves PCL's own iteration limit in place.
    if (maxIterations > 0) seg.setMaxIterations(maxIterations);
    seg.setInputCloud(cloud);
    pcl::PointIndices inliers;
    pcl::ModelCoefficients coefficients;
    seg.segment(inliers, coefficients);
    return inliers.indices.size();
}

} // namespace

int main(int argc, char** argv)
{
    const int size = argc > 1 ? std::atoi(argv[1]) : 2048;
    // Text that is not a number reads as 0 and is raised to 1, so there is at least one timed run.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::vector<SQorvPointXYZ> points = MakeSyntheticPlate(MakeBenchPlateLayout(size, kPlateEightHoles));

    // PCL gets the valid points without the empty cells, while the library call takes the full
    // grid. The cloud is filled before any timing starts.
    pcl::PointCloud<pcl::PointXYZ>::Ptr cloud(new pcl::PointCloud<pcl::PointXYZ>);
    for (const SQorvPointXYZ& p : points)
        if (IsValidPoint(p)) cloud->push_back(pcl::PointXYZ(p.x, p.y, p.z));

    size_t planeCount = 0;
    std::streambuf* console = std::cout.rdbuf();
    std::ostringstream discard;
    const double talvor = BestSeconds(runs, [&] {
        // The console is redirected and restored within the timed work, so every run begins and
        // ends with the real buffer in std::cout.
        std::cout.rdbuf(discard.rdbuf());
        const SRansacParams ransacParams;
        std::vector<SPlane> planes;
        int errCode = 0;
        SegmentPlanesRansac(points.data(), size, size, &ransacParams, &planes, &errCode);
        planeCount = planes.size();
        std::cout.rdbuf(console);
        // Empties the collected text so that it does not pile up from run to run.
        discard.str("");
    });
    size_t earlyInliers = 0, fixedInliers = 0;
    const double pclEarly = BestSeconds(runs, [&] { earlyInliers = RunPcl(cloud, 0.99, 0); });
    // With probability 1.0 the early stop never triggers, so the limit alone ends the search. PCL
    // stops once its counter exceeds the limit, hence 499 for 500 trials.
    const double pclFixed = BestSeconds(runs, [&] { fixedInliers = RunPcl(cloud, 1.0, 499); });

    std::printf("plate %d x %d, %zu valid points, best of %d runs\n", size, size, cloud->size(), runs);
    std::printf("TalvorLib SegmentPlanesRansac (exact, 500 samples per attempt): %9.1f ms  (%zu planes)\n",
                talvor * 1e3, planeCount);
    std::printf("PCL SACSegmentation, probability 0.99 (early stop):             %9.1f ms  (%zu inliers)\n",
                pclEarly * 1e3, earlyInliers);
    std::printf("PCL SACSegmentation, 500 trials:                                %9.1f ms  (%zu inliers)\n",
                pclFixed * 1e3, fixedInliers);
    // Above 1 means TalvorLib was faster: 300 ms against 100 ms prints 3.00. Each PCL run fits a
    // single plane, whereas the library call fills a list of planes.
    std::printf("ratio PCL early stop / TalvorLib: %.2f\n", pclEarly / talvor);
    std::printf("ratio PCL 500 trials / TalvorLib: %.2f\n", pclFixed / talvor);
    return 0;
}
