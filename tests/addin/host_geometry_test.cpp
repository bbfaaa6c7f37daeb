// Framework geometry into host geometry: geometry entities into 3D sketches and reference axes,
// the centres of the document's meshes on a plane, and the Plane page's preview planes.
#include <cmath>

#include "addin/host_geometry.h"
#include "analysis/geometry_entity.h"
#include "formats/lxb_file.h"
#include "mesh_page_helpers.h"

using namespace kelvane::test;

namespace {

// A point, a line, a cylinder, a point after it, and a sphere and a plane (which have no sketch
// form), as a project file stores them.
const char* kGeometry = R"({"Geometry": [
    {"PointNumber": 2, "LineNumber": 1, "PlaneNumber": 3, "SphereNumber": 1, "AxisNumber": 0, "CircleNumber": 0,
     "CylinderNumber": 1},
    {"Name": "Point1", "Radius": 0, "GTType": 1, "Center": {"x": 0.25, "y": 0.5, "z": 0},
     "Normal": {"x": 0, "y": 0, "z": 1}},
    {"Name": "Line1", "Radius": 0, "GTType": 2, "Center": {"x": 0.5, "y": 0.5, "z": 0.5},
     "Normal": {"x": 1, "y": 0, "z": 0}, "LineStart": {"x": 0, "y": 0, "z": 0}, "LineEnd": {"x": 1, "y": 1, "z": 1}},
    {"Name": "Cylinder1", "Radius": 0.2, "GTType": 4, "Center": {"x": 3, "y": 0, "z": 1},
     "Normal": {"x": 0, "y": 0, "z": 1}, "LineStart": {"x": 3, "y": 0, "z": 0}, "LineEnd": {"x": 3, "y": 0, "z": 2}},
    {"Name": "Point2", "Radius": 0, "GTType": 1, "Center": {"x": -1, "y": -2, "z": -3},
     "Normal": {"x": 0, "y": 0, "z": 1}},
    {"Name": "Sphere1", "Radius": 1, "GTType": 3, "Center": {"x": 0, "y": 0, "z": 0},
     "Normal": {"x": 0, "y": 0, "z": 1}},
    {"Name": "Plane1", "Radius": 0.5, "GTType": 5, "Center": {"x": 0, "y": 0, "z": 1},
     "Normal": {"x": 0, "y": 0, "z": 1}}
]})";

class HostGeometryTest : public MeshPageTest {
protected:
    // A metre part holding a small mesh and, when given, the geometry of a project file.
    hostsim::Document* PartWithGeometry(const char* geometry) {
        Connect();
        hostsim::Document* part = NewPart("Part", host::kUnitMetre);
        LMX::LMXMeshExt mesh;
        mesh.name = "scan";
        mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        mesh.faces = {{0, 1, 2}};
        const std::filesystem::path file = tempDir() / "scan.lxb";
        EXPECT_TRUE(LMX::SaveLXBFile(file.string(), {&mesh}, geometry));
        StartImport({file.string()});
        AcceptAndRun();
        return part;
    }
    static std::vector<hostsim::Sketch*> Sketches3D(hostsim::Document* doc) {
        std::vector<hostsim::Sketch*> out;
        for (auto& f : doc->features)
            if (f->typeName == u"3DProfileFeature")
                out.push_back(static_cast<hostsim::Sketch*>(com::ComPtr<host::ISketch>::QueryFrom(f->specific.Get()).Get()));
        return out;
    }
    // Runs work inside a frame (the add-in's OpenGL state is current there).
    void InFrame(const std::function<void()>& work) {
        bool ran = false;
        KLV::Globals().RenderTaskQueue.push_back([&] {
            work();
            ran = true;
        });
        ASSERT_TRUE(app->RunFrame());
        ASSERT_TRUE(ran);
    }
};

TEST_F(HostGeometryTest, DrawnGeometryBecomesSketchEntitiesAndAnAxisWithNothingLost) {
    hostsim::Document* part = PartWithGeometry(kGeometry);
    KLV::ConvertGeometryToSketch();
    // The points and the line go to a sketch the run opened; the cylinder's axis line goes there
    // too and becomes a reference axis, which leaves the sketch; the point after it goes to a
    // sketch opened again. Both sketches are closed at the end.
    const std::vector<hostsim::Sketch*> sketches = Sketches3D(part);
    ASSERT_EQ(sketches.size(), 2u);
    EXPECT_EQ(part->editingSketch.Get(), nullptr);
    ASSERT_EQ(sketches[0]->segments.size(), 2u);  // the line and the cylinder's axis
    EXPECT_EQ(sketches[0]->segments[1]->points[1]->p, (hostsim::Vec3{3, 0, 2}));
    ASSERT_EQ(sketches[1]->points.size(), 1u);
    EXPECT_EQ(sketches[1]->points[0]->p, (hostsim::Vec3{-1, -2, -3}));
    int axes = 0;
    for (auto& f : part->features) axes += f->typeName == u"RefAxis";
    EXPECT_EQ(axes, 1);
    EXPECT_TRUE(InOrder(LogText(), {"Converting LMX Geometry to SW Sketch Entities: 6",
                                    "Converted LMX Geometry to SW Sketch Entities: 2 points, 1 lines, 0 splines."}));
}

TEST_F(HostGeometryTest, WithoutGeometryAnEmptySketchOpensAndClosesAndAnOpenSketchStaysOpen) {
    hostsim::Document* part = PartWithGeometry("{}");
    KLV::ConvertGeometryToSketch();
    ASSERT_EQ(Sketches3D(part).size(), 1u);
    EXPECT_TRUE(Sketches3D(part)[0]->points.empty());
    EXPECT_EQ(part->editingSketch.Get(), nullptr);
    EXPECT_NE(LogText().find("Converted LMX Geometry to SW Sketch Entities: 0 points, 0 lines, 0 splines."),
              std::string::npos);
    // A 3D sketch the user is editing is used and left open.
    part->Insert3DSketch(true);
    hostsim::Sketch* mine = part->editingSketch.Get();
    KLV::ConvertGeometryToSketch();
    EXPECT_EQ(part->editingSketch.Get(), mine);
    EXPECT_EQ(Sketches3D(part).size(), 2u);
}

TEST_F(HostGeometryTest, MeshCentresOnAPlaneLeaveOutMeshesTheSectionMisses) {
    Connect();
    hostsim::Document* part = NewPart("Part", host::kUnitMetre);
    ASSERT_NE(AddMesh(part, "Near", BoxMesh({1, 2, -1}, {3, 6, 1})), nullptr);
    ASSERT_NE(AddMesh(part, "Far", BoxMesh({0, 0, 10}, {1, 1, 11})), nullptr);
    LMX::Mat4 frame = LMX::Mat4Identity();
    frame[14] = 0.5f;  // the plane z = 0.5
    std::vector<LMX::Vec3> centres, normals;
    KLV::ComputeMeshCentersOnPlane(centres, normals, frame);
    ASSERT_EQ(centres.size(), 1u);
    ASSERT_EQ(normals.size(), 1u);
    EXPECT_NEAR(centres[0].x, 2, 1e-5);
    EXPECT_NEAR(centres[0].y, 4, 1e-5);
    EXPECT_NEAR(centres[0].z, 0.5, 1e-5);
    EXPECT_EQ(normals[0].z, 1.0f);
}

TEST_F(HostGeometryTest, PickedPointsGiveAPreviewPlaneFromTheThirdOnAndBadPairsKeepIt) {
    Connect();
    hostsim::Document* part = NewPart("Part", host::kUnitMetre);
    ASSERT_NE(AddMesh(part, "Ball", Sphere(3.0f)), nullptr);
    std::vector<LMX::LMXGeometryEntity*> picked;
    LMX::LMXGeometryEntity* preview = nullptr;
    auto pickAt = [&](int x, int y) {
        app->MouseMove(x, y);
        InFrame([&] { KLV::PickPlanePoint(picked, preview); });
    };
    pickAt(3, 3);  // the background
    EXPECT_TRUE(picked.empty());
    pickAt(app->viewWidth / 2, app->viewHeight / 2);
    pickAt(app->viewWidth / 2 + 30, app->viewHeight / 2);
    ASSERT_EQ(picked.size(), 2u);
    EXPECT_EQ(preview, nullptr);
    EXPECT_EQ(picked[0]->name, "point");
    EXPECT_EQ(picked[0]->color.y, 1.0f);
    pickAt(app->viewWidth / 2, app->viewHeight / 2 + 30);
    ASSERT_EQ(picked.size(), 3u);
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->kind, LMX::eGeometryPlane);
    EXPECT_EQ(preview->name, "plane");
    EXPECT_GT(preview->radius, 0.0f);
    const LMX::Vec3 fitted = preview->normal;

    // Two points whose normal sum runs along their difference give no plane: the preview stays.
    LMX::LMXPointGeometryEntity a, b;
    a.center = {0, 0, 0};
    b.center = {1, 0, 0};
    a.normal = b.normal = {1, 0, 0};
    InFrame([&] { KLV::FitPlaneToPickedPoints({&a, &b}, preview); });
    EXPECT_EQ(preview->normal, fitted);
    // A region fit names its plane by the project's plane counter.
    LMX::LMXMesh region;
    region.vertices = {{0, 0, 2}, {1, 0, 2}, {0, 1, 2}, {1, 1, 2}};
    region.normals.assign(4, {0, 0, -1});
    InFrame([&] { KLV::FitPlaneToRegion(preview, region); });
    EXPECT_EQ(preview->name.rfind("Plane ", 0), 0u);
    EXPECT_NEAR(preview->normal.z, -1, 1e-5);
    EXPECT_NEAR(preview->center.z, 2, 1e-5);
}

}  // namespace
