#include <cerrno>
#include <cstring>
#include <filesystem>

#include "formats/lxb_file.h"
#include "import_helpers.h"
#include "viewer/import_export.h"

using namespace kelvane::test;

namespace {

// The names and vertex counts of the meshes in a mesh file, read by the framework's own reader.
std::vector<std::pair<std::string, size_t>> MeshFileContent(const std::filesystem::path& file) {
    std::vector<LMX::LMXEntity*> read;
    LMX::LoadProjectFile(file.string(), read);
    std::vector<std::pair<std::string, size_t>> out;
    for (LMX::LMXEntity* e : read) out.emplace_back(e->GetName(), e->mesh.vertices.size());
    LMX::LMXProject& global = LMX::LMXProject::Global();
    for (LMX::LMXEntity* e : read) global.RemoveEntity(e);
    return out;
}

std::string Bytes(const std::filesystem::path& file) { return ReadFileText(file); }

}  // namespace

using MeshFileTest = ImportTest;

TEST_F(MeshFileTest, SaveWritesTheMeshesAndTheGuidAndReopenRestoresThemWithTheirPlacement) {
    Connect();
    hostsim::Document* part = NewPart("Scanned");
    StartImport({Tetra(), FixturePath("formats/open3d_pyramid_binary.ply")});
    AcceptAndRun();
    LMX::LMXEntity* pyramid = Mesh(part, "open3d_pyramid_binary");
    ASSERT_NE(pyramid, nullptr);
    pyramid->mesh.translation = {0.25f, -0.5f, 2.0f};
    const size_t pyramidVertices = pyramid->mesh.vertices.size();
    const com::GUID guid = Tracked(part)->guid;

    const std::filesystem::path folder = tempDir() / "scans.2024";
    std::filesystem::create_directories(folder);
    app->SaveDocument(part, folder / "Scanned.v2.part");
    const std::filesystem::path meshFile = folder / "Scanned.v2.lxb";
    ASSERT_TRUE(std::filesystem::exists(meshFile));
    const auto content = MeshFileContent(meshFile);
    ASSERT_EQ(content.size(), 2u);
    EXPECT_EQ(content[0].first, "assimp_binary");
    EXPECT_EQ(content[1], std::make_pair(std::string("open3d_pyramid_binary"), pyramidVertices));
    ASSERT_TRUE(part->streams.count(u"KLV_GUID"));
    const auto& stream = *part->streams.at(u"KLV_GUID");
    const auto expected = guid.Bytes();
    ASSERT_EQ(stream.size(), 16u);
    EXPECT_TRUE(std::equal(stream.begin(), stream.end(), expected.begin()));

    app->CloseDocument(part);
    hostsim::Document* reopened = app->OpenDocument(folder / "Scanned.v2.part");
    ASSERT_TRUE(app->RunFrame(app->ActiveViewOf(reopened)));
    EXPECT_EQ(Tracked(reopened)->guid, guid);
    ASSERT_EQ(Meshes(reopened).size(), 2u);
    LMX::LMXEntity* back = Mesh(reopened, "open3d_pyramid_binary");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->mesh.vertices.size(), pyramidVertices);
    EXPECT_EQ(back->mesh.translation, (LMX::Vec3{0.25f, -0.5f, 2.0f}));
    EXPECT_TRUE(back->draw);
    EXPECT_NE(back->gpu[0], nullptr);

    // Save As writes the mesh file beside the new path; the one beside the old path stays.
    app->SaveDocument(reopened, tempDir() / "Copy.part");
    EXPECT_EQ(MeshFileContent(tempDir() / "Copy.lxb").size(), 2u);
    EXPECT_EQ(MeshFileContent(meshFile).size(), 2u);
}

// A mesh file the system refuses (a name whose temporary sibling is too long to create): the
// notice the save shows and the log give the system's reason, and nothing is written.
TEST_F(MeshFileTest, AMeshFileTheSystemRefusesIsNoticedWithTheSystemsReason) {
    Connect();
    hostsim::Document* part = NewPart("Scanned");
    StartImport({Tetra()});
    AcceptAndRun();
    const std::string name(240, 'p');
    const std::string file = (tempDir() / (name + ".lxb")).string();
    const std::string reason = std::strerror(ENAMETOOLONG);
    const size_t logged = LogText().size();
    const size_t shown = app->Notifications().size();
    app->SaveDocument(part, tempDir() / (name + ".part"));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_NE(LogText().find("Writing " + file + " failed: " + reason, logged), std::string::npos);
    ASSERT_EQ(app->Notifications().size(), shown + 1);
    const hostsim::ShownNotification& notice = app->Notifications().back();
    EXPECT_EQ(com::Utf16ToUtf8(notice.title), "Meshes Not Saved");
    EXPECT_NE(com::Utf16ToUtf8(notice.message).find("'" + file + "': " + reason + "."), std::string::npos)
        << com::Utf16ToUtf8(notice.message);
}

TEST_F(MeshFileTest, DeletedAndRenamedFeaturesDecideWhatTheMeshFileKeeps) {
    Connect();
    hostsim::Document* part = NewPart("Edited");
    StartImport({Tetra(), FixturePath("formats/open3d_pyramid_binary.ply")});
    AcceptAndRun();
    app->DeleteFeature(part, "assimp_binary");
    app->RenameFeature(part, "open3d_pyramid_binary", "Pyramid");
    EXPECT_EQ(Mesh(part, "assimp_binary"), nullptr);
    ASSERT_NE(Mesh(part, "Pyramid"), nullptr);
    const std::filesystem::path path = tempDir() / "Edited.part";
    app->SaveDocument(part, path);
    const auto content = MeshFileContent(tempDir() / "Edited.lxb");
    ASSERT_EQ(content.size(), 1u);
    EXPECT_EQ(content[0].first, "Pyramid");

    app->CloseDocument(part);
    hostsim::Document* reopened = app->OpenDocument(path);
    ASSERT_TRUE(app->RunFrame(app->ActiveViewOf(reopened)));
    ASSERT_EQ(Meshes(reopened).size(), 1u);
    EXPECT_NE(Mesh(reopened, "Pyramid"), nullptr);

    // Every mesh gone: the save removes the mesh file and writes none.
    app->DeleteFeature(reopened, "Pyramid");
    app->SaveDocument(reopened);
    EXPECT_FALSE(std::filesystem::exists(tempDir() / "Edited.lxb"));
}

TEST_F(MeshFileTest, MeshFileWhoseMeshesWereNeverReadSurvivesSaves) {
    // A part with one mesh feature and its mesh file, written without the add-in.
    auto writePart = [&](const std::string& name, bool damaged) {
        hostsim::Document* part = app->NewDocument(host::kDocPart, name);
        InsertMeshFeature(part, "Scan");
        const std::filesystem::path path = tempDir() / (name + ".part");
        app->SaveDocument(part, path);
        app->CloseDocument(part);
        const std::filesystem::path meshFile = tempDir() / (name + ".lxb");
        if (damaged) {
            WriteFileText(meshFile, "LXB but not really a container");
        } else {
            LMX::LMXMeshExt sphere;
            sphere.MakeSphere(1.0f);
            sphere.name = "Scan";
            sphere.UpdateBoundingBox();
            EXPECT_TRUE(LMX::SaveLXBFile(meshFile.string(), {&sphere}, std::string()));
        }
        return path;
    };
    const std::filesystem::path attachedPath = writePart("Attached", false);
    const std::filesystem::path damagedPath = writePart("Damaged", true);
    const std::string attachedBytes = Bytes(tempDir() / "Attached.lxb");
    const std::string damagedBytes = Bytes(tempDir() / "Damaged.lxb");

    // Open before the add-in connects: attached at connect, its mesh file never queued.
    hostsim::Document* attached = app->OpenDocument(attachedPath);
    Connect();
    ASSERT_TRUE(app->RunFrame(app->ActiveViewOf(attached)));
    app->SaveDocument(attached);
    EXPECT_EQ(Bytes(tempDir() / "Attached.lxb"), attachedBytes);
    EXPECT_NE(LogText().find("left as it is"), std::string::npos);

    // A mesh file that cannot be read is kept by saves too...
    hostsim::Document* damaged = app->OpenDocument(damagedPath);
    ASSERT_TRUE(app->RunFrame(app->ActiveViewOf(damaged)));
    EXPECT_TRUE(Meshes(damaged).empty());
    app->SaveDocument(damaged);
    EXPECT_EQ(Bytes(tempDir() / "Damaged.lxb"), damagedBytes);

    // ...until meshes are added to the document: then the save writes them.
    StartImport({Tetra()});
    AcceptAndRun();
    app->SaveDocument(damaged);
    const auto content = MeshFileContent(tempDir() / "Damaged.lxb");
    ASSERT_EQ(content.size(), 1u);
    EXPECT_EQ(content[0].first, "assimp_binary");
}

TEST_F(MeshFileTest, RegenerationBringsBackAMeshWhoseDeletionWasUndone) {
    Connect();
    hostsim::Document* part = NewPart("Undo");
    StartImport({Tetra()});
    AcceptAndRun();
    KLV::CSwDocument* doc = Tracked(part);
    // The deletion moved the mesh aside; the host's undo brings the feature back and regenerates it.
    LMX::LMXEntity* mesh = Mesh(part, "assimp_binary");
    ASSERT_NE(mesh, nullptr);
    doc->mainProject->entities.remove(mesh);
    mesh->project = doc->removedProject.get();
    doc->removedProject->entities.push_back(mesh);
    ASSERT_EQ(Mesh(part, "assimp_binary"), nullptr);
    app->Rebuild(part);
    EXPECT_EQ(Mesh(part, "assimp_binary"), mesh);
    EXPECT_EQ(com::Utf16ToUtf8(part->FindFeature(u"assimp_binary")->macro->description), "Kelvane 2 AddIn");
}
