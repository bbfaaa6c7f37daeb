/*
 * Runs the display commands by name against a simulated host and checks what they change: the
 * visibility and draw mode of document nodes, mesh placement, feature suppression, bodies and the
 * camera. The tests that use the host connect first, then create a part, add meshes and, where the
 * command works on a selection, select features before running it. Results are read straight from
 * the nodes and entities, and from the command state that drives the check marks. The IsEmpty test
 * needs no host and builds its node trees by hand.
 */
#include <cmath>

#include "addin/commands.h"
#include "addin/document_node.h"
#include "mesh_page_helpers.h"
#include "viewer/gpu_pool.h"

using namespace kelvane::test;

namespace {

using DisplayCommandsTest = MeshPageTest;

// A quarter turn about z as a quaternion.
LMX::Quat TurnAboutZ(float radians) { return {0.0f, 0.0f, std::sin(radians / 2), std::cos(radians / 2)}; }

TEST_F(DisplayCommandsTest, HideMeshesInvertsEachDocumentOnItsOwn) {
    Connect();
    hostsim::Document* shown = NewPart("Shown");
    AddMesh(shown, "A", Cloud(5));
    hostsim::Document* hidden = NewPart("Hidden");
    AddMesh(hidden, "B", Cloud(5));
    Tracked(hidden)->root->visible = false;
    // The mark is set while the document created last is hidden. It goes once the command shows
    // that document, although the other one is hidden by then.
    EXPECT_EQ(app->CommandState("HideMeshEnabled"), KLV::eChecked);

    ASSERT_EQ(app->RunCommand("HideMeshes"), com::S_OK);
    EXPECT_FALSE(Tracked(shown)->root->visible);
    EXPECT_TRUE(Tracked(hidden)->root->visible);
    EXPECT_EQ(app->CommandState("HideMeshEnabled"), KLV::eEnabled);
}

TEST_F(DisplayCommandsTest, DrawModeCyclesMeshPointsWireframeAndLeavesOtherCodes) {
    Connect();
    hostsim::Document* part = NewPart("Part", host::kUnitMetre);
    LMX::LMXEntity* ball = AddMesh(part, "Ball", Sphere(1.0f));
    ASSERT_NE(ball, nullptr);
    KLV::DocumentNode* root = Tracked(part)->root;
    // The fourth run expects 1 again, which proves that the cycle wraps after 0.
    for (int expected : {1, 3, 0, 1}) {
        ASSERT_EQ(app->RunCommand("ChangeDrawMode"), com::S_OK);
        EXPECT_EQ(root->drawMode, expected);
        ASSERT_NE(ball->gpu[LMX::eSlotMesh], nullptr);
        // The uploaded mesh carries its own draw mode, so it has to follow the root's.
        EXPECT_EQ(ball->gpu[LMX::eSlotMesh]->drawMode, expected);
    }
    // Mode 2 is not a step of the cycle: the command still returns S_OK but must leave the value
    // alone.
    root->drawMode = 2;
    ASSERT_EQ(app->RunCommand("ChangeDrawMode"), com::S_OK);
    EXPECT_EQ(root->drawMode, 2);
}

TEST_F(DisplayCommandsTest, IsEmptyCountsAHiddenComponentOnlyWhenAsked) {
    auto project = std::make_shared<LMX::LMXProject>();
    auto empty = std::make_shared<LMX::LMXProject>();
    project->AddEntity(LMX::eMainList, nullptr);
    // The root's own project has no entities, so its answer depends on the child alone. Nodes
    // reach their project through a weak pointer, so the local shared pointers must stay alive
    // during the checks.
    std::unique_ptr<KLV::DocumentNode> root(KLV::MakeRootNode("Assembly", empty));
    KLV::DocumentNode* child = KLV::MakeRootNode("Part-1", project);
    child->visible = false;
    root->children.push_back(child);
    EXPECT_FALSE(root->IsEmpty(false, false));
    // With the second argument true the hidden child is skipped, and only the empty project is
    // left.
    EXPECT_TRUE(root->IsEmpty(false, true));

    // The process list counts only with all lists.
    auto process = std::make_shared<LMX::LMXProject>();
    process->AddEntity(LMX::eProcessList, nullptr);
    std::unique_ptr<KLV::DocumentNode> other(KLV::MakeRootNode("Other", process));
    EXPECT_TRUE(other->IsEmpty(false, false));
    EXPECT_FALSE(other->IsEmpty(true, false));
}

TEST_F(DisplayCommandsTest, ApplyCoordSystemReplacesThePlacementAndReportsIt) {
    Connect();
    hostsim::Document* part = NewPart("Part", host::kUnitMetre);
    LMX::LMXEntity* a = AddMesh(part, "A", Cloud(5));
    LMX::LMXEntity* b = AddMesh(part, "B", Cloud(5));
    part->CreateCoordinateSystemUsingNumericalValues(true, 1.0, 2.0, 3.0, true, 0.0, 0.0, std::acos(-1.0) / 2);
    EXPECT_EQ(app->CommandState("UseCoordinateSystemEnabled"), KLV::eDisabled);
    // The later calls pass true to add to the selection; the command needs the meshes and the
    // coordinate system selected together.
    app->SelectFeature(part, "A");
    app->SelectFeature(part, "B", true);
    app->SelectFeature(part, "Coordinate System", true);
    EXPECT_EQ(app->CommandState("UseCoordinateSystemEnabled"), KLV::eEnabled);

    // The second run shows that the placement is replaced. Multiplying the inverse onto the first
    // result would send (1, 2, 3) to (-2, 1, -3) instead of the origin.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ(app->RunCommand("UseCoordinateSystem"), com::S_OK);
        // The inverse of "turn 90 degrees about z, then move by (1, 2, 3)": the frame's origin
        // lands on the world origin.
        for (LMX::LMXEntity* e : {a, b}) {
            const LMX::Vec3 origin = LMX::Mat4TransformPoint(e->mesh.GetModelMatrix(), {1, 2, 3});
            EXPECT_NEAR(LMX::Length(origin), 0.0f, 1e-5f);
            // The point lies one unit along y from the frame's origin, which is the frame's own x
            // direction after the quarter turn, so it must land on (1, 0, 0). The origin check
            // alone would miss a wrong rotation.
            const LMX::Vec3 x = LMX::Mat4TransformPoint(e->mesh.GetModelMatrix(), {1, 3, 3});
            EXPECT_NEAR(x.x, 1.0f, 1e-5f);
        }
        EXPECT_EQ(LastMessage(), "Coordinate System successfully applied to A, B");
        EXPECT_EQ(LastSeverity(), KLV::kSeveritySuccess);
        EXPECT_FALSE(app->Notifications().back().flag);
    }
}

TEST_F(DisplayCommandsTest, ShowHideMeshSwapsTwoMeshesAndTheirSuppression) {
    Connect();
    hostsim::Document* part = NewPart("Part", host::kUnitMetre);
    LMX::LMXEntity* shown = AddMesh(part, "Shown", Cloud(5));
    LMX::LMXEntity* hidden = AddMesh(part, "Hidden", Cloud(5));
    hidden->draw = false;
    app->SelectFeature(part, "Shown");
    app->SelectFeature(part, "Hidden", true);
    ASSERT_EQ(app->RunCommand("ShowHideMesh"), com::S_OK);
    EXPECT_FALSE(shown->draw);
    EXPECT_TRUE(hidden->draw);
    // Suppression is the opposite of the draw flag, so the host's feature tree agrees with the
    // view.
    EXPECT_TRUE(part->FindFeature(u"Shown")->IsSuppressed());
    EXPECT_FALSE(part->FindFeature(u"Hidden")->IsSuppressed());
}

TEST_F(DisplayCommandsTest, ZoomToARotatedMeshSpansAllEightCorners) {
    Connect();
    hostsim::Document* part = NewPart("Part", host::kUnitMetre);
    LMX::LMXMesh square;
    square.vertices = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {2, 2, 0}};
    LMX::LMXEntity* e = AddMesh(part, "Square", square);
    ASSERT_NE(e, nullptr);
    // The rotation is set on the mesh while its vertices stay local, so the zoom has to apply it.
    // Corner (2, 0) goes to (sqrt 2, sqrt 2), and (2, 2) goes to (0, 2 sqrt 2).
    e->mesh.rotation = TurnAboutZ(std::acos(-1.0f) / 4);
    app->SelectFeature(part, "Square");
    ASSERT_EQ(app->RunCommand("ZoomToMesh"), com::S_OK);

    // Turned by 45 degrees the square spans x in [-sqrt 2, sqrt 2] and y in [0, 2 sqrt 2]: centre
    // (0, sqrt 2, 0) and half diagonal 2. The two extreme local corners alone would give a flat
    // box of half diagonal sqrt 2.
    const hostsim::Camera& camera = app->ActiveViewOf(part)->camera;
    EXPECT_NEAR(camera.target[0], 0.0, 1e-4);
    EXPECT_NEAR(camera.target[1], std::sqrt(2.0), 1e-4);
    // Half diagonal 2 divided by sin 15 degrees, then ten percent further away: about 8.50.
    EXPECT_NEAR(camera.distance, 2.0 / std::sin(std::acos(-1.0) / 12) * 1.1, 1e-3);
}

TEST_F(DisplayCommandsTest, HideSolidsTogglesTheBodiesAndItsCheckMark) {
    Connect();
    hostsim::Document* part = NewPart("Part", host::kUnitMetre);
    AddMesh(part, "A", Cloud(5));
    hostsim::Body* body = app->AddBody(part, "Block", {hostsim::Solid{}});
    EXPECT_EQ(app->CommandState("HideSolidsEnabled"), KLV::eEnabled);
    ASSERT_EQ(app->RunCommand("HideSolids"), com::S_OK);
    EXPECT_FALSE(body->Visible());
    EXPECT_EQ(app->CommandState("HideSolidsEnabled"), KLV::eChecked);
    // The second run must bring the body back, as the command toggles.
    ASSERT_EQ(app->RunCommand("HideSolids"), com::S_OK);
    EXPECT_TRUE(body->Visible());
}

}  // namespace
