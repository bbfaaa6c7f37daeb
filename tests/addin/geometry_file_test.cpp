#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "formats/lxb_file.h"
#include "framework/stream_holder.h"
#include "import_helpers.h"
#include "pages/clip_sphere_page.h"
#include "pages/page_host.h"
#include "view_pick_helpers.h"

using namespace kelvane::test;
using nlohmann::json;

namespace {

// Each entity element without its colour (a reloaded point takes a new automatic colour).
json WithoutColours(json geometry) {
    for (json& element : geometry)
        if (element.is_object()) element.erase("Color");
    return geometry;
}

const char* kGeometry = R"({"Geometry": [
    {"PointNumber": 2, "LineNumber": 1, "PlaneNumber": 3, "SphereNumber": 0, "AxisNumber": 0, "CircleNumber": 1,
     "CylinderNumber": 4},
    {"Name": "Plane1", "Radius": 0.5, "GTType": 5, "Center": {"x": 0, "y": 0, "z": 1},
     "Normal": {"x": 0, "y": 0, "z": 1}, "Color": {"x": 1, "y": 0, "z": 0}},
    {"Name": "Line1", "Radius": 0, "GTType": 2, "Center": {"x": 0.5, "y": 0.5, "z": 0.5},
     "Normal": {"x": 0.5, "y": 0.5, "z": 0.5}, "Color": {"x": 0, "y": 0, "z": 1},
     "LineStart": {"x": 0, "y": 0, "z": 0}, "LineEnd": {"x": 1, "y": 1, "z": 1}},
    {"Name": "Point1", "Radius": 0, "GTType": 1, "Center": {"x": 0.25, "y": 0.5, "z": 0},
     "Normal": {"x": 0, "y": 1, "z": 0}, "Color": {"x": 0, "y": 1, "z": 0}},
    {"Name": "Circle1", "Radius": 0.125, "GTType": 7, "Center": {"x": 0, "y": 0, "z": 0},
     "Normal": {"x": 1, "y": 0, "z": 0}, "Color": {"x": 0.5, "y": 0.5, "z": 0.5}}
]})";

}  // namespace

using GeometryFileTest = ImportTest;

TEST_F(GeometryFileTest, ADocumentsGeometrySurvivesSaveAndReopen) {
    // A project file from another session: a mesh and its geometry.
    LMX::LMXMeshExt mesh;
    mesh.name = "scan";
    mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh.faces = {{0, 1, 2}};
    const std::filesystem::path source = tempDir() / "scan.lxb";
    ASSERT_TRUE(LMX::SaveLXBFile(source.string(), {&mesh}, kGeometry));

    Connect();
    hostsim::Document* part = NewPart("Fitted");
    StartImport({source.string()});
    AcceptAndRun();
    ASSERT_EQ(Meshes(part).size(), 1u);

    const std::filesystem::path file = tempDir() / "Fitted.part", meshFile = tempDir() / "Fitted.lxb";
    app->SaveDocument(part, file);
    const json saved = ProjectText(meshFile);
    ASSERT_TRUE(saved.contains("Geometry")) << saved.dump();
    const json expected = json::parse(kGeometry).at("Geometry");
    ASSERT_EQ(saved.at("Geometry").size(), expected.size());
    EXPECT_EQ(saved.at("Geometry")[0], expected[0]);
    // The normal of a line is the unit direction of its ends; the rest is as it was read.
    json expectedEntities = WithoutColours(expected);
    for (const char* axis : {"x", "y", "z"}) expectedEntities[2]["Normal"][axis] = saved["Geometry"][2]["Normal"][axis];
    EXPECT_NEAR(saved["Geometry"][2]["Normal"]["x"].get<double>(), 1 / std::sqrt(3.0), 1e-6);
    EXPECT_EQ(WithoutColours(saved.at("Geometry")), expectedEntities);
    EXPECT_EQ(saved["Geometry"][1]["Color"], expected[1]["Color"]);

    // A new session (disconnect clears the geometry project) opens the document again: the
    // geometry comes back from the mesh file, and is saved again unchanged.
    app->CloseDocument(part);
    app->DisconnectAddin();
    app->UnloadAddin();
    Connect();
    hostsim::Document* other = NewPart("Other");
    StartImport({Tetra()});
    AcceptAndRun();
    app->SaveDocument(other, tempDir() / "Other.part");
    const json fresh = ProjectText(tempDir() / "Other.lxb");
    ASSERT_TRUE(fresh.is_object());
    EXPECT_FALSE(fresh.contains("Geometry"));  // disconnect left no geometry behind
    app->CloseDocument(other);

    hostsim::Document* reopened = app->OpenDocument(file);
    ASSERT_TRUE(app->RunFrame(app->ActiveViewOf(reopened)));
    ASSERT_EQ(Meshes(reopened).size(), 1u);
    app->SaveDocument(reopened, tempDir() / "Again.part");
    const json again = ProjectText(tempDir() / "Again.lxb");
    ASSERT_TRUE(again.contains("Geometry"));
    EXPECT_EQ(WithoutColours(again.at("Geometry")), WithoutColours(saved.at("Geometry")));
}

namespace {

// A magenta plane of side 1 m on z = 0 around the origin, and nothing else.
const char* kPlane = R"({"Geometry": [
    {"PointNumber": 0, "LineNumber": 0, "PlaneNumber": 1, "SphereNumber": 0, "AxisNumber": 0, "CircleNumber": 0,
     "CylinderNumber": 0},
    {"Name": "Plane1", "Radius": 1, "GTType": 5, "Center": {"x": 0, "y": 0, "z": 0},
     "Normal": {"x": 0, "y": 0, "z": 1}, "Color": {"x": 1, "y": 0, "z": 1}}
]})";

class RestoredGeometryTest : public ViewPickTest {
protected:
    void TearDown() override {
        clipSphere = nullptr;
        ViewPickTest::TearDown();
    }
    // Looks down on the plane and counts the view's pixels in its colour (shaded: red and blue well
    // above green).
    int PlanePixels() {
        LookAt({0, 0, 0}, {0, 0, -1}, {0, 1, 0}, 3);
        int w = 0, h = 0;
        const std::vector<std::uint8_t> px = app->ActiveViewOf()->ReadPixels(&w, &h);
        int count = 0;
        for (size_t i = 0; i + 3 < px.size(); i += 4)
            count += px[i] > px[i + 1] + 80 && px[i + 2] > px[i + 1] + 80 ? 1 : 0;
        return count;
    }
    // A click on the plane, away from the scan, on the Clip Sphere page (which picks geometry
    // before surfaces): the point picked, if any.
    std::vector<LMX::Vec3> PickOnPlane(LMX::Vec3 p) {
        EXPECT_EQ(app->RunCommand("ClipSphere"), com::S_OK);
        KLV::CUserPropertyManagerPage* pages = KLV::Globals().pageHost;
        clipSphere = pages ? dynamic_cast<KLV::PMPClipSphereHandler*>(pages->handler) : nullptr;
        if (!clipSphere) {
            ADD_FAILURE() << "no Clip Sphere page";
            return {};
        }
        ClickAt(p);
        const std::vector<LMX::Vec3> picked = clipSphere->picked.Centres();
        app->ClosePage(false);
        clipSphere = nullptr;
        return picked;
    }
    void ExpectDrawnAndPicked(const char* when) {
        SCOPED_TRACE(when);
        // The plane seen from 3 m covers a good part of the view.
        EXPECT_GT(PlanePixels(), app->viewWidth * app->viewHeight / 20);
        const LMX::Vec3 target{0.2f, -0.3f, 0};
        const std::vector<LMX::Vec3> picked = PickOnPlane(target);
        ASSERT_EQ(picked.size(), 1u);
        // Within a pixel of the click, on the plane itself.
        EXPECT_NEAR(picked[0].z, 0.0f, 1e-5f);
        EXPECT_LT(LMX::Length(picked[0] - target), 0.01f);
    }

    com::ComPtr<KLV::PMPClipSphereHandler> clipSphere;
};

}  // namespace

TEST_F(RestoredGeometryTest, APlaneSavedWithAPartIsDrawnAndPickedAfterImportAndAfterReopening) {
    // A scan well away from the plane, so that what is picked there can only be the plane.
    LMX::LMXMeshExt scan;
    scan.name = "scan";
    scan.vertices = {{5, 5, 0}, {6, 5, 0}, {5, 6, 0}};
    scan.faces = {{0, 1, 2}};
    const std::filesystem::path source = tempDir() / "scan.lxb";
    ASSERT_TRUE(LMX::SaveLXBFile(source.string(), {&scan}, kPlane));

    Connect();
    hostsim::Document* part = NewPart("Planar", host::kUnitMetre);
    StartImport({source.string()});
    AcceptAndRun();
    ASSERT_EQ(Meshes(part).size(), 1u);
    ExpectDrawnAndPicked("imported");

    // A new session (disconnecting clears the geometry) reopens the saved part.
    const std::filesystem::path file = tempDir() / "Planar.part";
    app->SaveDocument(part, file);
    app->CloseDocument(part);
    app->DisconnectAddin();
    app->UnloadAddin();
    Connect();
    hostsim::Document* reopened = app->OpenDocument(file);
    ASSERT_TRUE(app->RunFrame(app->ActiveViewOf(reopened)));
    ASSERT_EQ(Meshes(reopened).size(), 1u);
    ExpectDrawnAndPicked("reopened");
}
