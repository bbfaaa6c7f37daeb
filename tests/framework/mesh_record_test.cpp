/*
 * Checks the mesh and image records one operation at a time: placement, scaling, bounding box,
 * selection, copying, matrix conversion and pixel storage. Each test builds a small mesh or image
 * by hand, calls one operation or a short chain, and compares the public fields with values worked
 * out on paper. The tests share no state, but within a test later checks often build on what
 * earlier calls left behind, so the order of statements matters. Exact comparison is used where
 * the result has to be the very same float, and a tolerance where rotation or a square root brings
 * in rounding.
 */
#include "framework/mesh.h"

#include <cmath>

#include <gtest/gtest.h>

namespace LMX {
namespace {

LMXMeshExt TenVertices() {
    LMXMeshExt m;
    for (int i = 0; i < 10; ++i) m.vertices.push_back({float(i), 0, 0});
    return m;
}

TEST(MeshRecord, Defaults) {
    LMXMeshExt m;
    EXPECT_EQ(m.name, "Unnamed");
    EXPECT_TRUE(m.vertices.empty() && m.faces.empty() && m.normals.empty() && m.colours.empty() &&
                m.texcoords.empty());
    EXPECT_EQ(m.translation, (Vec3{0, 0, 0}));
    // Quaternions are stored x, y, z, w, so the identity has its 1 last.
    EXPECT_EQ(m.rotation, (Quat{0, 0, 0, 1}));
    EXPECT_EQ(m.boxMin, (Vec3{0, 0, 0}));
    EXPECT_EQ(m.boxMax, (Vec3{0, 0, 0}));
    EXPECT_EQ(m.texture.width, 0u);
    EXPECT_EQ(m.texture.format, 1);
    EXPECT_TRUE(m.selection.empty());
}

TEST(MeshRecord, ApplyTransform) {
    LMXMeshExt identity;
    identity.vertices = {{1, 2, 3}};
    identity.normals = {{0, 0, 1}};
    identity.UpdateBoundingBox();
    EXPECT_FALSE(identity.ApplyTransform());
    EXPECT_EQ(identity.vertices[0], (Vec3{1, 2, 3}));

    LMXMeshExt m;
    m.vertices = {{1, 0, 0}};
    m.normals = {{1, 0, 0}};
    m.translation = {1, 0, 0};
    const float s = std::sqrt(0.5f);
    // A quarter turn about z. Rotation comes before translation: (1, 0, 0) turns to (0, 1, 0),
    // then moves to (1, 1, 0). The normal is only turned, giving (0, 1, 0).
    m.rotation = {0, 0, s, s};
    EXPECT_TRUE(m.ApplyTransform());
    EXPECT_NEAR(m.vertices[0].x, 1, 1e-6f);
    EXPECT_NEAR(m.vertices[0].y, 1, 1e-6f);
    EXPECT_NEAR(m.normals[0].y, 1, 1e-6f);
    EXPECT_EQ(m.translation, (Vec3{0, 0, 0}));
    EXPECT_EQ(m.rotation, (Quat{0, 0, 0, 1}));
    // The test never updates the box itself, so this passes only if ApplyTransform refreshes it
    // after moving the vertices.
    EXPECT_NEAR(m.boxMin.y, 1, 1e-6f);

    // A NaN in the placement counts as a change.
    LMXMeshExt nan;
    nan.translation = {NAN, 0, 0};
    EXPECT_TRUE(nan.ApplyTransform());
}

// A unit factor on a mesh placed far from the origin, turned or not: every vertex keeps its world
// position times the factor to a part in 1e9 of the distance (a float factor or a float
// translation times it would miss by a part in 1e8), the translation is the float nearest to its
// scaled value, and normals are untouched.
TEST(MeshRecord, ScaleAboutOriginKeepsFarPositionsInEveryUnit) {
    const float s = std::sqrt(0.5f);
    for (const Quat rotation : {Quat{0, 0, 0, 1}, Quat{0, 0, s, s}})
        for (const double factor : {0.0254, 0.3048, 0.001, 0.01, 1000.0, 1.0 / 0.0254}) {
            SCOPED_TRACE(factor);
            LMXMeshExt m;
            m.vertices = {{12.5f, -3.25f, 0.75f}, {-29.000123f, 31.0004f, -0.1f}};
            m.normals = {{0, 0, 1}, {1, 0, 0}};
            m.translation = {600000.0f, 4000000.0f, 100.0f};
            m.rotation = rotation;
            double r[9];
            QuatToRowMajor(rotation, r);
            // Works in double, so that the check's own rounding stays far below the tolerance.
            auto world = [&](const LMXMeshExt& mesh, size_t i, int a) {
                const Vec3 v = mesh.vertices[i];
                const double t[3] = {mesh.translation.x, mesh.translation.y, mesh.translation.z};
                return r[3 * a] * v.x + r[3 * a + 1] * v.y + r[3 * a + 2] * v.z + t[a];
            };
            const LMXMeshExt before = m;
            m.ScaleAboutOrigin(factor);
            EXPECT_EQ(m.normals, before.normals);
            EXPECT_EQ(m.rotation, rotation);
            // The rounded translation alone can miss the tolerance. For 1 / 0.0254 the scaled y is
            // about 157480314.96, but floats there are 16 apart, so 157480320 is stored, about 5
            // off, while the tolerance is about 0.16. The vertices have to absorb the difference,
            // in the mesh's turned local frame.
            EXPECT_EQ(m.translation.y, float(4000000.0 * factor));
            const double tolerance = 4.0e6 * factor * 1e-9;
            for (size_t i = 0; i < m.vertices.size(); ++i)
                for (int a = 0; a < 3; ++a) EXPECT_NEAR(world(m, i, a), world(before, i, a) * factor, tolerance) << i << a;
        }
}

TEST(MeshRecord, BoxAndCentres) {
    LMXMeshExt m;
    m.UpdateBoundingBox();
    EXPECT_EQ(m.boxMin, (Vec3{0, 0, 0}));
    m.vertices = {{0, 0, 0}, {2, 2, 2}, {1, -1, 0.5f}};
    m.UpdateBoundingBox();
    EXPECT_EQ(m.boxMin, (Vec3{0, -1, 0}));
    EXPECT_EQ(m.boxMax, (Vec3{2, 2, 2}));
    // Dropping (1, -1, 0.5) leaves corners (0, 0, 0) and (2, 2, 2), but the box follows only after
    // the next update. Its centre is then (1, 1, 1) and its diagonal sqrt(4 + 4 + 4).
    m.vertices.pop_back();
    m.UpdateBoundingBox();
    m.translation = {1, 0, 0};
    EXPECT_EQ(m.GetWorldCenter(), (Vec3{2, 1, 1}));
    EXPECT_EQ(m.GetCenter(), (Vec3{1, 1, 1}));
    EXPECT_NEAR(m.GetDiagonal(), std::sqrt(12.0f), 1e-6f);
}

TEST(MeshRecord, SelectionEdits) {
    LMXMeshExt m = TenVertices();
    m.SelectVertices({5, 2, 5});
    // An empty selection takes the list as given, repeats and order included. Adding to a
    // non-empty one sorts and removes duplicates, so {5, 2, 5} plus 1 becomes {1, 2, 5}.
    EXPECT_EQ(m.selection, (std::vector<uint32_t>{5, 2, 5}));
    m.SelectVertices({1});
    EXPECT_EQ(m.selection, (std::vector<uint32_t>{1, 2, 5}));
    m.DeselectVertices({2});
    EXPECT_EQ(m.selection, (std::vector<uint32_t>{1, 5}));

    // Indices that name no vertex are ignored, also on an empty selection.
    m.SelectVertices({9, 10, 4000000000u});
    // With ten vertices, 9 is the last valid index and 10 the first ignored one.
    EXPECT_EQ(m.selection, (std::vector<uint32_t>{1, 5, 9}));
    LMXMeshExt fresh = TenVertices();
    fresh.SelectVertices({3, 10});
    EXPECT_EQ(fresh.selection, (std::vector<uint32_t>{3}));
    LMXMeshExt empty = TenVertices();
    empty.DeselectVertices({1});
    EXPECT_TRUE(empty.selection.empty());
}

TEST(MeshRecord, CopyResetAndAssign) {
    LMXMeshExt a = TenVertices();
    a.name = "A";
    a.selection = {1};
    a.texture.width = 2;
    LMXMeshExt b = TenVertices();
    b.selection = {7, 8};
    b.CopyFrom(a);
    EXPECT_EQ(b.name, "A");
    // CopyFrom leaves the target's selection alone, whereas plain assignment below replaces it.
    EXPECT_EQ(b.selection, (std::vector<uint32_t>{7, 8}));
    b = a;
    EXPECT_EQ(b.selection, (std::vector<uint32_t>{1}));
    LMXMeshExt& alias = b;
    b = alias;  // self-assignment keeps everything
    EXPECT_EQ(b.vertices.size(), 10u);

    b.Reset();
    EXPECT_EQ(b.name, "Unnamed");
    EXPECT_TRUE(b.vertices.empty());
    // Reset keeps the texture and selection, so the selection can name vertices that are gone.
    EXPECT_EQ(b.texture.width, 2u);
    EXPECT_EQ(b.selection, (std::vector<uint32_t>{1}));

    LMXMesh source;
    source.vertices = {{-1, 0, 0}, {3, 1, 1}};
    b.AssignMesh(&source);
    EXPECT_EQ(b.vertices.size(), 2u);
    EXPECT_EQ(b.boxMax, (Vec3{3, 1, 1}));
    b.AssignMesh(nullptr);
    EXPECT_TRUE(b.vertices.empty());
    EXPECT_EQ(b.boxMax, (Vec3{0, 0, 0}));
}

TEST(MeshRecord, ModelMatrixRoundTrip) {
    LMXMeshExt m;
    m.translation = {1, 2, 3};
    Mat3 r;
    EulerToMat3(r, {0.1f, 0.2f, 0.3f}, false);
    Mat3ToQuat(m.rotation, r);
    const Quat q = m.rotation;
    LMXMeshExt other;
    other.SetModelMatrix(m.GetModelMatrix());
    EXPECT_EQ(other.translation, m.translation);
    // q and -q describe the same rotation, and the matrix round trip may return either, so signs
    // are aligned before comparing.
    const float sign = (other.rotation.w * q.w < 0) ? -1.0f : 1.0f;
    EXPECT_NEAR(other.rotation.x * sign, q.x, 1e-6f);
    EXPECT_NEAR(other.rotation.w * sign, q.w, 1e-6f);
}

TEST(MeshRecord, TranslateVerticesSkipsZeroOffset) {
    LMXMeshExt m;
    m.vertices = {{1, 1, 1}};
    m.TranslateVertices({0, 0, 0});
    EXPECT_EQ(m.vertices[0], (Vec3{1, 1, 1}));
    m.TranslateVertices({1, 0, 0});
    EXPECT_EQ(m.vertices[0], (Vec3{2, 1, 1}));
}

TEST(ImageRecord, ResizeKeepsAndZeroFills) {
    LMXImage img;
    img.Resize();
    EXPECT_TRUE(img.pixels.empty());
    img.width = img.height = 2;
    img.format = 16;
    img.Resize();
    ASSERT_EQ(img.pixels.size(), 12u);
    for (size_t i = 0; i < 12; ++i) img.pixels[i] = uint8_t(i + 1);
    img.width = img.height = 3;
    img.Resize();
    ASSERT_EQ(img.pixels.size(), 27u);
    // Resize keeps bytes by flat offset, not by row and column: 2 x 2 x 3 = 12 old bytes lead the
    // 3 x 3 x 3 = 27 new ones. The pixel that began row 1, at byte 6, now ends row 0.
    EXPECT_EQ(img.pixels[11], 12);
    for (size_t i = 12; i < 27; ++i) EXPECT_EQ(img.pixels[i], 0);

    LMXImage rgba16;
    rgba16.width = rgba16.height = 2;
    rgba16.format = 26;
    rgba16.Resize();
    EXPECT_EQ(rgba16.pixels.size(), 32u);
    for (int code : {1, 3, 7, 100, -1}) EXPECT_EQ(LMXImage::BytesPerPixel(code), 0u) << code;
    EXPECT_EQ(LMXImage::BytesPerPixel(29), 16u);
}

}  // namespace
}  // namespace LMX
