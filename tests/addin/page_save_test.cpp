// What a save writes and what the view shows around a page: a save while a page is open never
// writes the page's scratch meshes, a save right after Cancel (no frame between) writes the meshes
// as the Cancel restores them, and after Cancel the picture is the one from before the page.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "addin/commands.h"
#include "analysis/deviation.h"
#include "formats/lxb_file.h"
#include "framework/stream_holder.h"
#include "pages/deviation_page.h"
#include "pages/page_host.h"
#include "viewer/import_export.h"
#include "view_pick_helpers.h"

using namespace kelvane::test;
using nlohmann::json;

namespace {

// One mesh of a mesh file as a line: name, counts, placement and a hash of every array's bytes.
std::string Describe(const LMX::LMXEntity& e) {
    const LMX::LMXMeshExt& m = e.mesh;
    std::string bytes;
    auto add = [&](const auto& list) {
        bytes.append(reinterpret_cast<const char*>(list.data()), list.size() * sizeof(list[0]));
        bytes.push_back('|');
    };
    add(m.vertices);
    add(m.faces);
    add(m.normals);
    add(m.colours);
    add(m.texcoords);
    char text[256];
    std::snprintf(text, sizeof(text), " nV %zu nF %zu t (%a %a %a) r (%a %a %a %a) #%zx", m.vertices.size(),
                  m.faces.size(), double(m.translation.x), double(m.translation.y), double(m.translation.z),
                  double(m.rotation.x), double(m.rotation.y), double(m.rotation.z), double(m.rotation.w),
                  std::hash<std::string_view>()(bytes));
    return e.GetName() + text;
}

// The meshes of a mesh file, read by the framework's own reader.
std::vector<std::string> MeshesIn(const std::filesystem::path& file) {
    std::vector<LMX::LMXEntity*> read;
    LMX::LoadProjectFile(file.string(), read);
    std::vector<std::string> out;
    for (LMX::LMXEntity* e : read) out.push_back(Describe(*e));
    for (LMX::LMXEntity* e : read) LMX::LMXProject::Global().RemoveEntity(e);
    return out;
}

// A mesh file as the framework's own reader reads it: its meshes and its project text.
struct MeshFileRead {
    std::vector<std::unique_ptr<LMX::LMXMeshExt>> made;
    std::vector<LMX::LMXMeshExt*> meshes;
    json text;
    explicit MeshFileRead(const std::filesystem::path& file) {
        LMX::StreamHolder holder;
        if (!holder.Open(file.string(), std::ios::in | std::ios::binary)) return;
        std::string raw;
        LMX::ReadLXBFile(
            &holder, [&] { return made.emplace_back(std::make_unique<LMX::LMXMeshExt>()).get(); }, meshes, raw);
        if (!raw.empty()) text = json::parse(raw);
    }
    std::vector<std::string> MeshNames() const {
        std::vector<std::string> names;
        for (const LMX::LMXMeshExt* m : meshes) names.push_back(m->name);
        return names;
    }
    // The names of the meshes whose display settings the text holds.
    std::vector<std::string> NamedInText() const {
        std::vector<std::string> names;
        if (text.contains("ProjectExtra") && text["ProjectExtra"].contains("entities"))
            for (auto it = text["ProjectExtra"]["entities"].begin(); it != text["ProjectExtra"]["entities"].end(); ++it)
                names.push_back(it.key());
        return names;
    }
};

// The number of pixels that differ between two pictures of one view.
size_t PixelsDiffering(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size()) return std::max(a.size(), b.size()) / 4;
    size_t n = 0;
    for (size_t i = 0; i + 3 < a.size(); i += 4)
        if (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2]) ++n;
    return n;
}

class PageSaveTest : public ViewPickTest {
protected:
    // A metre part holding the box scan "Scan" (x 0..2, y -2..2, z -3..3: off its origin) and a box
    // body; for the saves the scan is turned about z (its rotation is saved), for the pictures it
    // stays as imported, the view fitted to it.
    hostsim::Document* PartWithScan(const std::string& title, bool forSaves) {
        hostsim::Document* part = NewPart(title, host::kUnitMetre);
        if (forSaves) {
            hostsim::Solid box;
            box.size = {2, 4, 6};
            app->AddBody(part, "Body", {box});
        }
        LMX::LMXEntity* scan = AddMesh(part, "Scan", BoxMesh({0, -2, -3}, {2, 2, 3}));
        EXPECT_NE(scan, nullptr);
        if (scan && forSaves) scan->mesh.rotation = {0, 0, std::sin(0.25f), std::cos(0.25f)};
        Idle();
        return part;
    }
    std::vector<std::uint8_t> Picture() {
        EXPECT_TRUE(app->RunFrame());
        int w = 0, h = 0;
        return app->ActiveViewOf()->ReadPixels(&w, &h);
    }
    // The host restarted: the add-in connects again and no document is open.
    void RestartHost() {
        app->UnloadAddin();
        app->CloseAll();
        app = hostsim::Application::Make();
        Connect();
    }
    // Opens the saved part in a restarted host; its meshes are read in the first frame.
    hostsim::Document* Reopen(const std::filesystem::path& file) {
        RestartHost();
        hostsim::Document* part = app->OpenDocument(file);
        EXPECT_TRUE(app->RunFrame(app->ActiveViewOf(part)));
        return part;
    }
    // Nothing of a deviation exists in the add-in: no map, no copies of its inputs, no panel.
    static void ExpectNoDeviation() {
        const LMX::DeviationState& state = KLV::PageDeviationState();
        EXPECT_EQ(state.map, nullptr);
        EXPECT_EQ(state.reference, nullptr);
        EXPECT_EQ(state.target, nullptr);
        EXPECT_TRUE(state.primary.empty());
    }
    void OpenEditMesh(hostsim::Document* part) { OpenWith(part, "EditMesh", {"Scan"}); }
    void OpenMoveMesh(hostsim::Document* part) { OpenWith(part, "MoveMesh", {"Scan"}); }
    void ScaleByTwo() {
        app->SetNumber("Scale X", 2.0);
        app->SetCheckbox("Uniform Scale", true);
        app->PressButton("Apply Scale");
    }
};

struct PageCase {
    const char* name;
    // Opens the page and changes what it changes (its frames run afterwards).
    std::function<void(hostsim::Document*)> open;
    // The page makes only scratch meshes: a save while it is open equals the one before.
    bool scratchOnly;
};

}  // namespace

TEST_F(PageSaveTest, SavesWithAPageOpenOrJustCancelledWriteTheMeshesAsTheUserSeesThem) {
    Connect();
    const std::vector<PageCase> cases = {
        {"Move Mesh X",
         [&](hostsim::Document* part) {
             OpenMoveMesh(part);
             app->SetNumber("#0", 0.05);
         },
         false},
        {"Auto Center Mesh",
         [&](hostsim::Document* part) {
             OpenMoveMesh(part);
             app->PressButton("    Auto Center Mesh");
         },
         false},
        {"Rebase Mesh",
         [&](hostsim::Document* part) {
             OpenMoveMesh(part);
             app->PressButton("    Rebase Mesh");
         },
         false},
        {"Delete Faces",
         [&](hostsim::Document* part) {
             OpenEditMesh(part);
             app->PressButton("Delete Faces");
         },
         false},
        {"Apply Scale",
         [&](hostsim::Document* part) {
             OpenEditMesh(part);
             ScaleByTwo();
         },
         false},
        {"Deviation",
         [&](hostsim::Document* part) {
             OpenWith(part, "DeviationAnalysis", {"Scan"});
             app->PressButton("Launch Deviation");
         },
         true},
        {"Slice",
         [&](hostsim::Document* part) { OpenWith(part, "Slice", {"Front Plane"}); },
         true},
        {"Plane",
         [&](hostsim::Document*) {
             ASSERT_EQ(app->RunCommand("CreatePlane"), com::S_OK);
             Idle();
             app->ClickTab("Manual");
             app->SetNumber("#6", 4);
         },
         true},
    };
    int index = 0;
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.name);
        fprintf(stderr, "case %s\n", c.name);
        const std::string title = "Part" + std::to_string(++index);
        hostsim::Document* part = PartWithScan(title, true);
        const std::filesystem::path meshFile = tempDir() / (title + ".lxb");
        app->SaveDocument(part, tempDir() / (title + ".part"));
        const std::string before = ReadFileText(meshFile);
        const std::vector<std::string> meshesBefore = MeshesIn(meshFile);
        ASSERT_EQ(meshesBefore.size(), 1u);

        c.open(part);
        Idle();
        ASSERT_NE(app->OpenPage(), nullptr);
        if (std::string(c.name) == "Deviation") {
            ASSERT_NE(Mesh(part, KLV::kBodiesEntityName), nullptr);
        }
        app->SaveDocument(part);
        if (c.scratchOnly) {
            EXPECT_EQ(MeshesIn(meshFile), meshesBefore);
        } else {
            EXPECT_NE(MeshesIn(meshFile), meshesBefore);
        }

        // Cancel, then save before any frame has run.
        app->ClosePage(false);
        app->SaveDocument(part);
        EXPECT_EQ(MeshesIn(meshFile), meshesBefore);
        EXPECT_TRUE(ReadFileText(meshFile) == before) << "the mesh file differs from the one saved before";
        Idle();
    }
}

// A rebuild while the deviation is shown keeps the page's bodies where the page put them (they
// have no feature by design), and closing the page still removes them.
TEST_F(PageSaveTest, ARebuildLeavesTheDeviationBodiesToThePage) {
    Connect();
    hostsim::Document* part = PartWithScan("Part", true);
    OpenWith(part, "DeviationAnalysis", {"Scan"});
    app->PressButton("Launch Deviation");
    Idle();
    ASSERT_NE(Mesh(part, KLV::kBodiesEntityName), nullptr);
    app->Rebuild(part);
    EXPECT_NE(Mesh(part, KLV::kBodiesEntityName), nullptr);
    app->ClosePage(false);
    Idle();
    EXPECT_EQ(Mesh(part, KLV::kBodiesEntityName), nullptr);
    EXPECT_TRUE(Tracked(part)->removedProject->entities.empty());
}

// Cancel restores the drawing: faces drawn as faces again (not as the points the deleted faces
// left), and the view fitted to the meshes as restored, not as cancelled.
TEST_F(PageSaveTest, CancelShowsThePictureFromBeforeThePage) {
    Connect();
    struct Edit {
        const char* name;
        std::function<void(hostsim::Document*)> apply;
    };
    const std::vector<Edit> edits = {
        {"Delete Faces",
         [&](hostsim::Document* part) {
             OpenEditMesh(part);
             app->PressButton("Delete Faces");
         }},
        {"Apply Scale",
         [&](hostsim::Document* part) {
             OpenEditMesh(part);
             ScaleByTwo();
         }},
        {"Move Mesh X",
         [&](hostsim::Document* part) {
             OpenMoveMesh(part);
             app->SelectComboItem("#0", 1);  // Global: no gizmo window over the picture
             app->SetNumber("#0", 0.5);
         }},
    };
    int index = 0;
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.name);
        hostsim::Document* part = PartWithScan("Part" + std::to_string(++index), false);
        // Selected (the host asks the enable states then), the scan is drawn as while a page is open.
        app->SelectFeature(part, "Scan");
        ASSERT_EQ(app->CommandState("EditMeshEnabled"), KLV::eEnabled);
        const std::vector<std::uint8_t> before = Picture();
        edit.apply(part);
        Idle();
        // The edit shows: the test would see a wrong picture.
        EXPECT_GT(PixelsDiffering(before, Picture()), 1000u);
        app->ClosePage(false);
        Idle();
        EXPECT_EQ(PixelsDiffering(before, Picture()), 0u);
    }
}

// A save while the deviation is shown writes the document's meshes and a text that names only
// them, with no deviation member (the deviation compares the scan with bodies no file holds):
// reopened, the part computes nothing and shows its meshes.
TEST_F(PageSaveTest, ASaveWhileTheDeviationIsShownReopensWithNothingComputed) {
    Connect();
    struct Case {
        const char* name;
        std::function<void(hostsim::Document*)> beforeSave;
    };
    const std::vector<Case> cases = {
        {"plain", [](hostsim::Document*) {}},
        {"after a rebuild", [&](hostsim::Document* part) { app->Rebuild(part); }},
        {"after switching documents and back",
         [&](hostsim::Document* part) {
             hostsim::Document* other = app->NewDocument(host::kDocPart, "Other");
             app->Activate(other);
             ASSERT_TRUE(app->RunFrame());
             app->Activate(part);
             ASSERT_TRUE(app->RunFrame());
         }},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fprintf(stderr, "case %s\n", c.name);
        const std::string title = "Part" + std::to_string(++index);
        hostsim::Document* part = PartWithScan(title, true);
        ASSERT_NE(AddMesh(part, "Second", BoxMesh({3, -1, -1}, {4, 1, 1})), nullptr);
        const std::filesystem::path file = tempDir() / (title + ".part");
        OpenWith(part, "DeviationAnalysis", {"Scan"});
        app->PressButton("Launch Deviation");
        Idle();
        ASSERT_NE(KLV::PageDeviationState().map, nullptr);
        c.beforeSave(part);
        app->SaveDocument(part, file);

        const MeshFileRead saved(tempDir() / (title + ".lxb"));
        const std::vector<std::string> meshes = {"Scan", "Second"};
        EXPECT_EQ(saved.MeshNames(), meshes);
        EXPECT_EQ(saved.NamedInText(), meshes);
        EXPECT_FALSE(saved.text.contains("Deviation"));

        app->ClosePage(false);
        Idle();
        hostsim::Document* reopened = Reopen(file);
        ExpectNoDeviation();
        EXPECT_EQ(Meshes(reopened).size(), 2u);
        EXPECT_TRUE(Tracked(reopened)->root->visible);
    }
}

// Files saved before this rule hold a deviation member and name the page's bodies beside the
// scan: they open with their meshes shown, nothing computed and the deviation settings untouched.
TEST_F(PageSaveTest, AFileSavedBesideTheDeviationsBodiesOpensWithNothingComputed) {
    Connect();
    hostsim::Document* part = PartWithScan("Part", true);
    ASSERT_NE(AddMesh(part, "Second", BoxMesh({3, -1, -1}, {4, 1, 1})), nullptr);
    const std::filesystem::path file = tempDir() / "Part.part", meshFile = tempDir() / "Part.lxb";
    app->SaveDocument(part, file);
    MeshFileRead saved(meshFile);
    ASSERT_EQ(saved.meshes.size(), 2u);
    json text = saved.text;
    text["ProjectExtra"]["entities"][KLV::kBodiesEntityName] = text["ProjectExtra"]["entities"]["Scan"];
    text["Deviation"] = {{"AutoScale", false}, {"CheckByArea", false},    {"CheckByAreaPerc", 5.0},
                         {"CheckByCount", false}, {"CheckByCountPerc", 20.0}, {"EnableNominalAsym", false},
                         {"MaxDistance", 0.0},  {"NominalMax", 0.5},       {"NominalMin", 0.5},
                         {"RenderOnReference", false}, {"StepSize", 0.25}, {"Steps", 7}};
    ASSERT_TRUE(LMX::SaveLXBFile(meshFile.string(), saved.meshes, text.dump()));

    const int32_t steps = KLV::PageDeviationSettings().Steps;
    hostsim::Document* reopened = Reopen(file);
    ExpectNoDeviation();
    EXPECT_EQ(KLV::PageDeviationSettings().Steps, steps);
    EXPECT_EQ(Meshes(reopened).size(), 2u);
    EXPECT_TRUE(Tracked(reopened)->root->visible);
}

// A deviation launched with no frame before the disconnect: the page closes with the connection as
// a cancel (the bodies shown again, the display switch off) and its launch does nothing, in this
// connection or the next. The saved part, opened after connecting again, shows what it showed
// before the launch, with nothing of a deviation in the framework's project, and Move Mesh finds
// none either.
TEST_F(PageSaveTest, ADeviationLaunchedJustBeforeTheDisconnectLeavesNothingBehind) {
    Connect();
    hostsim::Document* part = PartWithScan("Part", true);
    const std::filesystem::path file = tempDir() / "Part.part";
    app->SaveDocument(part, file);
    part = Reopen(file);
    const std::vector<std::uint8_t> before = Picture();

    OpenWith(part, "DeviationAnalysis", {"Scan"});
    app->PressButton("Launch Deviation");
    const std::vector<com::ComPtr<hostsim::Body>> bodies = part->Bodies();
    hostsim::Body* body = bodies.empty() ? nullptr : bodies.front().Get();
    ASSERT_NE(body, nullptr);
    ASSERT_FALSE(body->Visible());
    app->DisconnectAddin();
    EXPECT_TRUE(body->Visible());
    EXPECT_FALSE(part->displaySwitch);
    EXPECT_EQ(app->OpenPage(), nullptr);
    EXPECT_TRUE(KLV::Globals().RenderTaskQueue.empty());
    EXPECT_FALSE(KLV::Globals().OverlayCallback);

    hostsim::Document* reopened = Reopen(file);
    ExpectNoDeviation();
    for (LMX::LMXEntityBase* e : LMX::LMXProject::Global().entities)
        EXPECT_EQ(static_cast<LMX::LMXEntity*>(e)->GetName().find("Deviation"), std::string::npos);
    EXPECT_EQ(Mesh(reopened, KLV::kBodiesEntityName), nullptr);
    EXPECT_EQ(PixelsDiffering(before, Picture()), 0u);
    OpenMoveMesh(reopened);
    Idle();
    ExpectNoDeviation();
    app->ClosePage(false);
}

// A deviation's part closed without saving while another part is open: its page closes with it
// (launched with or without a frame before, and whether the host closes the page first or the
// close notification reaches the add-in while the page still shows), and the other part, and the
// file opened again, show no panel, colour bar or map.
TEST_F(PageSaveTest, ClosingTheDeviationsPartClosesItsPage) {
    Connect();
    const std::filesystem::path file = tempDir() / "Part.part";
    app->SaveDocument(PartWithScan("Part", true), file);
    struct Case {
        const char* name;
        bool frameAfterLaunch;
        bool notifiedFirst;
    };
    for (const Case c : {Case{"no frame", false, false}, Case{"a frame", true, false},
                         Case{"notification first", true, true}}) {
        SCOPED_TRACE(c.name);
        RestartHost();
        hostsim::Document* other = PartWithScan("Other", false);
        const std::vector<std::uint8_t> otherBefore = Picture();
        hostsim::Document* part = app->OpenDocument(file);
        ASSERT_TRUE(app->RunFrame(app->ActiveViewOf(part)));
        const std::vector<std::uint8_t> partBefore = Picture();
        OpenWith(part, "DeviationAnalysis", {"Scan"});
        app->PressButton("Launch Deviation");
        if (c.frameAfterLaunch) {
            Idle();
            ASSERT_NE(KLV::PageDeviationState().map, nullptr);
            ASSERT_GT(PixelsDiffering(partBefore, Picture()), 1000u);
        }
        if (c.notifiedFirst) part->RaiseDocEvent(host::doc_event::Destroy);
        app->CloseDocument(part);
        EXPECT_EQ(app->OpenPage(), nullptr);
        ASSERT_EQ(app->Active(), other);
        Idle();
        ExpectNoDeviation();
        EXPECT_FALSE(KLV::Globals().OverlayCallback);
        EXPECT_EQ(KLV::Globals().pageHost->handler, nullptr);
        EXPECT_EQ(PixelsDiffering(otherBefore, Picture()), 0u);

        hostsim::Document* reopened = app->OpenDocument(file);
        ASSERT_TRUE(app->RunFrame(app->ActiveViewOf(reopened)));
        ExpectNoDeviation();
        EXPECT_EQ(Mesh(reopened, KLV::kBodiesEntityName), nullptr);
        EXPECT_TRUE(Tracked(reopened)->root->visible);
        EXPECT_EQ(PixelsDiffering(partBefore, Picture()), 0u);
    }
}

// Views come and go while another stays: each view's renderer start must leave the other views'
// drawing state valid (a part opened and closed twice beside another crashed the next frame).
TEST_F(PageSaveTest, PartsOpenedAndClosedBesideAnotherLeaveItsViewDrawing) {
    Connect();
    const std::filesystem::path file = tempDir() / "Part.part";
    app->SaveDocument(PartWithScan("Part", false), file);
    RestartHost();
    hostsim::Document* other = PartWithScan("Other", false);
    const std::vector<std::uint8_t> otherBefore = Picture();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        hostsim::Document* part = app->OpenDocument(file);
        ASSERT_TRUE(app->RunFrame(app->ActiveViewOf(part)));
        app->CloseDocument(part);
        ASSERT_EQ(app->Active(), other);
        EXPECT_EQ(PixelsDiffering(otherBefore, Picture()), 0u);
    }
}
