#include <cmath>

#include "addin/commands.h"
#include "mesh_page_helpers.h"

using namespace kelvane::test;

namespace {

class MoveMeshTest : public MeshPageTest {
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
