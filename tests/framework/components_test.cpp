#include "framework/components.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using namespace LMX;

namespace {

std::vector<uint32_t> List(const ComponentList& c, size_t i) { return {c[i].begin(), c[i].end()}; }

// Triangle 0 (area 1) holds vertex 0; triangle 1 (area 2) is elsewhere; vertex 6 is on its own.
LMXMeshExt TwoTriangles() {
    LMXMeshExt m;
    m.vertices = {{0, 0, 0}, {10, 0, 0}, {1, 0, 0}, {0, 2, 0}, {10, 2, 0}, {12, 0, 0}, {50, 50, 50}};
    m.faces = {{0, 2, 3}, {1, 5, 4}};
    return m;
}

}  // namespace

TEST(Components, MeshComponentsAndMeasures) {
    const LMXMeshExt m = TwoTriangles();
    ComponentList c;
    std::vector<float> measures;
    FindMeshComponents(c, measures, m.vertices, m.faces);
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(List(c, 0), (std::vector<uint32_t>{0, 2, 3}));
    EXPECT_EQ(List(c, 1), (std::vector<uint32_t>{1, 5, 4}));
    EXPECT_EQ(List(c, 2), (std::vector<uint32_t>{6}));
    EXPECT_EQ(measures, (std::vector<float>{1, 2, 0}));

    // Empty input writes nothing.
    ComponentList untouched = c;
    FindMeshComponents(untouched, measures, m.vertices, {});
    EXPECT_EQ(untouched.size(), 3u);

    // A long strip stays one component (no recursion, explicit stack).
    LMXMeshExt strip;
    for (uint32_t i = 0; i < 200000; ++i) strip.vertices.push_back({static_cast<float>(i), static_cast<float>(i % 2), 0});
    for (uint32_t i = 0; i + 2 < 200000; ++i) strip.faces.push_back({i, i + 1, i + 2});
    FindMeshComponents(c, measures, strip.vertices, strip.faces);
    EXPECT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].size(), 200000u);
}

TEST(Components, MinorComponents) {
    const LMXMeshExt m = TwoTriangles();
    ComponentList c;
    std::vector<float> measures;
    // Keep one: the rest (the area-1 triangle, then the lone vertex) is minor.
    EXPECT_EQ(FindMinorComponents(c, measures, m, 1, 0, 0), 4u);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(List(c, 0), (std::vector<uint32_t>{0, 2, 3}));
    EXPECT_EQ(measures, (std::vector<float>{2, 1, 0}));
    // relativeMin 0.6 of the measure of vertex 0's component (1): only the lone vertex is below.
    EXPECT_EQ(FindMinorComponents(c, measures, m, 0, 0.6f, 0), 1u);
    EXPECT_EQ(List(c, 0), (std::vector<uint32_t>{6}));
    // No limits: nothing is minor.
    EXPECT_EQ(FindMinorComponents(c, measures, m, 0, 0, 0), 0u);
    EXPECT_TRUE(c.empty());
    // An absolute minimum of 1.5 keeps only the larger triangle.
    EXPECT_EQ(FindMinorComponents(c, measures, m, 0, 0, 1.5f), 4u);
    EXPECT_EQ(FindMinorComponents(c, measures, LMXMeshExt{}, 0, 0, 1.5f), 0u);

    // Two triangles only (areas 2 and 1, the smaller holding vertex 0), maxKept 1.
    LMXMeshExt two = m;
    two.vertices.pop_back();
    EXPECT_EQ(FindMinorComponents(c, measures, two, 1, 0, 0), 3u);
    EXPECT_EQ(List(c, 0), (std::vector<uint32_t>{0, 2, 3}));
    EXPECT_EQ(FindMinorComponents(c, measures, two, 0, 0.6f, 0), 0u);
}

TEST(Components, PointComponents) {
    std::vector<Vec3> pts;
    for (int i = 0; i < 10; ++i) pts.push_back({static_cast<float>(i % 5), 0, i < 5 ? 0.0f : 100.0f});
    // Interleave: indices 0..4 in one cluster, 5..9 in the other.
    ComponentList c;
    std::vector<float> measures;
    FindPointComponents(c, measures, pts, 1.5f);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0][0], 0u);
    EXPECT_EQ(c[1][0], 5u);
    EXPECT_EQ(c[0].size(), 5u);
    ASSERT_EQ(measures.size(), 2u);
    EXPECT_GT(measures[0], 0);
    EXPECT_EQ(measures[0], measures[1]);

    // One point per component with a radius of 0; walking labels nobody, so each measure is 0.
    FindPointComponents(c, measures, pts, 0.0f);
    EXPECT_EQ(c.size(), 10u);
    EXPECT_EQ(measures, std::vector<float>(10, 0.0f));

    // Minor components of a point cloud: a dense patch and a few stray points.
    LMXMeshExt cloud;
    for (int j = 0; j < 30; ++j)
        for (int i = 0; i < 30; ++i) cloud.vertices.push_back({static_cast<float>(i), static_cast<float>(j), 0});
    cloud.vertices.push_back({500, 500, 500});
    cloud.vertices.push_back({-500, 0, 0});
    EXPECT_EQ(FindMinorComponents(c, measures, cloud, 1, 0, 0), 2u);
    EXPECT_EQ(c.size(), 2u);
}

TEST(Components, SortByMeasure) {
    ComponentList c;
    for (uint32_t i = 0; i < 4; ++i) {
        c.vertices.push_back(i);
        c.Close();
    }
    std::vector<float> measures = {1, std::numeric_limits<float>::quiet_NaN(), 3, 2};
    SortComponentsByMeasure(c, measures);
    EXPECT_EQ(c.vertices, (std::vector<uint32_t>{2, 3, 0, 1}));
    EXPECT_EQ(measures[0], 3);
    EXPECT_TRUE(std::isnan(measures[3]));
    std::vector<float> wrong = {1};
    SortComponentsByMeasure(c, wrong);
    EXPECT_EQ(c.vertices, (std::vector<uint32_t>{2, 3, 0, 1}));
}
