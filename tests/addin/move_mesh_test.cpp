#include <cmath>

#include <imgui.h>
#include <imgui_internal.h>

#include "addin/commands.h"
#include "framework/math.h"
#include "view_pick_helpers.h"

using namespace kelvane::test;

namespace {

class MoveMeshTest : public ViewPickTest {
protected:
    static LMX::Quat QuarterTurnAboutZ() {
        const float h = std::acos(-1.0f) / 4;
        return {0, 0, std::sin(h), std::cos(h)};
    }
    static void ExpectTranslation(const LMX::LMXEntity* e, LMX::Vec3 t) {
        EXPECT_NEAR(e->mesh.translation.x, t.x, 1e-4f);
        EXPECT_NEAR(e->mesh.translation.y, t.y, 1e-4f);
        EXPECT_NEAR(e->mesh.translation.z, t.z, 1e-4f);
    }
    static float AngleAboutZ(const LMX::LMXEntity* e) { return 2 * std::atan2(e->mesh.rotation.z, e->mesh.rotation.w); }
    double Box(int id) { return Control("#" + std::to_string(id), host::kControlNumberbox)->value; }
    // The placement the six boxes describe in the mesh's own frame: the base moved by them.
    void ExpectPlacementOfTheBoxes(const LMX::LMXEntity* e, const LMX::Mat4& base, const std::string& step) {
        LMX::Mat3 r;
        LMX::EulerToMat3(r, {float(Box(3)), float(Box(4)), float(Box(5))}, false);
        LMX::Mat4 move = LMX::Mat4FromRotationTranslation(r, {float(Box(0)), float(Box(1)), float(Box(2))}), want;
        LMX::Mat4Multiply(base, want, move);
        const LMX::Mat4 got = e->mesh.GetModelMatrix();
        // The boxes show 4 decimals (0.1 mm, 1e-4 rad).
        for (int i = 0; i < 16; ++i) EXPECT_NEAR(got[i], want[i], 2e-4f) << step << ", element " << i;
    }
    // Presses a radio button of the page's gizmo window ("Translate" on its left, "Rotate" on its
    // right), found in the add-in's own ImGui context after a frame.
    void ChooseGizmoMode(bool rotate) {
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(app->RunFrame());  // a new window takes a frame to size itself
        ImGuiContext* before = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(KLV::Globals().imguiContext);
        ImGuiWindow* window = ImGui::FindWindowByName("##GizmoMode");
        const ImVec2 pos = window ? window->Pos : ImVec2(), size = window ? window->Size : ImVec2();
        const float pad = ImGui::GetStyle().WindowPadding.x + 3;
        ImGui::SetCurrentContext(before);
        ASSERT_NE(window, nullptr);
        ClickPixel(int(rotate ? pos.x + size.x - pad : pos.x + pad), int(pos.y + size.y / 2));
    }
    // A left drag from one pixel to another through the frames the gizmo needs: hover, press,
    // two moves, release.
    void DragPixels(std::pair<int, int> from, std::pair<int, int> to) {
        app->MouseMove(from.first, from.second);
        ASSERT_TRUE(app->RunFrame());
        app->MouseButton(0, true, from.first, from.second);
        ASSERT_TRUE(app->RunFrame());
        app->MouseMove((from.first + to.first) / 2, (from.second + to.second) / 2);
        ASSERT_TRUE(app->RunFrame());
        app->MouseMove(to.first, to.second);
        ASSERT_TRUE(app->RunFrame());
        app->MouseButton(0, false, to.first, to.second);
        ASSERT_TRUE(app->RunFrame());
    }
};

TEST_F(MoveMeshTest, LocalMovesInTheMeshFrameGlobalInTheWorld) {
    Connect();
    hostsim::Document* part = NewPart("Part", host::kUnitMetre);
    LMX::LMXEntity* cloud = AddMesh(part, "Cloud", Cloud(5));
    cloud->mesh.translation = {5, 0, 0};
    cloud->mesh.rotation = QuarterTurnAboutZ();
    OpenWith(part, "MoveMesh", {"Cloud"});
    EXPECT_EQ(com::Utf16ToUtf8(app->OpenPage()->title), "Move Mesh");
    EXPECT_EQ(app->OpenPage()->options, 263);
    ASSERT_TRUE(KLV::Globals().OverlayCallback) << "the gizmo overlay in Local mode";

    app->SetNumber("#0", 10.0);
    ExpectTranslation(cloud, {5, 10, 0});
    app->SelectComboItem("#0", 1);  // Global: the boxes go back to 0, so does the mesh
    EXPECT_EQ(Control("#0", host::kControlNumberbox)->value, 0.0);
    ExpectTranslation(cloud, {5, 0, 0});
    EXPECT_FALSE(KLV::Globals().OverlayCallback);
    app->SetNumber("#0", 10.0);
    ExpectTranslation(cloud, {15, 0, 0});

    // The boxes show what was typed, rounded to 4 decimals.
    app->SetNumber("#1", 1.23456);
    EXPECT_DOUBLE_EQ(Control("#1", host::kControlNumberbox)->value, 1.2346);

    // Cancel after typed moves: the placement, not the data, comes back.
    app->ClosePage(false);
    ASSERT_TRUE(app->RunFrame());
    ExpectTranslation(cloud, {5, 0, 0});
    EXPECT_FLOAT_EQ(cloud->mesh.rotation.z, QuarterTurnAboutZ().z);
}

TEST_F(MoveMeshTest, AClickInTheViewLeavesTheNextEditWhereTheBoxesSay) {
    // A mesh placed earlier, the page reopened, one click in the view, then one box typed: the
    // mesh moves from its placement by what the boxes show, once.
    struct Case {
        const char* name;
        float startAngle;  // about z
        int box;
        double value;
        LMX::Vec3 translation;
        float angle;
    };
    const float q = std::acos(-1.0f) / 2;
    const Case cases[] = {
        {"translate", 0, 1, 0.01, {0.05f, 0.01f, 0}, 0},
        {"translate turned", q, 1, 0.01, {0.04f, 0, 0}, q},  // the mesh's y is the world's -x
        {"rotate", 0.5f, 5, 0.1, {0.05f, 0, 0}, 0.6f},
    };
    Connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hostsim::Document* part = NewPart(std::string("Part ") + c.name, host::kUnitMetre);
        LMX::LMXEntity* cloud = AddMesh(part, "Cloud", Cloud(5));
        ASSERT_NE(cloud, nullptr);
        cloud->mesh.translation = {0.05f, 0, 0};
        cloud->mesh.rotation = {0, 0, std::sin(c.startAngle / 2), std::cos(c.startAngle / 2)};
        OpenWith(part, "MoveMesh", {"Cloud"});
        ClickPixel(5, 5);
        for (int id = 0; id < 6; ++id) EXPECT_EQ(Box(id), 0.0) << "box " << id;
        app->SetNumber("#" + std::to_string(c.box), c.value);
        ExpectTranslation(cloud, c.translation);
        EXPECT_NEAR(AngleAboutZ(cloud), c.angle, 1e-5f);
        // Another click changes neither the boxes nor the mesh.
        ClickPixel(5, 5);
        EXPECT_DOUBLE_EQ(Box(c.box), c.value);
        ExpectTranslation(cloud, c.translation);
        app->ClosePage(true);
    }
}

TEST_F(MoveMeshTest, GizmoDragsAndBoxEditsDescribeOnePlacementInAnyOrder) {
    Connect();
    hostsim::Document* part = NewPart("Part", host::kUnitMetre);
    LMX::LMXEntity* cloud = AddMesh(part, "Cloud", Cloud(5));
    ASSERT_NE(cloud, nullptr);
    const float q = std::acos(-1.0f) / 2;
    cloud->mesh.translation = {0.05f, 0, 0};
    cloud->mesh.rotation = {0, 0, std::sin(q / 2), std::cos(q / 2)};  // the mesh's x is the world's y
    const LMX::Mat4 base = cloud->mesh.GetModelMatrix();
    OpenWith(part, "MoveMesh", {"Cloud"});
    auto lookDown = [&] { LookAt(cloud->mesh.translation, {0, 0, -1}, {0, 1, 0}, 1.0); };

    // A translate drag along the mesh's x arrow (the world's y): the box shows how far it went.
    ChooseGizmoMode(false);
    lookDown();
    const LMX::Vec3 t0 = cloud->mesh.translation;
    auto o = PixelOf(t0), y1 = PixelOf(t0 + LMX::Vec3{0, 0.01f, 0});
    const double pixelsPerMetre = std::hypot(y1.first - o.first, y1.second - o.second) / 0.01;
    const double ux = (y1.first - o.first) / (0.01 * pixelsPerMetre), uy = (y1.second - o.second) / (0.01 * pixelsPerMetre);
    const double reach = 0.07 * app->viewHeight;  // on the arrow
    const std::pair<int, int> grab{int(o.first + reach * ux), int(o.second + reach * uy)};
    DragPixels(grab, {int(grab.first + 60 * ux), int(grab.second + 60 * uy)});
    const float dragged = cloud->mesh.translation.y;
    ASSERT_GT(dragged, 0.5f * 60 / pixelsPerMetre) << "the drag did not grab the arrow";
    EXPECT_NEAR(cloud->mesh.translation.x, 0.05f, 1e-5f);
    EXPECT_NEAR(Box(0), dragged, 1e-4);
    EXPECT_EQ(Box(1), 0.0);
    EXPECT_EQ(Box(5), 0.0);
    ExpectPlacementOfTheBoxes(cloud, base, "after the translate drag");

    // A box edit keeps the drag: it moves the mesh along its own z from where the drag left it.
    app->SetNumber("#2", 0.02);
    ExpectTranslation(cloud, {0.05f, dragged, 0.02f});
    ExpectPlacementOfTheBoxes(cloud, base, "after the edit");

    // A rotate drag on the z ring, a quarter round on the screen: the angle box takes the turn.
    ChooseGizmoMode(true);
    lookDown();
    o = PixelOf(cloud->mesh.translation);
    const double ring = 0.12 * app->viewHeight, d = ring * std::sqrt(0.5);
    const float angleBefore = AngleAboutZ(cloud);
    DragPixels({int(std::lround(o.first + d)), int(std::lround(o.second + d))},
               {int(std::lround(o.first - d)), int(std::lround(o.second + d))});
    const float turned = std::remainder(AngleAboutZ(cloud) - angleBefore, 2 * std::acos(-1.0f));
    ASSERT_GT(std::fabs(turned), 0.5f) << "the drag did not grab the ring";
    EXPECT_NEAR(Box(5), turned, 1e-3);
    ExpectPlacementOfTheBoxes(cloud, base, "after the rotate drag");

    // Edits and clicks after the turn: it is not applied twice.
    app->SetNumber("#0", Box(0) + 0.01);
    ExpectPlacementOfTheBoxes(cloud, base, "after the second edit");
    EXPECT_NEAR(std::remainder(AngleAboutZ(cloud) - angleBefore, 2 * std::acos(-1.0f)), turned, 1e-3f);
    const LMX::Mat4 placed = cloud->mesh.GetModelMatrix();
    ClickPixel(5, 5);
    app->SetNumber("#1", Box(1));
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(cloud->mesh.GetModelMatrix()[i], placed[i], 1e-5f) << i;

    // Cancel: back where the page opened.
    app->ClosePage(false);
    ASSERT_TRUE(app->RunFrame());
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(cloud->mesh.GetModelMatrix()[i], base[i], 1e-6f) << i;
}

TEST_F(MoveMeshTest, TwoMeshesMoveFromTheirOwnPlacements) {
    Connect();
    hostsim::Document* part = NewPart("Part", host::kUnitMetre);
    LMX::LMXEntity* a = AddMesh(part, "A", Cloud(5));
    LMX::LMXEntity* b = AddMesh(part, "B", Cloud(5));
    a->mesh.translation = {1, 0, 0};
    b->mesh.translation = {0, 2, 0};
    OpenWith(part, "MoveMesh", {"A", "B"});
    app->SetNumber("#2", 3.0);
    ExpectTranslation(a, {1, 0, 3});
    ExpectTranslation(b, {0, 2, 3});
    app->ClosePage(true);
    ExpectTranslation(a, {1, 0, 3});
}

TEST_F(MoveMeshTest, RebaseBakesThePlacementAndCancelRestoresDataAndPlacement) {
    Connect();
    hostsim::Document* part = NewPart("Part", host::kUnitMetre);
    LMX::LMXEntity* cloud = AddMesh(part, "Cloud", Cloud(5));
    cloud->mesh.translation = {5, 0, 0};
    const LMX::Vec3 first = cloud->mesh.vertices[1];
    OpenWith(part, "MoveMesh", {"Cloud"});
    app->PressButton("    Rebase Mesh");
    EXPECT_EQ(LastMessage(), "Mesh has been rebased.");
    ASSERT_TRUE(app->RunFrame());
    ExpectTranslation(cloud, {0, 0, 0});
    EXPECT_FLOAT_EQ(cloud->mesh.vertices[1].x, first.x + 5.0f);
    // A move after the rebase starts from the baked data, not from the placement it replaced.
    app->SetNumber("#0", 1.0);
    ExpectTranslation(cloud, {1, 0, 0});

    app->ClosePage(false);
    ASSERT_TRUE(app->RunFrame());
    ExpectTranslation(cloud, {5, 0, 0});
    EXPECT_FLOAT_EQ(cloud->mesh.vertices[1].x, first.x);
}

TEST_F(MoveMeshTest, SelectedCoordinateSystemMovesAlongItsAxesAndTurnsAboutItsOrigin) {
    Connect();
    hostsim::Document* part = NewPart("Part", host::kUnitMetre);
    LMX::LMXEntity* cloud = AddMesh(part, "Cloud", Cloud(5));
    // The mesh is turned a quarter about z, so moving in its own frame would go another way.
    cloud->mesh.translation = {5, 0, 0};
    cloud->mesh.rotation = QuarterTurnAboutZ();
    // A frame at (1, 2, 3) turned a quarter about z: its x axis is the world's y.
    part->CreateCoordinateSystemUsingNumericalValues(true, 1.0, 2.0, 3.0, true, 0.0, 0.0, std::acos(-1.0) / 2);
    OpenWith(part, "MoveMesh", {"Cloud"});
    app->SelectFeature(part, "Coordinate System", true);
    app->SelectComboItem("#0", 2);
    EXPECT_EQ(Control("#0", host::kControlCombobox)->selection, 2);

    app->SetNumber("#0", 10.0);
    ExpectTranslation(cloud, {5, 10, 0});
    // A quarter turn about the frame's z axis through (1, 2, 3): (5, 0, 0) goes to (3, 6, 0).
    app->SetNumber("#0", 0.0);
    app->SetNumber("#5", std::acos(-1.0) / 2);
    ExpectTranslation(cloud, {3, 6, 0});

    // Auto Center puts the mesh's box centre on its origin and its origin at the world's.
    app->PressButton("    Auto Center Mesh");
    EXPECT_EQ(LastMessage(), "Mesh has been auto - centered and rebased.");
    ASSERT_TRUE(app->RunFrame());
    ExpectTranslation(cloud, {0, 0, 0});
    EXPECT_NEAR(cloud->mesh.vertices.front().x, -0.02f, 1e-6f);
    app->ClosePage(false);
    ASSERT_TRUE(app->RunFrame());
    ExpectTranslation(cloud, {5, 0, 0});
    EXPECT_NEAR(cloud->mesh.vertices.front().x, 0.0f, 1e-6f);
}

TEST_F(MoveMeshTest, ADocumentClosedUnderTheOpenPageIsLeftAlone) {
    Connect();
    hostsim::Document* part = NewPart("Part", host::kUnitMetre);
    AddMesh(part, "Cloud", Cloud(5));
    hostsim::Document* other = NewPart("Other", host::kUnitMetre);
    LMX::LMXEntity* kept = AddMesh(other, "Kept", Cloud(5));
    ASSERT_NE(kept, nullptr);
    kept->mesh.translation = {1, 0, 0};
    app->Activate(part);
    OpenWith(part, "MoveMesh", {"Cloud"});
    app->PressButton("    Rebase Mesh");
    app->CloseDocument(part);
    // The queued rebase, the gizmo overlay, a typed move and the cancel's restore all find the
    // page's mesh gone and touch nothing else.
    EXPECT_TRUE(app->RunFrame(app->ActiveViewOf(other)));
    if (app->OpenPage()) {
        app->SetNumber("#0", 3.0);
        app->ClosePage(false);
    }
    EXPECT_TRUE(app->RunFrame(app->ActiveViewOf(other)));
    ExpectTranslation(kept, {1, 0, 0});
}

TEST_F(MoveMeshTest, SelectedCoordinateSystemWithoutOneFallsBackToGlobal) {
    Connect();
    hostsim::Document* part = NewPart("Part", host::kUnitMetre);
    AddMesh(part, "Cloud", Cloud(5));
    OpenWith(part, "MoveMesh", {"Cloud"});
    app->SelectComboItem("#0", 2);
    EXPECT_EQ(LastMessage(), "Please select a SolidWorks Coordinate System feature first.");
    EXPECT_EQ(LastSeverity(), 2);
    EXPECT_EQ(Control("#0", host::kControlCombobox)->selection, 1);
    app->ClosePage(true);
}

}  // namespace
