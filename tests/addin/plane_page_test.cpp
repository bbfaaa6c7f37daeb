// The Plane page through the simulated host: planes picked from points and regions on scans, copied
// from reference planes and moved by a clicked offset, typed in by numbers, and the host reference
// planes that OK makes from them (offset, fixed, or on three points of a 3D sketch), with every way
// the creation can end early.
#include <cmath>

#include "addin/settings.h"
#include "analysis/geometry_entity.h"
#include "pages/page_host.h"
#include "pages/plane_page.h"
#include "viewer/gpu_pool.h"
#include "platform/win32/window.h"
#include "view_pick_helpers.h"

using namespace kelvane::test;

namespace {

class PlanePageTest : public ViewPickTest {
protected:
    void TearDown() override {
        handler = nullptr;
        win32::sim::ReleaseAllKeys();
        ViewPickTest::TearDown();
    }
    // A metre part holding a box scan.
    hostsim::Document* PartWithBox(LMX::Vec3 lo, LMX::Vec3 hi) {
        Connect();
        hostsim::Document* part = NewPart("Part", host::kUnitMetre);
        EXPECT_NE(AddMesh(part, "Block", BoxMesh(lo, hi)), nullptr);
        return part;
    }
    KLV::PMPPlaneHandler* OpenPlanePage() {
        EXPECT_EQ(app->RunCommand("CreatePlane"), com::S_OK);
        KLV::CUserPropertyManagerPage* pages = KLV::Globals().pageHost;
        handler = pages ? dynamic_cast<KLV::PMPPlaneHandler*>(pages->handler) : nullptr;
        Idle();
        return handler.Get();
    }
    hostsim::PageControl* Box(int id) { return app->FindControl("#" + std::to_string(id), host::kControlNumberbox); }
    hostsim::PageControl* Button(const std::string& caption) { return app->FindControl(caption, host::kControlButton); }
    LMX::LMXGeometryEntity* Preview() { return handler ? handler->Preview() : nullptr; }

    com::ComPtr<KLV::PMPPlaneHandler> handler;
};

}  // namespace

TEST(PlanePreviewPoints, LieOnTheCircleOfHalfTheSize120DegreesApart) {
    const LMX::Vec3 c{1, 2, 3}, x{1, 0, 0}, y{0, 1, 0};
    const float t = 2.0f;
    const std::array<LMX::Vec3, 3> p = KLV::PlanePreviewPoints(c, x, y, t);
    // P2 at 0 degrees on the circle; P1 and P3 at 0.499989 t (the factor 0.433), on the negative
    // side of X, P1 also on the negative side of Y.
    EXPECT_FLOAT_EQ(LMX::Length(p[1] - c), 0.5f * t);
    EXPECT_NEAR(LMX::Length(p[0] - c), 0.499989f * t, 1e-6f);
    EXPECT_NEAR(LMX::Length(p[2] - c), 0.499989f * t, 1e-6f);
    EXPECT_LT(p[0].x, c.x);
    EXPECT_LT(p[0].y, c.y);
    EXPECT_GT(p[2].y, c.y);
    const float cos12 = LMX::Dot(p[0] - c, p[1] - c) / (LMX::Length(p[0] - c) * LMX::Length(p[1] - c));
    EXPECT_NEAR(cos12, -0.5f, 1e-4f);
    // A plane without a size still gets three distinct points.
    EXPECT_EQ(KLV::UsablePlaneSize(0.0f, 0.25f), 0.25f);
    EXPECT_EQ(KLV::UsablePlaneSize(NAN, 0.0f), 1.0f);
    EXPECT_EQ(KLV::UsablePlaneSize(3.0f, 0.25f), 3.0f);
}

TEST_F(PlanePageTest, ThreePointsOnABoxFaceBecomeAFixedReferencePlaneOnThatFace) {
    hostsim::Document* part = PartWithBox({-1, -1, -1}, {1, 1, 1});
    LookAt({0, 0, 0}, {0, 0, -1}, {0, 1, 0}, 10);
    EXPECT_EQ(app->CommandState("MeshLoadedEnable"), 1);
    KLV::PMPPlaneHandler* page = OpenPlanePage();
    ASSERT_NE(page, nullptr);
    hostsim::Page* host = app->OpenPage();
    EXPECT_EQ(com::Utf16ToUtf8(host->title), "Plane Creation");
    EXPECT_EQ(host->options, 263);
    ASSERT_EQ(host->tabs.size(), 2u);
    EXPECT_EQ(com::Utf16ToUtf8(host->tabs[0]->caption), "Automatic");
    EXPECT_EQ(app->CommandState("MeshLoadedEnable"), 0);
    hostsim::PageControl* tool = app->FindControl("#0", host::kControlCombobox);
    EXPECT_EQ(tool->selection, -1);  // no plane selected: the tool is as the host shows it
    EXPECT_EQ(Preview(), nullptr);
    EXPECT_TRUE(app->FindControl("Create Fixed Plane", host::kControlCheckbox)->checked);
    EXPECT_EQ(Box(KLV::PMPPlaneHandler::kOffsetBox)->style, 32);
    EXPECT_EQ(Box(KLV::PMPPlaneHandler::kNormalZ)->value, 1.0);
    EXPECT_FALSE(Button("Undo Last")->enabled);
    EXPECT_FALSE(Button("Clear All")->enabled);

    app->SelectComboItem("#0", KLV::ePickPoints);
    Idle();
    // One and two picks show points but no plane; both buttons come on with the first.
    ClickAt({-0.5f, -0.5f, 1});
    EXPECT_TRUE(Button("Undo Last")->enabled);
    EXPECT_TRUE(Button("Clear All")->enabled);
    ClickAt({0.5f, -0.4f, 1});
    EXPECT_EQ(page->pickedPoints.Count(), 2u);
    EXPECT_EQ(Preview(), nullptr);
    ClickAt({0.1f, 0.6f, 1});
    ASSERT_NE(Preview(), nullptr);
    EXPECT_NEAR(std::fabs(Preview()->normal.z), 1.0f, 1e-4f);
    EXPECT_NEAR(Preview()->center.z, 1.0f, 1e-3f);
    // The Manual boxes show the fit.
    EXPECT_NEAR(Box(KLV::PMPPlaneHandler::kPointZ)->value, 1.0, 1e-3);
    EXPECT_NEAR(Box(KLV::PMPPlaneHandler::kSizeBox)->value, Preview()->radius, 1e-4);

    // Undo back to two points keeps a plane through both.
    app->PressButton("Undo Last");
    Idle();
    EXPECT_EQ(page->pickedPoints.Count(), 2u);
    ASSERT_NE(Preview(), nullptr);
    app->PressButton("Clear All");
    Idle();
    EXPECT_EQ(Preview(), nullptr);
    EXPECT_FALSE(Button("Undo Last")->enabled);
    EXPECT_FALSE(Button("Clear All")->enabled);
    ClickAt({-0.5f, -0.5f, 1});
    ClickAt({0.5f, -0.4f, 1});
    ClickAt({0.1f, 0.6f, 1});
    ASSERT_NE(Preview(), nullptr);
    const LMX::Vec3 centre = Preview()->center;

    app->ClosePage(true);
    Idle();
    const std::vector<hostsim::RefPlane*> planes = NewPlanes(part);
    ASSERT_EQ(planes.size(), 1u);
    EXPECT_NEAR(std::fabs(planes[0]->normal[2]), 1.0, 1e-4);
    EXPECT_NEAR(planes[0]->origin[2], 1.0, 1e-3);
    EXPECT_NEAR(planes[0]->origin[0], centre.x, 1e-4);
    EXPECT_EQ(planes[0]->madeBy, "fixed");
    EXPECT_EQ(part->changeDepth, 0);
    EXPECT_FALSE(KLV::Globals().pageHost->holdsPage);
    EXPECT_EQ(page->pickedPoints.Count(), 0u);
    EXPECT_EQ(page->Preview(), nullptr);
}

TEST_F(PlanePageTest, WithoutFixedPlanesThePlaneLiesOnThreePointsOfANew3DSketch) {
    hostsim::Document* part = PartWithBox({-1, -1, -1}, {1, 1, 1});
    LookAt({0, 0, 0}, {0, 0, -1}, {0, 1, 0}, 10);
    KLV::PMPPlaneHandler* page = OpenPlanePage();
    ASSERT_NE(page, nullptr);
    app->SelectComboItem("#0", KLV::ePickPoints);
    Idle();
    ClickAt({-0.5f, -0.5f, 1});
    ClickAt({0.5f, -0.4f, 1});
    ClickAt({0.1f, 0.6f, 1});
    ASSERT_NE(Preview(), nullptr);
    app->SetCheckbox("Create Fixed Plane", false);
    app->ClosePage(true);
    Idle();
    EXPECT_FALSE(KLV::KLVSettings::Instance().createFixedPlane);
    hostsim::Sketch* sketch = nullptr;
    for (auto& f : part->features)
        if (f->typeName == u"3DProfileFeature")
            sketch = static_cast<hostsim::Sketch*>(com::ComPtr<host::ISketch>::QueryFrom(f->specific.Get()).Get());
    ASSERT_NE(sketch, nullptr);
    ASSERT_EQ(sketch->points.size(), 3u);
    for (auto& p : sketch->points) EXPECT_NEAR(p->p[2], 1.0, 1e-3);
    EXPECT_EQ(part->editingSketch, nullptr);
    const std::vector<hostsim::RefPlane*> planes = NewPlanes(part);
    ASSERT_EQ(planes.size(), 1u);
    EXPECT_NEAR(std::fabs(planes[0]->normal[2]), 1.0, 1e-4);
    EXPECT_NEAR(planes[0]->origin[2], 1.0, 1e-3);
    EXPECT_EQ(planes[0]->madeBy, "points");
    EXPECT_EQ(part->changeDepth, 0);
}

TEST_F(PlanePageTest, AnOffsetPlaneFromTheTopPlaneAtAClickedDistance) {
    // The box's top face is 5 units above the Top Plane (y = 0), along its normal.
    hostsim::Document* part = PartWithBox({-1, 3, -1}, {1, 5, 1});
    LookAt({0, 4, 0}, {0, -1, 0}, {0, 0, -1}, 15);
    app->SelectFeature(part, "Top Plane");
    KLV::PMPPlaneHandler* page = OpenPlanePage();
    ASSERT_NE(page, nullptr);
    // The copy of the Top Plane: its four corners, its normal and its real size (the default
    // planes lie on the origin).
    EXPECT_EQ(app->FindControl("#0", host::kControlCombobox)->selection, KLV::eFromExistingPlane);
    EXPECT_EQ(page->pickedPoints.Count(), 4u);
    ASSERT_NE(Preview(), nullptr);
    EXPECT_NEAR(Preview()->normal.y, 1.0f, 1e-5f);
    EXPECT_NEAR(Preview()->radius, 0.1f * std::sqrt(2.0f), 1e-5f);
    EXPECT_NEAR(Box(KLV::PMPPlaneHandler::kSizeBox)->value, 0.1414, 1e-4);
    EXPECT_NEAR(Box(KLV::PMPPlaneHandler::kNormalY)->value, 1.0, 1e-9);
    EXPECT_NEAR(Box(KLV::PMPPlaneHandler::kPointY)->value, 0.0, 1e-9);

    ClickAt({0.25f, 5, 0.5f});
    EXPECT_NEAR(Box(KLV::PMPPlaneHandler::kOffsetBox)->value, 5.0, 1e-3);
    EXPECT_NEAR(page->offset, 5.0, 1e-3);
    ASSERT_NE(Preview(), nullptr);
    EXPECT_NEAR(Preview()->center.y, 5.0f, 1e-3f);
    EXPECT_EQ(page->pickedPoints.Count(), 5u);  // the corners and the clicked point

    app->ClosePage(true);
    Idle();
    std::vector<hostsim::RefPlane*> planes = NewPlanes(part);
    ASSERT_EQ(planes.size(), 1u);
    EXPECT_NEAR(planes[0]->normal[1], 1.0, 1e-9);
    EXPECT_NEAR(planes[0]->origin[1], 5.0, 1e-3);
    EXPECT_EQ(planes[0]->madeBy, "offset");
    EXPECT_EQ(part->changeDepth, 0);

    // A negative offset: the plane on the other side (constraint 8 with the flip bit).
    app->SelectFeature(part, "Top Plane");
    page = OpenPlanePage();
    ASSERT_NE(page, nullptr);
    app->SetNumber("#7", -2.5);
    Idle();
    app->ClosePage(true);
    Idle();
    planes = NewPlanes(part);
    ASSERT_EQ(planes.size(), 2u);
    EXPECT_NEAR(planes[1]->origin[1], -2.5, 1e-9);

    // With the tool changed away from the plane, OK makes a fixed plane from the new preview.
    app->SelectFeature(part, "Top Plane");
    page = OpenPlanePage();
    ASSERT_NE(page, nullptr);
    app->SelectComboItem("#0", KLV::ePickPoints);
    Idle();
    EXPECT_EQ(Preview(), nullptr);
    EXPECT_EQ(page->pickedPoints.Count(), 0u);
    ClickAt({-0.5f, 5, -0.5f});
    ClickAt({0.5f, 5, -0.4f});
    ClickAt({0.1f, 5, 0.6f});
    ASSERT_NE(Preview(), nullptr);
    app->ClosePage(true);
    Idle();
    planes = NewPlanes(part);
    ASSERT_EQ(planes.size(), 3u);
    EXPECT_EQ(planes[2]->madeBy, "fixed");
    EXPECT_NEAR(std::fabs(planes[2]->normal[1]), 1.0, 1e-4);
    EXPECT_NEAR(planes[2]->origin[1], 5.0, 1e-3);
    EXPECT_EQ(part->changeDepth, 0);
}

TEST_F(PlanePageTest, APlaneShownWithoutASizeIsCopiedAtTheMeshesSizeAndStillGivesItsOffsetPlane) {
    hostsim::Document* part = PartWithBox({-1, 3, -1}, {1, 5, 1});
    app->AddRefPlane(part, "Datum", {0.3, -1, 0.2}, {0, 1, 0}, {1, 0, 0}, 0.0);  // its corners coincide
    LookAt({0, 4, 0}, {0, -1, 0}, {0, 0, -1}, 15);
    app->SelectFeature(part, "Datum");
    KLV::PMPPlaneHandler* page = OpenPlanePage();
    ASSERT_NE(page, nullptr);
    ASSERT_NE(Preview(), nullptr);
    EXPECT_NEAR(Preview()->normal.y, 1.0f, 1e-5f);
    EXPECT_NEAR(Preview()->radius, std::sqrt(12.0f), 1e-4f);  // the box's diagonal
    EXPECT_NEAR(Box(KLV::PMPPlaneHandler::kSizeBox)->value, 3.4641, 1e-4);
    ClickAt({0.25f, 5, 0.5f});
    EXPECT_NEAR(page->offset, 6.0, 1e-3);
    app->ClosePage(true);
    Idle();
    const std::vector<hostsim::RefPlane*> planes = NewPlanes(part);
    ASSERT_EQ(planes.size(), 2u);  // the datum and the new plane
    EXPECT_EQ(planes[1]->madeBy, "offset");
    EXPECT_NEAR(planes[1]->origin[1], 5.0, 1e-3);
}

TEST_F(PlanePageTest, ManualEntryTheOffsetAndTheTabs) {
    hostsim::Document* part = PartWithBox({-1, -1, -1}, {1, 1, 1});
    LookAt({0, 0, 0}, {0, 0, -1}, {0, 1, 0}, 10);
    KLV::PMPPlaneHandler* page = OpenPlanePage();
    ASSERT_NE(page, nullptr);
    app->ClickTab("Manual");
    EXPECT_EQ(app->OpenPage()->activeTab, KLV::PMPPlaneHandler::kManualTab);
    EXPECT_FALSE(bool(KLV::Globals().ClickCallback));
    app->SetNumber("#0", 1);
    app->SetNumber("#1", 2);
    app->SetNumber("#2", 3);
    Idle();
    EXPECT_EQ(Preview(), nullptr);  // size 0: nothing yet
    app->SetNumber("#6", 4);
    Idle();
    ASSERT_NE(Preview(), nullptr);
    EXPECT_NEAR(LMX::Length(Preview()->center - LMX::Vec3{1, 2, 3}), 0.0f, 1e-5f);
    EXPECT_NEAR(Preview()->normal.z, 1.0f, 1e-6f);
    EXPECT_FLOAT_EQ(Preview()->radius, 4.0f);
    // A zero normal or a zero size changes nothing.
    app->SetNumber("#5", 0);
    Idle();
    EXPECT_NEAR(Preview()->normal.z, 1.0f, 1e-6f);
    app->SetNumber("#5", 1);
    app->SetNumber("#6", 0);
    Idle();
    EXPECT_FLOAT_EQ(Preview()->radius, 4.0f);
    app->SetNumber("#6", 4);
    // The normal is taken as a direction.
    app->SetNumber("#3", 1);
    Idle();
    EXPECT_NEAR(Preview()->normal.x, std::sqrt(0.5f), 1e-4f);
    EXPECT_NEAR(Box(KLV::PMPPlaneHandler::kNormalX)->value, 0.7071, 1e-9);
    app->SetNumber("#3", 0);
    Idle();
    EXPECT_NEAR(Preview()->normal.z, 1.0f, 1e-6f);
    const LMX::Vec3 at = Preview()->center;

    // Offset 2 moves the plane 2 along its normal; 0 brings it back.
    app->ClickTab("Automatic");
    EXPECT_TRUE(bool(KLV::Globals().ClickCallback));
    app->SetNumber("#7", 2);
    Idle();
    EXPECT_NEAR(Preview()->center.z, at.z + 2, 1e-3f);
    EXPECT_NEAR(Box(KLV::PMPPlaneHandler::kPointZ)->value, at.z + 2, 1e-3);
    app->SetNumber("#7", 0);
    Idle();
    EXPECT_NEAR(Preview()->center.z, at.z, 1e-3f);

    // On the Manual tab clicks in the view pick nothing.
    app->SelectComboItem("#0", KLV::ePickPoints);
    Idle();
    app->ClickTab("Manual");
    ClickAt({0, 0, 1});
    EXPECT_EQ(page->pickedPoints.Count(), 0u);
    app->ClickTab("Automatic");
    ClickAt({0, 0, 1});
    EXPECT_EQ(page->pickedPoints.Count(), 1u);
    EXPECT_NE(LogText().find("PMPPlaneHandler::OnTabClicked: 1"), std::string::npos);
    app->ClosePage(false);
    Idle();
    EXPECT_TRUE(NewPlanes(part).empty());
}

TEST_F(PlanePageTest, ARegionDragFitsThePlaneShiftAddsAltRemovesRightButtonCancels) {
    hostsim::Document* part = PartWithBox({-1, -1, -1}, {1, 1, 1});
    LookAt({0, 0, 0}, {0, 0, -1}, {0, 1, 0}, 10);
    KLV::PMPPlaneHandler* page = OpenPlanePage();
    ASSERT_NE(page, nullptr);
    app->SelectComboItem("#0", KLV::eRegion);
    Idle();
    auto drag = [&](LMX::Vec3 a, LMX::Vec3 b) {
        const auto [x0, y0] = PixelOf(a);
        const auto [x1, y1] = PixelOf(b);
        app->MouseButton(0, true, x0, y0);
        ASSERT_TRUE(app->RunFrame());
        app->MouseMove(x1, y1);
        app->MouseButton(0, false, x1, y1);
        ASSERT_TRUE(app->RunFrame());
    };
    drag({-0.8f, -0.8f, 1}, {-0.2f, 0.8f, 1});
    LMX::LMXEntity* region = page->Region();
    ASSERT_NE(region, nullptr);
    const size_t first = region->mesh.vertices.size();
    ASSERT_GT(first, 3u);
    EXPECT_EQ(region->mesh.selection.size(), first);
    for (const LMX::Vec3& v : region->mesh.vertices) EXPECT_LT(v.x, -0.1f);
    ASSERT_NE(Preview(), nullptr);
    EXPECT_NEAR(std::fabs(Preview()->normal.z), 1.0f, 1e-3f);
    EXPECT_NEAR(Preview()->center.z, 1.0f, 1e-3f);
    // No picked point, a region: only "Clear All" is on.
    EXPECT_FALSE(Button("Undo Last")->enabled);
    EXPECT_TRUE(Button("Clear All")->enabled);

    // Shift adds a second patch; Alt removes it again; neither replaces.
    win32::sim::SetKeyDown(win32::VK_SHIFT, true);
    drag({0.2f, -0.8f, 1}, {0.8f, 0.8f, 1});
    win32::sim::SetKeyDown(win32::VK_SHIFT, false);
    ASSERT_EQ(page->Region(), region);
    const size_t both = region->mesh.vertices.size();
    EXPECT_GT(both, first);
    win32::sim::SetKeyDown(win32::VK_MENU, true);
    drag({0.2f, -0.8f, 1}, {0.8f, 0.8f, 1});
    win32::sim::SetKeyDown(win32::VK_MENU, false);
    EXPECT_LT(region->mesh.vertices.size(), both);
    for (const LMX::Vec3& v : region->mesh.vertices) EXPECT_LT(v.x, 0.0f);

    // A right press during a drag cancels it: the region stays as it was.
    const size_t kept = region->mesh.vertices.size();
    const auto [x0, y0] = PixelOf({0.2f, -0.8f, 1});
    app->MouseButton(0, true, x0, y0);
    ASSERT_TRUE(app->RunFrame());
    EXPECT_TRUE(bool(KLV::Globals().OverlayCallback));
    app->MouseButton(1, true, x0 + 20, y0 + 20);
    ASSERT_TRUE(app->RunFrame());
    EXPECT_FALSE(bool(KLV::Globals().OverlayCallback));
    app->MouseButton(0, false, x0 + 20, y0 + 20);
    ASSERT_TRUE(app->RunFrame());
    EXPECT_EQ(region->mesh.vertices.size(), kept);

    // Alt over the whole patch empties the region, which then goes.
    win32::sim::SetKeyDown(win32::VK_MENU, true);
    drag({-0.95f, -0.95f, 1}, {0.95f, 0.95f, 1});
    win32::sim::SetKeyDown(win32::VK_MENU, false);
    EXPECT_EQ(page->Region(), nullptr);
    EXPECT_FALSE(Button("Clear All")->enabled);

    drag({-0.8f, -0.8f, 1}, {0.8f, 0.8f, 1});
    ASSERT_NE(page->Region(), nullptr);
    app->ClosePage(false);
    Idle();
    EXPECT_EQ(page->Region(), nullptr);
    EXPECT_TRUE(Tracked(part)->mainProject->processEntities.empty());
    EXPECT_EQ(page->Preview(), nullptr);
}

TEST_F(PlanePageTest, WireframeMeshesAreDrawnFilledWhileThePageIsOpen) {
    hostsim::Document* part = PartWithBox({-1, -1, -1}, {1, 1, 1});
    LMX::LMXEntity* block = Mesh(part, "Block");
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(app->RunCommand("ChangeDrawMode"), com::S_OK);  // mesh -> points
    Idle();
    ASSERT_EQ(app->RunCommand("ChangeDrawMode"), com::S_OK);  // points -> wireframe
    Idle();
    ASSERT_EQ(block->gpu[0]->drawMode, 3);
    KLV::PMPPlaneHandler* page = OpenPlanePage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(block->gpu[0]->drawMode, 0);
    app->ClosePage(false);
    Idle();
    EXPECT_EQ(block->gpu[0]->drawMode, 3);
}

TEST_F(PlanePageTest, EveryEarlyEndOfTheCreationClosesWhatItOpenedAndSaysSo) {
    hostsim::Document* part = PartWithBox({-1, -1, -1}, {1, 1, 1});
    LookAt({0, 0, 0}, {0, 0, -1}, {0, 1, 0}, 10);
    auto pickThree = [&] {
        app->SelectComboItem("#0", KLV::ePickPoints);
        Idle();
        ClickAt({-0.5f, -0.5f, 1});
        ClickAt({0.5f, -0.4f, 1});
        ClickAt({0.1f, 0.6f, 1});
        ASSERT_NE(Preview(), nullptr);
    };
    // OK without a preview: the bracket is closed, nothing made, the page let go.
    ASSERT_NE(OpenPlanePage(), nullptr);
    app->ClosePage(true);
    Idle();
    EXPECT_EQ(part->changeDepth, 0);
    EXPECT_FALSE(KLV::Globals().pageHost->holdsPage);
    EXPECT_EQ(app->CommandState("MeshLoadedEnable"), 1);

    // The host refuses a sketch point: the 3D sketch opened is closed again and the user told.
    ASSERT_NE(OpenPlanePage(), nullptr);
    pickThree();
    app->SetCheckbox("Create Fixed Plane", false);
    part->refuseSketchPoints = true;
    const size_t shown = app->Notifications().size();
    app->ClosePage(true);
    Idle();
    part->refuseSketchPoints = false;
    EXPECT_EQ(part->editingSketch, nullptr);
    EXPECT_EQ(part->changeDepth, 0);
    EXPECT_FALSE(KLV::Globals().pageHost->holdsPage);
    EXPECT_EQ(handler->pickedPoints.Count(), 0u);
    EXPECT_EQ(handler->Preview(), nullptr);
    ASSERT_EQ(app->Notifications().size(), shown + 1);
    EXPECT_EQ(com::Utf16ToUtf8(app->Notifications().back().message), "Failed to create reference plane from preview plane.");
    EXPECT_TRUE(NewPlanes(part).empty());

    // The host answers no plane: the user is told.
    ASSERT_NE(OpenPlanePage(), nullptr);
    pickThree();
    app->SetCheckbox("Create Fixed Plane", true);
    part->refuseRefPlanes = true;
    app->ClosePage(true);
    Idle();
    part->refuseRefPlanes = false;
    EXPECT_EQ(com::Utf16ToUtf8(app->Notifications().back().message), "Failed to create fixed plane from preview plane.");
    EXPECT_EQ(app->Notifications().back().severity, 3);
    EXPECT_TRUE(NewPlanes(part).empty());
    EXPECT_EQ(part->changeDepth, 0);

    // An existing plane that cannot be selected (suppressed): the user is told, the insert fails.
    app->SelectFeature(part, "Top Plane");
    ASSERT_NE(OpenPlanePage(), nullptr);
    app->SetFeatureSuppressed(part, "Top Plane", true);
    app->ClosePage(true);
    Idle();
    EXPECT_EQ(com::Utf16ToUtf8(app->Notifications().back().message),
              "Failed to create reference plane from existing plane.");
    bool told = false;
    for (const auto& n : app->Notifications())
        told = told || com::Utf16ToUtf8(n.title) == "Create Offset Plane";
    EXPECT_TRUE(told);
    EXPECT_EQ(part->changeDepth, 0);
}
