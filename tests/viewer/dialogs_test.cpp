// The file dialogs, answered by a scripted dialog provider: titles, filter lists, the names that
// get an extension, what is written and what each dialog reports.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/format_registry.h"
#include "formats/format_router.h"
#include "formats/import_options.h"
#include "formats/las_format.h"
#include "formats/lxb_file.h"
#include "framework/image.h"
#include "framework/log.h"
#include "framework/stream_holder.h"
#include "kits/dialogs/dialogs.h"
#include "platform/win32/dialogs.h"
#include "support/temp_dir.h"
#include "viewer/dialogs_filters.h"
#include "viewer/entity.h"
#include "viewer/project.h"
#include "viewer/render.h"

using namespace LMX;
using kelvane::test::ReadFileText;
using kelvane::test::WriteFileText;
namespace fs = std::filesystem;

namespace {

class DialogsTest : public kelvane::test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        MeshFormatRegistry::ResetForTesting();
        ImportSettings::Instance().Reset();  // the recent files start empty
        LMXRender::Instance().suspendUploads = true;  // no context: entities keep no GPU copy
        provider = std::make_shared<dialogs::ScriptedProvider>();
        dialogs::SetProvider(provider);
    }
    // The test's entities, formats and settings go with it.
    void TearDown() override {
        dialogs::SetProvider(nullptr);
        LMXProject::Global().Clear();
        LMXRender::Instance().ResetSettingsForTesting();
        MeshFormatRegistry::ResetForTesting();
        TempDirTest::TearDown();
    }
    LMXEntity* Triangle(const std::string& name) {
        LMXMesh m;
        m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        m.faces = {{0, 1, 2}};
        LMXEntity* e = LMXProject::Global().AddEntity(eMainList, &m);
        e->SetName(name);
        return e;
    }
    static std::string Head(const std::string& path, size_t n) { return ReadFileText(path).substr(0, n); }

    std::shared_ptr<dialogs::ScriptedProvider> provider;
};

TEST_F(DialogsTest, ImportFilterListInsideAndOutsideTheAddin) {
    LogFile::Instance().Open("Kelvane 2", "2.0.0.19");
    MeshFormat las;
    ASSERT_TRUE(MeshFormatRegistry::Register(MakeLASFormat(las)));
    const std::vector<std::string> filters = GetImportFilters();
    ASSERT_EQ(filters.size(), 10u);
    EXPECT_EQ(filters[0], "All Supported Files");
    EXPECT_EQ(filters[1], "*.lxb *.lxs *.ply *.stl *.obj *.las *.laz *.asc *.csv *.pts");
    EXPECT_EQ(filters[2], "Lumeno Project (*.lxb *.lxs)");
    EXPECT_EQ(filters[4], "Meshes (*.ply *.stl *.obj)");
    EXPECT_EQ(filters[6], "Geospatial (*.las *.laz)");
    EXPECT_EQ(filters[8], "Raw Point Clouds (*.asc *.csv *.pts)");
    for (const std::string& f : filters) EXPECT_EQ(f.find("Lumeno Scan"), std::string::npos);

    std::vector<std::string> exportList{"kept"};  // appended to, not cleared
    BuildFileFilters(exportList, true);
    EXPECT_EQ(exportList[0], "kept");
    EXPECT_EQ(exportList[3], "Lumeno Project (*.lxb)");

    LogFile::Instance().Reset();
    LogFile::Instance().Open("Other Viewer", "1.0");
    const std::vector<std::string> other = GetImportFilters();
    ASSERT_EQ(other.size(), 12u);
    EXPECT_EQ(other[4], "Lumeno Scan (*.lxv)");
    EXPECT_EQ(other[1], "*.lxb *.lxs *.lxv *.ply *.stl *.obj *.las *.laz *.asc *.csv *.pts");
}

TEST_F(DialogsTest, ImportDialogAsksForSeveralFiles) {
    std::vector<std::string> paths{"stale"};
    EXPECT_FALSE(ImportMeshDialog(paths));  // no answer queued: cancelled
    EXPECT_TRUE(paths.empty());
    provider->QueueAnswer(std::vector<std::string>{"/d/a.stl", "", "/d/b.ply"});
    ASSERT_TRUE(ImportMeshDialog(paths));
    EXPECT_EQ(paths, (std::vector<std::string>{"/d/a.stl", "/d/b.ply"}));
    const auto requests = provider->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].kind, dialogs::Kind::Open);
    EXPECT_EQ(requests[1].title, "Import Mesh or Point Cloud");
    EXPECT_EQ(requests[1].defaultPath, ".");
    EXPECT_TRUE(requests[1].multiSelect);
    EXPECT_EQ(requests[1].filters, GetImportFilters());
}

TEST_F(DialogsTest, ExportProjectNamesAndOutcomes) {
    LMXEntity* a = Triangle("Part");
    LMXEntity* b = Triangle("Other");
    ExportOutcome outcome = ExportOutcome::Saved;
    provider->QueueCancel();
    EXPECT_FALSE(ExportProjectDialog({a, b}, &outcome));
    EXPECT_EQ(outcome, ExportOutcome::Cancelled);

    provider->QueueAnswer(tempFile("scan"));
    ASSERT_TRUE(ExportProjectDialog({a, b}, &outcome));
    EXPECT_EQ(outcome, ExportOutcome::Saved);
    EXPECT_TRUE(fs::exists(tempFile("scan.lxb")));
    // A supported extension is kept: a project file under that name.
    provider->QueueAnswer(tempFile("scan.stl"));
    ASSERT_TRUE(ExportProjectDialog({a}));
    StreamHolder holder;
    ASSERT_TRUE(holder.Open(tempFile("scan.stl"), StreamHolder::kRead));
    std::vector<LMXMeshExt*> meshes;
    std::vector<std::unique_ptr<LMXMeshExt>> owned;
    std::string text;
    ASSERT_TRUE(ReadLXBFile(&holder, [&] { return owned.emplace_back(std::make_unique<LMXMeshExt>()).get(); }, meshes, text));
    ASSERT_EQ(meshes.size(), 1u);
    EXPECT_EQ(meshes[0]->name, "Part");

    const auto requests = provider->Requests();
    EXPECT_EQ(requests.back().title, "Export Multi LXB");
    EXPECT_EQ(requests.back().defaultPath, "Part");
    EXPECT_EQ(requests.back().filters, (std::vector<std::string>{"Multi-LXB File (*.lxb)", "*.lxb"}));
    const auto& recent = ImportSettings::Instance().recentFiles;
    EXPECT_EQ(recent[0], tempFile("scan.stl"));
    EXPECT_EQ(recent[1], tempFile("scan.lxb"));
    EXPECT_EQ(recent[2], "-");

    // A failed write: no recent entry.
    provider->QueueAnswer(tempFile("missing/folder/x.lxb"));
    EXPECT_FALSE(ExportProjectDialog({a}, &outcome));
    EXPECT_EQ(outcome, ExportOutcome::Failed);
    EXPECT_EQ(recent[0], tempFile("scan.stl"));
    EXPECT_FALSE(ExportProjectDialog({}, &outcome));
    EXPECT_EQ(provider->PendingAnswers(), 0u);
}

TEST_F(DialogsTest, ExportMeshWithAndWithoutPattern) {
    LMXEntity* e = Triangle("part");
    ExportOutcome outcome = ExportOutcome::Saved;
    provider->QueueCancel();
    EXPECT_FALSE(ExportMeshDialog(e, "*.stl", &outcome));  // a cancelled export is no success
    EXPECT_EQ(outcome, ExportOutcome::Cancelled);

    provider->QueueAnswer(tempFile("part"));
    ASSERT_TRUE(ExportMeshDialog(e, "*.stl", &outcome));
    EXPECT_EQ(provider->Requests().back().filters, (std::vector<std::string>{"*.stl", "*.stl"}));
    EXPECT_EQ(provider->Requests().back().title, "Export Mesh or Point Cloud");
    EXPECT_EQ(provider->Requests().back().defaultPath, "part");
    LMXMesh back;
    ASSERT_TRUE(ReadMeshFile(tempFile("part.stl"), back));
    EXPECT_EQ(back.faces.size(), 1u);
    provider->QueueAnswer(tempFile("upper.STL"));
    ASSERT_TRUE(ExportMeshDialog(e, "*.stl"));
    EXPECT_TRUE(fs::exists(tempFile("upper.STL")));

    // Without a pattern nothing is added, and a name without a known extension cannot be written.
    provider->QueueAnswer(tempFile("plain"));
    EXPECT_FALSE(ExportMeshDialog(e, "", &outcome));
    EXPECT_EQ(outcome, ExportOutcome::Failed);
    EXPECT_FALSE(fs::exists(tempFile("plain")));
    EXPECT_EQ(provider->Requests().back().filters[0], "All Supported Files");
    EXPECT_EQ(ImportSettings::Instance().recentFiles[0], tempFile("upper.STL"));

    // An entity without vertices is refused.
    LMXEntity* empty = LMXProject::Global().AddEntity(eMainList, nullptr);
    provider->QueueAnswer(tempFile("empty.stl"));
    EXPECT_FALSE(ExportMeshDialog(empty, "*.stl"));
    EXPECT_FALSE(ExportMeshDialog(nullptr, "*.stl"));
}

TEST_F(DialogsTest, ExportImageAddsPngAndKeepsAnotherImageExtension) {
    LMXImage image;
    image.width = 2;
    image.height = 2;
    image.format = 16;
    image.Resize();
    ExportOutcome outcome = ExportOutcome::Saved;
    EXPECT_FALSE(ExportImageDialog(image, "Save Picture", "pic", &outcome));
    EXPECT_EQ(outcome, ExportOutcome::Cancelled);
    EXPECT_EQ(provider->Requests().back().title, "Save Picture");
    EXPECT_EQ(provider->Requests().back().defaultPath, "pic");
    EXPECT_EQ(provider->Requests().back().filters[0], "*.png");
    EXPECT_EQ(provider->Requests().back().filters.size(), 12u);

    provider->QueueAnswer(tempFile("shot"));
    ASSERT_TRUE(ExportImageDialog(image, "t", "p"));
    EXPECT_EQ(Head(tempFile("shot.png"), 4), "\x89PNG");
    provider->QueueAnswer(tempFile("shot.JPG"));
    ASSERT_TRUE(ExportImageDialog(image, "t", "p"));
    EXPECT_EQ(Head(tempFile("shot.JPG"), 3), "\xFF\xD8\xFF");
}

TEST_F(DialogsTest, TransformFileAppliedOnlyWhenRead) {
    LMXMeshExt mesh;
    mesh.translation = {5, 6, 7};
    WriteFileText(tempFile("move.tfn"), "1 0 0 10\n0 1 0 20\n0 0 1 30\n0 0 0 1\n");
    WriteFileText(tempFile("bad.tfn"), "1 0 0 x\n0 1 0 20\n0 0 1 30\n0 0 0 1\n");
    WriteFileText(tempFile("part.tfn"), "1 0 0 10mm\n0 1 0 20\n0 0 1 30\n0 0 0 1\n");

    provider->QueueAnswer(tempFile("none.tfn"));
    EXPECT_FALSE(ImportTransformDialog(&mesh));  // cannot be opened: the placement stays
    // A value that is no number, or a number only in part: the placement stays.
    for (const char* name : {"bad.tfn", "part.tfn"}) {
        provider->QueueAnswer(tempFile(name));
        EXPECT_FALSE(ImportTransformDialog(&mesh)) << name;
    }
    EXPECT_FALSE(ImportTransformDialog(&mesh));  // cancelled
    EXPECT_EQ(mesh.translation, (Vec3{5, 6, 7}));

    provider->QueueAnswer(tempFile("move.tfn"));
    ASSERT_TRUE(ImportTransformDialog(&mesh));
    EXPECT_EQ(mesh.translation, (Vec3{10, 20, 30}));
    const auto request = provider->Requests().back();
    EXPECT_EQ(request.title, "Import Transform File");
    EXPECT_FALSE(request.multiSelect);
    EXPECT_EQ(request.filters, std::vector<std::string>{"*.tfn"});
    EXPECT_FALSE(ImportTransformDialog(nullptr));
}

TEST(DialogsKit, PlatformDialogsAnswerTheFrameworkDialogs) {
    InstallPlatformFileDialogs();
    std::vector<std::string> paths;
    EXPECT_FALSE(ImportMeshDialog(paths));  // nothing queued at the host: cancelled
    win32::sim::QueueFileDialogAnswer({"/scans/a.ply", "/scans/b.e57"});
    ASSERT_TRUE(ImportMeshDialog(paths));
    EXPECT_EQ(paths, (std::vector<std::string>{"/scans/a.ply", "/scans/b.e57"}));
    win32::sim::QueueFileDialogAnswer({"/out/x.lxb", "/out/ignored.lxb"});
    EXPECT_EQ(dialogs::SaveFile("Export", "x", {"L", "*.lxb"}), "/out/x.lxb");
    const auto seen = win32::sim::FileDialogs();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].kind, win32::FileDialogRequest::OpenMultiple);
    EXPECT_EQ(seen[1].title, "Import Mesh or Point Cloud");
    EXPECT_EQ(seen[1].filters, GetImportFilters());
    EXPECT_EQ(seen[2].kind, win32::FileDialogRequest::Save);
    EXPECT_EQ(seen[2].defaultPath, "x");
    dialogs::SetProvider(nullptr);
}

TEST(DialogsKit, DefaultCancelsAndSingleSelectKeepsOne) {
    dialogs::SetProvider(nullptr);
    EXPECT_TRUE(dialogs::OpenFile("t", ".", {}, true).empty());
    EXPECT_TRUE(dialogs::SaveFile("t", ".", {}).empty());
    EXPECT_TRUE(dialogs::SelectFolder("t", ".").empty());
    auto scripted = std::make_shared<dialogs::ScriptedProvider>();
    dialogs::SetProvider(scripted);
    scripted->QueueAnswer(std::vector<std::string>{"a", "b"});
    EXPECT_EQ(dialogs::OpenFile("t", ".", {}, false), std::vector<std::string>{"a"});
    scripted->QueueAnswer("/folder");
    EXPECT_EQ(dialogs::SelectFolder("Pick", "/"), "/folder");
    EXPECT_EQ(scripted->Requests().back().kind, dialogs::Kind::Folder);

    struct Throwing : dialogs::CancellingProvider {
        std::string Save(const dialogs::Request&) override { throw std::runtime_error("no display"); }
    };
    dialogs::SetProvider(std::make_shared<Throwing>());
    EXPECT_TRUE(dialogs::SaveFile("t", ".", {}).empty());
    dialogs::SetProvider(nullptr);
}

}  // namespace
