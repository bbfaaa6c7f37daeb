/*
 * Tests how geometry entities store their parameters and keep a matching display entity in the
 * project. Entities are added to the global project geometry, and a Set function then fills in the
 * fields and builds or updates the display. Further tests cover copying, selection order, ray
 * hits, drawn pixels and removal. The selection counter and the automatic colours are shared
 * through the project, so the exact values expected here rely on each test starting from a fresh
 * state.
 */
#include <cmath>
#include <limits>

#include "geometry_fixture.h"
#include "viewer/offscreen.h"

namespace kelvane::test {
namespace {

using namespace LMX;

// Gives null if the kind code does not create a T, so the code and the type must be changed
// together.
template <typename T>
T* AddKind(int32_t kind) {
    return dynamic_cast<T*>(LMXProjectGeometry::Global().AddEntity(kind));
}

// The matrix is stored column by column: column 2 is m[6], m[7] and m[8]. The plane checks use it
// as the direction that local Z turns to.
Vec3 Column(const Mat3& m, int c) { return {m.m[3 * c], m.m[3 * c + 1], m.m[3 * c + 2]}; }

Vec3 Rotated(const Quat& q, Vec3 v) {
    Vec3 out;
    QuatRotateVector(out, q, v);
    return out;
}

void ExpectNear(Vec3 a, Vec3 b, float tolerance = 1e-5f) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

// Compares addresses without reading through e, so it can also be asked about a display that has
// been deleted.
bool ProcessListHolds(const LMXEntity* e) {
    for (const LMXEntity* p : LMXProject::Global().processEntities)
        if (p == e) return true;
    return false;
}

TEST_F(GeometryTest, SetFunctionsRefuseOtherKindsAndLeaveTheEntityAlone) {
    LMXGeometryEntity* point = Geometry().AddEntity(eGeometryPoint);
    const Vec3 c{1, 2, 3};
    EXPECT_FALSE(point->SetLine("l", c, c, 1, c));
    EXPECT_FALSE(point->SetPlane("p", {c, c}, 1, c));
    EXPECT_FALSE(point->SetAxis("a", c, c, c, c, 1));
    EXPECT_FALSE(point->SetCircle("c", {c, c, 1}, c));
    EXPECT_FALSE(point->SetSphere("s", {c, 1}, c));
    EXPECT_FALSE(point->SetCylinder("y", {c, c, 1}, c));
    EXPECT_FALSE(point->SetMultiline("m", {c}, 1, c));
    // A refused call must stop before it creates or writes anything: no display, no name, and the
    // centre and normal a new entity starts with.
    EXPECT_EQ(point->display, nullptr);
    EXPECT_TRUE(point->name.empty());
    EXPECT_TRUE(point->center == (Vec3{0, 0, 0}));
    EXPECT_TRUE(point->normal == (Vec3{0, 0, -1}));
    LMXGeometryEntity* line = Geometry().AddEntity(eGeometryLine);
    EXPECT_FALSE(line->SetPoint("p", c, c, 1, c));
    // CopyFrom across kinds does nothing either.
    ASSERT_TRUE(point->SetPoint("P", c, {0, 0, 1}, 4, {1, 0, 0}));
    // CopyFrom is not checked through a return value here, so a refusal shows in the missing
    // display and empty name.
    line->CopyFrom(*point);
    EXPECT_EQ(line->display, nullptr);
    EXPECT_TRUE(line->name.empty());
}

TEST_F(GeometryTest, EachKindStoresItsParametersAndPlacesItsDisplay) {
    auto* line = AddKind<LMXLineGeometryEntity>(eGeometryLine);
    ASSERT_TRUE(line->SetLine("L1", {1, 0, 0}, {1, 0, 4}, 2.5f, {0, 1, 0}));
    EXPECT_EQ(line->name, "L1");
    // The centre is the midpoint of the ends, and the normal is the unit direction from start to
    // end: (0, 0, 4) becomes (0, 0, 1).
    ExpectNear(line->center, {1, 0, 2});
    ExpectNear(line->normal, {0, 0, 1});
    ASSERT_NE(line->display, nullptr);
    EXPECT_TRUE(ProcessListHolds(line->display));
    EXPECT_EQ(line->display->type, eProcess);
    EXPECT_EQ(line->display->mesh.vertices.size(), 2u);
    EXPECT_TRUE(line->display->mesh.faces.empty());
    EXPECT_EQ(line->display->lineWidth, 2.5f);
    ASSERT_NE(line->display->gpu[eSlotLines], nullptr);
    EXPECT_EQ(line->display->gpu[eSlotLines]->vertexCount, 2u);
    // Without a depth test the line stays visible through surfaces in front of it. The point
    // display below does the same.
    EXPECT_FALSE(line->display->gpu[eSlotLines]->depthTest);
    // A zero-length line keeps a finite normal.
    ASSERT_TRUE(line->SetLine("L1", {3, 3, 3}, {3, 3, 3}, 1, {0, 1, 0}));
    // Start and end coincide, so there is no direction to normalise, and dividing by the zero
    // length would give NaN.
    EXPECT_FALSE(std::isnan(line->normal.x));

    auto* point = AddKind<LMXPointGeometryEntity>(eGeometryPoint);
    ASSERT_TRUE(point->SetPoint("P", {1, 2, 3}, {0, 1, 0}, 6, {1, 0, 0}));
    EXPECT_EQ(point->display->pointSize, 6.0f);
    EXPECT_EQ(point->display->gpu[eSlotMesh]->program, LMXRender::Instance().ProgramOf(eShaderFlat));
    EXPECT_FALSE(point->display->gpu[eSlotMesh]->depthTest);
    // A point keeps its world position in the vertex itself, while the cylinder and sphere meshes
    // are built around the origin and moved by mesh.translation.
    EXPECT_TRUE(point->display->mesh.vertices[0] == (Vec3{1, 2, 3}));

    auto* cylinder = AddKind<LMXCylinderGeometryEntity>(eGeometryCylinder);
    ASSERT_TRUE(cylinder->SetCylinder("Y", {{0, 0, 0}, {0, 2, 0}, 0.5f}, {0, 0, 1}));
    ExpectNear(cylinder->center, {0, 1, 0});
    ExpectNear(cylinder->normal, {0, 1, 0});  // start to end
    EXPECT_EQ(cylinder->radius, 0.5f);
    // The display is oriented from end to start (the mesh is symmetric).
    ExpectNear(Rotated(cylinder->display->mesh.rotation, {0, 0, 1}), {0, -1, 0});
    ExpectNear(cylinder->display->mesh.translation, {0, 1, 0});
    // The box is measured before rotation: the diameter 1 in X and Y and the length 2 along Z,
    // although this cylinder stands along Y.
    ExpectNear(cylinder->display->mesh.boxMax - cylinder->display->mesh.boxMin, {1, 1, 2}, 1e-3f);

    auto* plane = AddKind<LMXPlaneGeometryEntity>(eGeometryPlane);
    ASSERT_TRUE(plane->SetPlane("Pl", {{0, 0, 5}, {0, 0, 1}}, 3, {1, 1, 0}));
    EXPECT_TRUE(IsIdentity(plane->rotation));
    EXPECT_EQ(plane->radius, 3.0f);
    // For a plane the radius is the full side of the displayed square, so 3 gives a box 3 wide,
    // not 6.
    ExpectNear(plane->display->mesh.boxMax - plane->display->mesh.boxMin, {3, 3, 0}, 1e-4f);
    const Vec3 tilted = Normalize({1, 1, 1});
    ASSERT_TRUE(plane->SetPlane("Pl", {{0, 0, 5}, tilted}, 3, {1, 1, 0}));
    // The rotation has to carry local Z onto the plane's normal.
    ExpectNear(Column(plane->rotation, 2), tilted);
    // Facing -Z: a half turn, not NaN.
    ASSERT_TRUE(plane->SetPlane("Pl", {{0, 0, 5}, {0, 0, -1}}, 3, {1, 1, 0}));
    ExpectNear(Column(plane->rotation, 2), {0, 0, -1});

    auto* axis = AddKind<LMXAxisGeometryEntity>(eGeometryAxis);
    // Set beforehand to show that SetAxis leaves the entity's colour alone and gives only the
    // display the 0.7 grey.
    axis->color = {0.1f, 0.2f, 0.3f};
    // After the position come the X, Y and Z directions, here a quarter turn about Z. The checks
    // below expect Z as the normal and local X turned to (0, 1, 0).
    ASSERT_TRUE(axis->SetAxis("A", {1, 1, 1}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, 2));
    EXPECT_TRUE(axis->color == (Vec3{0.1f, 0.2f, 0.3f}));
    EXPECT_TRUE(axis->display->color == (Vec3{0.7f, 0.7f, 0.7f}));
    EXPECT_TRUE(axis->normal == (Vec3{0, 0, 1}));
    EXPECT_EQ(axis->radius, 2.0f);
    // The axis is drawn as lines but sits in the mesh slot, unlike line entities, which use
    // eSlotLines.
    EXPECT_EQ(axis->display->gpu[eSlotMesh]->drawMode, eDrawLines);
    EXPECT_EQ(axis->display->gpu[eSlotMesh]->program, LMXRender::Instance().ProgramOf(eShaderColorA));
    ExpectNear(Rotated(axis->display->mesh.rotation, {1, 0, 0}), {0, 1, 0});
    ExpectNear(axis->display->mesh.translation, {1, 1, 1});

    auto* circle = AddKind<LMXCircleGeometryEntity>(eGeometryCircle);
    ASSERT_TRUE(circle->SetCircle("C", {{2, 0, 0}, {1, 0, 0}, 1.5f}, {0, 1, 1}));
    ExpectNear(Rotated(circle->display->mesh.rotation, {0, 0, 1}), {1, 0, 0});
    EXPECT_NEAR(circle->display->mesh.boxMax.x, 1.5f, 1e-3f);  // local: a disc in the XY plane

    auto* sphere = AddKind<LMXSphereGeometryEntity>(eGeometrySphere);
    ASSERT_TRUE(sphere->SetSphere("S", {{0, 0, 1}, 0.25f}, {1, 0, 1}));
    // The box is local, so its top is the radius 0.25 and not 1.25.
    EXPECT_NEAR(sphere->display->mesh.boxMax.z, 0.25f, 1e-3f);
    ExpectNear(sphere->display->mesh.translation, {0, 0, 1});

    // Calling a set function again reuses the display entity.
    LMXEntity* before = sphere->display;
    ASSERT_TRUE(sphere->SetSphere("S", {{0, 0, 2}, 0.5f}, {1, 0, 1}));
    // The pointer must stay the same because other code may hold it. The new box size below shows
    // that the mesh was still rebuilt.
    EXPECT_EQ(sphere->display, before);
    EXPECT_NEAR(sphere->display->mesh.boxMax.z, 0.5f, 1e-3f);
}

TEST_F(GeometryTest, AutomaticColourAndMultilineSegments) {
    const Vec3 first = FirstAutomaticColour();
    auto* polyline = AddKind<LMXMultilineGeometryEntity>(eGeometryMultiline);
    ASSERT_TRUE(polyline->SetMultiline("M", {{0, 0, 0}}, 2, kAutomaticColor));
    // The request for an automatic colour is replaced by a real one, which the entity and its
    // display share.
    EXPECT_TRUE(polyline->color == first);
    EXPECT_TRUE(polyline->display->color == first);
    // One point gives no segment. The call still succeeds and leaves an empty mesh.
    EXPECT_TRUE(polyline->display->mesh.vertices.empty());
    // The same polyline is set again with more points each time, so the sizes checked below also
    // show that old segments are replaced, not added to.
    for (size_t n : {2u, 3u, 7u}) {
        std::vector<Vec3> points;
        for (size_t i = 0; i < n; ++i) points.push_back({float(i), float(i * i), 0});
        ASSERT_TRUE(polyline->SetMultiline("M", points, 2, {0, 0, 1}));
        const LMXMesh segments = MultilineSegments(points);
        // Each segment has its own two vertices, so inner points appear twice: three points give
        // p0, p1, p1, p2, which is 2 * (3 - 1) = 4.
        ASSERT_EQ(segments.vertices.size(), 2 * (n - 1));
        for (size_t i = 0; i + 1 < n; ++i) {
            EXPECT_TRUE(segments.vertices[2 * i] == points[i]);
            EXPECT_TRUE(segments.vertices[2 * i + 1] == points[i + 1]);
        }
        EXPECT_EQ(polyline->display->mesh.vertices.size(), 2 * (n - 1));
        EXPECT_EQ(polyline->display->gpu[eSlotLines]->vertexCount, 2 * (n - 1));
    }
    // (-1, -1, 0) is a colour like any other.
    auto* sphere = AddKind<LMXSphereGeometryEntity>(eGeometrySphere);
    ASSERT_TRUE(sphere->SetSphere("S", {{0, 0, 0}, 1}, {-1, -1, 0}));
    EXPECT_TRUE(sphere->color == (Vec3{-1, -1, 0}));
}

TEST_F(GeometryTest, CopiesTakeGreyOrANewAutomaticColourAndTheirOwnDisplay) {
    auto& g = Geometry();
    // Groups the kinds by how a copy gets its colour, so that one loop can check both rules.
    struct Kind {
        int32_t code;
        bool automatic;  // copies take the next automatic colour (else 0.7 grey)
    };
    for (const Kind k : {Kind{eGeometryPoint, true}, Kind{eGeometryLine, true}, Kind{eGeometryMultiline, true},
                         Kind{eGeometryPlane, false}, Kind{eGeometryCircle, false}, Kind{eGeometrySphere, false},
                         Kind{eGeometryCylinder, false}, Kind{eGeometryAxis, false}}) {
        SCOPED_TRACE(GeometryKindName(k.code));
        LMXGeometryEntity* source = g.AddEntity(k.code);
        const Vec3 red{1, 0, 0};
        switch (k.code) {
            case eGeometryPoint: source->SetPoint("src", {1, 2, 3}, {0, 1, 0}, 9, red); break;
            case eGeometryLine: source->SetLine("src", {0, 0, 0}, {1, 2, 3}, 9, red); break;
            case eGeometryMultiline: source->SetMultiline("src", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, 9, red); break;
            case eGeometryPlane: source->SetPlane("src", {{1, 2, 3}, Normalize({1, 0, 1})}, 4, red); break;
            case eGeometryCircle: source->SetCircle("src", {{1, 2, 3}, {0, 1, 0}, 2}, red); break;
            case eGeometrySphere: source->SetSphere("src", {{1, 2, 3}, 2}, red); break;
            case eGeometryCylinder: source->SetCylinder("src", {{0, 0, 0}, {0, 0, 3}, 1}, red); break;
            case eGeometryAxis: source->SetAxis("src", {1, 2, 3}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, 5); break;
        }
        // SetAxis takes no colour, so red is assigned here for every kind. Without it the axis
        // would have no known colour to compare with.
        source->color = red;
        LMXGeometryEntity* copy = g.AddEntity(k.code);
        copy->CopyFrom(*source);
        EXPECT_EQ(copy->name, "src");
        ASSERT_NE(copy->display, nullptr);
        // A shared display would be removed together with whichever entity was deleted first, so
        // the copy needs its own.
        EXPECT_NE(copy->display, source->display);
        ExpectNear(copy->center, source->center);
        EXPECT_EQ(copy->radius, source->radius);
        EXPECT_TRUE(source->color == red);  // the source is not changed
        if (k.automatic) {
            EXPECT_FALSE(copy->color == red);
            EXPECT_FALSE(copy->color == (Vec3{0.7f, 0.7f, 0.7f}));
            // The copy gets the size 3 and not the source's 9. Points keep it in pointSize, lines
            // and polylines in lineWidth.
            EXPECT_EQ(k.code == eGeometryPoint ? copy->display->pointSize : copy->display->lineWidth, 3.0f);
        } else {
            EXPECT_TRUE(copy->color == (Vec3{0.7f, 0.7f, 0.7f}));
        }
    }
}

TEST_F(GeometryTest, SelectionOrderComesFromTheProjectCounter) {
    auto& g = Geometry();
    LMXGeometryEntity* a = g.AddEntity(eGeometryPoint);
    LMXGeometryEntity* b = g.AddEntity(eGeometryPoint);
    // Nothing has been selected by hand yet: after the two additions b already holds order 1 and a
    // is not selected. The first toggle of a therefore takes 2.
    EXPECT_EQ(b->selectionOrder, 1);
    EXPECT_FALSE(a->IsSelected());
    EXPECT_TRUE(a->ToggleSelected());
    EXPECT_EQ(a->selectionOrder, 2);
    EXPECT_FALSE(a->ToggleSelected());
    // Order 0 means not selected.
    EXPECT_EQ(a->selectionOrder, 0);
    a->SetSelected(true);
    // Deselecting does not give a number back, so a gets 3 here and not 2 again. Orders keep
    // rising and show which entity was selected last.
    EXPECT_EQ(a->selectionOrder, 3);
    EXPECT_EQ(g.selectionCounter, 3);
    a->SetSelected(false);
    EXPECT_FALSE(a->IsSelected());
    EXPECT_FALSE(a->selected);  // the base flag plays no part
}

TEST_F(GeometryTest, RayHitsOfPlanesAndPoints) {
    auto* plane = AddKind<LMXPlaneGeometryEntity>(eGeometryPlane);
    ASSERT_TRUE(plane->SetPlane("P", {{0, 0, 2}, {0, 0, 1}}, 1, {1, 1, 1}));
    Vec3 n{9, 9, 9};
    // The plane is treated as endless: its square has side 1 and reaches only 0.5 from the centre,
    // yet the ray hits at (1, 1).
    ExpectNear(plane->IntersectRay({1, 1, 0}, {0, 0, 1}, n), {1, 1, 2});
    EXPECT_TRUE(n == (Vec3{0, 0, 1}));
    ExpectNear(plane->IntersectRay({1, 1, 5}, {0, 0, 1}, n), {1, 1, 2});  // behind the origin
    // Puts a marker in n, so that the check after the miss can show that the normal was not
    // written.
    n = {9, 9, 9};
    EXPECT_TRUE(std::isnan(plane->IntersectRay({0, 0, 0}, {1, 0, 0}, n).y));  // parallel
    EXPECT_TRUE(n == (Vec3{9, 9, 9}));
    EXPECT_TRUE(plane->IntersectRay({4, 4, 2}, Normalize({1, 1, 1}), n) == (Vec3{4, 4, 2}));  // origin on the plane
    auto* point = AddKind<LMXPointGeometryEntity>(eGeometryPoint);
    ASSERT_TRUE(point->SetPoint("p", {1, 2, 3}, {0, 1, 0}, 3, {1, 1, 1}));
    // The ray starts far away and never comes near the point. A point entity answers with its own
    // position and normal all the same.
    EXPECT_TRUE(point->IntersectRay({100, 0, 0}, {1, 0, 0}, n) == (Vec3{1, 2, 3}));
    EXPECT_TRUE(n == (Vec3{0, 1, 0}));
    auto* sphere = AddKind<LMXSphereGeometryEntity>(eGeometrySphere);
    // NaN also stands for no hit here, so callers have to test for it before using the position.
    EXPECT_TRUE(std::isnan(sphere->IntersectRay({0, 0, 0}, {0, 0, 1}, n).x));
}

TEST_F(GeometryTest, DisplaysDrawInTheEntityColourAndPickThroughTheView) {
    auto* sphere = AddKind<LMXSphereGeometryEntity>(eGeometrySphere);
    ASSERT_TRUE(sphere->SetSphere("S", {{0.4f, 0, 0}, 0.2f}, {0, 1, 0}));
    // Flat shading leaves out lighting, so the pixels can be compared with the plain entity
    // colour.
    sphere->display->SetShaderMode(eShaderFlat);
    auto* plane = AddKind<LMXPlaneGeometryEntity>(eGeometryPlane);
    ASSERT_TRUE(plane->SetPlane("P", {{-0.4f, 0, 0}, {0, 0, -1}}, 0.5f, {0, 0, 1}));
    plane->display->SetShaderMode(eShaderFlat);
    Frame({sphere->display, plane->display});
    // The sample is taken on the sphere's surface on its -Z side, 0.2 from the centre.
    EXPECT_PIXEL_NEAR(AtWorld({0.4f, 0, -0.2f}), 0, 255, 0, 2);
    // The square reaches 0.25 from its centre, so a sample 0.1 above the centre is still well
    // inside it.
    EXPECT_PIXEL_NEAR(AtWorld({-0.4f, 0.1f, 0}), 0, 0, 255, 2);
    // The view's geometry pick reports where the ray meets the plane.
    Vec3 normal;
    // Projects a known point of the plane to the screen and picks there, so the hit should come
    // back to the same place. X and Y may be off by about a pixel, while Z is held tightly because
    // the hit lies on the plane.
    const Vec3 s = LMXCamera::Instance().WorldToScreen({-0.45f, 0.1f, 0});
    const Vec3 hit = PickGeometryPoint({s.x, s.y}, normal);
    EXPECT_NEAR(hit.x, -0.45f, 0.02f);
    EXPECT_NEAR(hit.y, 0.1f, 0.02f);
    EXPECT_NEAR(hit.z, 0.0f, 1e-4f);
    EXPECT_TRUE(normal == (Vec3{0, 0, -1}));
}

TEST_F(GeometryTest, DeletingAnEntityRemovesItsDisplay) {
    LMXGeometryEntity* sphere = Geometry().AddEntity(eGeometrySphere);
    ASSERT_TRUE(sphere->SetSphere("S", {{0, 0, 0}, 1}, {1, 0, 0}));
    // Saved first, because the entity may not be used after its removal. Afterwards the pointer
    // serves only as an address to look for.
    LMXEntity* display = sphere->display;
    ASSERT_TRUE(ProcessListHolds(display));
    Geometry().RemoveGeometryEntity(sphere);
    EXPECT_FALSE(ProcessListHolds(display));
}

}  // namespace
}  // namespace kelvane::test
