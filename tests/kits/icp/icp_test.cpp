// Rigid ICP on point sets with known motions, over a brute-force nearest-point search.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>
#include <limits>
#include <random>
#include <vector>

#include <Eigen/Dense>

#include "kits/icp/icp.h"

namespace {

using Mat4d = Eigen::Matrix4d;

class BruteSearch : public icpkit::NearestSearch {
public:
    explicit BruteSearch(const std::vector<float>& points) : points_(points) {}
    bool Nearest(const float q[3], float maxSquared, uint32_t& index, float& squared) const override {
        bool found = false;
        squared = maxSquared;
        for (size_t i = 0; i < points_.size() / 3; ++i) {
            const float dx = points_[3 * i] - q[0], dy = points_[3 * i + 1] - q[1], dz = points_[3 * i + 2] - q[2];
            const float d2 = dx * dx + dy * dy + dz * dz;
            if (d2 < squared) squared = d2, index = static_cast<uint32_t>(i), found = true;
        }
        return found;
    }

private:
    const std::vector<float>& points_;
};

// The same search over a uniform grid of cells, for sets too large to search by brute force:
// rings of cells around the query, out to where no nearer point can lie.
class GridSearch : public icpkit::NearestSearch {
public:
    GridSearch(const std::vector<float>& points, float cell) : points_(points), cell_(cell) {
        for (size_t i = 0; i < points.size() / 3; ++i) cells_[Key(Cell(&points[3 * i]))].push_back(uint32_t(i));
    }
    bool Nearest(const float q[3], float maxSquared, uint32_t& index, float& squared) const override {
        const std::array<long, 3> c = Cell(q);
        bool found = false;
        squared = maxSquared;
        for (long r = 0;; ++r) {
            const float reach = (r - 1) * cell_;  // points of ring r lie at least this far
            if (r > 0 && (reach * reach >= squared || reach * reach >= maxSquared)) break;
            for (long x = -r; x <= r; ++x)
                for (long y = -r; y <= r; ++y)
                    for (long z = -r; z <= r; ++z) {
                        if (std::max({std::labs(x), std::labs(y), std::labs(z)}) != r) continue;
                        const auto it = cells_.find(Key({c[0] + x, c[1] + y, c[2] + z}));
                        if (it == cells_.end()) continue;
                        for (uint32_t i : it->second) {
                            const float dx = points_[3 * i] - q[0], dy = points_[3 * i + 1] - q[1],
                                        dz = points_[3 * i + 2] - q[2];
                            const float d2 = dx * dx + dy * dy + dz * dz;
                            if (d2 < squared) squared = d2, index = i, found = true;
                        }
                    }
        }
        return found;
    }

private:
    std::array<long, 3> Cell(const float p[3]) const {
        return {std::lround(std::floor(p[0] / cell_)), std::lround(std::floor(p[1] / cell_)),
                std::lround(std::floor(p[2] / cell_))};
    }
    static uint64_t Key(const std::array<long, 3>& c) {
        return (uint64_t(c[0] + (1 << 20)) << 42) | (uint64_t(c[1] + (1 << 20)) << 21) | uint64_t(c[2] + (1 << 20));
    }
    const std::vector<float>& points_;
    float cell_;
    std::unordered_map<uint64_t, std::vector<uint32_t>> cells_;
};

// Points and outward normals on the surface of a box with unequal sides, on a grid of about
// `step`, shifted by `shift` (a fraction of the step) so that two samplings differ.
struct Cloud {
    std::vector<float> points, normals;
    BruteSearch search{points};
    icpkit::PointSet Set() const { return {points.data(), normals.data(), points.size() / 3, &search}; }
};

void MakeBox(Cloud& c, float step, float shift, float noise = 0.0f, unsigned seed = 1) {
    const float size[3] = {1.0f, 0.7f, 0.4f};
    std::mt19937 gen(seed);
    std::normal_distribution<float> jitter(0.0f, noise > 0 ? noise : 1.0f);
    for (int axis = 0; axis < 3; ++axis)
        for (int side = -1; side <= 1; side += 2) {
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            for (float a = -size[u] / 2 + shift * step; a < size[u] / 2; a += step)
                for (float b = -size[v] / 2 + shift * step; b < size[v] / 2; b += step) {
                    float p[3], n[3] = {0, 0, 0};
                    p[axis] = side * size[axis] / 2;
                    p[u] = a;
                    p[v] = b;
                    n[axis] = static_cast<float>(side);
                    for (int k = 0; k < 3; ++k) {
                        c.points.push_back(p[k] + (noise > 0 ? jitter(gen) : 0.0f));
                        c.normals.push_back(n[k]);
                    }
                }
        }
}

Mat4d Motion(double degrees, Eigen::Vector3d axis, Eigen::Vector3d t) {
    Mat4d m = Mat4d::Identity();
    m.topLeftCorner<3, 3>() = Eigen::AngleAxisd(degrees * M_PI / 180, axis.normalized()).toRotationMatrix();
    m.topRightCorner<3, 1>() = t;
    return m;
}

// Largest rotation angle (degrees) and translation between two rigid transforms.
void Difference(const Mat4d& a, const Mat4d& b, double& degrees, double& distance) {
    const Mat4d d = a * b.inverse();
    degrees = std::acos(std::clamp((d.topLeftCorner<3, 3>().trace() - 1) / 2, -1.0, 1.0)) * 180 / M_PI;
    distance = d.topRightCorner<3, 1>().norm();
}

bool Register(const Cloud& fixed, const Mat4d& fixedXf, const Cloud& moving, Mat4d& movingXf, icpkit::Result& r,
         float maxDistance = 1.0f) {
    icpkit::Options o;
    o.maxDistance = maxDistance;
    std::string error;
    return icpkit::RegisterRigid(fixed.Set(), fixedXf.data(), moving.Set(), movingXf.data(), o, r, error);
}

}  // namespace

TEST(Icp, RecoversKnownRigidMotions) {
    Cloud fixed, moving;
    MakeBox(fixed, 0.05f, 0.0f);
    MakeBox(moving, 0.05f, 0.0f);
    struct Case {
        double degrees;
        Eigen::Vector3d axis, t;
        Mat4d fixedXf;
    } cases[] = {
        {0, {0, 0, 1}, {0, 0, 0}, Mat4d::Identity()},
        {10, {1, 2, 3}, {0.05, -0.03, 0.02}, Mat4d::Identity()},
        {20, {0, 0, 1}, {0.08, 0.0, 0.0}, Mat4d::Identity()},
        {12, {-1, 1, 0.5}, {0.0, 0.04, -0.06}, Motion(35, {1, 0, 0}, {10, -4, 2})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degrees);
        // The moving copy sits at fixedXf * offset; the registration must bring it back to fixedXf.
        Mat4d movingXf = c.fixedXf * Motion(c.degrees, c.axis, c.t);
        icpkit::Result r;
        ASSERT_TRUE(Register(fixed, c.fixedXf, moving, movingXf, r));
        double degrees = 0, distance = 0;
        Difference(movingXf, c.fixedXf, degrees, distance);
        EXPECT_LT(degrees, 0.01);
        EXPECT_LT(distance, 1e-4);
        EXPECT_LT(r.residual, 1e-4f);
        EXPECT_GE(r.residual, 0.0f);
        EXPECT_GT(r.pairs, moving.points.size() / 3);
    }
}

TEST(Icp, ResidualMeasuresTheNoiseOfDifferentSamplings) {
    // Two samplings of the same box, one with noise along all axes: the pose comes back within a
    // fraction of the noise, and the residual is the noise seen along the normals.
    Cloud fixed, moving;
    const float noise = 0.002f;
    MakeBox(fixed, 0.04f, 0.0f);
    MakeBox(moving, 0.04f, 0.5f, noise, 7);
    Mat4d movingXf = Motion(8, {0, 1, 1}, {0.03, 0.02, -0.01});
    icpkit::Result r;
    ASSERT_TRUE(Register(fixed, Mat4d::Identity().eval(), moving, movingXf, r));
    double degrees = 0, distance = 0;
    Difference(movingXf, Mat4d::Identity(), degrees, distance);
    EXPECT_LT(degrees, 0.1);
    EXPECT_LT(distance, noise);
    EXPECT_GT(r.residual, 0.5f * noise);
    EXPECT_LT(r.residual, 1.5f * noise);
}

TEST(Icp, AFlatPairSlidesOnlyAcrossItsPlane) {
    // A plane fixes one translation and two rotations; the others stay where they were.
    Cloud fixed, moving;
    for (float x = 0; x < 1; x += 0.05f)
        for (float y = 0; y < 1; y += 0.05f)
            for (Cloud* c : {&fixed, &moving}) {
                c->points.insert(c->points.end(), {x, y, 0});
                c->normals.insert(c->normals.end(), {0, 0, 1});
            }
    Mat4d movingXf = Motion(0, {0, 0, 1}, {0.01, 0.02, 0.05});
    icpkit::Result r;
    ASSERT_TRUE(Register(fixed, Mat4d::Identity().eval(), moving, movingXf, r));
    EXPECT_NEAR(movingXf(2, 3), 0.0, 1e-5);
    EXPECT_TRUE(movingXf.allFinite());
    EXPECT_NEAR((movingXf.topLeftCorner<3, 3>().determinant()), 1.0, 1e-9);
    EXPECT_LT(r.residual, 1e-5f);
}

TEST(Icp, RefusesUnusableInputAndLeavesTheTransform) {
    Cloud box, two, far;
    MakeBox(box, 0.1f, 0.0f);
    two.points = {0, 0, 0, 1, 0, 0};
    two.normals = {0, 0, 1, 0, 0, 1};
    MakeBox(far, 0.1f, 0.0f);
    const Mat4d start = Motion(0, {0, 0, 1}, {0.3, 0, 0});
    struct Case {
        const char* what;
        icpkit::PointSet fixed, moving;
        float maxDistance;
        Mat4d movingXf;
    } cases[] = {
        {"two points", box.Set(), two.Set(), 1.0f, start},
        {"no normals", box.Set(), {box.points.data(), nullptr, box.points.size() / 3, &box.search}, 1.0f, start},
        {"no search", {box.points.data(), box.normals.data(), box.points.size() / 3, nullptr}, box.Set(), 1.0f, start},
        {"zero distance", box.Set(), box.Set(), 0.0f, start},
        {"NaN distance", box.Set(), box.Set(), std::numeric_limits<float>::quiet_NaN(), start},
        {"NaN transform", box.Set(), box.Set(), 1.0f, Mat4d::Constant(std::numeric_limits<double>::quiet_NaN())},
        {"out of reach", box.Set(), far.Set(), 0.01f, Motion(0, {0, 0, 1}, {5, 0, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mat4d movingXf = c.movingXf;
        icpkit::Options o;
        o.maxDistance = c.maxDistance;
        icpkit::Result r;
        r.residual = 5;
        std::string error;
        EXPECT_FALSE(icpkit::RegisterRigid(c.fixed, Mat4d::Identity().eval().data(), c.moving, movingXf.data(), o, r,
                                           error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(r.residual, -1.0f);
        EXPECT_TRUE((movingXf.array() == c.movingXf.array()).all() || !c.movingXf.allFinite());
    }
}

TEST(Icp, ResultsDoNotDependOnTheThreadCount) {
    Cloud fixed, moving;
    MakeBox(fixed, 0.025f, 0.0f);
    MakeBox(moving, 0.025f, 0.3f, 0.001f, 3);
    ASSERT_GT(fixed.points.size() / 3, 4096u);  // large enough for the parallel loops
    Mat4d results[2];
    float residuals[2];
    for (int run = 0; run < 2; ++run) {
        results[run] = Motion(6, {1, 0, 1}, {0.02, 0.0, 0.01});
        icpkit::Options o;
        o.maxDistance = 1.0f;
        o.threads = run == 0 ? 1 : 4;
        icpkit::Result r;
        std::string error;
        ASSERT_TRUE(icpkit::RegisterRigid(fixed.Set(), Mat4d::Identity().eval().data(), moving.Set(),
                                          results[run].data(), o, r, error));
        residuals[run] = r.residual;
    }
    EXPECT_TRUE((results[0].array() == results[1].array()).all());
    EXPECT_EQ(residuals[0], residuals[1]);
}

TEST(Icp, NoisySamplesStopAtTheirJitterWithoutLosingAccuracy) {
    // Two samplings of a box with noise, more points than the first iterations sample: the steps
    // soon only follow the changing samples. The registration stops there, and the pose is as
    // close to the truth as the noise allows (the fixed set is noise-free: the error is what the
    // moving set's noise leaves, about noise / sqrt(points) along each constrained direction).
    for (float noise : {0.001f, 0.003f}) {
        SCOPED_TRACE(noise);
        Cloud fixed, moving;
        MakeBox(fixed, 0.01f, 0.0f);
        MakeBox(moving, 0.01f, 0.5f, noise, 11);
        ASSERT_GT(moving.points.size() / 3, 8 * 2048u);
        const GridSearch fixedSearch(fixed.points, 0.02f), movingSearch(moving.points, 0.02f);
        const Mat4d truth = Mat4d::Identity();
        Mat4d movingXf = Motion(8, {0, 1, 1}, {0.03, 0.02, -0.01});
        icpkit::Options o;
        o.maxDistance = 0.2f;
        o.threads = 4;
        icpkit::Result r;
        std::string error;
        icpkit::PointSet f = fixed.Set(), m = moving.Set();
        f.search = &fixedSearch;
        m.search = &movingSearch;
        ASSERT_TRUE(icpkit::RegisterRigid(f, truth.data(), m, movingXf.data(), o, r, error)) << error;
        double degrees = 0, distance = 0;
        Difference(movingXf, truth, degrees, distance);
        // Iterating on to the cap (15 and 43 iterations) ends 0.011 and 0.006 noise away, turned
        // by 0.072 and 0.064 noise radians; stopping at the jitter (6 and 12) as close.
        EXPECT_LT(distance, 0.02 * noise);
        EXPECT_LT(degrees, 0.1 * noise * 180 / M_PI);
        EXPECT_LE(r.iterations, 15);
    }
}
