// Our distances beside Open3D's on the same data: nearest points against
// PointCloud::ComputePointCloudDistance, surface distances against RaycastingScene.
#include <algorithm>
#include <cmath>
#include <random>

#include <gtest/gtest.h>
#include <open3d/geometry/PointCloud.h>
#include <open3d/t/geometry/RaycastingScene.h>

#include "analysis/mesh_distances.h"

using namespace LMX;

namespace {

// Both the mesh builder and the inside test of the last case use this radius, so the two must keep
// sharing one formula. It stays within 0.9 and 1.1, and at both poles sin(5 * th) vanishes,
// leaving a radius of 1.
float RippleRadius(float th, float ph) { return 1.0f + 0.1f * std::sin(5 * th) * std::cos(3 * ph); }

// A rippled sphere of radius about 1 as a closed UV grid wound outwards.
LMXMeshExt Rippled(int rings, int segments) {
    LMXMeshExt m;
    // One vertex per pole, where a full ring would collapse into coincident points and zero-area
    // triangles.
    m.vertices.push_back({0, 0, 1});
    for (int r = 1; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            const float th = float(M_PI) * r / rings, ph = 2 * float(M_PI) * s / segments;
            const float rad = RippleRadius(th, ph);
            m.vertices.push_back({rad * std::sin(th) * std::cos(ph), rad * std::sin(th) * std::sin(ph), rad * std::cos(th)});
        }
    m.vertices.push_back({0, 0, -1});
    const uint32_t south = uint32_t(m.vertices.size() - 1);
    // Vertex index of ring r, from 1 to rings - 1, after the north pole at 0. The modulo closes
    // the seam: with 160 segments at(1, 160) is 1 again, and at(2, 0) is 161.
    auto at = [&](int r, int s) { return uint32_t(1 + (r - 1) * segments + (s % segments)); };
    for (int s = 0; s < segments; ++s) m.faces.push_back({0, at(1, s), at(1, s + 1)});
    for (int r = 1; r < rings - 1; ++r)
        for (int s = 0; s < segments; ++s) {
            m.faces.push_back({at(r, s), at(r + 1, s), at(r + 1, s + 1)});
            m.faces.push_back({at(r, s), at(r + 1, s + 1), at(r, s + 1)});
        }
    // The order of s and s + 1 is swapped against the north cap, so that these faces also wind
    // outwards.
    for (int s = 0; s < segments; ++s) m.faces.push_back({south, at(rings - 1, s + 1), at(rings - 1, s)});
    // The sign of the surface distances depends on normals; without them they come unsigned.
    m.ComputeNormals();
    m.UpdateBoundingBox();
    return m;
}

LMXMeshExt RandomPoints(size_t n, float half, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-half, half);
    LMXMeshExt m;
    m.vertices.resize(n);
    for (Vec3& v : m.vertices) v = {u(rng), u(rng), u(rng)};
    return m;
}

open3d::geometry::PointCloud ToCloud(const std::vector<Vec3>& v) {
    open3d::geometry::PointCloud c;
    c.points_.reserve(v.size());
    for (const Vec3& p : v) c.points_.emplace_back(p.x, p.y, p.z);
    return c;
}

// The cast reads the array as n rows of three floats, so Vec3 must stay exactly three packed
// floats.
open3d::core::Tensor ToTensor(const std::vector<Vec3>& v) {
    return open3d::core::Tensor(reinterpret_cast<const float*>(v.data()), {int64_t(v.size()), 3},
                                open3d::core::Float32);
}

}  // namespace

TEST(DistancesInterop, NearestPointsMatchOpen3DPointCloudDistance) {
    const LMXMeshExt ref = RandomPoints(50000, 1.0f, 1);
    const LMXMeshExt measured = RandomPoints(120000, 1.2f, 2);
    std::vector<float> ours;
    std::vector<uint32_t> idx;
    ASSERT_TRUE(NearestPointDistances(ours, idx, ref.vertices, measured));
    const std::vector<double> theirs = ToCloud(measured.vertices).ComputePointCloudDistance(ToCloud(ref.vertices));
    ASSERT_EQ(theirs.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i) ASSERT_NEAR(ours[i], theirs[i], 1e-6 + 1e-6 * theirs[i]) << i;

    // The same path through the point-to-mesh entry (a reference without faces or normals).
    std::vector<float> viaEntry;
    LMXMeshExt copy;
    ASSERT_TRUE(ComputePointToMeshDistances(viaEntry, copy, ref, measured, 0));
    // Exact equality also rules out NaN, which never equals itself.
    EXPECT_EQ(viaEntry, ours);
}

TEST(DistancesInterop, SurfaceDistancesMatchOpen3DRaycastingScene) {
    const LMXMeshExt ref = Rippled(120, 160);
    const LMXMeshExt measured = RandomPoints(100000, 1.5f, 3);
    std::vector<float> ours;
    LMXMeshExt copy;
    ASSERT_TRUE(ComputePointToMeshDistances(ours, copy, ref, measured, 0));

    open3d::t::geometry::RaycastingScene scene;
    std::vector<uint32_t> tri;
    for (const Face& f : ref.faces) tri.insert(tri.end(), f.begin(), f.end());
    scene.AddTriangles(ToTensor(ref.vertices),
                       open3d::core::Tensor(tri.data(), {int64_t(ref.faces.size()), 3}, open3d::core::UInt32));
    // The raw pointer below is indexed linearly, hence the contiguous layout, and the named tensor
    // keeps its memory alive through the loop.
    const open3d::core::Tensor distance = scene.ComputeDistance(ToTensor(measured.vertices)).Contiguous();
    const float* theirs = distance.GetDataPtr<float>();
    size_t inside = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        ASSERT_FALSE(std::isnan(ours[i])) << i;  // a closed surface covers every point
        ASSERT_NEAR(std::fabs(ours[i]), theirs[i], 2e-6f + 2e-6f * theirs[i]) << i;
        // The sign: inside the surface negative. Points near it are left to the distance check.
        const Vec3 p = measured.vertices[i];
        const float r = Length(p);
        // The flat facets deviate slightly from the analytic surface, so close to it the two may
        // disagree on the side. At r = 0 there is no direction to divide out.
        if (std::fabs(ours[i]) < 0.01f || r == 0) continue;
        // Each direction from the origin meets the surface once, so comparing radii decides the
        // side. The clamp keeps rounding from pushing acos out of its domain; atan2 may return
        // negative angles, which cos(3 * ph) treats like those of the grid.
        const bool in = r < RippleRadius(std::acos(std::clamp(p.z / r, -1.0f, 1.0f)), std::atan2(p.y, p.x));
        ASSERT_EQ(ours[i] < 0, in) << i;
        inside += in;
    }
    // Guards against a sign check that hardly ran: a unit ball fills about 4.19 / 27 of the cube,
    // so some 15000 of the 100000 points are expected inside.
    EXPECT_GT(inside, 10000u);
}
