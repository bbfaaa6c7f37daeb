/*
 * These tests drive the settings page through the simulated host and check each effect where it
 * lands: in the settings singleton, the document tree, the JSON file, the log, or the recorded
 * message boxes and shell calls. A test connects the add-in, makes a document, opens the page,
 * edits controls and closes it with OK (true) or Cancel (false). Where a test is about
 * persistence, it unloads the add-in and connects again, so that the next page shows what came
 * from disk. The simulated records accumulate, so tests clear them just before the step whose
 * output they count.
 */
#include <nlohmann/json.hpp>

#include "addin/commands.h"
#include "addin/document_node.h"
#include "addin/settings.h"
#include "addin/updater.h"
#include "formats/lxb_file.h"
#include "mesh_page_helpers.h"
#include "platform/win32/files.h"
#include "viewer/gpu_pool.h"

using namespace kelvane::test;
using json = nlohmann::json;

namespace {

class SettingsPageTest : public MeshPageTest {
protected:
    // The handler, the allowed protocols and the update server are set through free functions and
    // outlive the fixture object, so a value left by one test would reach the next. They are reset
    // before the base class tears down its own part.
    void TearDown() override {
        win32::sim::SetMessageBoxHandler(nullptr);
        win32::SetAllowedDownloadProtocols("https");
        KLV::SetUpdateServer("");
        MeshPageTest::TearDown();
    }
    // A failed ASSERT here leaves only this helper, not the calling test, which then goes on
    // without an open page.
    void OpenSettings() {
        ASSERT_EQ(app->CommandState("SettingsEnabled"), KLV::eEnabled);
        ASSERT_EQ(app->RunCommand("Settings"), com::S_OK);
        ASSERT_NE(app->OpenPage(), nullptr);
        EXPECT_EQ(com::Utf16ToUtf8(app->OpenPage()->title), "Settings");
        EXPECT_EQ(app->OpenPage()->options, 517);
    }
    // Reads and parses the file anew on each call, so a result taken before a save doesn't change
    // with it. Malformed JSON throws and fails the test.
    json SettingsJson() const { return json::parse(ReadFileText(SettingsFile())); }
    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> out;
        for (const auto& box : win32::sim::MessageBoxes()) out.push_back(box.text);
        return out;
    }
};

TEST_F(SettingsPageTest, PageShowsTheCurrentValuesAndAppliesModesToTheTree) {
    Connect();
    hostsim::Document* part = NewPart("Part", host::kUnitMetre);
    LMX::LMXEntity* ball = AddMesh(part, "Ball", Sphere(1.0f));
    KLV::DocumentNode* root = Tracked(part)->root;
    // The modes are set before the page opens because its combo boxes take their selection at that
    // point. Item index and stored mode differ: draw mode 3 must show as item 2 and shader mode 8
    // as item 5.
    root->drawMode = 3;
    root->shaderMode = 8;
    KLV::KLVSettings::Instance().userUpdateChannelPreference = "Stable";  // not exactly "stable"
    OpenSettings();

    EXPECT_NO_THROW(Control("Version: 2.0.0.19 [beta]", host::kControlLabel));
    // Item 0 stands for exactly "stable", the text that choosing it stores. "Stable" with a
    // capital does not match, so item 1 is shown.
    EXPECT_EQ(Control("Update Channel", host::kControlCombobox)->selection, 1);
    EXPECT_EQ(Control("Rendering Mode")->selection, 2);
    EXPECT_EQ(Control("Shader Mode")->selection, 5);
    EXPECT_EQ(Control("Render Quality")->selection, 0);  // the renderer's step 1 is "High"
    EXPECT_TRUE(Control("Check Updates Automatically")->checked);
    EXPECT_TRUE(Control("Auto-Rebase on Export")->checked);
    EXPECT_EQ(Control("#0", host::kControlNumberbox)->value, 3.0);  // line width
    EXPECT_EQ(Control("#3", host::kControlNumberbox)->value, 0.15);
    EXPECT_FALSE(app->OpenPage()->groups[2]->expanded);
    EXPECT_TRUE(app->OpenPage()->groups[1]->expanded);

    app->SelectComboItem("Rendering Mode", 1);
    app->SelectComboItem("Shader Mode", 3);
    app->SelectComboItem("Render Quality", 2);
    // The modes are checked after a frame, on the root and also on the mesh below it, to show that
    // a choice on the page reaches the entities and their GPU data.
    ASSERT_TRUE(app->RunFrame());
    EXPECT_EQ(root->drawMode, 1);
    EXPECT_EQ(ball->gpu[LMX::eSlotMesh]->drawMode, LMX::eDrawPoints);
    EXPECT_EQ(root->shaderMode, 3);
    EXPECT_EQ(ball->shaderMode, 3);
    // Quality items map to skip steps: item 0 is 1, item 2 is 5 and item 3 is 10. The log and the
    // file carry the step, not the index.
    EXPECT_NE(LogText().find("Render Quality changed to: 5"), std::string::npos);
    app->ClosePage(true);
    EXPECT_EQ(SettingsJson().at("Render_RenderSkip"), 5);

    // A step that is no quality item shows none.
    OpenSettings();
    app->SelectComboItem("Render Quality", 3);  // 10
    ASSERT_TRUE(app->RunFrame());
    app->ClosePage(true);
    app->UnloadAddin();
    // The file is changed while the add-in is unloaded, so the step 3 comes in through the next
    // Connect. It lies between known steps and must give selection -1, not the nearest item.
    json j = SettingsJson();
    j["Render_RenderSkip"] = 3;
    WriteFileText(SettingsFile(), j.dump());
    Connect();
    NewPart("Again", host::kUnitMetre);
    OpenSettings();
    EXPECT_EQ(Control("Render Quality")->selection, -1);
    app->ClosePage(false);
}

TEST_F(SettingsPageTest, ButtonsShowThePathResetTheShaderAndOpenTheFolders) {
    Connect();
    NewPart("Part", host::kUnitMetre);
    OpenSettings();
    hostsim::PageControl* path = nullptr;
    // The rest of the caption depends on the machine, so the label is found by its prefix; rfind
    // with position 0 matches only at the start. The raw pointer is borrowed from the page's
    // control and used only while the page is open.
    for (auto& c : app->OpenPage()->controls)
        if (com::Utf16ToUtf8(c->caption).rfind("Path: ", 0) == 0) path = c.Get();
    ASSERT_NE(path, nullptr);
    EXPECT_FALSE(path->visible);
    EXPECT_NE(com::Utf16ToUtf8(path->caption).find("/libKelvaddTesting.so"), std::string::npos);
    app->PressButton("Show Plugin Path");
    EXPECT_TRUE(path->visible);
    app->PressButton("Show Plugin Path");
    EXPECT_FALSE(path->visible);

    app->SetNumber("#3", 0.5);
    app->SetNumber("#6", 64.0);
    app->PressButton("Reset Shader Values");
    EXPECT_EQ(Control("#3", host::kControlNumberbox)->value, 0.15);
    EXPECT_EQ(Control("#4", host::kControlNumberbox)->value, 0.95);
    EXPECT_EQ(Control("#5", host::kControlNumberbox)->value, 1.0);
    EXPECT_EQ(Control("#6", host::kControlNumberbox)->value, 30.0);
    EXPECT_NE(LogText().find("Reset Phong shader values to default."), std::string::npos);

    // Clearing first makes the count of two cover just these two buttons, with the calls in the
    // order of the presses.
    win32::sim::ClearRecords();
    app->PressButton("Changelog");
    app->PressButton("Open Log Directory");
    const auto shell = win32::sim::ShellCalls();
    ASSERT_EQ(shell.size(), 2u);
    EXPECT_NE(shell[0].file.find("/public/LumenoLauncher/Kelvane2/beta/history.txt"), std::string::npos);
    EXPECT_EQ(shell[1].verb, "open");
    EXPECT_NE(shell[1].file.find("Logs"), std::string::npos);
    app->ClosePage(false);
}

TEST_F(SettingsPageTest, OkSavesTheFileAndCancelKeepsTheEditsUnsaved) {
    Connect();
    NewPart("Part", host::kUnitMetre);
    app->DisconnectAddin();
    // The baseline is read after the disconnect and before the reconnect, so the later comparison
    // covers both the new connection and the cancelled page.
    const std::string before = ReadFileText(SettingsFile());
    app->UnloadAddin();
    Connect();
    NewPart("Again", host::kUnitMetre);

    OpenSettings();
    app->SetNumber("#0", 7.0);
    app->SetCheckbox("Adaptive Rendering", false);
    ASSERT_TRUE(app->RunFrame());
    app->ClosePage(false);
    EXPECT_EQ(KLV::KLVSettings::Instance().lineWidth, 7.0) << "the edit stays in effect";
    EXPECT_EQ(ReadFileText(SettingsFile()), before) << "cancel writes nothing";

    // OK saves the settings in effect, not just this visit's edits: the line width 7.0 and the
    // adaptive rendering switch come from the cancelled visit and must be in the file too.
    OpenSettings();
    app->SetCheckbox("Check Updates Automatically", false);
    app->SetCheckbox("Disable Import Prompt", true);
    ASSERT_TRUE(app->RunFrame());
    app->ClosePage(true);
    const json saved = SettingsJson();
    EXPECT_EQ(saved.at("KLV_LineWidth"), 7.0);
    EXPECT_EQ(saved.at("KLV_AutoCheckForUpdates"), false);
    EXPECT_EQ(saved.at("KLV_DisableImportPrompt"), true);
    EXPECT_EQ(saved.at("Render_AdaptiveRendering"), false);
}

TEST_F(SettingsPageTest, UpdateChecksFollowThePageAndTheAutomaticSwitch) {
    // Allowing "file" lets a folder in the temporary directory act as the update server.
    // Protocols, manifest and server must be in place before Connect, which already runs a check.
    win32::SetAllowedDownloadProtocols("https,file");
    const std::filesystem::path stable = tempDir() / "server/public/LumenoLauncher/Kelvane2/stable";
    std::filesystem::create_directories(stable);
    WriteFileText(stable / "manifest.json", R"({"version": "3.0", "url": "", "hash": ""})");
    KLV::SetUpdateServer("file://" + (tempDir() / "server").string());
    win32::sim::ClearRecords();

    // Connect checks automatically: the newer version is offered (and declined).
    Connect();
    NewPart("Part", host::kUnitMetre);
    ASSERT_EQ(BoxTexts(), std::vector<std::string>{"A new stable version is available: 3.0\nUpdate now?"});

    // Choosing "Stable" stores the channel and checks at once; nothing newer: "up-to-date".
    WriteFileText(stable / "manifest.json", R"({"version": "2.0.0.19", "url": "", "hash": ""})");
    OpenSettings();
    // Cleared after the page is open, so the single box expected below can only come from the
    // channel choice. No frame is run before it is checked.
    win32::sim::ClearRecords();
    app->SelectComboItem("Update Channel", 0);
    EXPECT_EQ(KLV::KLVSettings::Instance().userUpdateChannelPreference, "stable");
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Kelvane 2 is up-to-date."});
    app->SetCheckbox("Check Updates Automatically", false);
    ASSERT_TRUE(app->RunFrame());
    app->ClosePage(true);

    // Switched off and saved: the next connect checks nothing.
    WriteFileText(stable / "manifest.json", R"({"version": "3.0", "url": "", "hash": ""})");
    app->UnloadAddin();
    // The manifest offers 3.0 again, which brought up a box on the first connect, so silence now
    // shows that the saved switch was read back.
    win32::sim::ClearRecords();
    Connect();
    EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(SettingsPageTest, FixBrokenMeshLinksRelinksOnePartToOneFile) {
    Connect();
    hostsim::Document* assembly = app->NewDocument(host::kDocAssembly, "Asm");
    ASSERT_TRUE(app->RunFrame(app->ActiveViewOf(assembly)));
    KLV::CSwDocument* tracked = Tracked(assembly);
    ASSERT_NE(tracked, nullptr);
    // Without a root the page has no controls, and there would be no button to press.
    if (!tracked->root) tracked->CreateProjectsAndRoot();
    OpenSettings();
    app->PressButton("Fix Broken Mesh Links");
    EXPECT_EQ(LastMessage(), "Assemblies Unsupported. Please open the corresponding part documents to fix their mesh links.");
    EXPECT_EQ(LastSeverity(), 3);
    app->ClosePage(false);

    hostsim::Document* part = NewPart("Part", host::kUnitMetre);
    OpenSettings();
    // The answer is queued before the press because the button opens the dialog at once. Two paths
    // must be refused before any load starts.
    win32::sim::QueueFileDialogAnswer({tempFile("a.lxb"), tempFile("b.lxb")});
    app->PressButton("Fix Broken Mesh Links");
    EXPECT_EQ(LastMessage(), "Only one file at a time is supported.\n Use a multi-LXB file to re-link multiple meshes at once.");
    EXPECT_FALSE(Tracked(part)->IsMeshLoadPending());

    LMX::LMXMeshExt scan;
    // Three vertices without faces are enough for a file that can be chosen here.
    scan.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    ASSERT_TRUE(LMX::SaveLXBFile(tempFile("scan.lxb"), {&scan}, std::string()));
    win32::sim::QueueFileDialogAnswer({tempFile("scan.lxb")});
    app->PressButton("Fix Broken Mesh Links");
    // The press only starts the load: with no frame run, the document is still pending but already
    // holds the chosen path.
    EXPECT_TRUE(Tracked(part)->IsMeshLoadPending());
    EXPECT_EQ(Tracked(part)->meshFilePath, tempFile("scan.lxb"));
    app->ClosePage(false);
}

TEST_F(SettingsPageTest, ADocumentWithoutATreeGetsAnEmptyPage) {
    Connect();
    hostsim::Document* drawing = app->NewDocument(host::kDocDrawing, "Sheet");
    ASSERT_NE(Tracked(drawing), nullptr);
    // The drawing is tracked but has no root, so this separates a missing tree from a missing
    // document, which is tried below.
    ASSERT_EQ(Tracked(drawing)->root, nullptr);
    OpenSettings();
    EXPECT_TRUE(app->OpenPage()->controls.empty());
    app->ClosePage(true);
    // No document at all: the command is enabled and the page is empty too.
    app->CloseDocument(drawing);
    OpenSettings();
    EXPECT_TRUE(app->OpenPage()->controls.empty());
    app->ClosePage(true);
}

}  // namespace
