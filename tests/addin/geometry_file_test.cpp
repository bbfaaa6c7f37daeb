#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "addin/host_queries.h"
#include "analysis/geometry_entity.h"
#include "formats/lxb_file.h"
#include "framework/stream_holder.h"
#include "import_helpers.h"
#include "pages/clip_sphere_page.h"
#include "pages/page_host.h"
#include "view_pick_helpers.h"
#include "viewer/saved_views.h"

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

namespace {

// A part's own geometry and saved views: the magenta plane of kPlane on z = 0, a point and a line,
// and two views.
const char* kOwnText = R"({"Geometry": [
    {"PointNumber": 1, "LineNumber": 1, "PlaneNumber": 1, "SphereNumber": 0, "AxisNumber": 0, "CircleNumber": 0,
     "CylinderNumber": 0},
    {"Name": "Point1", "Radius": 0, "GTType": 1, "Center": {"x": 5, "y": 5, "z": 1},
     "Normal": {"x": 0, "y": 0, "z": 1}, "Color": {"x": 0, "y": 1, "z": 0}},
    {"Name": "Line1", "Radius": 0, "GTType": 2, "Center": {"x": 5, "y": 5.5, "z": 1},
     "Normal": {"x": 0, "y": 1, "z": 0}, "Color": {"x": 0, "y": 0, "z": 1},
     "LineStart": {"x": 5, "y": 5, "z": 1}, "LineEnd": {"x": 5, "y": 6, "z": 1}},
    {"Name": "Plane1", "Radius": 1, "GTType": 5, "Center": {"x": 0, "y": 0, "z": 0},
     "Normal": {"x": 0, "y": 0, "z": 1}, "Color": {"x": 1, "y": 0, "z": 1}}
],
"Cameras": [{"mCameraViewCounter": 2}, {"mName": "Front", "mObjectSize": 2}, {"mName": "Top", "mObjectSize": 2}]})";

std::vector<std::string> GeometryNames(const LMX::LMXProjectGeometry& geometry) {
    std::vector<std::string> names;
    for (const LMX::LMXGeometryEntity* g : geometry.GetEntities()) names.push_back(g->name);
    return names;
}

// The names of a project text's geometry entities and saved views (past their counters).
std::vector<std::string> StoredNames(const json& text, const char* member, const char* key) {
    std::vector<std::string> names;
    if (text.is_object() && text.contains(member))
        for (size_t i = 1; i < text[member].size(); ++i) names.push_back(text[member][i].value(key, ""));
    return names;
}

class DocumentGeometryTest : public RestoredGeometryTest {
protected:
    // Writes the part `title` with a scan away from the origin and this project text, saved and
    // closed; its file's path.
    std::filesystem::path MakePart(const std::string& title, const char* text) {
        LMX::LMXMeshExt scan;
        scan.name = "scan";
        scan.vertices = {{5, 5, 0}, {6, 5, 0}, {5, 6, 0}};
        scan.faces = {{0, 1, 2}};
        const std::filesystem::path source = tempDir() / (title + " source.lxb");
        EXPECT_TRUE(LMX::SaveLXBFile(source.string(), {&scan}, text));
        hostsim::Document* part = NewPart(title, host::kUnitMetre);
        StartImport({source.string()});
        AcceptAndRun();
        const std::filesystem::path file = tempDir() / (title + ".part");
        app->SaveDocument(part, file);
        app->CloseDocument(part);
        return file;
    }
    hostsim::Document* Open(const std::filesystem::path& file) {
        hostsim::Document* part = app->OpenDocument(file);
        EXPECT_NE(part, nullptr);
        if (part) {
            EXPECT_TRUE(app->RunFrame(app->ActiveViewOf(part)));
        }
        return part;
    }
    // What the part holds and its file stores: geometry names, then view names.
    void ExpectHolds(hostsim::Document* part, const std::vector<std::string>& geometry,
                     const std::vector<std::string>& views) {
        KLV::CSwDocument* tracked = Tracked(part);
        ASSERT_NE(tracked, nullptr);
        EXPECT_EQ(GeometryNames(tracked->Geometry()), geometry);
        std::vector<std::string> held;
        for (const LMX::LMXViewEntity* v : tracked->SavedViews().GetEntities()) held.push_back(v->name);
        EXPECT_EQ(held, views);
    }
    static void ExpectStored(const std::filesystem::path& meshFile, const std::vector<std::string>& geometry,
                             const std::vector<std::string>& views) {
        const json text = ProjectText(meshFile);
        EXPECT_EQ(StoredNames(text, "Geometry", "Name"), geometry);
        EXPECT_EQ(StoredNames(text, "Cameras", "mName"), views);
    }
    const std::vector<std::string> own{"Point1", "Line1", "Plane1"}, frontTop{"Front", "Top"};
};

}  // namespace

TEST_F(DocumentGeometryTest, APartsGeometryIsItsOwnThroughReopensSavesAndNewParts) {
    Connect();
    const std::filesystem::path e = MakePart("E", kOwnText), eFile = tempDir() / "E.lxb";
    ExpectStored(eFile, own, frontTop);
    // Opened, saved in place and closed six times: three entities and two views each time.
    const auto size = std::filesystem::file_size(eFile);
    for (int cycle = 0; cycle < 6; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        hostsim::Document* part = Open(e);
        ASSERT_NE(part, nullptr);
        ExpectHolds(part, own, frontTop);
        app->SaveDocument(part);
        app->CloseDocument(part);
        ExpectStored(eFile, own, frontTop);
    }
    EXPECT_EQ(std::filesystem::file_size(eFile), size);

    // A new part made after E was open and closed, and one made beside the open E: none of E's
    // geometry is theirs, in their views or in their files.
    app->CloseDocument(Open(e));
    hostsim::Document* eOpen = nullptr;
    for (const bool beside : {false, true}) {
        SCOPED_TRACE(beside ? "beside E" : "after E");
        if (beside) eOpen = Open(e);
        const std::string title = beside ? "O3" : "O";
        hostsim::Document* other = NewPart(title, host::kUnitMetre);
        StartImport({Tetra()});
        AcceptAndRun();
        ExpectHolds(other, {}, {});
        EXPECT_EQ(PlanePixels(), 0);
        app->SaveDocument(other, tempDir() / (title + ".part"));
        EXPECT_FALSE(ProjectText(tempDir() / (title + ".lxb")).contains("Geometry"));
    }
    // E's own view still draws and picks its plane.
    app->Activate(eOpen);
    ExpectDrawnAndPicked("E beside O3");
    ExpectHolds(eOpen, own, frontTop);
}

TEST_F(DocumentGeometryTest, TwoOpenPartsEachDrawSaveAndDropTheirOwnGeometry) {
    Connect();
    const char* kFText = R"({"Geometry": [{"PointNumber": 7},
        {"Name": "PointF", "Radius": 0, "GTType": 1, "Center": {"x": 5, "y": 6, "z": 1},
         "Normal": {"x": 0, "y": 0, "z": 1}, "Color": {"x": 0, "y": 1, "z": 0}}]})";
    const std::filesystem::path e = MakePart("E", kOwnText), f = MakePart("F", kFText);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        hostsim::Document* partE = Open(e);
        hostsim::Document* partF = Open(f);
        ASSERT_TRUE(partE && partF);
        // Each view draws its own part's geometry: E's plane in E's view only.
        app->Activate(partF);
        EXPECT_EQ(PlanePixels(), 0);
        EXPECT_EQ(KLV::GetActiveDocumentGeometry(), &Tracked(partF)->Geometry());
        EXPECT_EQ(Tracked(partF)->Geometry().PointNumber, 7);
        app->Activate(partE);
        EXPECT_GT(PlanePixels(), app->viewWidth * app->viewHeight / 20);
        EXPECT_EQ(KLV::GetActiveDocumentGeometry(), &Tracked(partE)->Geometry());
        // Saved while the other part is active: each file holds its own part's geometry.
        app->SaveDocument(partF);
        app->Activate(partF);
        app->SaveDocument(partE);
        ExpectStored(tempDir() / "E.lxb", own, frontTop);
        ExpectStored(tempDir() / "F.lxb", {"PointF"}, {});
        EXPECT_EQ(ProjectText(tempDir() / "F.lxb")["Geometry"][0].value("PointNumber", 0), 7);
        // Closed in either order: the part left open keeps its own, and draws it alone.
        hostsim::Document* first = round == 0 ? partE : partF;
        hostsim::Document* left = round == 0 ? partF : partE;
        app->CloseDocument(first);
        app->Activate(left);
        ExpectHolds(left, left == partE ? own : std::vector<std::string>{"PointF"}, left == partE ? frontTop : std::vector<std::string>{});
        EXPECT_EQ(PlanePixels() > 0, left == partE);
        app->CloseDocument(left);
    }
}

TEST_F(DocumentGeometryTest, ThePartsOwnFilePickedAgainAddsNothing) {
    Connect();
    const std::filesystem::path e = MakePart("E", kOwnText), eFile = tempDir() / "E.lxb";
    hostsim::Document* part = Open(e);
    ASSERT_NE(part, nullptr);
    for (int pick = 0; pick < 2; ++pick) {
        Relink(part, eFile);
        LetTheLoadRun(part);
        ExpectHolds(part, own, frontTop);
    }
    app->SaveDocument(part);
    ExpectStored(eFile, own, frontTop);
    EXPECT_EQ(Meshes(part).size(), 1u);
}

// A part attached at connect takes geometry and a view from an import, is re-linked and saved before
// its file is read: the load then gives it the file's own once, after its own, as the save wrote.
TEST_F(DocumentGeometryTest, TheLoadAfterASaveAddsTheFilesOwnOnce) {
    Connect();
    const std::filesystem::path e = MakePart("E", kOwnText), eFile = tempDir() / "E.lxb";
    LMX::LMXMeshExt scan;
    scan.name = "extra";
    scan.vertices = {{7, 5, 0}, {8, 5, 0}, {7, 6, 0}};
    scan.faces = {{0, 1, 2}};
    const std::filesystem::path extra = tempDir() / "extra.lxb";
    ASSERT_TRUE(LMX::SaveLXBFile(extra.string(), {&scan}, R"({"Geometry": [{},
        {"Name": "PointX", "GTType": 1, "Center": {"x": 7, "y": 5, "z": 1}, "Normal": {"x": 0, "y": 0, "z": 1}}],
        "Cameras": [{"mCameraViewCounter": 1}, {"mName": "Iso", "mObjectSize": 2}]})"));
    app->UnloadAddin();
    hostsim::Document* part = Open(e);
    ASSERT_NE(part, nullptr);
    Connect();
    ASSERT_TRUE(app->RunFrame(app->ActiveViewOf(part)));
    StartImport({extra.string()});
    AcceptAndRun();
    ExpectHolds(part, {"PointX"}, {"Iso"});
    const std::filesystem::path other = tempDir() / "other.lxb";
    ASSERT_TRUE(LMX::SaveLXBFile(other.string(), {&scan}, ""));
    Relink(part, other);
    app->SaveDocument(part);
    const std::vector<std::string> geometry{"PointX", "Point1", "Line1", "Plane1"}, views{"Iso", "Front", "Top"};
    ExpectStored(eFile, geometry, views);
    LetTheLoadRun(part);
    ExpectHolds(part, geometry, views);
    app->SaveDocument(part);
    ExpectStored(eFile, geometry, views);
}

namespace {

// A point and a saved view, and nothing else.
const char* kPointAndView = R"({"Geometry": [{"PointNumber": 1},
    {"Name": "Point1", "Radius": 0, "GTType": 1, "Center": {"x": 0.5, "y": 0.25, "z": 2},
     "Normal": {"x": 0, "y": 0, "z": 1}, "Color": {"x": 0, "y": 1, "z": 0}}],
    "Cameras": [{"mCameraViewCounter": 1}, {"mName": "Front", "mObjectSize": 2}]})";

// Another part's geometry and view.
const char* kOtherText = R"({"Geometry": [{"PointNumber": 7},
    {"Name": "PointF", "Radius": 0, "GTType": 1, "Center": {"x": 5, "y": 6, "z": 1},
     "Normal": {"x": 0, "y": 0, "z": 1}, "Color": {"x": 0, "y": 1, "z": 0}}],
    "Cameras": [{"mCameraViewCounter": 1}, {"mName": "Side", "mObjectSize": 2}]})";

// A small triangle named `name` at height z.
LMX::LMXMeshExt Triangle(const std::string& name, float z) {
    LMX::LMXMeshExt m;
    m.name = name;
    m.vertices = {{5, 5, z}, {6, 5, z}, {5, 6, z}};
    m.faces = {{0, 1, 2}};
    m.UpdateBoundingBox();
    return m;
}

// The number of meshes a mesh file holds, read with the framework's reader.
size_t StoredMeshCount(const std::filesystem::path& file) {
    LMX::StreamHolder holder;
    if (!holder.Open(file.string(), LMX::StreamHolder::kRead)) return 0;
    std::vector<std::unique_ptr<LMX::LMXMeshExt>> made;
    std::vector<LMX::LMXMeshExt*> meshes;
    std::string text;
    LMX::ReadLXBFile(&holder, [&] { return made.emplace_back(std::make_unique<LMX::LMXMeshExt>()).get(); }, meshes, text);
    return meshes.size();
}

class PartFileTest : public DocumentGeometryTest {
protected:
    // The part `title` in `unit`, one mesh feature per name (its triangle at height z), its file's
    // text `text`; saved and closed.
    std::filesystem::path MakeMeshPart(const std::string& title, const char* text, const std::vector<std::string>& names,
                                       float z, int unit = host::kUnitMetre) {
        std::vector<LMX::LMXMeshExt> meshes;
        for (size_t i = 0; i < names.size(); ++i) meshes.push_back(Triangle(names[i], z + 0.1f * float(i)));
        std::vector<LMX::LMXMeshExt*> list;
        for (LMX::LMXMeshExt& m : meshes) list.push_back(&m);
        const std::filesystem::path source = tempDir() / (title + " source.lxb");
        EXPECT_TRUE(LMX::SaveLXBFile(source.string(), list, text));
        hostsim::Document* part = NewPart(title, unit);
        StartImport({source.string()});
        AcceptAndRun();
        EXPECT_EQ(Meshes(part).size(), names.size());
        const std::filesystem::path file = tempDir() / (title + ".part");
        app->SaveDocument(part, file);
        app->CloseDocument(part);
        return file;
    }
    static std::filesystem::path MeshFileOf(std::filesystem::path part) { return part.replace_extension(".lxb"); }
    static float HeightOf(hostsim::Document* part, const std::string& name) {
        const LMX::LMXEntity* mesh = Mesh(part, name);
        return mesh && !mesh->mesh.vertices.empty() ? mesh->mesh.vertices[0].z : -1.0f;
    }
};

}  // namespace

// A part with a point and a saved view whose last mesh feature is deleted (its file read, or the
// part open before the add-in connected), and a new part given a point and a view and no mesh:
// saved, closed and reopened twice, each keeps its point and its view, its file holding them and
// no mesh; in metres and millimetres. A part left with nothing has its file removed.
TEST_F(PartFileTest, APartWithoutMeshesKeepsItsGeometryAndViews) {
    enum Start { kRead, kBeforeConnect, kNew };
    const struct {
        const char* what;
        Start start;
        int unit;
    } cases[] = {
        {"read, last mesh deleted, m", kRead, host::kUnitMetre},
        {"read, last mesh deleted, mm", kRead, host::kUnitMillimetre},
        {"open before the add-in, last mesh deleted, m", kBeforeConnect, host::kUnitMetre},
        {"open before the add-in, last mesh deleted, mm", kBeforeConnect, host::kUnitMillimetre},
        {"new part, m", kNew, host::kUnitMetre},
        {"new part, mm", kNew, host::kUnitMillimetre},
    };
    Connect();
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        const std::string title = "Kept" + std::to_string(i);
        const std::filesystem::path file = tempDir() / (title + ".part"), meshFile = MeshFileOf(file);
        hostsim::Document* part = nullptr;
        if (cases[i].start == kNew) {
            part = NewPart(title, cases[i].unit);
            LMX::LMXGeometryEntity* point = Tracked(part)->Geometry().AddEntity(LMX::eGeometryPoint);
            ASSERT_NE(point, nullptr);
            point->name = "Point1";
            point->center = {0.5f, 0.25f, 2};
            Tracked(part)->SavedViews().AddView()->name = "Front";
            app->SaveDocument(part, file);
        } else {
            MakeMeshPart(title, kPointAndView, {"scan"}, 0, cases[i].unit);
            if (cases[i].start == kBeforeConnect) app->UnloadAddin();
            part = Open(file);
            if (cases[i].start == kBeforeConnect) {
                Connect();
                ASSERT_TRUE(app->RunFrame(app->ActiveViewOf(part)));
                ASSERT_EQ(Tracked(part)->meshFileState, KLV::CSwDocument::MeshFileState::kNotRead);
            }
            app->DeleteFeature(part, "scan");
            app->SaveDocument(part);
        }
        for (int reopen = 0; reopen < 2; ++reopen) {
            SCOPED_TRACE("reopen " + std::to_string(reopen));
            ASSERT_TRUE(std::filesystem::exists(meshFile));
            ExpectStored(meshFile, {"Point1"}, {"Front"});
            EXPECT_EQ(StoredMeshCount(meshFile), 0u);
            app->CloseDocument(part);
            part = Open(file);
            ASSERT_NE(part, nullptr);
            EXPECT_TRUE(Meshes(part).empty());
            ExpectHolds(part, {"Point1"}, {"Front"});
            const auto& entities = Tracked(part)->Geometry().GetEntities();
            ASSERT_EQ(entities.size(), 1u);
            EXPECT_EQ(entities[0]->center, (LMX::Vec3{0.5f, 0.25f, 2}));
            app->SaveDocument(part);
        }
        // Its point and view deleted too, the part holds nothing: its file goes.
        LMX::LMXProjectGeometry& geometry = Tracked(part)->Geometry();
        geometry.RemoveGeometryEntity(geometry.GetEntities()[0]);
        LMX::LMXProjectView& views = Tracked(part)->SavedViews();
        views.RemoveEntity(views.GetEntities()[0]);
        app->SaveDocument(part);
        EXPECT_FALSE(std::filesystem::exists(meshFile));
        app->CloseDocument(part);
    }
}

// A part open before the add-in connected, changed with it loaded (a scan imported, a feature
// renamed or deleted, a deletion made before it connected undone) and saved, then Fix Broken Mesh
// Links picking the part's own file or another part's, twice; and a part read at open picking
// another part's file twice. Each pick reads the picked file as it would without the save: every
// mesh feature has its own mesh, the part holds its file's geometry and views, and another part's
// once, whatever the picks; a save and a reopen keep just that, and the same file picked after the
// reopen adds nothing, in metres and millimetres. Where the part's copy of the other's point was
// moved, or of its view renamed, after the reopen, the pick adds the file's one beside it, once.
TEST_F(PartFileTest, APickedFileIsReadWholeAndItsTextTakenOnce) {
    enum Change { kNone, kImport, kRename, kDelete, kUndo };
    enum CopyChange { kKept, kPointMoved, kViewRenamed };
    const struct {
        const char* what;
        bool beforeConnect;
        Change change;
        std::vector<std::string> features;  // the mesh features then, each with its own mesh
        int unit = host::kUnitMetre;
        CopyChange copy = kKept;  // what is done to the part's copy of the other part's text after the reopen
    } cases[] = {
        {"read at open", false, kNone, {"block", "scan"}},
        {"open before the add-in, a scan imported", true, kImport, {"assimp_binary", "block", "scan"}},
        {"open before the add-in, a feature renamed", true, kRename, {"block", "scanR"}},
        {"open before the add-in, a feature deleted", true, kDelete, {"scan"}},
        {"open before the add-in, its deletion before then undone", true, kUndo, {"block", "scan"}},
        {"read at open, mm", false, kNone, {"block", "scan"}, host::kUnitMillimetre},
        {"open before the add-in, a scan imported, mm", true, kImport, {"assimp_binary", "block", "scan"},
         host::kUnitMillimetre},
        {"read at open, the point moved", false, kNone, {"block", "scan"}, host::kUnitMetre, kPointMoved},
        {"read at open, the point moved, mm", false, kNone, {"block", "scan"}, host::kUnitMillimetre, kPointMoved},
        {"read at open, the view renamed, mm", false, kNone, {"block", "scan"}, host::kUnitMillimetre, kViewRenamed},
    };
    enum Pick { kOwn, kOther };
    Connect();
    const std::filesystem::path other = MeshFileOf(MakeMeshPart("F", kOtherText, {"scan", "block"}, 3));
    std::vector<std::filesystem::path> paths;
    for (size_t i = 0; i < std::size(cases); ++i)
        for (Pick pick : {kOwn, kOther})
            paths.push_back(MakeMeshPart("P" + std::to_string(i) + std::to_string(pick), kOwnText, {"scan", "block"}, 1,
                                         cases[i].unit));
    // The parts open before the add-in connects; a deletion of the undone cases made meanwhile.
    app->UnloadAddin();
    std::vector<hostsim::Document*> parts(paths.size(), nullptr);
    for (size_t i = 0; i < paths.size(); ++i)
        if (cases[i / 2].beforeConnect) {
            parts[i] = app->OpenDocument(paths[i]);
            ASSERT_TRUE(app->RunFrame(app->ActiveViewOf(parts[i])));
            if (cases[i / 2].change == kUndo) app->DeleteFeature(parts[i], "block");
        }
    Connect();
    for (size_t i = 0; i < paths.size(); ++i) {
        const auto& c = cases[i / 2];
        const Pick pick = Pick(i % 2);
        SCOPED_TRACE(std::string(c.what) + (pick == kOwn ? ", the own file picked" : ", another part's file picked"));
        hostsim::Document* part = parts[i] ? parts[i] : Open(paths[i]);
        app->Activate(part);
        ASSERT_TRUE(app->RunFrame(app->ActiveViewOf(part)));
        switch (c.change) {
            case kNone: break;
            case kImport:
                StartImport({Tetra()});
                AcceptAndRun();
                break;
            case kRename: app->RenameFeature(part, "scan", "scanR"); break;
            case kDelete: app->DeleteFeature(part, "block"); break;
            case kUndo: app->UndoDelete(part); break;
        }
        if (c.change != kNone) app->SaveDocument(part);
        std::vector<std::string> geometry = own, views = frontTop;
        if (pick == kOther) {
            geometry.push_back("PointF");
            views.push_back("Side");
        }
        auto expectWhole = [&](const std::string& when) {
            SCOPED_TRACE(when);
            EXPECT_EQ(FeatureNames(part).size(), c.features.size());
            EXPECT_EQ(Meshes(part).size(), c.features.size());
            for (const std::string& f : c.features) {
                if (f == "assimp_binary") EXPECT_NE(Mesh(part, f), nullptr);
                else EXPECT_FLOAT_EQ(HeightOf(part, f), f == "block" ? 1.1f : 1.0f) << f;
            }
            ExpectHolds(part, geometry, views);
        };
        const std::filesystem::path picked = pick == kOwn ? MeshFileOf(paths[i]) : other;
        for (int again = 0; again < 2; ++again) {
            Relink(part, picked);
            LetTheLoadRun(part);
            expectWhole(again ? "picked again" : "picked");
        }
        auto saveAndReopen = [&](const std::string& when) {
            app->SaveDocument(part);
            ExpectStored(MeshFileOf(paths[i]), geometry, views);
            app->CloseDocument(part);
            part = Open(paths[i]);
            expectWhole(when);
        };
        saveAndReopen("reopened");
        // The part's copy of the other part's point moved, or of its view renamed: the file's own
        // is not the part's, and the pick adds it once.
        KLV::CSwDocument* tracked = Tracked(part);
        ASSERT_NE(tracked, nullptr);
        if (pick == kOther && c.copy == kPointMoved) {
            LMX::LMXGeometryEntity* point = tracked->Geometry().GetEntities()[3];
            ASSERT_TRUE(point->SetPoint(point->name, point->center + LMX::Vec3{0, 0, 0.001f}, point->normal, 3,
                                        point->color));
            geometry.push_back("PointF");
        } else if (pick == kOther && c.copy == kViewRenamed) {
            tracked->SavedViews().GetEntities()[2]->name = "Side R";
            views = {"Front", "Top", "Side R", "Side"};
        }
        const auto stored = std::filesystem::file_size(MeshFileOf(paths[i]));
        Relink(part, picked);
        LetTheLoadRun(part);
        expectWhole("picked after the reopen");
        saveAndReopen("reopened after the pick");
        // Picked once more, with a save and a reopen: nothing is added, and the file stays as it was.
        Relink(part, picked);
        LetTheLoadRun(part);
        expectWhole("picked after the second reopen");
        saveAndReopen("reopened after the last pick");
        if (c.copy == kKept) {
            EXPECT_EQ(std::filesystem::file_size(MeshFileOf(paths[i])), stored);
        }
        app->CloseDocument(part);
    }
}

// Another part's file that holds a point and a view twice gives both the first time it is picked,
// and neither again at the next pick or after a save and a reopen; in metres and millimetres.
TEST_F(PartFileTest, APickedFileKeepsWhatItHoldsTwice) {
    const char* kTwice = R"({"Geometry": [{"PointNumber": 7},
        {"Name": "PointF", "Radius": 0, "GTType": 1, "Center": {"x": 5, "y": 6, "z": 1},
         "Normal": {"x": 0, "y": 0, "z": 1}, "Color": {"x": 0, "y": 1, "z": 0}},
        {"Name": "PointF", "Radius": 0, "GTType": 1, "Center": {"x": 5, "y": 6, "z": 1},
         "Normal": {"x": 0, "y": 0, "z": 1}, "Color": {"x": 0, "y": 1, "z": 0}}],
        "Cameras": [{"mCameraViewCounter": 2}, {"mName": "Side", "mObjectSize": 2}, {"mName": "Side", "mObjectSize": 2}]})";
    Connect();
    const std::filesystem::path twice = MeshFileOf(MakeMeshPart("G", kTwice, {"scan"}, 3));
    for (const int unit : {host::kUnitMetre, host::kUnitMillimetre}) {
        SCOPED_TRACE(unit == host::kUnitMetre ? "m" : "mm");
        const std::filesystem::path file = MakeMeshPart("Q" + std::to_string(unit), kOwnText, {"scan"}, 1, unit);
        hostsim::Document* part = Open(file);
        const std::vector<std::string> geometry{"Point1", "Line1", "Plane1", "PointF", "PointF"},
            views{"Front", "Top", "Side", "Side"};
        for (int pick = 0; pick < 3; ++pick) {
            SCOPED_TRACE("pick " + std::to_string(pick));
            Relink(part, twice);
            LetTheLoadRun(part);
            ExpectHolds(part, geometry, views);
            // The picked file's naming counters never set the part's back (its file names no line
            // or plane): a name given out is not given again.
            KLV::CSwDocument* tracked = Tracked(part);
            ASSERT_NE(tracked, nullptr);
            EXPECT_EQ(tracked->Geometry().PointNumber, 7);
            EXPECT_EQ(tracked->Geometry().LineNumber, 1);
            EXPECT_EQ(tracked->Geometry().PlaneNumber, 1);
            EXPECT_GE(tracked->SavedViews().viewCounter, 2u);
            app->SaveDocument(part);
            ExpectStored(MeshFileOf(file), geometry, views);
            if (pick == 1) {
                app->CloseDocument(part);
                part = Open(file);
            }
        }
        app->CloseDocument(part);
    }
}

// A part whose file holds, beside its one mesh, only a member of the project text the add-in does
// not know: its last mesh feature deleted (the file read, or the part open before the add-in
// connected), every save keeps the file for that member, as stored, with no mesh.
TEST_F(PartFileTest, AMemberTheAddinDoesNotKnowKeepsTheFileWithoutMeshes) {
    const json annotations = json::parse(R"({"notes": ["checked", 3]})");
    Connect();
    for (const bool beforeConnect : {false, true}) {
        SCOPED_TRACE(beforeConnect ? "open before the add-in" : "read at open");
        const std::string title = beforeConnect ? "Noted1" : "Noted0";
        const std::filesystem::path file = MakeMeshPart(title, "", {"scan"}, 0), meshFile = MeshFileOf(file);
        LMX::LMXMeshExt scan = Triangle("scan", 0);
        ASSERT_TRUE(LMX::SaveLXBFile(meshFile.string(), {&scan}, json{{"Annotations", annotations}}.dump()));
        if (beforeConnect) app->UnloadAddin();
        hostsim::Document* part = Open(file);
        if (beforeConnect) {
            Connect();
            ASSERT_TRUE(app->RunFrame(app->ActiveViewOf(part)));
        }
        app->DeleteFeature(part, "scan");
        for (int save = 0; save < 2; ++save) {
            SCOPED_TRACE("save " + std::to_string(save));
            app->SaveDocument(part);
            ASSERT_TRUE(std::filesystem::exists(meshFile));
            EXPECT_EQ(StoredMeshCount(meshFile), 0u);
            EXPECT_EQ(ProjectText(meshFile)["Annotations"], annotations);
            app->CloseDocument(part);
            part = Open(file);
            EXPECT_TRUE(Meshes(part).empty());
        }
        app->CloseDocument(part);
    }
}
