// The geometry list: the camera on a selected point, re-basing meshes onto an axis frame, the
// display entities kept in step, labels in the view, and the commands offered by kind.
#include "analysis/geometry_entity.h"
#include "analysis/ui_geometry_list.h"
#include "support/panel_driver.h"
#include "viewer/camera.h"
#include "viewer/project.h"
#include "viewer/render.h"

namespace {

using namespace LMX;

// Checks the geometry list by drawing it in real ImGui frames and reading back the camera, the
// display entities and the popup's row count, and calls the mesh re-basing directly. SetUp points
// the process-wide list at an emptied global project and sets the draw body; the tests then add
// entities, set the selection and run Step so that the list sees the change before results are
// checked. The list and the projects outlive a test, so TearDown empties the projects and detaches
// the list.
class GeometryListTest : public kelvane::test::PanelTest {
protected:
    UIGeometryList& list = GeometryUIList();
    LMXProjectGeometry& geometry = LMXProjectGeometry::Global();

    void SetUp() override {
        StartImGui(true, 800, 600);
        ASSERT_TRUE(LMXRender::Instance().Init());
        LMXCamera::Instance().Reset();
        geometry.Clear();
        geometry.name = "Geometry";
        list.project = &geometry;
        body = [this] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(400, 500));
            ImGui::Begin("Geometry", nullptr, ImGuiWindowFlags_NoSavedSettings);
            list.Draw();
            ImGui::End();
        };
    }
    void TearDown() override {
        geometry.Clear();
        LMXProject::Global().Clear();
        list.project = nullptr;
        PanelTest::TearDown();
    }
    LMXPointGeometryEntity* AddPoint(Vec3 at, Vec3 normal) {
        auto* p = static_cast<LMXPointGeometryEntity*>(geometry.AddEntity(eGeometryPoint));
        p->SetPoint("Point", at, normal, 1.0f, kAutomaticColor);
        return p;
    }
    // The three directions are orthonormal and right-handed, (0, 1, 0) x (-1, 0, 0) = (0, 0, 1), a
    // quarter turn about z away from the world axes. Re-basing onto this frame therefore has to
    // turn vertices as well as shift them.
    LMXAxisGeometryEntity* AddAxis(Vec3 origin) {
        auto* a = static_cast<LMXAxisGeometryEntity*>(geometry.AddEntity(eGeometryAxis));
        a->SetAxis("Axis", origin, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, 1.0f);
        return a;
    }
    // The view matrix takes world to camera, so its inverse takes the camera's origin to the eye;
    // elements 12 to 14 hold that translation.
    static Vec3 Eye() {
        Mat4 inverse;
        Mat4Inverse(LMXCamera::Instance().GetViewMatrix(), inverse);
        return {inverse[12], inverse[13], inverse[14]};
    }
};

TEST_F(GeometryListTest, LookAtASelectedPointStandsTwentyAlongItsNormal) {
    LMXPointGeometryEntity* point = AddPoint({1, 2, 3}, {0, 0, 1});
    geometry.SetSelectedAllExcept(false, nullptr);
    point->Select();
    Step();  // the list puts the display in step with the entity
    // The normal is +z, so the eye should land at z = 3 + 20 = 23, with x and y those of the
    // point.
    list.LookAtSelection();
    const Vec3 eye = Eye();
    EXPECT_NEAR(eye.x, 1.0f, 1e-4f);
    EXPECT_NEAR(eye.y, 2.0f, 1e-4f);
    EXPECT_NEAR(eye.z, 23.0f, 1e-3f);
    // Labels: drawn while the point is in front of the camera, not once it is behind.
    bool drawn = false;
    Frame([&] { drawn = DrawGeometryLabel(*point); });
    EXPECT_TRUE(drawn);
    LMXCamera::Instance().LookAtPoint({1, 2, 43}, 10, {0, 0, -1}, {0, -1, 0});  // eye at z 23, facing +z
    Frame([&] { drawn = DrawGeometryLabel(*point); });
    EXPECT_FALSE(drawn);
}

TEST_F(GeometryListTest, RebasingKeepsWorldPositions) {
    LMXMesh tri;
    tri.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}};
    tri.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    LMXEntity* mesh = LMXProject::Global().AddEntity(eMainList, &tri);
    mesh->mesh.translation = {1, 2, 3};
    QuatFromTwoVectors(mesh->mesh.rotation, {0, 0, 1}, {1, 0, 0});
    const Mat4 before = mesh->mesh.GetModelMatrix();
    std::vector<Vec3> world;
    // World positions are recorded first because re-basing changes both the vertices and the model
    // matrix. Vertex 0 is the local origin, so it sits at the translation (1, 2, 3) and must still
    // be there at the end.
    for (Vec3 v : mesh->mesh.vertices) world.push_back(Mat4TransformPoint(before, v));

    // Onto its own placement: nothing changes.
    const std::vector<Vec3> local = mesh->mesh.vertices;
    // The checks below are exact, so even rounding from a trip through an inverse matrix would
    // fail them.
    ASSERT_TRUE(RebaseMeshOntoFrame(*mesh, before));
    EXPECT_EQ(mesh->mesh.vertices[1].x, local[1].x);
    EXPECT_EQ(mesh->mesh.vertices[2].y, local[2].y);

    LMXAxisGeometryEntity* axis = AddAxis({5, -1, 2});
    ASSERT_NE(axis->display, nullptr);
    const Mat4 frame = axis->display->mesh.GetModelMatrix();
    ASSERT_TRUE(RebaseMeshOntoFrame(*mesh, frame));
    const Mat4 after = mesh->mesh.GetModelMatrix();
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(after[i], frame[i], 1e-5f) << i;
    for (size_t i = 0; i < world.size(); ++i) {
        const Vec3 w = Mat4TransformPoint(after, mesh->mesh.vertices[i]);
        EXPECT_NEAR(w.x, world[i].x, 1e-4f);
        EXPECT_NEAR(w.y, world[i].y, 1e-4f);
        EXPECT_NEAR(w.z, world[i].z, 1e-4f);
    }
}

TEST_F(GeometryListTest, CoordinateAxisOnlyForOneSelectedAxisAndDrawKeepsDisplaysInStep) {
    LMXAxisGeometryEntity* a = AddAxis({0, 0, 0});
    LMXAxisGeometryEntity* b = AddAxis({1, 0, 0});
    geometry.SetSelectedAllExcept(false, nullptr);
    a->Select();
    b->color = {0.25f, 0.5f, 0.75f};
    b->draw = false;
    Step();
    EXPECT_FALSE(b->display->draw);
    EXPECT_EQ(b->display->color.y, 0.5f);
    ImGuiWindow* w = ImGui::FindWindowByName("Geometry");
    // Aims at the middle of the first row: one text line with spacing for the header, then half a
    // frame height.
    const ImVec2 row(w->Pos.x + 150, w->DC.CursorStartPos.y + ImGui::GetTextLineHeightWithSpacing() +
                                         ImGui::GetFrameHeight() * 0.5f);
    Press(row, 1);  // the context menu
    Steps(2);
    ASSERT_NE(PopupWindow(0), nullptr);
    // The popup stays open while the selection changes. Counting rows in the same menu for two
    // axes and then for one checks only the difference, whatever the number of other commands.
    geometry.SetSelectedAllExcept(true, nullptr);  // two axes selected
    Steps(2);
    const int both = MenuRows(PopupWindow(0));
    // The call above selected both axes; a is the exception here, so it stays selected while b is
    // dropped.
    geometry.SetSelectedAllExcept(false, a);  // only the first
    Steps(2);
    EXPECT_EQ(MenuRows(PopupWindow(0)), both + 1);  // "Coordinate Axis" for the one axis
}

}  // namespace
