// Exports through the simulated host, read back by Open3D.
#include <open3d/geometry/TriangleMesh.h>
#include <open3d/io/TriangleMeshIO.h>

#include "../mesh_page_helpers.h"
#include "addin/settings.h"
#include "formats/lxb_file.h"
#include "framework/stream_holder.h"

using namespace kelvane::test;

namespace {

class ExportTest : public MeshPageTest {
protected:
    // Runs an export command with the save dialog answering `path`; true when the file exists.
    bool Export(const std::string& command, const std::string& path) {
        win32::sim::QueueFileDialogAnswer({path});
        EXPECT_EQ(app->RunCommand(command), com::S_OK);
        EXPECT_TRUE(app->RunFrame());
        return std::filesystem::exists(path);
    }
    static open3d::geometry::TriangleMesh ReadBack(const std::string& path) {
        open3d::geometry::TriangleMesh mesh;
        EXPECT_TRUE(open3d::io::ReadTriangleMesh(path, mesh));
        return mesh;
    }
    std::string LastDialogTitle() const {
        const auto dialogs = win32::sim::FileDialogs();
        return dialogs.empty() ? std::string() : dialogs.back().title;
    }
};

// A unit right triangle in metres; in a millimetre part it is written as 1000 units.
LMX::LMXMesh Triangle() {
    LMX::LMXMesh m;
    m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    m.faces = {{0, 1, 2}};
    return m;
}

TEST_F(ExportTest, ExportMeshWritesDocumentUnitsFromARebasedCopy) {
    Connect();
    hostsim::Document* part = NewPart("Part", host::kUnitMetre);
    LMX::LMXEntity* tri = AddMesh(part, "Tri", Triangle());
    ASSERT_NE(tri, nullptr);
    part->lengthUnit = host::kUnitMillimetre;
    tri->mesh.translation = {0.0f, 0.0f, 2.0f};
    const std::vector<LMX::Vec3> before = tri->mesh.vertices;
    app->SelectFeature(part, "Tri");

    struct Case {
        bool rebase;
        double z;  // of every written vertex, in millimetres
    };
    for (const Case& c : {Case{true, 2000.0}, Case{false, 0.0}}) {
        SCOPED_TRACE(c.rebase);
        KLV::KLVSettings::Instance().rebaseOnExport = c.rebase;
        const std::string path = tempFile(c.rebase ? "rebased.stl" : "own.stl");
        ASSERT_TRUE(Export("ExportMesh", path));
        EXPECT_EQ(LastDialogTitle(), "Export Mesh or Point Cloud");
        const open3d::geometry::TriangleMesh back = ReadBack(path);
        ASSERT_EQ(back.vertices_.size(), 3u);
        EXPECT_NEAR(back.vertices_[1].x(), 1000.0, 1e-3);
        EXPECT_NEAR(back.vertices_[2].y(), 1000.0, 1e-3);
        for (const auto& v : back.vertices_) EXPECT_NEAR(v.z(), c.z, 1e-3);
        // The document's mesh is never scaled or moved, not even in place and back.
        EXPECT_EQ(tri->mesh.vertices, before);
        EXPECT_EQ(tri->mesh.translation.z, 2.0f);
    }
    KLV::KLVSettings::Instance().rebaseOnExport = true;
}

TEST_F(ExportTest, TwoMeshesGoIntoOneProjectFileAndACancelWritesNothing) {
    Connect();
    hostsim::Document* part = NewPart("Part", host::kUnitMetre);
    AddMesh(part, "First", Triangle());
    AddMesh(part, "Second", Cloud(5));
    app->SelectFeature(part, "Second");
    app->SelectFeature(part, "First", true);
    const std::string path = tempFile("both.lxb");
    ASSERT_TRUE(Export("ExportMesh", path));
    EXPECT_EQ(LastDialogTitle(), "Export Multi LXB");

    LMX::StreamHolder holder;
    ASSERT_TRUE(holder.Open(path, LMX::StreamHolder::kRead));
    std::vector<std::unique_ptr<LMX::LMXMeshExt>> owned;
    std::vector<LMX::LMXMeshExt*> meshes;
    std::string text;
    ASSERT_TRUE(LMX::ReadLXBFile(
        &holder, [&] { return owned.emplace_back(new LMX::LMXMeshExt).get(); }, meshes, text));
    ASSERT_EQ(meshes.size(), 2u);
    EXPECT_EQ(meshes[0]->name, "Second");  // the host's selection order
    EXPECT_EQ(meshes[1]->name, "First");

    // A cancelled dialog writes nothing and says so.
    EXPECT_EQ(app->RunCommand("ExportMesh"), com::S_OK);
    ASSERT_TRUE(app->RunFrame());
    EXPECT_NE(LogText().rfind("Success: 0"), std::string::npos);
}

TEST_F(ExportTest, ExportCadWritesTheVisibleBodiesInDocumentUnits) {
    Connect();
    hostsim::Document* part = NewPart("Part");  // millimetres
    hostsim::Solid box;
    box.center = {0.01, 0.0, 0.0};
    box.size = {0.02, 0.01, 0.004};
    app->AddBody(part, "Block", {box});
    EXPECT_EQ(app->CommandState("ExportCADToMeshEnabled"), 1);
    const std::string path = tempFile("block.stl");
    ASSERT_TRUE(Export("ExportCADToMesh", path));
    open3d::geometry::TriangleMesh back = ReadBack(path);
    ASSERT_FALSE(back.vertices_.empty());
    const Eigen::Vector3d lo = back.GetMinBound(), hi = back.GetMaxBound();
    EXPECT_NEAR(lo.x(), 0.0, 1e-3);
    EXPECT_NEAR(hi.x(), 20.0, 1e-3);
    EXPECT_NEAR(hi.y() - lo.y(), 10.0, 1e-3);
    EXPECT_NEAR(hi.z() - lo.z(), 4.0, 1e-3);
    EXPECT_FALSE(KLV::Globals().progressWindow.Running()) << "the busy bracket is closed";

    // Without a document (the command is disabled; run past the host) it still closes its bracket.
    app->CloseDocument(part);
    EXPECT_EQ(RunDisabledCommand("ExportCADToMesh"), com::S_OK);
    EXPECT_FALSE(KLV::Globals().progressWindow.Running());
}

}  // namespace
