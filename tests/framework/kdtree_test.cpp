/*
 * Compares the point tree, built with several threads, with nanoflann's own index over the same
 * points. Each case fixes the thread count, builds both trees and sends them the same radius and
 * nearest neighbour queries. Results are compared by position without sorting, so a tree with
 * another layout would fail even if it found the same points.
 */
#include "framework/kdtree.h"

#include <cmath>
#include <random>

#include <gtest/gtest.h>
#include <nanoflann.hpp>

#include "framework/mesh_parallel.h"

using namespace LMX;

namespace {

// nanoflann's own serial build over the same points: the reference our parallel build must equal.
using Metric = nanoflann::L2_Simple_Adaptor<float, nflann_V3Adapter, float, uint32_t>;
using Reference = nanoflann::KDTreeSingleIndexAdaptor<Metric, nflann_V3Adapter, 3, uint32_t>;

// The cloud spans 50, 25 and 5 units either side of zero in x, y and z. A positive quantum snaps
// to a grid: with 2, an x of 3.2 becomes 4. The same seed gives the same raw points.
std::vector<Vec3> Cloud(size_t n, unsigned seed, float quantum) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-50.0f, 50.0f);
    std::vector<Vec3> points(n);
    for (auto& p : points) {
        p = {u(rng), u(rng) * 0.5f, u(rng) * 0.1f};
        // Coarse grids put many points exactly on the split planes.
        if (quantum > 0) p = {std::round(p.x / quantum) * quantum, std::round(p.y / quantum) * quantum,
                              std::round(p.z / quantum) * quantum};
    }
    return points;
}

}  // namespace

// The parallel build makes nanoflann's tree exactly: radius results come in the same order and the
// nearest neighbours are the same, whatever the thread count, also with many coordinates equal.
TEST(KdTree, ParallelBuildAnswersExactlyAsTheSerialBuild) {
    struct Case {
        size_t n;
        float quantum;
        int threads;
    };
    // The last case has fewer points than threads, and fewer than the 8 neighbours asked for
    // below.
    const Case cases[] = {{300000, 0, 8}, {300000, 2.0f, 8}, {200000, 0.5f, 3}, {70000, 0, 2}, {5000, 0, 8}, {7, 0, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " points, grid " << c.quantum << ", " << c.threads << " threads");
        // Set before the tree is built, since the build is what the thread count affects.
        detail::SetThreadCountOverride(c.threads);
        const std::vector<Vec3> points = Cloud(c.n, static_cast<unsigned>(c.n), c.quantum);
        const PointKdTree ours(points);

        nflann_V3Adapter adapter(points);
        // The index refers to the adapter, which must outlive it. The leaf size of 10 shapes the
        // tree and so the order of the results.
        const Reference reference(3, adapter, nanoflann::KDTreeSingleIndexAdaptorParams(10));

        std::mt19937 rng(7);
        std::uniform_int_distribution<size_t> pick(0, c.n - 1);
        for (int q = 0; q < 300; ++q) {
            // The shift in x grows from 0 to 2.99, so queries fall on points as well as between
            // them.
            const Vec3 query = points[pick(rng)] + Vec3{0.01f * q, -0.02f, 0.003f};
            std::vector<uint32_t> got;
            std::vector<float> gotD;
            ours.Radius(query, 3.0f, got, &gotD);
            std::vector<std::pair<uint32_t, float>> want;
            // The last argument turns sorting off, leaving matches in the order the tree is
            // walked.
            nanoflann::SearchParams params(32, 1e-5f, false);
            // nanoflann's L2 metric takes a squared radius, so 3 becomes 9.
            reference.radiusSearch(&query.x, 9.0f, want, params);
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); ++i) {
                ASSERT_EQ(got[i], want[i].first);
                ASSERT_EQ(gotD[i], want[i].second);
            }

            uint32_t idx[8], refIdx[8];
            float d2[8], refD2[8];
            // The count can be below 8, and only that many entries are filled and compared.
            const size_t k = ours.Knn(query, 8, idx, d2);
            const size_t refK = reference.knnSearch(&query.x, 8, refIdx, refD2);
            ASSERT_EQ(k, refK);
            for (size_t i = 0; i < k; ++i) {
                ASSERT_EQ(idx[i], refIdx[i]);
                ASSERT_EQ(d2[i], refD2[i]);
            }
        }
    }
    // Zero removes the override for the tests that follow.
    detail::SetThreadCountOverride(0);
}

TEST(KdTree, ThreadCountFollowsTheOverrideNotTheLoad) {
    detail::SetThreadCountOverride(5);
    EXPECT_EQ(detail::ThreadCount(), 5);
    detail::SetThreadCountOverride(0);
    EXPECT_GE(detail::ThreadCount(), 1);
}
