#include <cmath>

#include "tests/viewer/viewer_fixture.h"
#include "kits/shapes/shapes.h"
#include "viewer/ground.h"

namespace kelvane::test {
namespace {

using namespace LMX;

TEST(DisplayMeshes, AxesAppendEighteenColouredVerticesPerCall) {
    LMXMesh m;
    m.MakeAxes(2, {200, 100, 0}, {0, 200, 100}, {100, 0, 200});
    ASSERT_EQ(m.vertices.size(), 18u);
    EXPECT_TRUE(m.vertices[0] == (Vec3{2, 0, 0}));
    EXPECT_TRUE(m.vertices[1] == (Vec3{0, 0, 0}));
    EXPECT_TRUE(m.vertices[3] == (Vec3{1.9f, 0.1f, 0}));
    EXPECT_TRUE(m.vertices[17] == (Vec3{-0.1f, 0, 1.9f}));
    EXPECT_TRUE(m.colours[0] == (Color4{255, 200, 100, 0}));
    EXPECT_TRUE(m.colours[12] == (Color4{255, 100, 0, 200}));
    m.MakeAxes(1, {1, 1, 1}, {1, 1, 1}, {1, 1, 1});
    EXPECT_EQ(m.vertices.size(), 36u);
    EXPECT_TRUE(m.faces.empty());
}

TEST(DisplayMeshes, BoxLinesReplaceTheVerticesEvenForADegenerateBox) {
    LMXMesh m;
    m.vertices.assign(5, {9, 9, 9});
    m.MakeBoxLines({0, 0, 0}, {1, 2, 3});
    ASSERT_EQ(m.vertices.size(), 24u);
    EXPECT_TRUE(m.vertices[0] == (Vec3{0, 0, 0}));
    EXPECT_TRUE(m.vertices[1] == (Vec3{0, 2, 0}));
    EXPECT_TRUE(m.vertices[23] == (Vec3{1, 2, 3}));
    m.MakeBoxLines({1, 1, 1}, {1, 1, 1});
    EXPECT_EQ(m.vertices.size(), 24u);
}

TEST(DisplayMeshes, GridAndChessboardFadeOutAndAlternateColours) {
    LMXMesh grid;
    grid.MakeGridLines({0, 0, 0}, 10, 0.1f, {119, 85, 85});
    EXPECT_EQ(grid.vertices.size(), 2u * 840u);
    for (size_t i = 0; i < grid.vertices.size(); ++i) {
        const Vec3 v = grid.vertices[i];
        if (v.x == 0 && v.z == 0) {
            EXPECT_EQ(grid.colours[i][0], 255);
        }
        if (Length(v) >= 1.0f) {
            EXPECT_EQ(grid.colours[i][0], 0);
        }
    }
    LMXMesh none;
    none.MakeGridLines({0, 0, 0}, 0, 1, {1, 1, 1});
    EXPECT_TRUE(none.vertices.empty());

    LMXMesh chess;
    const RGB8 a{68, 68, 85}, b{102, 102, 119};
    chess.MakeChessGrid({0, 0, 0}, 10, 1, a, b);
    ASSERT_EQ(chess.vertices.size(), 2400u);
    // Cell (i, j) starts at vertex ((i + 10) * 20 + (j + 10)) * 6.
    auto cell = [&](int i, int j) { return chess.colours[size_t(((i + 10) * 20 + (j + 10)) * 6)]; };
    EXPECT_EQ(cell(0, 0)[1], a[0]);
    EXPECT_EQ(cell(-1, -1)[1], a[0]);
    EXPECT_EQ(cell(-1, 0)[1], b[0]);
    // A zero-size ground has no extent to fade over and stays finite.
    LMXMesh flat;
    flat.MakeGridLines({0, 0, 0}, 2, 0, {1, 1, 1});
    for (const Color4& c : flat.colours) EXPECT_EQ(c[0], 0);
}

// Every face's winding agrees with the normals at its corners.
void ExpectOutwardWinding(const LMXMesh& m) {
    ASSERT_EQ(m.normals.size(), m.vertices.size());
    size_t disagree = 0;
    for (const Face& f : m.faces) {
        const Vec3 n = Cross(m.vertices[f[1]] - m.vertices[f[0]], m.vertices[f[2]] - m.vertices[f[0]]);
        if (Length(n) < 1e-12f) continue;  // the cone's tip row
        if (Dot(n, m.normals[f[0]] + m.normals[f[1]] + m.normals[f[2]]) <= 0) ++disagree;
    }
    EXPECT_EQ(disagree, 0u);
}

TEST(DisplayMeshes, SolidShapesHaveTheirFormsSizesAndResolutions) {
    LMXMesh sphere;
    ASSERT_TRUE(sphere.MakeSphere(2));
    EXPECT_EQ(sphere.faces.size(), 5120u);
    EXPECT_EQ(sphere.vertices.size(), 2562u);  // welded
    for (const Vec3& v : sphere.vertices) ASSERT_NEAR(Length(v), 2.0f, 1e-5f);
    ExpectOutwardWinding(sphere);

    LMXMesh disc;
    ASSERT_TRUE(disc.MakeDisc(3));
    EXPECT_EQ(disc.faces.size(), 2u * 100u * 100u);
    float maxR = 0;
    for (const Vec3& v : disc.vertices) {
        ASSERT_EQ(v.z, 0.0f);
        maxR = std::max(maxR, std::hypot(v.x, v.y));
    }
    EXPECT_NEAR(maxR, 3.0f, 1e-5f);
    for (const Vec3& n : disc.normals) ASSERT_TRUE(n == (Vec3{0, 0, 1}));
    ExpectOutwardWinding(disc);

    LMXMesh cylinder;
    ASSERT_TRUE(cylinder.MakeCylinder(0.5f, 4));
    for (const Vec3& v : cylinder.vertices) {
        ASSERT_NEAR(std::hypot(v.x, v.y), 0.5f, 1e-5f);
        ASSERT_GE(v.z, -2.0f);
        ASSERT_LE(v.z, 2.0f);
    }
    ExpectOutwardWinding(cylinder);

    LMXMesh plane;
    ASSERT_TRUE(plane.MakePlane({4, 2}, 7, 3, 2));
    EXPECT_EQ(plane.faces.size(), 12u);
    EXPECT_EQ(plane.texcoords.size(), plane.vertices.size());
    Vec3 lo = plane.vertices[0], hi = lo;
    for (const Vec3& v : plane.vertices) lo = Min(lo, v), hi = Max(hi, v);
    EXPECT_TRUE(lo == (Vec3{-2, -1, 0}));
    EXPECT_TRUE(hi == (Vec3{2, 1, 0}));
    ExpectOutwardWinding(plane);
    EXPECT_FALSE(plane.MakePlane({1, 1}, 1, 0, 1));
    EXPECT_FALSE(plane.FromParShapes(nullptr));
}

TEST(DisplayMeshes, KitMeshesWithoutNormalsGetThemFromTheirFaces) {
    auto kit = std::make_unique<shapes::Mesh>();
    kit->points = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    kit->triangles = {0, 1, 2};
    LMXMesh m;
    m.colours.assign(7, Color4{});
    ASSERT_TRUE(m.FromParShapes(std::move(kit)));
    ASSERT_EQ(m.normals.size(), 3u);
    EXPECT_TRUE(m.normals[0] == (Vec3{0, 0, 1}));
    EXPECT_TRUE(m.colours.empty());  // no stale attribute of another length
}

TEST_F(ViewerTest, GroundBuildsThreeHiddenSystemEntitiesAndReusesThem) {
    auto& ground = LMXGround::Instance();
    auto& project = LMXProject::Global();
    ASSERT_NE(ground.gridEntity, nullptr);  // built by Init
    LMXEntity* grid = ground.gridEntity;
    EXPECT_EQ(grid->GetName(), "Ground Grid");
    EXPECT_EQ(ground.chessEntity->GetName(), "Ground Chess");
    EXPECT_EQ(ground.axisEntity->GetName(), "Ground Axis");
    EXPECT_EQ(grid->type, eSystem);
    EXPECT_FALSE(grid->draw);
    EXPECT_EQ(project.systemEntities.size(), 3u);
    EXPECT_EQ(grid->gpu[eSlotMesh]->drawMode, eDrawLines);
    EXPECT_EQ(grid->gpu[eSlotCoarse]->drawMode, eDrawLines);  // far away too
    EXPECT_EQ(ground.chessEntity->gpu[eSlotMesh]->drawMode, eDrawTriangles);
    EXPECT_EQ(grid->gpu[eSlotMesh]->program, LMXRender::Instance().ProgramOf(eShaderColorA));

    ground.FitToBox({2, 0, 2}, {2, 0, 2});  // zero size
    EXPECT_EQ(ground.gridEntity, grid);
    ground.FitToBox({-4, 0, -4}, {4, 0, 4});
    EXPECT_NEAR(grid->mesh.boxMax.x, std::sqrt(128.0f), 1e-4f);  // ten cells of size / 10 each way
    EXPECT_FLOAT_EQ(grid->mesh.boxMax.y, -0.0005f);

    // Drawn once shown: the chessboard seen from above.
    for (LMXEntity* e : {ground.gridEntity, ground.chessEntity, ground.axisEntity}) e->draw = true;
    LMXCamera::Instance().LookAtBox({-4, 0, -4}, {4, 0, 4}, {0, 1, 0}, {0, 0, 1});
    Frame({ground.chessEntity});
    const Pixel centre = At(128, 128);
    EXPECT_GT(centre.b, 80);
    ground.Clear();
    EXPECT_EQ(ground.gridEntity, nullptr);
    EXPECT_TRUE(project.systemEntities.empty());
}

}  // namespace
}  // namespace kelvane::test
