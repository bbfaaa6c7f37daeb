/*
 * Runs KLV::TessellateBodies against parts built in the simulated host and checks the LMX meshes
 * it appends to the caller's list. Tests connect the add-in first, then fill a document with boxes
 * and balls, whose bounds and triangle counts can be worked out by hand. The call names no
 * document: what the host has open and selected is its hidden input, so the order of NewDocument,
 * Select and Tessellate calls matters. The last test goes one level down and hands
 * ReadTessellationFaces a tessellation directly, to control how many vertices the mesh already
 * holds.
 */
#include <clocale>
#include <cmath>

#include "addin/tessellation.h"
#include "import_helpers.h"

using namespace kelvane::test;

namespace {

// The size is the full edge length, not half of it: center {1, 2, 3} with size {2, 4, 6} spans {0,
// 0, 0} to {2, 4, 6}.
hostsim::Solid Box(hostsim::Vec3 center, hostsim::Vec3 size) {
    hostsim::Solid s;
    s.kind = hostsim::Solid::Box;
    s.center = center;
    s.size = size;
    return s;
}

hostsim::Solid Ball(hostsim::Vec3 center, double radius) {
    hostsim::Solid s;
    s.kind = hostsim::Solid::Sphere;
    s.center = center;
    s.radius = radius;
    return s;
}

// Owns the meshes TessellateBodies hands out.
struct OwnedMeshes {
    std::vector<LMX::LMXMeshExt*> list;
    ~OwnedMeshes() {
        // A null entry may be in the list when a failed ASSERT leaves a test early; deleting null
        // does nothing.
        for (LMX::LMXMeshExt* m : list) delete m;
    }
    const LMX::LMXMeshExt* Named(const std::string& name) const {
        for (const LMX::LMXMeshExt* m : list)
            if (m->name == name) return m;
        return nullptr;
    }
};

// An ASSERT in here returns from this helper only, so the calling test goes on after a fatal
// failure.
void ExpectSound(const LMX::LMXMeshExt& m) {
    ASSERT_FALSE(m.vertices.empty());
    EXPECT_EQ(m.normals.size(), m.vertices.size());
    for (const LMX::Face& f : m.faces)
        for (uint32_t i : f) ASSERT_LT(i, m.vertices.size());
    EXPECT_TRUE(m.colours.empty());
    EXPECT_TRUE(m.texcoords.empty());
    EXPECT_TRUE(m.translation == (LMX::Vec3{0, 0, 0}));
}

struct LocaleScope {
    // A null locale only queries the current setting. The text is copied because later setlocale
    // calls may overwrite the returned buffer.
    std::string saved = std::setlocale(LC_ALL, nullptr);
    ~LocaleScope() { std::setlocale(LC_ALL, saved.c_str()); }
};

}  // namespace

using TessellationTest = ImportTest;

TEST_F(TessellationTest, VisibleBodiesOfThePartBecomeOneMeshEachAndOtherDocumentsGiveNothing) {
    Connect();
    OwnedMeshes none;
    app->NewDocument(host::kDocAssembly, "Assembly");
    KLV::TessellateBodies(none.list, 0.01, true);
    app->NewDocument(host::kDocDrawing, "Drawing");
    KLV::TessellateBodies(none.list, 0.01, true);
    EXPECT_TRUE(none.list.empty());

    hostsim::Document* part = NewPart();
    app->AddBody(part, "Block", {Box({1, 2, 3}, {2, 4, 6})});
    hostsim::Body* ball = app->AddBody(part, "Ball", {Ball({10, 0, 0}, 1.5)});
    hostsim::Body* hidden = app->AddBody(part, "Hidden", {Box({0, 0, 0}, {1, 1, 1})});
    hidden->SetVisible(false);  // hidden in the tree: not among the visible bodies
    ball->HideBody(true);       // display switched off: still a visible body
    OwnedMeshes out;
    out.list.push_back(nullptr);  // appended to, never cleared
    KLV::TessellateBodies(out.list, 0.01, true);
    // The null entry plus two bodies: "Ball" counts although its display is off, "Hidden" does
    // not.
    ASSERT_EQ(out.list.size(), 3u);
    EXPECT_EQ(out.list[0], nullptr);
    out.list.erase(out.list.begin());
    EXPECT_EQ(out.list[0]->name, "Block");
    EXPECT_EQ(out.list[1]->name, "Ball");

    const LMX::LMXMeshExt& block = *out.list[0];
    ExpectSound(block);
    // Six sides of two triangles each.
    EXPECT_EQ(block.faces.size(), 12u);
    EXPECT_TRUE(block.boxMin == (LMX::Vec3{0, 0, 0}));
    EXPECT_TRUE(block.boxMax == (LMX::Vec3{2, 4, 6}));
    // Each normal points out of the box through the face its vertex lies on.
    for (size_t i = 0; i < block.vertices.size(); ++i) {
        // With the centre subtracted, a vertex on the side x = 2 has p.x = 1, and its outward
        // normal (1, 0, 0) gives a dot product of 1. A normal pointing inwards would give -1.
        const LMX::Vec3 p = block.vertices[i] - LMX::Vec3{1, 2, 3}, n = block.normals[i];
        EXPECT_NEAR(LMX::Length(n), 1.0f, 1e-5f);
        EXPECT_GT(LMX::Dot(p, n), 0.0f);
    }
    const LMX::LMXMeshExt& sphere = *out.list[1];
    ExpectSound(sphere);
    for (const LMX::Vec3& v : sphere.vertices) EXPECT_NEAR(LMX::Length(v - LMX::Vec3{10, 0, 0}), 1.5f, 1e-4f);
    // A chord of each triangle stays within the tolerance of the surface.
    for (const LMX::Face& f : sphere.faces) {
        const LMX::Vec3 c = (sphere.vertices[f[0]] + sphere.vertices[f[1]] + sphere.vertices[f[2]]) / 3.0f;
        // The centroid of a flat triangle lies below the sphere, so the difference is the depth of
        // the gap. The limit is the requested 0.01 plus a little room for float rounding.
        EXPECT_LT(1.5f - LMX::Length(c - LMX::Vec3{10, 0, 0}), 0.011f);
    }
    EXPECT_NE(LogText().find("Extracted tessellated mesh: Block with " + std::to_string(block.vertices.size()) +
                             " vertices and 12 faces."),
              std::string::npos);

    // Without faces: vertices and normals only.
    OwnedMeshes points;
    KLV::TessellateBodies(points.list, 0.01, false);
    ASSERT_EQ(points.list.size(), 2u);
    EXPECT_TRUE(points.list[0]->faces.empty());
    EXPECT_EQ(points.list[0]->vertices.size(), block.vertices.size());
}

TEST_F(TessellationTest, SelectedFacesAndBodyFeaturesLimitTheBodiesAndTheirTriangles) {
    Connect();
    hostsim::Document* part = NewPart();
    app->AddBody(part, "Block", {Box({0, 0, 0}, {2, 2, 2})});
    app->AddBody(part, "Other", {Box({5, 0, 0}, {1, 1, 1})});

    app->SelectFace(part, "Block", 0);
    // The last argument adds to the selection instead of replacing it, so both sides of the block
    // are selected for the call below.
    app->SelectFace(part, "Block", 3, true);
    OwnedMeshes two;
    KLV::TessellateBodies(two.list, 0.01, true);
    ASSERT_EQ(two.list.size(), 1u);
    EXPECT_EQ(two.list[0]->name, "Block");
    ExpectSound(*two.list[0]);
    EXPECT_EQ(two.list[0]->faces.size(), 4u);
    // Two sides with four corners each; vertices are not merged between sides.
    EXPECT_EQ(two.list[0]->vertices.size(), 8u);  // every vertex the two faces' tessellation holds

    // A body feature counts as all its faces.
    app->SelectFeature(part, "Other");
    OwnedMeshes feature;
    KLV::TessellateBodies(feature.list, 0.01, true);
    // Selecting the feature replaced the two faces of "Block", otherwise both bodies would come
    // back here.
    ASSERT_EQ(feature.list.size(), 1u);
    EXPECT_EQ(feature.list[0]->name, "Other");
    EXPECT_EQ(feature.list[0]->faces.size(), 12u);

    // A selection without faces is no selection: every body whole.
    app->SelectFeature(part, "Top Plane");
    OwnedMeshes all;
    KLV::TessellateBodies(all.list, 0.01, true);
    ASSERT_EQ(all.list.size(), 2u);
    EXPECT_EQ(all.list[0]->faces.size(), 12u);
    EXPECT_EQ(all.list[1]->faces.size(), 12u);
}

TEST_F(TessellationTest, BodyNamesTheLocaleCannotConvertAndEmptyNamesBecomeUnnamed) {
    // The locale is process-wide. The scope object puts it back on each way out, including the
    // early returns of ASSERT and GTEST_SKIP.
    LocaleScope restore;
    Connect();
    hostsim::Document* part = NewPart();
    app->AddBody(part, "", {Box({0, 0, 0}, {1, 1, 1})});
    // The two escaped bytes are one non-ASCII letter in UTF-8, which the "C" locale set below
    // cannot represent. One such letter makes the whole name "Unnamed"; no partial name is kept.
    app->AddBody(part, "K\xC3\xB6rper", {Box({3, 0, 0}, {1, 1, 1})});
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    OwnedMeshes plain;
    KLV::TessellateBodies(plain.list, 0.01, true);
    ASSERT_EQ(plain.list.size(), 2u);
    EXPECT_EQ(plain.list[0]->name, "Unnamed");
    EXPECT_EQ(plain.list[1]->name, "Unnamed");

    // setlocale returns null when the system lacks this locale. The checks above have already run
    // by then, so only the UTF-8 half is skipped.
    if (!std::setlocale(LC_ALL, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
    OwnedMeshes utf8;
    KLV::TessellateBodies(utf8.list, 0.01, true);
    ASSERT_EQ(utf8.list.size(), 2u);
    EXPECT_EQ(utf8.list[1]->name, "K\xC3\xB6rper");
    // U+1F600 is a surrogate pair in UTF-16 and must become one four-byte sequence. The expected
    // literal is split because a "b" right after \x80 would be read as another hex digit.
    EXPECT_EQ(KLV::WideToNarrow(u"a\U0001F600b"), "a\xF0\x9F\x98\x80" "b");
    // A high surrogate without its partner fails the whole conversion: even the leading "a" is
    // lost and the result is empty.
    EXPECT_EQ(KLV::WideToNarrow(std::u16string(u"a") + char16_t(0xD800)), "");
}

TEST_F(TessellationTest, FaceIndicesOutsideTheMeshAreDropped) {
    Connect();
    hostsim::Document* part = NewPart();
    hostsim::Body* body = app->AddBody(part, "Block", {Box({0, 0, 0}, {1, 1, 1})});
    // The empty argument asks for no particular faces and yields the whole box, as the 12
    // triangles below confirm.
    com::ComPtr<host::ITessellation> t = body->GetTessellation({});
    ASSERT_TRUE(t);
    t->SetNeedFaceFacetMap(true);
    t->Tessellate();
    const int vertices = t->GetVertexCount();
    LMX::LMXMeshExt whole;
    // Only the number of vertices matters to the index check, so they stay at their default
    // values.
    whole.vertices.resize(size_t(vertices));
    KLV::ReadTessellationFaces(whole, t->GetFacetCount(), vertices, body, t.Get());
    EXPECT_EQ(whole.faces.size(), 12u);
    // A mesh short of the tessellation's vertices: every triangle would index past it.
    LMX::LMXMeshExt shortMesh;
    shortMesh.vertices.resize(size_t(vertices / 2));
    KLV::ReadTessellationFaces(shortMesh, t->GetFacetCount(), vertices, body, t.Get());
    for (const LMX::Face& f : shortMesh.faces)
        for (uint32_t i : f) EXPECT_LT(i, shortMesh.vertices.size());
    EXPECT_LT(shortMesh.faces.size(), 12u);
    // Appended after earlier vertices: indices shift by them.
    LMX::LMXMeshExt appended;
    appended.vertices.resize(size_t(vertices) + 5);
    // The 5 is passed nowhere; it can only follow from the mesh's vertex count less the
    // tessellation's, (n + 5) - n. The mesh must therefore already hold this tessellation's
    // vertices at its end when the faces are read.
    KLV::ReadTessellationFaces(appended, t->GetFacetCount(), vertices, body, t.Get());
    ASSERT_EQ(appended.faces.size(), 12u);
    for (size_t i = 0; i < 12; ++i)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(appended.faces[i][k], whole.faces[i][k] + 5);
}
