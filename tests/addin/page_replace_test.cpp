// A page replaced by another one: the open page closes as a cancel through its own callbacks before
// the next one opens (Edit Feature on a mesh feature opens Edit Mesh whatever page is open), so
// nothing it installed or changed outlives it; and the host refuses the commands an open page
// greys out.
#include <algorithm>
#include <filesystem>

#include "addin/commands.h"
#include "analysis/deviation.h"
#include "pages/deviation_page.h"
#include "pages/edit_mesh_page.h"
#include "pages/page_host.h"
#include "pages/plane_page.h"
#include "pages/slice_page.h"
#include "viewer/import_export.h"
#include "view_pick_helpers.h"

using namespace kelvane::test;

namespace {

class PageReplaceTest : public ViewPickTest {
protected:
    // A metre part holding a box scan "Scan" (x -1..1, y -2..2, z -3..3).
    hostsim::Document* PartWithScan() {
        Connect();
        hostsim::Document* part = NewPart("Part", host::kUnitMetre);
        EXPECT_NE(AddMesh(part, "Scan", BoxMesh({-1, -2, -3}, {1, 2, 3})), nullptr);
        return part;
    }
    // Edit Feature on the scan's mesh feature: the host's way to Edit Mesh with any page open.
    void EditScan(hostsim::Document* part) {
        app->EditFeature(part, "Scan");
        hostsim::Page* page = app->OpenPage();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(com::Utf16ToUtf8(page->title), "Edit Mesh");
        Idle();
    }
    // The handler of the page open now, kept by the test beyond its page.
    template <class Handler>
    Handler* Open(com::ComPtr<Handler>& keep) {
        KLV::CUserPropertyManagerPage* pages = KLV::Globals().pageHost;
        keep = pages ? dynamic_cast<Handler*>(pages->handler) : nullptr;
        return keep.Get();
    }
    static size_t RefPlanes(hostsim::Document* doc) {
        return size_t(std::count_if(doc->features.begin(), doc->features.end(),
                                    [](const auto& f) { return f->typeName == u"RefPlane"; }));
    }
    // The names of the meshes in a saved document's mesh file.
    static std::vector<std::string> SavedMeshNames(const std::filesystem::path& meshFile) {
        std::vector<LMX::LMXEntity*> read;
        LMX::LoadProjectFile(meshFile.string(), read);
        std::vector<std::string> names;
        for (LMX::LMXEntity* e : read) names.push_back(e->GetName());
        for (LMX::LMXEntity* e : read) LMX::LMXProject::Global().RemoveEntity(e);
        return names;
    }
};

}  // namespace

TEST_F(PageReplaceTest, ALaunchedDeviationIsUndoneAndItsBodiesAreNeverSaved) {
    hostsim::Document* part = PartWithScan();
    hostsim::Solid box;
    box.size = {2, 4, 6};
    hostsim::Body* body = app->AddBody(part, "Body", {box});
    app->SelectFeature(part, "Scan");
    ASSERT_EQ(app->RunCommand("DeviationAnalysis"), com::S_OK);
    app->PressButton("Launch Deviation");
    Idle();
    ASSERT_NE(Mesh(part, KLV::kBodiesEntityName), nullptr);
    ASSERT_FALSE(body->Visible());
    ASSERT_TRUE(part->displaySwitch);
    ASSERT_NE(KLV::PageDeviationState().map, nullptr);

    EditScan(part);
    EXPECT_NE(LogText().find("PMPDeviationHandler::OnClose called with reason: 2"), std::string::npos);
    EXPECT_TRUE(body->Visible());
    EXPECT_TRUE(Tracked(part)->root->visible);
    EXPECT_FALSE(part->displaySwitch);
    EXPECT_EQ(Mesh(part, KLV::kBodiesEntityName), nullptr);
    EXPECT_EQ(KLV::PageDeviationState().map, nullptr);
    EXPECT_EQ(KLV::PageDeviationState().reference, nullptr);
    EXPECT_FALSE(KLV::Globals().OverlayCallback);

    // The save while Edit Mesh is open writes the scan only.
    app->SaveDocument(part, tempDir() / "Saved.part");
    EXPECT_EQ(SavedMeshNames(tempDir() / "Saved.lxb"), std::vector<std::string>{"Scan"});
}

TEST_F(PageReplaceTest, APlanePreviewGoesAndNoPlaneIsMade) {
    hostsim::Document* part = PartWithScan();
    const size_t planes = RefPlanes(part);
    ASSERT_EQ(app->RunCommand("CreatePlane"), com::S_OK);
    com::ComPtr<KLV::PMPPlaneHandler> plane;
    ASSERT_NE(Open(plane), nullptr);
    Idle();
    app->ClickTab("Manual");
    app->SetNumber("#6", 4);  // size: the preview appears
    Idle();
    ASSERT_NE(plane->Preview(), nullptr);

    app->SelectFeature(part, "Scan");
    EditScan(part);
    EXPECT_EQ(plane->Preview(), nullptr);
    EXPECT_EQ(plane->pickedPoints.Count(), 0u);
    EXPECT_EQ(RefPlanes(part), planes);
}

TEST_F(PageReplaceTest, SliceOutlinesGoAndNoSliceIsStored) {
    hostsim::Document* part = PartWithScan();
    app->SelectFeature(part, "Front Plane");
    ASSERT_EQ(app->RunCommand("Slice"), com::S_OK);
    com::ComPtr<KLV::PMPSliceHandler> slice;
    ASSERT_NE(Open(slice), nullptr);
    Idle();
    ASSERT_NE(slice->combinedSlice, nullptr);
    ASSERT_FALSE(slice->combinedSlice->mesh.vertices.empty());
    ASSERT_FALSE(Tracked(part)->mainProject->processEntities.empty());

    EditScan(part);
    EXPECT_EQ(slice->combinedSlice, nullptr);
    EXPECT_TRUE(Tracked(part)->mainProject->processEntities.empty());
    EXPECT_TRUE(Tracked(part)->root->visible);
    EXPECT_EQ(FeatureNames(part), std::vector<std::string>{"Scan"});
}

// Edit Mesh replaced by Edit Mesh: the first page's edit is undone, and the second page, which took
// its copy before that undo ran, restores the data as the undo left it (OK without a change
// rewrites the arrays), with or without a frame between.
TEST_F(PageReplaceTest, AnEditIsUndoneAndTheNextEditMeshPageKeepsTheUndoneData) {
    for (const bool frameBetween : {true, false}) {
        SCOPED_TRACE(frameBetween ? "frame between" : "no frame between");
        hostsim::Document* part = PartWithScan();
        LMX::LMXEntity* scan = Mesh(part, "Scan");
        ASSERT_NE(scan, nullptr);
        const size_t faces = scan->mesh.faces.size();
        OpenWith(part, "EditMesh", {"Scan"});
        app->PressButton("Delete Faces");
        Idle();
        ASSERT_TRUE(scan->mesh.faces.empty());

        // Edit Mesh is greyed out while its page is open; the feature's Edit still reaches it.
        EXPECT_THROW(app->RunCommand("EditMesh"), hostsim::HostError);
        app->EditFeature(part, "Scan");
        if (frameBetween) {
            Idle();
            EXPECT_EQ(scan->mesh.faces.size(), faces);
        }
        app->ClosePage(true);
        Idle();
        EXPECT_EQ(scan->mesh.faces.size(), faces);
        EXPECT_EQ(app->OpenPage(), nullptr);
        app->UnloadAddin();
    }
}

// A page open when the add-in disconnects leaves no view callback behind: the next connection's
// clicks reach none of its handlers.
TEST_F(PageReplaceTest, APageOpenAtDisconnectLeavesNoViewCallbacks) {
    hostsim::Document* part = PartWithScan();
    app->SelectFeature(part, "Scan");
    EditScan(part);
    ASSERT_TRUE(KLV::Globals().ClickCallback);
    app->UnloadAddin();
    EXPECT_FALSE(KLV::Globals().ClickCallback);
    EXPECT_FALSE(KLV::Globals().OverlayCallback);
}

// An Edit Mesh page closes once, whether the host closes it (OnClose, then AfterClose) or the next
// page replaces it: one restore, one fit of the view.
TEST_F(PageReplaceTest, AnEditMeshPageClosesOnce) {
    hostsim::Document* part = PartWithScan();
    auto closes = [&] {
        const std::string log = LogText(), line = "Edit: Cancelled mesh edit, restoring original mesh data.";
        size_t n = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
        return n;
    };
    OpenWith(part, "EditMesh", {"Scan"});
    EditScan(part);
    EXPECT_EQ(closes(), 1u);
    app->ClosePage(false);
    Idle();
    EXPECT_EQ(closes(), 2u);
}

TEST_F(PageReplaceTest, AClickAfterAReplacedEditMeshPageChangesNothing) {
    hostsim::Document* part = PartWithScan();
    LMX::LMXEntity* scan = Mesh(part, "Scan");
    ASSERT_NE(scan, nullptr);
    LookAt({0, 0, 0}, {0, 0, -1}, {0, 1, 0}, 20);
    auto dragAcrossTheView = [&] {
        app->MouseButton(0, true, 2, 2);
        ASSERT_TRUE(app->RunFrame());
        app->MouseMove(app->viewWidth - 3, app->viewHeight - 3);
        app->MouseButton(0, false, app->viewWidth - 3, app->viewHeight - 3);
        ASSERT_TRUE(app->RunFrame());
    };
    // On the Edit Mesh page the drag selects the whole scan.
    OpenWith(part, "EditMesh", {"Scan"});
    app->SetCheckbox("Select Through", true);
    dragAcrossTheView();
    ASSERT_EQ(scan->mesh.selection.size(), 8u);
    app->PressButton("Clear Selection");
    Idle();
    ASSERT_TRUE(scan->mesh.selection.empty());

    // Another page opened by the add-in while Edit Mesh is open (the host greys the command out).
    ASSERT_EQ(KLV::Globals().commandObject->MeshInfo(), com::S_OK);
    ASSERT_EQ(com::Utf16ToUtf8(app->OpenPage()->title), "Mesh Info");
    Idle();
    EXPECT_FALSE(KLV::Globals().ClickCallback);
    dragAcrossTheView();
    EXPECT_TRUE(scan->mesh.selection.empty());
    EXPECT_EQ(scan->mesh.faces.size(), 12u);
    ASSERT_NE(app->OpenPage(), nullptr);
    EXPECT_EQ(com::Utf16ToUtf8(app->OpenPage()->title), "Mesh Info");
}
