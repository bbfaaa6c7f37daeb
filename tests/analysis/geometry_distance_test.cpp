/*
 * Checks distances between geometric shapes, first through the free functions on plain structs and
 * then through DistanceTo on entities. Fixed cases have answers worked out by hand, while the
 * segment to cylinder distance is compared with dense sampling. The entity test runs seven kinds
 * against each other in both orders, then tries a polyline separately. Special results matter as
 * much as the distances: -1 marks an unsupported pair, FLT_MAX a polyline without segments, and a
 * negative value can mean overlap.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <random>

#include "analysis/geometry_distance.h"
#include "analysis/geometry_entity.h"

using namespace LMX;

TEST(GeometryDistance, ClosedFormsAndTheirSigns) {
    const GeometrySphere sphere{{0, 0, 0}, 2};
    const GeometryPlane plane{{0, 0, 1}, {0, 0, 1}};
    const GeometryCylinder cylinder{{0, 0, 0}, {0, 0, 4}, 1};
    const GeometryCircle circle{{0, 0, 0}, {0, 0, 1}, 3};
    // The distance is already computed when a Case is built, so the loop below does nothing but
    // compare.
    struct Case {
        const char* what;
        float got, want;
    };
    for (const Case& c : {
             // Some expected values need working out. The segment inside the sphere passes through
             // its centre, giving 0 - 2 = -2. The tilted plane lies 0.8 * 3 = 2.4 from the centre
             // of the cylinder's lower cap, and the rim comes 0.6 nearer, giving 1.8. The crossing
             // circle has its centre 1 above the plane and reaches 3 down, giving 1 - 3 = -2.
             Case{"point-segment beyond the end", DistancePointSegment({5, 4, 0}, {0, 0, 0}, {2, 0, 0}), 5},
             Case{"segment-segment skew", DistanceSegmentSegment({-1, 0, 0}, {1, 0, 0}, {0, -1, 2}, {0, 1, 2}), 2},
             Case{"segment-sphere crossing", DistanceSegmentSphere({0, 0, 0}, {5, 0, 0}, sphere), 0},
             Case{"segment-sphere passing through", DistanceSegmentSphere({-5, 1, 0}, {5, 1, 0}, sphere), 0},
             Case{"segment-sphere inside", DistanceSegmentSphere({-0.5f, 0, 0}, {0.5f, 0, 0}, sphere), -2},
             Case{"segment-sphere outside", DistanceSegmentSphere({-5, 3, 0}, {5, 3, 0}, sphere), 1},
             Case{"segment-sphere line meets it beyond the ends", DistanceSegmentSphere({3, 0, 0}, {5, 0, 0}, sphere), 1},
             Case{"segment-plane end on the plane", DistanceSegmentPlane({0, 0, 1}, {0, 0, 7}, plane), 0},
             Case{"segment-plane crossing", DistanceSegmentPlane({0, 0, -1}, {0, 0, 7}, plane), 0},
             Case{"segment-plane one side", DistanceSegmentPlane({0, 0, 3}, {4, 0, 7}, plane), 2},
             Case{"point-plane", DistancePointPlane({7, 7, -2}, plane), 3},
             Case{"point-cylinder inside", DistancePointCylinder({0.5f, 0, 2}, cylinder), 0},
             Case{"point-cylinder beside", DistancePointCylinder({3, 0, 2}, cylinder), 2},
             Case{"point-circle in its plane", DistancePointCircle({5, 0, 0}, circle), 2},
             Case{"point-circle on its axis", DistancePointCircle({0, 0, 4}, circle), 5},
             Case{"sphere-cylinder", DistanceSphereCylinder({{4, 0, 2}, 1}, cylinder), 2},
             Case{"sphere-cylinder overlapping", DistanceSphereCylinder({{1.5f, 0, 2}, 1}, cylinder), 0},
             Case{"sphere-plane touching", DistanceSpherePlane(plane, {{0, 0, 3}, 2}), 0},
             Case{"sphere-plane apart", DistanceSpherePlane(plane, {{0, 0, 6}, 2}), 3},
             Case{"sphere-circle", DistanceSphereCircle({{0, 0, 4}, 1}, circle), 4},
             Case{"cylinder-plane cut", DistanceCylinderPlane({{0, 0, 2}, {0, 0, 1}}, cylinder), 0},
             Case{"cylinder-plane below", DistanceCylinderPlane({{0, 0, -3}, {0, 0, 1}}, cylinder), 3},
             Case{"cylinder-plane tilted",
                  DistanceCylinderPlane({{0, 0, -3}, {0, 0.6f, 0.8f}}, cylinder), 0.8f * 3 - 0.6f},
             Case{"plane-plane opposite normals", DistancePlanePlane(plane, {{5, 5, -2}, {0, 0, -1}}), 3},
             Case{"plane-plane not parallel", DistancePlanePlane(plane, {{0, 0, 9}, {0, 0.6f, 0.8f}}), 0},
             Case{"plane-circle crossing", DistancePlaneCircle(plane, {{0, 0, 2}, {1, 0, 0}, 3}), -2},
             Case{"plane-circle parallel", DistancePlaneCircle(plane, {{0, 0, 4}, {0, 0, 1}, 3}), 3},
             Case{"circle-circle coplanar concentric", DistanceCircleCircle(circle, {{0, 0, 0}, {0, 0, 1}, 1}), 2},
             Case{"segment-circle through the centre", DistanceSegmentCircle({0, 0, -1}, {0, 0, 1}, circle), 3},
         }) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(c.got, c.want, 1e-5f);
    }
    // Normals one bit apart are not parallel: the planes meet.
    const float almost = std::nextafter(1.0f, 0.0f);
    // The y component, about 0.00035, keeps the normal at unit length. The result must be exactly
    // 0, since planes that meet have no gap, however far off the line where they cross.
    EXPECT_EQ(DistancePlanePlane(plane, {{0, 0, 5}, {0, std::sqrt(1 - almost * almost), almost}}), 0.0f);
}

TEST(GeometryDistance, SegmentCylinderFindsTheNearestPointAndAlwaysEnds) {
    // The distance to a convex solid along a segment: compare with dense sampling.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-4, 4);
    // The generator has a fixed seed, so a failing trial number points to the same shapes on the
    // next run with the same library.
    for (int trial = 0; trial < 200; ++trial) {
        SCOPED_TRACE(trial);
        // The radius runs from 0.1 to about 1.3, so it is never zero.
        const GeometryCylinder c{{u(rng), u(rng), u(rng)}, {u(rng), u(rng), u(rng)}, std::fabs(u(rng)) * 0.3f + 0.1f};
        const Vec3 a{u(rng), u(rng), u(rng)}, b{u(rng), u(rng), u(rng)};
        float brute = FLT_MAX;
        // The segment is at most about 13.9 long, so samples are at most 0.0035 apart and one lies
        // within 0.00175 of the nearest point. The sampled minimum is therefore too large by no
        // more than that, which fits the 2e-3 tolerance below.
        for (int i = 0; i <= 4000; ++i) brute = std::min(brute, DistancePointCylinder(a + (b - a) * (i / 4000.0f), c));
        const float d = DistanceSegmentCylinder(a, b, c);
        EXPECT_NEAR(d, brute, 2e-3f);
        // Sampling can miss the minimum but cannot go below it, so this side gets the tighter
        // bound.
        EXPECT_LE(d, brute + 1e-4f);
    }
    // A segment beside a cylinder whose nearest point lies off the middle.
    EXPECT_NEAR(DistanceSegmentCylinder({-1, 3, 0}, {9, 3, 0}, {{0, 0, -1}, {0, 0, 1}, 1}), 2.0f, 1e-5f);
    // Large coordinates and input that is not finite end at once.
    EXPECT_NEAR(DistanceSegmentCylinder({1000, 1003, 500}, {1090, 1003, 500}, {{1000, 1000, 499}, {1000, 1000, 501}, 1}),
                2.0f, 1e-3f);
    // Floats near 3e6 are 0.25 apart, hence the wide tolerance.
    EXPECT_NEAR(DistanceSegmentCylinder({1e6f, 3e6f, 0}, {2e6f, 3e6f, 0}, {{1e6f, 0, -1}, {1e6f, 0, 1}, 1}), 3e6f - 1,
                1.0f);
    // NaN has to come through to the result, whether it enters by the segment or by the radius,
    // and the search still has to end.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(std::isnan(DistanceSegmentCylinder({nan, 0, 0}, {1, 0, 0}, {{0, 0, 0}, {0, 0, 1}, 1})));
    EXPECT_TRUE(std::isnan(DistanceSegmentCylinder({0, 0, 0}, {1, 0, 0}, {{0, 0, 0}, {0, 0, 1}, nan})));
}

namespace {

// Writes the fields directly instead of calling the Set functions. The ends s and e belong to the
// line and cylinder classes, so for other kinds the casts fail and the ends are ignored.
std::unique_ptr<LMXGeometryEntity> Make(int32_t kind, Vec3 c = {}, Vec3 n = {0, 0, 1}, float r = 0, Vec3 s = {},
                                        Vec3 e = {}) {
    std::unique_ptr<LMXGeometryEntity> g(CreateGeometryEntity(kind));
    g->center = c;
    g->normal = n;
    g->radius = r;
    if (auto* l = dynamic_cast<LMXLineGeometryEntity*>(g.get())) l->lineStart = s, l->lineEnd = e;
    if (auto* y = dynamic_cast<LMXCylinderGeometryEntity*>(g.get())) y->lineStart = s, y->lineEnd = e;
    return g;
}

}  // namespace

TEST(GeometryDistance, EntityTableIsSymmetricAndMarksUnsupportedPairs) {
    // Later checks use fixed positions in this list: 0 is the point, 2 the sphere, 3 the cylinder,
    // 4 the plane and 5 the axis. The shapes are placed well apart so that each supported pair has
    // a positive distance.
    std::vector<std::unique_ptr<LMXGeometryEntity>> all;
    all.push_back(Make(eGeometryPoint, {5, 0, 0}));
    all.push_back(Make(eGeometryLine, {}, {}, 0, {0, 4, 0}, {0, 4, 3}));
    all.push_back(Make(eGeometrySphere, {-6, 0, 0}, {}, 1));
    all.push_back(Make(eGeometryCylinder, {}, {}, 0.5f, {0, -6, 0}, {0, -6, 2}));
    all.push_back(Make(eGeometryPlane, {0, 0, -5}, {0, 0, 1}));
    all.push_back(Make(eGeometryAxis, {7, 7, 7}));
    all.push_back(Make(eGeometryCircle, {0, 0, 9}, {0, 1, 0}, 2));
    for (const auto& x : all)
        for (const auto& y : all) {
            SCOPED_TRACE(std::string(GeometryKindName(x->kind)) + " - " + GeometryKindName(y->kind));
            // True for cylinder with cylinder and for cylinder with circle in either order, which
            // is 3 of the 49 ordered pairs.
            const bool unsupported =
                (x->kind == eGeometryCylinder || y->kind == eGeometryCylinder) &&
                (x->kind == eGeometryCylinder || x->kind == eGeometryCircle) &&
                (y->kind == eGeometryCylinder || y->kind == eGeometryCircle);
            const float d = x->DistanceTo(*y);
            if (unsupported) {
                EXPECT_EQ(d, -1.0f);
            } else {
                EXPECT_NEAR(d, y->DistanceTo(*x), 1e-5f);
                // A shape measured against itself need not be positive, so the sign is checked
                // between different shapes only.
                if (x != y) {
                    EXPECT_GT(d, 0.0f);
                }
            }
        }
    // Points and axes count as their centre; a point inside a sphere is at a negative distance.
    EXPECT_FLOAT_EQ(all[0]->DistanceTo(*all[5]), std::sqrt(4.0f + 49 + 49));
    EXPECT_FLOAT_EQ(Make(eGeometryPoint, {-6, 0.5f, 0})->DistanceTo(*all[2]), -0.5f);
    // The centres are 1.5 apart and both radii are 1, so 1.5 - 1 - 1 = -0.5.
    EXPECT_FLOAT_EQ(Make(eGeometrySphere, {-6, 1.5f, 0}, {}, 1)->DistanceTo(*all[2]), -0.5f);

    // A polyline measures each segment as a line and keeps the smallest.
    auto polyline = std::make_unique<LMXMultilineGeometryEntity>();
    polyline->points = {{10, 0, 0}, {10, 10, 0}, {5, 1, 0}};
    EXPECT_FLOAT_EQ(polyline->DistanceTo(*all[0]), 1.0f);  // the last end, (5, 1, 0)
    // All three points have z = 0 and the plane lies at z = -5.
    EXPECT_FLOAT_EQ(polyline->DistanceTo(*all[4]), 5.0f);
    // Polylines work on the left side only: as the argument they give -1, even to another
    // polyline.
    EXPECT_EQ(all[0]->DistanceTo(*polyline), -1.0f);
    EXPECT_EQ(polyline->DistanceTo(*polyline), -1.0f);
    // A single point forms no segment, so nothing replaces the starting FLT_MAX. The empty list
    // below ends the same way.
    polyline->points.resize(1);
    EXPECT_EQ(polyline->DistanceTo(*all[0]), FLT_MAX);
    polyline->points.clear();
    EXPECT_EQ(polyline->DistanceTo(*all[3]), FLT_MAX);
}
