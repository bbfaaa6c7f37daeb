// The Clip Sphere and Create Entity pages through the simulated host: points clicked on scans, the
// previews they give, what OK makes (the renderer's clip sphere, 3D sketch entities) and what
// closing the pages leaves of the user's own geometry.
#include <cmath>
#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "analysis/geometry_entity.h"
#include "formats/lxb_file.h"
#include "framework/stream_holder.h"
#include "pages/clip_sphere_page.h"
#include "pages/create_entity_page.h"
#include "pages/page_host.h"
#include "view_pick_helpers.h"

using namespace kelvane::test;
using nlohmann::json;

namespace {

// The user's own geometry, read with the scan: a drawn point and a drawn line.
const char* kUserGeometry = R"({"Geometry": [
    {"PointNumber": 1, "LineNumber": 1, "PlaneNumber": 0, "SphereNumber": 0, "AxisNumber": 0, "CircleNumber": 0,
     "CylinderNumber": 0},
    {"Name": "Line1", "Radius": 0, "GTType": 2, "Center": {"x": 0.5, "y": 0.5, "z": 0.5},
     "Normal": {"x": 0, "y": 0, "z": 1}, "Color": {"x": 0, "y": 0, "z": 1},
     "LineStart": {"x": 0.5, "y": 0.5, "z": 0}, "LineEnd": {"x": 0.5, "y": 0.5, "z": 1}},
    {"Name": "Point1", "Radius": 0, "GTType": 1, "Center": {"x": 0.25, "y": 0.5, "z": 0},
     "Normal": {"x": 0, "y": 1, "z": 0}, "Color": {"x": 0, "y": 1, "z": 0}}
]})";

// The names of the geometry entities a saved document holds.
std::vector<std::string> GeometryNames(const json& project) {
    std::vector<std::string> names;
    if (project.contains("Geometry"))
        for (const json& e : project.at("Geometry"))
            if (e.contains("Name")) names.push_back(e.at("Name").get<std::string>());
    return names;
}

float Distance(LMX::Vec3 a, LMX::Vec3 b) { return LMX::Length(a - b); }

class GeometryPagesTest : public ViewPickTest {
protected:
    void TearDown() override {
        clipSphere = nullptr;
        createEntity = nullptr;
        ViewPickTest::TearDown();
    }
    // A metre part with one scan read from a project file that also holds the user's geometry.
    hostsim::Document* PartWithScan(const LMX::LMXMesh& scan) {
        Connect();
        hostsim::Document* part = NewPart("Part", host::kUnitMetre);
        LMX::LMXMeshExt mesh;
        mesh.vertices = scan.vertices;
        mesh.faces = scan.faces;
        mesh.name = "Scan";
        const std::filesystem::path source = tempDir() / "Scan.lxb";
        EXPECT_TRUE(LMX::SaveLXBFile(source.string(), {&mesh}, kUserGeometry));
        StartImport({source.string()});
        AcceptAndRun();
        EXPECT_EQ(Meshes(part).size(), 1u);
        return part;
    }
    // The geometry the document would save now.
    std::vector<std::string> SavedGeometry(hostsim::Document* doc) {
        const std::filesystem::path file = tempDir() / ("Saved" + std::to_string(++saves) + ".part");
        app->SaveDocument(doc, file);
        std::filesystem::path meshFile = file;
        meshFile.replace_extension(".lxb");
        return GeometryNames(ProjectText(meshFile));
    }
    template <class Handler>
    Handler* OpenPage(const std::string& command, com::ComPtr<Handler>& keep) {
        EXPECT_EQ(app->RunCommand(command), com::S_OK);
        KLV::CUserPropertyManagerPage* pages = KLV::Globals().pageHost;
        keep = pages ? dynamic_cast<Handler*>(pages->handler) : nullptr;
        return keep.Get();
    }
    static LMX::LMXMesh BallAt(LMX::Vec3 centre, float radius) {
        LMX::LMXMesh m = Sphere(radius);
        for (LMX::Vec3& v : m.vertices) v = v + centre;
        return m;
    }

    com::ComPtr<KLV::PMPClipSphereHandler> clipSphere;
    com::ComPtr<KLV::PMPCreateEntityHandler> createEntity;
    int saves = 0;
};

}  // namespace

TEST(SphereThroughPoints, TwoPointsGiveTheSphereOnTheirMidpointOthersAFitOrNothing) {
    const auto two = KLV::SphereThroughPoints({{1, 2, 3}, {3, 2, 3}});
    ASSERT_TRUE(two);
    EXPECT_FLOAT_EQ(two->radius, 1.0f);
    EXPECT_FLOAT_EQ(two->center.x, 2.0f);
    EXPECT_FLOAT_EQ(two->center.y, 2.0f);
    // Three points: their circle; four on a sphere: that sphere.
    const auto three = KLV::SphereThroughPoints({{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}});
    ASSERT_TRUE(three);
    EXPECT_NEAR(three->radius, 1.0f, 1e-5);
    const auto four = KLV::SphereThroughPoints({{2, 0, 1}, {0, 2, 1}, {-2, 0, 1}, {0, 0, 3}});
    ASSERT_TRUE(four);
    EXPECT_NEAR(four->radius, 2.0f, 1e-4);
    EXPECT_NEAR(four->center.z, 1.0f, 1e-4);
    // Nothing for one point, a pair on one spot, four points on one circle, or collinear three.
    EXPECT_FALSE(KLV::SphereThroughPoints({{1, 1, 1}}));
    EXPECT_FALSE(KLV::SphereThroughPoints({{1, 1, 1}, {1, 1, 1}}));
    EXPECT_FALSE(KLV::SphereThroughPoints({{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}}));
    EXPECT_FALSE(KLV::SphereThroughPoints({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}));
}

TEST_F(GeometryPagesTest, ClipSphereFromFourPointsOnASphereScanHasItsRadius) {
    const LMX::Vec3 c{0.5f, -0.25f, 0.75f};
    const float r = 1.5f;
    hostsim::Document* part = PartWithScan(BallAt(c, r));
    LookAt(c, {0, 0, -1}, {0, 1, 0}, 12);
    EXPECT_EQ(app->CommandState("ClipSphereEnabled"), 1);
    KLV::PMPClipSphereHandler* page = OpenPage("ClipSphere", clipSphere);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(com::Utf16ToUtf8(app->OpenPage()->title), "Clip Sphere");
    EXPECT_EQ(app->OpenPage()->options, 7);
    EXPECT_EQ(app->CommandState("ClipSphereEnabled"), 0);  // a page is open

    // A right click and a click on the background add nothing.
    ClickAt(c + LMX::Vec3{0, 0, r}, 1);
    ClickPixel(2, 2);
    EXPECT_EQ(page->picked.Count(), 0u);

    // One point: no preview; two: the sphere on their midpoint through both.
    ClickAt(c + LMX::Vec3{0, 0, r});
    EXPECT_EQ(page->picked.Count(), 1u);
    EXPECT_EQ(page->sphere, nullptr);
    ClickAt(c + LMX::Vec3{0.8f, 0, 0.6f} * r);
    ASSERT_EQ(page->picked.Count(), 2u);
    ASSERT_NE(page->sphere, nullptr);
    const std::vector<LMX::Vec3> pair = page->picked.Centres();
    EXPECT_NEAR(page->sphere->radius, Distance(pair[0], pair[1]) * 0.5f, 1e-5);
    EXPECT_NEAR(Distance(page->sphere->center, (pair[0] + pair[1]) * 0.5f), 0.0f, 1e-5);

    ClickAt(c + LMX::Vec3{0, 0.8f, 0.6f} * r);
    ClickAt(c + LMX::Vec3{-0.8f, 0, 0.6f} * r);
    ASSERT_EQ(page->picked.Count(), 4u);
    ASSERT_NE(page->sphere, nullptr);
    EXPECT_NEAR(page->sphere->radius, r, 0.03f);
    EXPECT_NEAR(Distance(page->sphere->center, c), 0.0f, 0.03f);
    const LMX::Vec3 fitted = page->sphere->center;
    const float fittedRadius = page->sphere->radius;

    app->ClosePage(true);
    Idle();
    EXPECT_EQ(app->CommandState("ClipSphereEnabled"), 3);
    // The view was zoomed to the clip sphere's box.
    hostsim::View* v = app->ActiveViewOf();
    EXPECT_NEAR(v->camera.target[0], fitted.x, 1e-4);
    EXPECT_NEAR(v->camera.target[1], fitted.y, 1e-4);
    EXPECT_NEAR(v->camera.target[2], fitted.z, 1e-4);
    const double boxRadius = std::sqrt(3.0) * fittedRadius;
    EXPECT_NEAR(v->camera.distance, boxRadius / std::sin(v->camera.fovDegrees * M_PI / 360.0) * 1.1, 1e-3);
    // The page's points and preview are gone; the user's geometry stays.
    EXPECT_EQ(page->picked.Count(), 0u);
    EXPECT_EQ(page->preview.Count(), 0u);
    EXPECT_EQ(SavedGeometry(part), (std::vector<std::string>{"Line1", "Point1"}));
    EXPECT_FALSE(KLV::Globals().pageHost->holdsPage);

    // Picked again, the command switches the clip sphere off instead of opening the page.
    ASSERT_EQ(app->RunCommand("ClipSphere"), com::S_OK);
    EXPECT_EQ(app->OpenPage(), nullptr);
    EXPECT_EQ(app->CommandState("ClipSphereEnabled"), 1);
}

TEST_F(GeometryPagesTest, ClipSphereButtonsAndCancelLeaveTheClipSphereAndGeometryAsTheyWere) {
    const LMX::Vec3 c{0, 0, 0};
    hostsim::Document* part = PartWithScan(BallAt(c, 1));
    LookAt(c, {0, 0, -1}, {0, 1, 0}, 8);
    KLV::PMPClipSphereHandler* page = OpenPage("ClipSphere", clipSphere);
    ASSERT_NE(page, nullptr);
    ClickAt({0, 0, 1});
    ClickAt({0.6f, 0, 0.8f});
    ClickAt({0, 0.6f, 0.8f});
    ASSERT_EQ(page->picked.Count(), 3u);
    ASSERT_NE(page->sphere, nullptr);
    app->PressButton("Undo Last");
    Idle();
    EXPECT_EQ(page->picked.Count(), 2u);
    EXPECT_NE(page->sphere, nullptr);
    app->PressButton("Clear All");
    Idle();
    EXPECT_EQ(page->picked.Count(), 0u);
    EXPECT_EQ(page->sphere, nullptr);
    EXPECT_EQ(page->preview.Count(), 0u);
    app->PressButton("Undo Last");  // nothing to undo: still no preview
    Idle();
    EXPECT_EQ(page->sphere, nullptr);
    ClickAt({0, 0, 1});
    ClickAt({0.6f, 0, 0.8f});
    ASSERT_NE(page->sphere, nullptr);
    app->ClosePage(false);
    Idle();
    EXPECT_EQ(app->CommandState("ClipSphereEnabled"), 1);
    EXPECT_EQ(page->picked.Count(), 0u);
    EXPECT_EQ(page->preview.Count(), 0u);
    EXPECT_EQ(SavedGeometry(part), (std::vector<std::string>{"Line1", "Point1"}));

    // Accepting with a single point leaves the clip sphere off.
    page = OpenPage("ClipSphere", clipSphere);
    ASSERT_NE(page, nullptr);
    ClickAt({0, 0, 1});
    app->ClosePage(true);
    Idle();
    EXPECT_EQ(app->CommandState("ClipSphereEnabled"), 1);
}

TEST_F(GeometryPagesTest, ALineFromTwoPicksBecomesA3DSketchLineWithThoseEnds) {
    hostsim::Document* part = PartWithScan(BoxMesh({-1, -1, -1}, {1, 1, 1}));
    LookAt({0, 0, 0}, {0, 0, -1}, {0, 1, 0}, 10);
    KLV::PMPCreateEntityHandler* page = OpenPage("CreateEntity", createEntity);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(com::Utf16ToUtf8(app->OpenPage()->title), "Create Entity");
    hostsim::PageControl* combo = app->FindControl("Point", host::kControlCombobox);
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->items.size(), 4u);
    EXPECT_EQ(combo->selection, -1);  // left to the host

    // With no type chosen, picks are kept but nothing is built.
    ClickAt({-0.5f, 0.25f, 1});
    EXPECT_EQ(page->picked.Count(), 1u);
    EXPECT_EQ(page->preview.Count(), 0u);
    // Line: one point is too few; the second gives the line through both.
    app->SelectComboItem("Point", KLV::eCreateLine);
    Idle();
    EXPECT_EQ(page->preview.Count(), 0u);
    ClickAt({0.5f, -0.25f, 1});
    ASSERT_EQ(page->picked.Count(), 2u);
    ASSERT_EQ(page->preview.Count(), 1u);
    const std::vector<LMX::Vec3> ends = page->picked.Centres();
    EXPECT_NEAR(ends[0].z, 1.0f, 1e-3);
    EXPECT_NEAR(ends[0].x, -0.5f, 0.02f);

    // Switching the type rebuilds from the same points.
    app->SelectComboItem("Point", KLV::eCreatePoint);
    Idle();
    EXPECT_EQ(page->preview.Count(), 2u);
    app->SelectComboItem("Point", KLV::eCreateLine);
    Idle();
    ASSERT_EQ(page->preview.Count(), 1u);

    app->ClosePage(true);
    Idle();
    // Exactly one 3D sketch with exactly the page's line: the user's point and line stay framework
    // geometry.
    const std::vector<hostsim::Sketch*> sketches = Sketches3D(part);
    ASSERT_EQ(sketches.size(), 1u);
    ASSERT_EQ(sketches[0]->segments.size(), 1u);
    EXPECT_EQ(sketches[0]->points.size(), 2u);
    const auto& line = sketches[0]->segments[0]->points;
    ASSERT_EQ(line.size(), 2u);
    auto near = [](const hostsim::Vec3& a, LMX::Vec3 b) {
        return std::fabs(a[0] - b.x) < 1e-4 && std::fabs(a[1] - b.y) < 1e-4 && std::fabs(a[2] - b.z) < 1e-4;
    };
    EXPECT_TRUE((near(line[0]->p, ends[0]) && near(line[1]->p, ends[1])) ||
                (near(line[0]->p, ends[1]) && near(line[1]->p, ends[0])));
    EXPECT_EQ(part->editingSketch, nullptr);  // the conversion closed the sketch it opened
    EXPECT_EQ(page->preview.Count(), 0u);
    EXPECT_EQ(SavedGeometry(part), (std::vector<std::string>{"Line1", "Point1"}));
}

TEST_F(GeometryPagesTest, PointsSplinesAndMeshCentresOnAPlane) {
    hostsim::Document* part = PartWithScan(BoxMesh({-1, -1, -1}, {3, 1, 2}));
    LookAt({1, 0, 1}, {0, 0, -1}, {0, 1, 0}, 12);
    KLV::PMPCreateEntityHandler* page = OpenPage("CreateEntity", createEntity);
    ASSERT_NE(page, nullptr);
    app->SelectComboItem("Point", KLV::eCreateSpline);
    Idle();
    ClickAt({0, 0, 2});
    ClickAt({1, 0.5f, 2});
    ClickAt({2, 0, 2});
    ASSERT_EQ(page->preview.Count(), 1u);
    EXPECT_EQ(page->preview.Entities()[0]->kind, LMX::eGeometryMultiline);

    // Mesh centres: without a selected plane the user is told once, whatever the events.
    app->SelectComboItem("Point", KLV::eCreateMeshCenter);
    Idle();
    const size_t shown = app->Notifications().size();
    ASSERT_GE(shown, 1u);
    EXPECT_EQ(com::Utf16ToUtf8(app->Notifications().back().message),
              "Please select a Solidworks plane to calculate mesh centers on.");
    ClickPixel(2, 2);
    EXPECT_EQ(app->Notifications().size(), shown);
    EXPECT_EQ(page->preview.Count(), 0u);
    // With the Front Plane (z = 0) selected, a button event rebuilds: the box's section centre.
    app->SelectFeature(part, "Front Plane");
    const size_t picks = page->picked.Count();
    ClickPixel(2, 2);
    EXPECT_EQ(page->picked.Count(), picks);  // no point added
    ASSERT_EQ(page->preview.Count(), 1u);
    const LMX::Vec3 centre = page->preview.Entities()[0]->center;
    EXPECT_NEAR(centre.x, 1.0f, 1e-4);
    EXPECT_NEAR(centre.y, 0.0f, 1e-4);
    EXPECT_NEAR(centre.z, 0.0f, 1e-4);
    app->ClosePage(true);
    Idle();
    const std::vector<hostsim::Sketch*> sketches = Sketches3D(part);
    ASSERT_EQ(sketches.size(), 1u);
    ASSERT_EQ(sketches[0]->points.size(), 1u);
    EXPECT_NEAR(sketches[0]->points[0]->p[0], 1.0, 1e-4);
    EXPECT_TRUE(sketches[0]->segments.empty());
}

TEST_F(GeometryPagesTest, CancellingCreateEntityLeavesTheDocumentAsItWas) {
    hostsim::Document* part = PartWithScan(BoxMesh({-1, -1, -1}, {1, 1, 1}));
    LookAt({0, 0, 0}, {0, 0, -1}, {0, 1, 0}, 10);
    const size_t features = part->features.size();
    KLV::PMPCreateEntityHandler* page = OpenPage("CreateEntity", createEntity);
    ASSERT_NE(page, nullptr);
    app->SelectComboItem("Point", KLV::eCreatePoint);
    Idle();
    ClickAt({0.25f, 0.25f, 1});
    ASSERT_EQ(page->preview.Count(), 1u);
    app->PressButton("Undo Last");
    Idle();
    EXPECT_EQ(page->preview.Count(), 0u);
    ClickAt({0.25f, 0.25f, 1});
    app->ClosePage(false);
    Idle();
    EXPECT_EQ(part->features.size(), features);
    EXPECT_EQ(page->picked.Count(), 0u);
    EXPECT_EQ(page->preview.Count(), 0u);
    EXPECT_EQ(SavedGeometry(part), (std::vector<std::string>{"Line1", "Point1"}));
    EXPECT_FALSE(KLV::Globals().pageHost->holdsPage);
}

TEST_F(GeometryPagesTest, AcceptingCreateEntityWithNothingToCreateAddsNoSketch) {
    // The type left to the host or chosen, with no points or too few for it.
    struct Case {
        const char* name;
        int type;  // -1: left to the host
        std::vector<LMX::Vec3> clicks;
    };
    const Case cases[] = {
        {"no type, no point", -1, {}},
        {"no type, a point", -1, {{0.25f, 0.25f, 1}}},
        {"Point, no point", KLV::eCreatePoint, {}},
        {"Line, one point", KLV::eCreateLine, {{0.25f, 0.25f, 1}}},
        {"Spline, one point", KLV::eCreateSpline, {{0.25f, 0.25f, 1}}},
    };
    hostsim::Document* part = PartWithScan(BoxMesh({-1, -1, -1}, {1, 1, 1}));
    LookAt({0, 0, 0}, {0, 0, -1}, {0, 1, 0}, 10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t features = part->features.size();
        KLV::PMPCreateEntityHandler* page = OpenPage("CreateEntity", createEntity);
        ASSERT_NE(page, nullptr);
        if (c.type >= 0) app->SelectComboItem("Point", c.type);
        Idle();
        for (const LMX::Vec3& p : c.clicks) ClickAt(p);
        EXPECT_EQ(page->picked.Count(), c.clicks.size());
        const size_t told = app->Notifications().size();
        app->ClosePage(true);
        Idle();
        EXPECT_EQ(part->features.size(), features);
        EXPECT_TRUE(Sketches3D(part).empty());
        ASSERT_EQ(app->Notifications().size(), told + 1);
        EXPECT_EQ(LastMessage(), "Nothing was created: pick enough points on a mesh for the chosen type.");
    }
    // With enough points the sketch is made, and nothing is told.
    OpenPage("CreateEntity", createEntity);
    app->SelectComboItem("Point", KLV::eCreatePoint);
    Idle();
    ClickAt({0.25f, 0.25f, 1});
    const size_t told = app->Notifications().size();
    app->ClosePage(true);
    Idle();
    EXPECT_EQ(Sketches3D(part).size(), 1u);
    EXPECT_EQ(app->Notifications().size(), told);
}
