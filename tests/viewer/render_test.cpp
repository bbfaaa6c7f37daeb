/*
 * Draws small scenes with the real renderer and compares single pixels with colours worked out by
 * hand or by formula. A test adds entities to the global project, sets their shader mode and
 * options, renders them with Frame and reads the result back at the projection of a world
 * position. The default camera looks along +Z from distance 3 with world +Y pointing down on
 * screen, and the sample positions depend on that. Clipping, visibility and level-of-detail tests
 * also change settings on the shared LMXRender instance.
 */
#include <cmath>
#include <limits>

#include "tests/viewer/viewer_fixture.h"

namespace kelvane::test {
namespace {

using namespace LMX;

// Expected "Standard" shading of a quad at world z = 0 seen head-on from distance 3: the light
// sits at (500, 500, 500) in eye space.
Vec3 ExpectedStandard(Vec3 c, Vec3 world, bool front) {
    // World y is negated because +Y is down on screen, and the quad lies 3 units in front of the
    // eye. A back face has its normal turned away from the viewer.
    const Vec3 P{world.x, -world.y, -3}, N{0, 0, front ? 1.0f : -1.0f};
    const Vec3 L = Normalize(Vec3{500, 500, 500} - P);
    // For the front quad at x = -0.5 lambert is about 0.58, so a channel of 0.7 gives 0.7 * (0.15
    // + 0.95 * 0.58), about 0.49, before the highlight.
    const float lambert = std::max(Dot(N, L), 0.0f);
    float request = 0;
    // The highlight compares the normal with the direction halfway between light and eye. It is
    // added only to lit faces; for the front quad it contributes about 0.01.
    if (lambert > 0) request = std::pow(std::max(Dot(N, Normalize(L + Normalize(-P))), 0.0f), 30.0f);
    if (front) return c * (0.15f + 0.95f * lambert) + Vec3{request, request, request};
    // The light is on the viewer's side, so a back face has lambert 0 and only the ambient share
    // remains: 0.7 becomes 0.3, and 0.3 * 0.15 is 0.045, about 11 of 255.
    const Vec3 inv{1 - c.x, 1 - c.y, 1 - c.z};
    return inv * (0.15f + 0.95f * lambert) + Vec3{request, request, request};
}

TEST_F(ViewerTest, BuildsAllProgramsInTheTableAndBothComputePrograms) {
    auto& r = LMXRender::Instance();
    ASSERT_EQ(r.programs.size(), 10u);
    // The sizes are asserted, not just expected, because the next lines index into the vector. GL
    // never gives 0 as the name of a program, so 0 would mean a failed build.
    ASSERT_EQ(r.computePrograms.size(), 2u);
    EXPECT_NE(r.computePrograms[0], 0u);
    EXPECT_NE(r.computePrograms[1], 0u);
    EXPECT_STREQ(ShaderModeLabel(4), "Height Map");
}

TEST_F(ViewerTest, StandardShadesFrontFacesAndShowsBackFacesInTheComplementaryColour) {
    const Vec3 c{0.7f, 0.7f, 0.7f};
    auto* front = Add(Quad(-0.5f, 0, 0, 0.4f), eShaderStandard, c);
    // The last argument turns the quad's back to the camera. The two quads sit side by side so
    // that neither covers the other's sample.
    auto* back = Add(Quad(0.5f, 0, 0, 0.4f, true), eShaderStandard, c);
    Frame({front, back});
    const Vec3 f = ExpectedStandard(c, {-0.5f, 0, 0}, true), b = ExpectedStandard(c, {0.5f, 0, 0}, false);
    EXPECT_PIXEL_NEAR(AtWorld({-0.5f, 0, 0}), ToByte(f.x), ToByte(f.y), ToByte(f.z), 3);
    EXPECT_PIXEL_NEAR(AtWorld({0.5f, 0, 0}), ToByte(b.x), ToByte(b.y), ToByte(b.z), 3);
    // This corner lies outside both quads and shows that the background stays black.
    EXPECT_PIXEL_NEAR(At(2, 2), 0, 0, 0, 0);
}

// Unlit programs give exact colours: one quad per case.
TEST_F(ViewerTest, UnlitProgramsDrawTheirColours) {
    LMXMesh coloured = Quad(0, 0, 0, 0.5f);
    coloured.colours.assign(4, Color4{128, 10, 200, 30});  // alpha, red, green, blue
    struct Case {
        int mode;
        // Expected bytes are the colour times 255, for example 0.2 * 255 = 51. The normal's 0.5
        // falls between 127 and 128, which is one reason for the tolerance of 1.
        int r, g, b;
    } cases[] = {
        {eShaderFlat, 51, 102, 153},      // the uniform colour (0.2, 0.4, 0.6)
        {eShaderFlatColor, 10, 200, 30},  // vertex colour bytes 1..3
        {eShaderNormal, 128, 128, 0},     // normal (0, 0, -1) * 0.5 + 0.5
        {eShaderColorA, 10, 200, 30},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(ShaderModeLabel(k.mode));
        auto* e = Add(coloured, k.mode, {0.2f, 0.4f, 0.6f});
        Frame({e});
        EXPECT_PIXEL_NEAR(AtWorld({0, 0, 0}), k.r, k.g, k.b, 1);
        // Every case draws at the same place, so its entity leaves the global project before the
        // next is added.
        LMXProject::Global().RemoveEntity(e);
    }
}

TEST_F(ViewerTest, ColorAWritesTheVertexAlphaAndIndexWritesFacing) {
    LMXMesh coloured = Quad(-0.5f, 0, 0, 0.4f);
    coloured.colours.assign(4, Color4{64, 255, 0, 0});
    auto* a = Add(coloured, eShaderColorA);
    auto* front = Add(Quad(0.5f, -0.5f, 0, 0.3f), eShaderIndex);
    auto* back = Add(Quad(0.5f, 0.5f, 0, 0.3f, true), eShaderIndex);
    Frame({a, front, back});
    EXPECT_EQ(AtWorld({-0.5f, 0, 0}).a, 64);
    const Pixel f = AtWorld({0.5f, -0.5f, 0}), b = AtWorld({0.5f, 0.5f, 0});
    EXPECT_PIXEL_NEAR(f, 255, 0, 0, 0);
    EXPECT_EQ(f.a, 255);
    // Both facings write the same red, so only alpha tells them apart: 255 for the front, 0 for
    // the back.
    EXPECT_PIXEL_NEAR(b, 255, 0, 0, 0);
    EXPECT_EQ(b.a, 0);
}

TEST_F(ViewerTest, TextureProgramSamplesAnRgbTextureOfOddWidth) {
    LMXMesh quad = Quad(0, 0, 0, 0.8f);
    auto* e = Add(quad, eShaderTexture);
    // Three RGB texels make a row of nine bytes, which is not a multiple of the four-byte row
    // alignment that GL assumes by default for uploads.
    e->mesh.texture.width = 3;
    e->mesh.texture.height = 1;
    e->mesh.texture.format = 16;
    e->mesh.texture.pixels = {255, 0, 0, 0, 255, 0, 0, 0, 255};
    // The entity was added without a texture, so the pixels filled in here reach the GPU only
    // through this call.
    ASSERT_TRUE(e->UpdateTexture());
    // The full and the coarse slot share one texture, so switching between them does not change
    // the picture.
    ASSERT_EQ(e->gpu[eSlotMesh]->texture, e->gpu[eSlotCoarse]->texture);
    Frame({e});
    // u runs along +X: red on the left third, blue on the right third.
    EXPECT_PIXEL_NEAR(AtWorld({-0.7f, 0, 0}), 255, 0, 0, 2);
    // The quad spans -0.8 to 0.8, so u here is 1.5 / 1.6 = 0.94, well inside the last third.
    EXPECT_PIXEL_NEAR(AtWorld({0.7f, 0, 0}), 0, 0, 255, 2);
}

TEST_F(ViewerTest, HeightMapRampIsAnchoredAtHeightZero) {
    // Entirely above 0 (world +Y is down on screen): no blue at the bottom, red at the top.
    LMXMesh above = Quad(0, 0.6f, 0, 0.4f);  // y from 0.2 to 1
    auto* e = Add(above, eShaderHeightMap);
    Frame({e});
    // Samples are taken 0.01 inside the quad's edges, since a pixel exactly on an edge might not
    // be covered.
    const Pixel low = AtWorld({0, 0.21f, 0}), high = AtWorld({0, 0.99f, 0});
    // If the ramp were stretched over the mesh's own range of 0.2 to 1, its lowest part would be
    // blue. Zero blue shows that the range starts at height 0.
    EXPECT_EQ(low.b, 0);
    EXPECT_GT(low.g, 100);
    EXPECT_GT(high.r, 240);
    EXPECT_LT(high.g, 20);
    LMXProject::Global().RemoveEntity(e);
    // Entirely below 0: blue at the bottom.
    auto* below = Add(Quad(0, -0.6f, 0, 0.4f), eShaderHeightMap);
    Frame({below});
    EXPECT_PIXEL_NEAR(AtWorld({0, -0.99f, 0}), 0, 5, 255, 8);
}

TEST_F(ViewerTest, ColourMapsOfFlatOrOnAxisDataStayFinite) {
    // A flat strip at y = 0 on the Y axis: zero height range and zero radius.
    LMXMesh flat;
    flat.vertices = {{0, 0, 0}};
    auto* point = Add(flat, eShaderRadialMap);
    // A point of six pixels makes sure that the sampled pixel is covered despite rounding.
    point->pointSize = 6;
    LMXMesh level;  // points all at height 0
    level.vertices = {{0.4f, 0, 0}, {0.6f, 0, 0.5f}, {0.8f, 0, 1}};
    auto* strip = Add(level, eShaderHeightMap);
    strip->pointSize = 6;
    Frame({point, strip});
    // Height range and radius are both zero here, and dividing by them unguarded would give NaN
    // instead of a colour.
    EXPECT_PIXEL_NEAR(AtWorld({0, 0, 0}), 255, 0, 0, 1);  // on the axis: red, full brightness
    // Perspective decides which point this reads: (0.8, 0, 1) is 4 units from the eye and 0.8 / 4
    // equals 0.6 / 3, so it is the third vertex that lands on this pixel.
    const Pixel s = AtWorld({0.6f, 0, 0});
    EXPECT_PIXEL_NEAR(s, 0, 204, 0, 2);  // green at height 0
}

TEST_F(ViewerTest, RadialMapIsRedOnTheAxisAndDarkAtTheBottom) {
    LMXMesh cloud;
    // Colour follows the distance from the Y axis and brightness follows the height. The first two
    // points share the axis but differ in height; the last two share the height but differ in
    // radius.
    cloud.vertices = {{0, -1, 0}, {0, 1, 0}, {1, 1, 0}};
    auto* e = Add(cloud, eShaderRadialMap);
    e->pointSize = 6;
    Frame({e});
    EXPECT_PIXEL_NEAR(AtWorld({0, 1, 0}), 255, 0, 0, 1);
    EXPECT_PIXEL_NEAR(AtWorld({0, -1, 0}), 0, 0, 0, 1);
    EXPECT_PIXEL_NEAR(AtWorld({1, 1, 0}), 0, 0, 255, 1);  // farthest from the axis: blue
}

TEST_F(ViewerTest, PointsAndBoundingBoxLinesAreDrawn) {
    LMXMesh cloud;
    cloud.vertices = {{-0.5f, 0, 0}, {0.5f, 0.25f, 0}};
    auto* e = Add(cloud, eShaderFlat, {0, 1, 0});
    EXPECT_EQ(e->gpu[eSlotMesh]->drawMode, eDrawPoints);
    auto* box = Add(Quad(0, 0, 0, 0.2f), eShaderFlat, {0, 0, 1});
    // The box is made larger than the quad by hand, so its lines can be sampled away from the
    // quad's own pixels.
    box->mesh.boxMin = {-0.8f, -0.8f, 0};
    box->mesh.boxMax = {0.8f, 0.8f, 0};
    box->ShowBoundingBox(true);
    box->lineWidth = 3;
    Frame({e, box});
    EXPECT_PIXEL_NEAR(AtWorld({-0.5f, 0, 0}), 0, 255, 0, 0);
    EXPECT_PIXEL_NEAR(AtWorld({0.5f, 0.25f, 0}), 0, 255, 0, 0);
    EXPECT_PIXEL_NEAR(AtWorld({0, -0.8f, 0}), 0, 0, 255, 0);   // the box's top edge
    // Black here shows that the box is drawn as lines and not filled.
    EXPECT_PIXEL_NEAR(AtWorld({0, 0.5f, 0}), 0, 0, 0, 0);      // inside the box, outside the quad
}

TEST_F(ViewerTest, SelectionOverlayMarksSelectedVerticesOfMeshesAndClouds) {
    auto* mesh = Add(Quad(-0.5f, 0, 0, 0.3f), eShaderFlat, {1, 0, 0});
    mesh->mesh.selection = {0};
    // The test writes the selection list directly, so it must be uploaded before the overlay can
    // show it.
    mesh->UpdateSelectionBuffer();
    LMXMesh cloud;
    cloud.vertices = {{0.5f, 0, 0}, {0.5f, 0.5f, 0}};
    auto* points = Add(cloud, eShaderFlat, {1, 0, 0});
    points->mesh.selection = {1};
    points->UpdateSelectionBuffer();
    Frame({mesh, points});
    // The quad's centre lies on the diagonal between its two faces. Because both are marked, the
    // overlay colour (0.1, 0.8, 0.1) is found there whichever face covers the pixel.
    EXPECT_PIXEL_NEAR(AtWorld({-0.5f, 0, 0}), 26, 204, 26, 1);  // both faces touch vertex 0
    EXPECT_PIXEL_NEAR(AtWorld({0.5f, 0, 0}), 255, 0, 0, 0);
    EXPECT_PIXEL_NEAR(AtWorld({0.5f, 0.5f, 0}), 26, 204, 26, 1);
}

TEST_F(ViewerTest, OnlyRenderSelectedShowsJustTheSelectionInTheNormalColouring) {
    auto& r = LMXRender::Instance();
    r.onlyRenderSelected = true;
    LMXMesh cloud;
    cloud.vertices = {{-0.5f, 0, 0}, {0.5f, 0, 0}};
    auto* e = Add(cloud, eShaderFlat, {1, 0, 0});
    // Only the second point is selected. It must appear in its own red and not in the overlay's
    // green, while the first disappears.
    e->mesh.selection = {1};
    e->UpdateSelectionBuffer();
    auto* unselected = Add(Quad(0, 0.6f, 0, 0.2f), eShaderFlat, {0, 0, 1});
    Frame({e, unselected});
    EXPECT_PIXEL_NEAR(AtWorld({-0.5f, 0, 0}), 0, 0, 0, 0);
    EXPECT_PIXEL_NEAR(AtWorld({0.5f, 0, 0}), 255, 0, 0, 0);
    EXPECT_PIXEL_NEAR(AtWorld({0, 0.6f, 0}), 0, 0, 255, 0);  // no selection: drawn normally
}

TEST_F(ViewerTest, ClipPlaneAndClipSphereCutAwayWhatTheyShould) {
    auto* e = Add(Quad(0, 0, 0, 0.9f), eShaderFlat, {1, 1, 1});
    auto& r = LMXRender::Instance();
    // The plane cuts the side its normal points to, so x = 0.1 survives and x = 0.3 does not.
    ASSERT_TRUE(r.SetClipPlane(0, {0.2f, 0, 0}, {1, 0, 0}));  // keeps x <= 0.2
    r.clipPlaneEnabled[0] = true;
    Frame({e});
    EXPECT_PIXEL_NEAR(AtWorld({0.1f, 0, 0}), 255, 255, 255, 0);
    EXPECT_PIXEL_NEAR(AtWorld({0.3f, 0, 0}), 0, 0, 0, 0);
    // The plane would also cut the sample at x = 0.5, so it is switched off to let the sphere
    // alone account for the result.
    r.clipPlaneEnabled[0] = false;
    r.clipSphereEnabled = true;
    r.clipSphereCenter = {-0.5f, 0, 0};
    r.clipSphereRadius = 0.2f;
    Frame({e});
    // The sphere keeps its inside: 0.1 from the centre is within the radius of 0.2, 0.3 is not.
    EXPECT_PIXEL_NEAR(AtWorld({-0.5f, 0.1f, 0}), 255, 255, 255, 0);
    EXPECT_PIXEL_NEAR(AtWorld({-0.5f, 0.3f, 0}), 0, 0, 0, 0);
    EXPECT_PIXEL_NEAR(AtWorld({0.5f, 0, 0}), 0, 0, 0, 0);
}

TEST_F(ViewerTest, ClipPlanesAcceptUnitNormalsWithinAToleranceAndStoreThemNormalised) {
    auto& r = LMXRender::Instance();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    ASSERT_TRUE(r.SetClipPlane(1, {0, 2, 0}, {0, 0.9999999f, 0}));
    EXPECT_EQ(r.clipPlanes[1].y, 1.0f);
    // w is minus the dot product of normal and point, here -(1 * 2).
    EXPECT_FLOAT_EQ(r.clipPlanes[1].w, -2.0f);
    const Vec4 before = r.clipPlanes[1];
    // Refused are a normal of half length, a zero normal, a NaN in the point or the normal, and
    // the indices 3 and -1. After all of these the stored plane must be unchanged.
    struct Case {
        int index;
        Vec3 point, normal;
    } refused[] = {{1, {0, 0, 0}, {0, 0.5f, 0}}, {1, {0, 0, 0}, {0, 0, 0}}, {1, {nan, 0, 0}, {0, 1, 0}},
                   {1, {0, 0, 0}, {nan, 1, 0}}, {3, {0, 0, 0}, {0, 1, 0}}, {-1, {0, 0, 0}, {0, 1, 0}}};
    for (const Case& k : refused) EXPECT_FALSE(r.SetClipPlane(k.index, k.point, k.normal));
    EXPECT_TRUE(r.clipPlanes[1] == before);

    Mat4 frame;
    // The matrix is column-major: elements 8 to 10 hold the third axis and 12 to 14 the origin.
    frame[8] = 0, frame[9] = 0, frame[10] = 2;  // axis (0, 0, 2), origin (0, 0, 3)
    frame[14] = 3;
    ASSERT_TRUE(r.SetClipPlaneFromMatrix(0, frame));
    // The axis of length 2 is scaled to unit length, and w is -(1 * 3). The matrix route therefore
    // accepts scaled frames, but not the zero axis tried next, which has no direction.
    EXPECT_TRUE(r.clipPlanes[0] == (Vec4{0, 0, 1, -3}));
    frame[10] = 0;
    EXPECT_FALSE(r.SetClipPlaneFromMatrix(0, frame));
}

TEST_F(ViewerTest, FarEntitiesDrawTheCoarseCopyUnlessTheyShowASelection) {
    LMXMesh cloud;
    // All points lie on the view axis and project to the centre pixel, so that one pixel tells
    // whether any of them were drawn.
    for (int i = 0; i < 2000; ++i) cloud.vertices.push_back({0, 0, 0.0001f * float(i)});
    auto* e = Add(cloud, eShaderFlat, {1, 1, 1});
    // Keeping every third of 2000 vertices, 0 to 1998, leaves 667.
    ASSERT_EQ(e->gpu[eSlotCoarse]->vertexCount, 667u);  // 2000 thinned by floor(log10 2000) = 3
    e->gpu[eSlotMesh]->Release();  // what is drawn now tells which slot was chosen
    auto& r = LMXRender::Instance();
    float depth = 0;
    ASSERT_TRUE(r.IsEntityVisible(e, depth));
    ASSERT_GT(depth, 0.963f);  // from distance 3 (object size 1) everything counts as far
    Frame({e});
    EXPECT_PIXEL_NEAR(AtWorld({0, 0, 0}), 255, 255, 255, 0);
    // Without adaptive rendering the full slot is chosen, and since its buffers were released the
    // pixel stays black.
    r.adaptiveRendering = false;
    Frame({e});
    EXPECT_PIXEL_NEAR(AtWorld({0, 0, 0}), 0, 0, 0, 0);
}

TEST_F(ViewerTest, VisibilityOfPointBoxesEdgeOnBoxesAndBoxesOutsideTheView) {
    auto& r = LMXRender::Instance();
    LMXMesh one;
    one.vertices = {{100, 100, 100}};
    auto* point = Add(one);
    // The starting value is a marker: it must still be 0.5 after the call, because a single-point
    // box is accepted without computing a depth, even at a position far from the view.
    float depth = 0.5f;
    EXPECT_TRUE(r.IsEntityVisible(point, depth));  // a single-point box is always drawn
    EXPECT_EQ(depth, 0.5f);
    auto* outside = Add(Quad(50, 0, 0, 0.5f));
    EXPECT_FALSE(r.IsEntityVisible(outside, depth));
    // A line of points along the screen's vertical projects to a box of zero width: still seen.
    LMXMesh line;
    line.vertices = {{0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}};
    auto* column = Add(line);
    EXPECT_TRUE(r.IsEntityVisible(column, depth));
    auto* inView = Add(Quad(0, 0, 0, 0.5f));
    EXPECT_TRUE(r.IsEntityVisible(inView, depth));
    // A depth below 1 lies in front of the far plane.
    EXPECT_LT(depth, 1.0f);
}

TEST_F(ViewerTest, ColourRuleForSelectionLockingAndMeshColourMode) {
    auto& r = LMXRender::Instance();
    auto* selected = Add(Quad(-0.5f, 0, 0, 0.2f), eShaderFlat, {0, 0, 1});
    selected->Select();
    auto* locked = Add(Quad(0.5f, 0, 0, 0.2f), eShaderFlat, {0, 0, 1});
    locked->locked = true;
    auto* heightSelected = Add(Quad(0, 0.5f, 0, 0.2f), eShaderHeightMap);
    heightSelected->Select();
    r.showMeshColor = true;
    Frame({selected, locked, heightSelected});
    // The colours are (0.75, 0.3, 0.3) for the selection and 0.5 grey for the lock. Both replace
    // the entity's blue even with showMeshColor on.
    EXPECT_PIXEL_NEAR(AtWorld({-0.5f, 0, 0}), 191, 77, 77, 1);   // selectColor wins
    EXPECT_PIXEL_NEAR(AtWorld({0.5f, 0, 0}), 128, 128, 128, 1);  // locked grey
    // The patch spans y from 0.3 to 0.7, so 0.69 is just inside its highest edge.
    const Pixel h = AtWorld({0, 0.69f, 0});
    EXPECT_GT(h.r, 200);  // still the height ramp (top of the patch is red), not selectColor
    EXPECT_LT(h.g, 60);
}

TEST_F(ViewerTest, DrawLeavesTheStateThePartsPromise) {
    auto& r = LMXRender::Instance();
    auto* onTop = Add(Quad(0, 0, 0, 0.5f), eShaderStandard);
    // This entity turns on on-top drawing, wide lines, the selection overlay, the bounding box and
    // the axis together, and the second one adds wireframe. A state left behind by one of them
    // shows up in the queries below.
    onTop->onTop = true;
    onTop->lineWidth = 4;
    onTop->mesh.selection = {0};
    onTop->UpdateSelectionBuffer();
    onTop->ShowBoundingBox(true);
    onTop->ShowAxis(true);
    auto* wire = Add(Quad(0.5f, 0, 0, 0.2f), eShaderStandard);
    wire->SetDrawMode(eDrawWireframe);
    // Set before the frame to a known value, which must still be in force afterwards.
    glDepthFunc(GL_LESS);
    Frame({onTop, wire});
    // The starting values differ from the expected ones, so a query that writes nothing cannot
    // pass. GL_POLYGON_MODE and GL_DEPTH_RANGE return two values each and need arrays.
    GLint vao = -1, polygon[2] = {0, 0}, depthFunc = 0;
    GLfloat range[2] = {-1, -1}, lineWidth = 0, pointSize = 0;
    GLboolean depthMask = GL_FALSE;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    glGetIntegerv(GL_POLYGON_MODE, polygon);
    glGetFloatv(GL_DEPTH_RANGE, range);
    glGetFloatv(GL_LINE_WIDTH, &lineWidth);
    glGetFloatv(GL_POINT_SIZE, &pointSize);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
    glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
    EXPECT_EQ(vao, 0);
    EXPECT_EQ(polygon[0], GL_FILL);
    EXPECT_EQ(range[0], 0.0f);
    EXPECT_EQ(range[1], 1.0f);
    EXPECT_EQ(lineWidth, 1.0f);
    EXPECT_EQ(pointSize, r.pointSize);
    EXPECT_EQ(depthMask, GL_TRUE);
    EXPECT_EQ(depthFunc, GL_LESS);
    EXPECT_FALSE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));  // EndDraw turns culling back on
    // Checked last, so that errors raised by the queries above are caught too.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ViewerTest, DrawSceneHonoursTheMainProjectsVisibility) {
    auto& project = LMXProject::Global();
    auto* mesh = Add(Quad(-0.5f, 0, 0, 0.2f), eShaderFlat, {1, 0, 0});
    (void)mesh;
    LMXMesh quad = Quad(0.5f, 0, 0, 0.2f);
    auto* system = project.AddEntity(eSystemList, &quad);
    // System entities start in shader mode 0 with a fixed grey, so mode and colour are set after
    // adding to get an exact green.
    system->SetShaderMode(eShaderFlat);
    system->color = {0, 1, 0};
    project.visible = false;
    auto& r = LMXRender::Instance();
    // The frame is written out because DrawScene itself picks what to draw from the project,
    // whereas Frame is handed its entities. The pixels must be read back by hand before AtWorld
    // can sample them.
    r.BeginDraw();
    r.ClearBuffers({0, 0, 0, 1});
    r.DrawScene();
    r.EndDraw();
    pixels = gl().readPixels();
    EXPECT_PIXEL_NEAR(AtWorld({-0.5f, 0, 0}), 0, 0, 0, 0);
    EXPECT_PIXEL_NEAR(AtWorld({0.5f, 0, 0}), 0, 255, 0, 0);
}

}  // namespace
}  // namespace kelvane::test
