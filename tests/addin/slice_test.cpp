// The Slice page through the simulated host: its mode and controls, cuts by a reference plane, a
// face, a section view and a stored slice, multi-slice stacks, point clouds, the view click, the
// accepted slice stored as a mesh feature and reopened (also when OK follows an edit at once),
// and what Cancel leaves behind.
#include <algorithm>
#include <cmath>
#include <set>

#include "addin/host_queries.h"
#include "addin/settings.h"
#include "mesh_page_helpers.h"
#include "pages/page_host.h"
#include "pages/slice_page.h"

using namespace kelvane::test;

namespace {

class SliceTest : public MeshPageTest {
protected:
    void TearDown() override {
        handler = nullptr;
        KLV::KLVSettings::Instance().enableGPUAcceleration = false;
        MeshPageTest::TearDown();
    }
    // A metre part holding a box (x -1..1, y -2..2, z from zLo to zHi).
    hostsim::Document* PartWithBox(float zLo = -3, float zHi = 3) {
        Connect();
        hostsim::Document* part = NewPart("Part", host::kUnitMetre);
        EXPECT_NE(AddMesh(part, "Block", BoxMesh({-1, -2, zLo}, {1, 2, zHi})), nullptr);
        return part;
    }
    // The page's handler, kept by the test beyond the page (the add-in's own objects are reached
    // through it: the test program has its own copies of the framework's globals).
    KLV::PMPSliceHandler* Handler() {
        KLV::CUserPropertyManagerPage* pages = KLV::Globals().pageHost;
        if (auto* open = pages ? dynamic_cast<KLV::PMPSliceHandler*>(pages->handler) : nullptr) handler = open;
        return handler.Get();
    }
    // Runs the frames the page's redraw requests ask for.
    void Idle() {
        for (int i = 0; i < 10 && app->RunPendingRedraws() > 0; ++i) {
        }
    }
    LMX::LMXEntity* Combined() { return Handler() ? Handler()->combinedSlice : nullptr; }
    std::list<LMX::LMXEntity*>& Cuts(hostsim::Document* doc) { return Tracked(doc)->mainProject->processEntities; }
    // The distinct depths of the combined cut's vertices below its frame (rounded to 1e-4).
    static std::set<long> Depths(const LMX::LMXEntity& e) {
        std::set<long> z;
        for (const LMX::Vec3& v : e.mesh.vertices) z.insert(std::lround(v.z * 1e4f));
        return z;
    }
    void OpenSlice(hostsim::Document* doc, const std::string& plane) {
        app->ClearSelection(doc);
        if (!plane.empty()) app->SelectFeature(doc, plane);
        ASSERT_EQ(app->RunCommand("Slice"), com::S_OK);
        ASSERT_NE(app->OpenPage(), nullptr);
        ASSERT_NE(Handler(), nullptr);
        Idle();
    }
    com::ComPtr<KLV::PMPSliceHandler> handler;
};

TEST_F(SliceTest, PageControlsAndAPlaneCutStoredAsAFeatureAndReopened) {
    hostsim::Document* part = PartWithBox();
    EXPECT_EQ(app->CommandState("SliceEnabled"), 0);  // no plane, face, section view or slice selected
    app->SelectFeature(part, "Front Plane");
    EXPECT_EQ(app->CommandState("SliceEnabled"), 1);
    OpenSlice(part, "Front Plane");
    hostsim::Page* page = app->OpenPage();
    EXPECT_EQ(com::Utf16ToUtf8(page->title), "Slice");
    EXPECT_EQ(Handler()->sliceMode, KLV::eSliceRefPlane);
    hostsim::PageControl* label = page->controls.front().Get();
    EXPECT_EQ(com::Utf16ToUtf8(label->caption), "Slice Mode: Slice with Plane");
    EXPECT_EQ(label->style, 8);
    ASSERT_EQ(page->groups.size(), 3u);
    EXPECT_TRUE(page->groups[0]->expanded);
    EXPECT_FALSE(page->groups[1]->expanded);
    EXPECT_FALSE(page->groups[2]->expanded);
    hostsim::PageControl* offset = Control("Initial Offset", host::kControlNumberbox);
    EXPECT_EQ(offset->rangeUnit, host::kUnitLength);
    EXPECT_EQ(offset->rangeMin, -99999999);
    EXPECT_FALSE(offset->rangeInclusive);
    hostsim::PageControl* count = Control("Count", host::kControlNumberbox);
    EXPECT_EQ(count->value, 1);
    EXPECT_EQ(count->rangeMax, 100);
    EXPECT_EQ(Control("Tolerance", host::kControlNumberbox)->value, 0.001);
    EXPECT_EQ(app->CommandState("SliceEnabled"), 0);  // a page is open

    // The first cut: one rectangle (8 segments) at the plane, shown by the combined cut.
    LMX::LMXEntity* combined = Combined();
    ASSERT_NE(combined, nullptr);
    EXPECT_EQ(combined->mesh.vertices.size(), 16u);
    EXPECT_EQ(combined->type, LMX::eProfile);
    EXPECT_TRUE(combined->onTop);
    EXPECT_FLOAT_EQ(combined->lineWidth, 3.0f);
    EXPECT_EQ(combined->color.x, 1.0f);
    ASSERT_EQ(Cuts(part).size(), 1u);
    EXPECT_FLOAT_EQ(Cuts(part).front()->color.x, 0.8f);

    // Moving the cut: the rectangle stays, at the new depth below the plane.
    app->SetNumber("Initial Offset", 1.25);
    Idle();
    combined = Combined();
    ASSERT_NE(combined, nullptr);
    EXPECT_EQ(Depths(*combined), (std::set<long>{12500}));
    EXPECT_EQ(Cuts(part).size(), 1u);

    app->ClosePage(true);
    Idle();
    EXPECT_EQ(Combined(), nullptr);
    EXPECT_TRUE(Cuts(part).empty());
    LMX::LMXEntity* stored = Mesh(part, "Slice");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->type, LMX::eProfile);
    EXPECT_EQ(stored->mesh.vertices.size(), 16u);
    ASSERT_NE(part->FindFeature(u"Slice"), nullptr);

    // Saved and reopened: still a slice, with its cut where it was.
    const std::filesystem::path file = tempDir() / "Sliced.part";
    app->SaveDocument(part, file);
    app->CloseDocument(part);
    hostsim::Document* reopened = app->OpenDocument(file);
    ASSERT_TRUE(app->RunFrame(app->ActiveViewOf(reopened)));
    Idle();
    LMX::LMXEntity* back = Mesh(reopened, "Slice");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->type, LMX::eProfile);
    EXPECT_EQ(back->mesh.vertices.size(), 16u);
    EXPECT_EQ(Depths(*back), (std::set<long>{12500}));
}

TEST_F(SliceTest, TheModeFollowsTheSelectionAndAStoredSliceIsNeverCut) {
    hostsim::Document* part = PartWithBox();
    // Nothing suitable selected (the command is disabled; run past the host): mode 0, the plane
    // search fails and nothing is cut.
    app->ClearSelection(part);
    ASSERT_EQ(RunDisabledCommand("Slice"), com::S_OK);
    ASSERT_NE(Handler(), nullptr);
    Idle();
    EXPECT_EQ(Handler()->sliceMode, KLV::eSliceRefPlane);
    EXPECT_EQ(LastMessage(), "No suitable slice plane found.");
    EXPECT_EQ(LastSeverity(), KLV::kSeverityError);
    EXPECT_EQ(Combined(), nullptr);
    app->ClosePage(false);
    Idle();

    // A face (of a body) wins over a reference plane; a section view over a face.
    app->AddBody(part, "Plate", {hostsim::Solid{hostsim::Solid::Box, {0, 0, 0.5}, {4, 4, 1}}});
    app->SelectFeature(part, "Front Plane");
    app->SelectFace(part, "Plate", 0, true);
    ASSERT_EQ(app->RunCommand("Slice"), com::S_OK);
    EXPECT_EQ(Handler()->sliceMode, KLV::eSliceFace);
    app->ClosePage(false);
    Idle();
    hostsim::View* view = app->ActiveViewOf(part);
    view->sectionPlanes = {{{0, 0, 0.5}, {0, 0, 1}}};
    ASSERT_EQ(app->RunCommand("Slice"), com::S_OK);
    EXPECT_EQ(Handler()->sliceMode, KLV::eSliceSectionView);
    Idle();
    ASSERT_NE(Combined(), nullptr);
    EXPECT_EQ(Combined()->mesh.vertices.size(), 16u);
    app->ClosePage(true);
    Idle();
    view->sectionPlanes.clear();

    // The stored slice selected: its own frame is the plane, and it is not cut itself.
    ASSERT_NE(Mesh(part, "Slice"), nullptr);
    OpenSlice(part, "Slice");
    EXPECT_EQ(Handler()->sliceMode, KLV::eSliceStored);
    EXPECT_EQ(com::Utf16ToUtf8(app->OpenPage()->controls.front()->caption), "Slice Mode: Stored Slices");
    ASSERT_EQ(Cuts(part).size(), 1u);  // the box only
    EXPECT_EQ(Combined()->mesh.vertices.size(), 16u);
    app->ClosePage(false);
}

TEST_F(SliceTest, MultiSliceCutsEveryStepAtItsOwnDepth) {
    hostsim::Document* part = PartWithBox(-1, 9);
    OpenSlice(part, "Front Plane");
    app->SetCheckbox("Enable Multi Slice", true);
    // Count 3, then spacing 2 (edited last): span 6 and four cuts at 0, 2, 4 and 6.
    app->SetNumber("Count", 3);
    app->SetNumber("Spacing", 2);
    EXPECT_EQ(Control("Span", host::kControlNumberbox)->value, 6);
    Idle();
    EXPECT_EQ(Cuts(part).size(), 4u);
    ASSERT_NE(Combined(), nullptr);
    EXPECT_EQ(Combined()->mesh.vertices.size(), 64u);
    EXPECT_EQ(Depths(*Combined()), (std::set<long>{0, 20000, 40000, 60000}));

    // Span edited last: a count change keeps the span and derives the spacing.
    app->SetNumber("Span", 6);
    app->SetNumber("Count", 2);
    EXPECT_EQ(Control("Spacing", host::kControlNumberbox)->value, 3);
    Idle();
    EXPECT_EQ(Depths(*Combined()), (std::set<long>{0, 30000, 60000}));
    // Count 0: spacing 0, one cut only.
    app->SetNumber("Count", 0);
    EXPECT_EQ(Control("Spacing", host::kControlNumberbox)->value, 0);
    Idle();
    EXPECT_EQ(Cuts(part).size(), 1u);

    // The stack is stored with its depths.
    app->SetNumber("Count", 3);
    app->SetNumber("Spacing", 2);
    Idle();
    app->ClosePage(true);
    Idle();
    LMX::LMXEntity* stored = Mesh(part, "Slice");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(Depths(*stored), (std::set<long>{0, 20000, 40000, 60000}));
}

TEST_F(SliceTest, PointCloudSlabFollowsTheToleranceSetting) {
    Connect();
    hostsim::Document* part = NewPart("Part", host::kUnitMetre);
    LMX::LMXMesh cloud;
    for (int i = 0; i <= 100; ++i) cloud.vertices.push_back({float(i) * 0.1f, 0, (float(i) - 50.0f) * 0.01f});
    ASSERT_NE(AddMesh(part, "Cloud", cloud), nullptr);
    OpenSlice(part, "Front Plane");
    // Diagonal about 11.2: the slab is |z| < 0.0112, the points at z = 0 and +-0.01.
    ASSERT_NE(Combined(), nullptr);
    EXPECT_EQ(Combined()->mesh.vertices.size(), 3u);
    EXPECT_FLOAT_EQ(Combined()->lineWidth, 0.0f);
    app->SetNumber("Tolerance", 0.0025);
    EXPECT_DOUBLE_EQ(KLV::KLVSettings::Instance().pointCloudSliceToleranceMult, 0.0025);
    Idle();
    EXPECT_EQ(Combined()->mesh.vertices.size(), 5u);
    app->ClosePage(false);
}

TEST_F(SliceTest, ComputeShadersGiveTheProcessorsCut) {
    hostsim::Document* part = PartWithBox();
    OpenSlice(part, "Front Plane");
    app->SetNumber("Initial Offset", 0.5);
    Idle();
    std::vector<LMX::Vec3> cpu = Combined()->mesh.vertices;
    app->ClosePage(false);
    Idle();
    KLV::KLVSettings::Instance().enableGPUAcceleration = true;
    OpenSlice(part, "Front Plane");
    app->SetNumber("Initial Offset", 0.5);
    Idle();
    std::vector<LMX::Vec3> gpu = Combined()->mesh.vertices;
    auto less = [](LMX::Vec3 a, LMX::Vec3 b) { return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z); };
    auto round = [](std::vector<LMX::Vec3>& v) {
        for (LMX::Vec3& p : v) p = {std::round(p.x * 1e4f), std::round(p.y * 1e4f), std::round(p.z * 1e4f)};
    };
    round(cpu);
    round(gpu);
    std::sort(cpu.begin(), cpu.end(), less);
    std::sort(gpu.begin(), gpu.end(), less);
    ASSERT_EQ(gpu.size(), 16u);
    EXPECT_TRUE(cpu == gpu);
    app->ClosePage(false);
}

TEST_F(SliceTest, ClickOnAMeshMovesTheCutToItsDepth) {
    hostsim::Document* part = PartWithBox();
    OpenSlice(part, "Front Plane");
    hostsim::PageControl* offset = Control("Initial Offset", host::kControlNumberbox);
    // A click on the background changes nothing.
    app->MouseButton(0, true, 2, 2);
    ASSERT_TRUE(app->RunFrame());
    app->MouseButton(0, false, 2, 2);
    ASSERT_TRUE(app->RunFrame());
    EXPECT_EQ(offset->value, 0);
    // The view's centre shows the box's corner region nearest the eye: a point above the plane.
    app->MouseButton(0, true, app->viewWidth / 2, app->viewHeight / 2);
    ASSERT_TRUE(app->RunFrame());
    const double depth = offset->value;
    EXPECT_GT(depth, 0.5);
    EXPECT_LE(depth, 3.0001);
    EXPECT_EQ(depth, KLV::RoundTo4Decimals(depth));
    EXPECT_NEAR(Handler()->sliceOffset, depth, 1e-4);
    ASSERT_NE(Handler()->pickMarker, nullptr);
    ASSERT_NE(Combined(), nullptr);
    EXPECT_EQ(Depths(*Combined()), (std::set<long>{std::lround(float(Handler()->sliceOffset) * 1e4f)}));
    app->MouseButton(0, false, app->viewWidth / 2, app->viewHeight / 2);
    ASSERT_TRUE(app->RunFrame());
    app->ClosePage(false);
    Idle();
    EXPECT_EQ(handler->pickMarker, nullptr);
}

TEST_F(SliceTest, OkRightAfterAnOffsetEditStoresTheCutAtTheNewOffset) {
    // A 2 x 4 block 2 cm thick with a 1 cm square boss on top: the cut at 0 is the block's
    // outline, the cut at 2 cm the boss's.
    hostsim::Document* part = PartWithBox(-0.01f, 0.01f);
    ASSERT_NE(AddMesh(part, "Boss", BoxMesh({-0.005f, -0.005f, 0.01f}, {0.005f, 0.005f, 0.03f})), nullptr);
    OpenSlice(part, "Front Plane");
    ASSERT_NE(Combined(), nullptr);
    ASSERT_EQ(Depths(*Combined()), (std::set<long>{0}));
    // The edit and OK with no frame between: the edit's computation runs after the page closed.
    app->SetNumber("Initial Offset", 0.02);
    app->ClosePage(true);
    Idle();
    LMX::LMXEntity* stored = Mesh(part, "Slice");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->mesh.vertices.size(), 16u);
    EXPECT_EQ(Depths(*stored), (std::set<long>{200}));
    // The boss's 1 cm square (the plane's frame starts at a corner of the plane, not at the origin).
    stored->mesh.UpdateBoundingBox();
    EXPECT_NEAR(stored->mesh.boxMax.x - stored->mesh.boxMin.x, 0.01f, 1e-6f);
    EXPECT_NEAR(stored->mesh.boxMax.y - stored->mesh.boxMin.y, 0.01f, 1e-6f);
    EXPECT_TRUE(Cuts(part).empty());
}

TEST_F(SliceTest, CancelShowsHiddenMeshesAgainAndEveryPathClosesThePage) {
    hostsim::Document* part = PartWithBox();
    ASSERT_EQ(app->RunCommand("HideMeshes"), com::S_OK);
    Idle();
    ASSERT_FALSE(Tracked(part)->root->visible);
    OpenSlice(part, "Front Plane");
    app->ClosePage(false);
    Idle();
    EXPECT_TRUE(Tracked(part)->root->visible);
    EXPECT_EQ(Combined(), nullptr);
    EXPECT_TRUE(Cuts(part).empty());
    EXPECT_FALSE(KLV::Globals().pageHost->holdsPage);
    EXPECT_EQ(Mesh(part, "Slice"), nullptr);

    // A part without meshes has no document tree: the page still closes.
    hostsim::Document* empty = NewPart("Empty", host::kUnitMetre);
    app->SelectFeature(empty, "Front Plane");
    ASSERT_EQ(RunDisabledCommand("Slice"), com::S_OK);
    ASSERT_TRUE(KLV::Globals().pageHost->holdsPage);
    app->ClosePage(true);
    Idle();
    EXPECT_FALSE(KLV::Globals().pageHost->holdsPage);
    EXPECT_EQ(KLV::Globals().currentPage, nullptr);
    EXPECT_FALSE(static_cast<bool>(KLV::Globals().ClickCallback));
}

}  // namespace
