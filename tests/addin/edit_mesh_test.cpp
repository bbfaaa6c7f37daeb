#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "addin/commands.h"
#include "mesh_page_helpers.h"

using namespace kelvane::test;

namespace {

class EditMeshTest : public MeshPageTest {
protected:
    // A part whose view looks straight down the z axis (screen x = world x, screen up = world y)
    // from ten units of the part, so a region in pixels is a region in the plane z = 0.
    hostsim::Document* TopViewPart(int unit = host::kUnitMetre) {
        hostsim::Document* part = NewPart("Part", unit);
        hostsim::Camera& camera = app->ActiveViewOf(part)->camera;
        camera.target = {0, 0, 0};
        camera.direction = {0, 0, -1};
        camera.up = {0, 1, 0};
        camera.distance = 10 * KLV::GetDocumentUnitScale();
        return part;
    }
    // A 20 x 20 grid of points in [-0.95, 0.95] x [-0.95, 0.95], none on the axes.
    static LMX::LMXMesh Grid() {
        LMX::LMXMesh m;
        for (int i = 0; i < 20; ++i)
            for (int j = 0; j < 20; ++j) m.vertices.push_back({-0.95f + 0.1f * float(i), -0.95f + 0.1f * float(j), 0.0f});
        return m;
    }
    // Drags with the left button from one pixel to another, a frame after each event.
    void Drag(int x0, int y0, int x1, int y1) {
        app->MouseButton(0, true, x0, y0);
        ASSERT_TRUE(app->RunFrame());
        app->MouseMove((x0 + x1) / 2, (y0 + y1) / 2);
        app->MouseMove(x1, y1);
        app->MouseButton(0, false, x1, y1);
        ASSERT_TRUE(app->RunFrame());
    }
    // The grid in the part's units on an open Edit Mesh page, its left half (the 200 points with
    // x < 0) selected through by a drag over the left half of the view.
    LMX::LMXEntity* GridWithLeftHalfSelected(hostsim::Document* part) {
        LMX::LMXEntity* grid = AddMeshInPartUnits(part, "Grid", Grid());
        if (!grid) return nullptr;
        OpenWith(part, "EditMesh", {"Grid"});
        app->SetCheckbox("Select Through", true);
        Drag(2, 2, app->viewWidth / 2, app->viewHeight - 3);
        return grid;
    }
    static size_t Count(const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }
    void Press(const std::string& button) {
        app->PressButton(button);
        ASSERT_TRUE(app->RunFrame());
    }
};

TEST_F(EditMeshTest, PageControlsFollowTheModeAndTheUniformScale) {
    Connect();
    hostsim::Document* part = NewPart("Part", host::kUnitMetre);
    LMX::LMXMesh box;
    box.vertices = {{0, 0, 0}, {200, 100, 0}};
    AddMesh(part, "Box", box);
    EXPECT_EQ(app->CommandState("EditMeshEnabled"), KLV::eDisabled);
    app->SelectFeature(part, "Box");
    EXPECT_EQ(app->CommandState("EditMeshEnabled"), KLV::eEnabled);
    OpenWith(part, "EditMesh", {"Box"});
    EXPECT_EQ(com::Utf16ToUtf8(app->OpenPage()->title), "Edit Mesh");
    EXPECT_EQ(app->OpenPage()->options, 4359);
    EXPECT_EQ(app->CommandState("EditMeshEnabled"), KLV::eDisabled);

    // 0.001 x the diagonal of a 200 x 100 x 0 box, rounded to 4 decimals.
    EXPECT_DOUBLE_EQ(Control("Even Spacing Radius")->value, 0.2236);
    EXPECT_EQ(Control("Random Percentage")->value, 50.0);
    EXPECT_EQ(Control("Random Percentage")->rangeUnit, host::kUnitPercent);
    EXPECT_EQ(Control("Skip Number")->value, 2.0);
    EXPECT_TRUE(Control("Voxel Downsample")->visible);
    EXPECT_FALSE(Control("Random Percentage")->visible);

    app->SelectComboItem("Decimate Option", 1);
    for (const char* name : {"Voxel Downsample", "Even Spacing Radius", "Skip Number", "Erode Count"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(Control(name)->visible);
        EXPECT_FALSE(Control(name)->enabled);
    }
    EXPECT_TRUE(Control("Random Percentage")->visible);
    EXPECT_TRUE(Control("Random Percentage")->enabled);

    app->SetNumber("Scale X", 2.5);
    app->SetCheckbox("Uniform Scale", true);
    EXPECT_EQ(Control("Scale Y", host::kControlNumberbox)->value, 2.5);
    EXPECT_EQ(Control("Scale Z", host::kControlNumberbox)->value, 2.5);
    EXPECT_FALSE(Control("Scale Y", host::kControlNumberbox)->enabled);
    app->SetCheckbox("Uniform Scale", false);
    EXPECT_TRUE(Control("Scale Z", host::kControlNumberbox)->enabled);
    EXPECT_EQ(Control("Scale Z", host::kControlNumberbox)->value, 2.5);
    app->ClosePage(false);
}

TEST_F(EditMeshTest, RectangleSelectionIsDeletedAndCopiedToANewMesh) {
    Connect();
    hostsim::Document* part = TopViewPart();
    LMX::LMXEntity* grid = GridWithLeftHalfSelected(part);
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->mesh.selection.size(), 200u);
    for (uint32_t i : grid->mesh.selection) EXPECT_LT(grid->mesh.vertices[i].x, 0.0f);

    // A right press during a drag ends it: the releases that follow select nothing.
    app->MouseButton(0, true, 2, 2);
    ASSERT_TRUE(app->RunFrame());
    app->MouseMove(app->viewWidth - 3, app->viewHeight - 3);
    app->MouseButton(1, true, app->viewWidth - 3, app->viewHeight - 3);
    ASSERT_TRUE(app->RunFrame());
    app->MouseButton(1, false, app->viewWidth - 3, app->viewHeight - 3);
    ASSERT_TRUE(app->RunFrame());
    app->MouseButton(0, false, app->viewWidth - 3, app->viewHeight - 3);
    ASSERT_TRUE(app->RunFrame());
    EXPECT_EQ(grid->mesh.selection.size(), 200u);

    Press("Copy to New Mesh");
    LMX::LMXEntity* cut = Mesh(part, "Grid - Cut");
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->mesh.vertices.size(), 200u);
    EXPECT_EQ(LastMessage(), "New mesh created with 200");
    EXPECT_EQ(grid->mesh.selection.size(), 200u) << "the page's mesh keeps its selection";

    Press("Invert Selection");
    EXPECT_EQ(grid->mesh.selection.size(), 200u);
    EXPECT_GT(grid->mesh.vertices[grid->mesh.selection.front()].x, 0.0f);
    Press("Delete Selection");
    EXPECT_EQ(grid->mesh.vertices.size(), 200u);
    EXPECT_TRUE(grid->mesh.selection.empty());
    for (const LMX::Vec3& v : grid->mesh.vertices) EXPECT_LT(v.x, 0.0f);

    // Cancel brings the deleted vertices back; the copy stays.
    app->ClosePage(false);
    ASSERT_TRUE(app->RunFrame());
    EXPECT_EQ(grid->mesh.vertices.size(), 400u);
    EXPECT_NE(Mesh(part, "Grid - Cut"), nullptr);
}

TEST_F(EditMeshTest, WithoutSelectThroughOnlyTheFacingSideIsSelected) {
    Connect();
    hostsim::Document* part = TopViewPart();
    LMX::LMXEntity* ball = AddMesh(part, "Ball", Sphere(1.0f));
    ASSERT_NE(ball, nullptr);
    OpenWith(part, "EditMesh", {"Ball"});
    app->SetCheckbox("Select Through", false);

    // The camera looks down the z axis from z = 10: the far half of the ball is hidden behind the
    // near half, and the rim (up to z = 0.1 in perspective) is seen edge on.
    Drag(2, 2, app->viewWidth - 3, app->viewHeight - 3);
    std::vector<bool> selected(ball->mesh.vertices.size(), false);
    for (uint32_t i : ball->mesh.selection) {
        selected[i] = true;
        EXPECT_GT(ball->mesh.vertices[i].z, -0.05f) << i;
    }
    for (size_t i = 0; i < selected.size(); ++i) {
        if (ball->mesh.vertices[i].z > 0.3f) {
            EXPECT_TRUE(selected[i]) << i;
        }
    }

    app->SetCheckbox("Select Through", true);
    Drag(2, 2, app->viewWidth - 3, app->viewHeight - 3);
    EXPECT_EQ(ball->mesh.selection.size(), ball->mesh.vertices.size());
    app->ClosePage(false);
}

TEST_F(EditMeshTest, DecimationCountsAndRefusals) {
    Connect();
    hostsim::Document* part = NewPart("Part", host::kUnitMetre);
    LMX::LMXEntity* cloud = AddMesh(part, "Cloud", Cloud(1000));
    LMX::LMXEntity* ball = AddMesh(part, "Ball", Sphere(1.0f));
    OpenWith(part, "EditMesh", {"Cloud"});

    app->SelectComboItem("Decimate Option", 1);  // Random 50
    Press("Apply");
    EXPECT_EQ(cloud->mesh.vertices.size(), 500u);
    EXPECT_EQ(LastMessage(), "Removed points: 500");
    EXPECT_EQ(LastSeverity(), 1);

    app->SelectComboItem("Decimate Option", 2);  // Skip: every second point kept
    Press("Apply");
    EXPECT_EQ(cloud->mesh.vertices.size(), 250u);
    app->SetNumber("Skip Number", 1);
    Press("Apply");
    EXPECT_EQ(LastMessage(), "Removed points: 0");

    app->SelectComboItem("Decimate Option", 3);  // Erode: needs faces
    Press("Apply");
    EXPECT_EQ(LastMessage(), "Mesh must contain faces to erode.");
    EXPECT_EQ(LastSeverity(), 3);
    EXPECT_EQ(cloud->mesh.vertices.size(), 250u);
    app->ClosePage(true);

    // A mesh with faces refuses random decimation and is left as it is.
    const size_t vertices = ball->mesh.vertices.size();
    OpenWith(part, "EditMesh", {"Ball"});
    app->SelectComboItem("Decimate Option", 1);
    Press("Apply");
    EXPECT_EQ(LastMessage(), "Random decimation is not supported for meshes with faces.");
    EXPECT_EQ(ball->mesh.vertices.size(), vertices);
    app->ClosePage(true);
}

TEST_F(EditMeshTest, NormalsAndScale) {
    Connect();
    hostsim::Document* part = NewPart("Part", host::kUnitMetre);
    LMX::LMXEntity* ball = AddMesh(part, "Ball", Sphere(1.0f));
    OpenWith(part, "EditMesh", {"Ball"});
    Press("Generate Normals");
    EXPECT_EQ(LastMessage(), "Mesh already has normals.");
    Press("Delete Normals");
    EXPECT_TRUE(ball->mesh.normals.empty());
    Press("Generate Normals");
    EXPECT_EQ(LastMessage(), "Generate normals succeeded.");
    ASSERT_EQ(ball->mesh.normals.size(), ball->mesh.vertices.size());
    const LMX::Vec3 n = ball->mesh.normals[0];
    Press("Flip Normals");
    EXPECT_FLOAT_EQ(ball->mesh.normals[0].x, -n.x);

    const LMX::Vec3 v = ball->mesh.vertices[0];
    app->SetNumber("Scale Y", 0.0);  // a zero factor is refused
    Press("Apply Scale");
    EXPECT_EQ(LastMessage(), "No scale applied.");
    EXPECT_EQ(ball->mesh.vertices[0].x, v.x);
    app->SetNumber("Scale Y", 2.0);
    app->SetNumber("Scale X", 1.0);
    app->SetCheckbox("Uniform Scale", true);  // Y and Z become X's 1: nothing to do
    Press("Apply Scale");
    EXPECT_EQ(LastMessage(), "No scale applied.");
    app->SetCheckbox("Uniform Scale", false);
    app->SetNumber("Scale X", 2.0);
    Press("Apply Scale");
    EXPECT_FLOAT_EQ(ball->mesh.vertices[0].x, 2.0f * v.x);
    EXPECT_EQ(LastMessage(), "Mesh scaled by 2.000000, 1.000000, 1.000000");
    app->ClosePage(true);
    EXPECT_FLOAT_EQ(ball->mesh.vertices[0].x, 2.0f * v.x) << "OK keeps every change";
}

TEST_F(EditMeshTest, OkPressedBeforeTheFrameKeepsTheEditsPressedBeforeIt) {
    // A button's work runs in the next frame; OK or Cancel is pressed before that frame. What the
    // grid (400 points, half of them selected: those with x < 0) is left with after OK.
    struct Case {
        const char* button;
        size_t points;
        float lowestX, highestX;  // in units of the part
    };
    const Case cases[] = {
        {"Apply Scale", 400, -1.9f, 1.9f},  // x scaled by 2
        {"Delete Selection", 200, 0.05f, 0.95f},
    };
    Connect();
    for (const int unit : {host::kUnitMillimetre, host::kUnitInch}) {
        const float s = unit == host::kUnitInch ? 0.0254f : 0.001f;  // metres per unit
        for (const Case& c : cases) {
            for (const bool ok : {true, false}) {
                SCOPED_TRACE(std::string(c.button) + (ok ? ", OK" : ", Cancel") +
                             (unit == host::kUnitInch ? ", inches" : ", millimetres"));
                hostsim::Document* part = TopViewPart(unit);
                LMX::LMXEntity* grid = GridWithLeftHalfSelected(part);
                ASSERT_NE(grid, nullptr);
                ASSERT_EQ(grid->mesh.selection.size(), 200u);
                app->SetNumber("Scale X", 2.0);

                const size_t cancelled = Count(LogText(), "Cancelled mesh edit");
                app->PressButton(c.button);
                app->ClosePage(ok);
                ASSERT_TRUE(app->RunFrame());
                const std::vector<LMX::Vec3>& points = grid->mesh.vertices;
                ASSERT_FALSE(points.empty());
                const auto [lo, hi] = std::minmax_element(points.begin(), points.end(),
                                                          [](LMX::Vec3 a, LMX::Vec3 b) { return a.x < b.x; });
                if (ok) {
                    EXPECT_EQ(points.size(), c.points);
                    EXPECT_NEAR(lo->x, c.lowestX * s, 1e-4f * s);
                    EXPECT_NEAR(hi->x, c.highestX * s, 1e-4f * s);
                    EXPECT_EQ(Count(LogText(), "Cancelled mesh edit"), cancelled);
                } else {
                    EXPECT_EQ(points.size(), 400u);
                    EXPECT_NEAR(lo->x, -0.95f * s, 1e-4f * s);
                    EXPECT_NEAR(hi->x, 0.95f * s, 1e-4f * s);
                    EXPECT_EQ(Count(LogText(), "Cancelled mesh edit"), cancelled + 1);
                }
                app->CloseDocument(part);
            }
        }
    }
}

TEST_F(EditMeshTest, AButtonsWorkTakesTheValuesThePageShowedAtItsPress) {
    // Steps on the page over the grid (400 points 0.1 units apart, in a millimetre part), then OK.
    // Run once with a frame after every press and once with no frame before OK's: the values
    // changed after a press (typed, chosen, ticked) never reach that press's work.
    struct Step {
        enum Kind { kNumber, kPress, kCombo, kCheck } kind;
        const char* control;
        double value = 0;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const double spacing = 0.1e-3;  // the grid's point spacing in metres
    const Case cases[] = {
        {"two scales",
         {{Step::kNumber, "Scale X", 2}, {Step::kPress, "Apply Scale"}, {Step::kNumber, "Scale X", 1},
          {Step::kNumber, "Scale Y", 3}, {Step::kPress, "Apply Scale"}}},
        {"a scale typed after Apply Scale", {{Step::kNumber, "Scale X", 2}, {Step::kPress, "Apply Scale"}, {Step::kNumber, "Scale X", 5}}},
        {"Uniform Scale ticked after Apply Scale",
         {{Step::kNumber, "Scale X", 2}, {Step::kNumber, "Scale Y", 3}, {Step::kPress, "Apply Scale"},
          {Step::kCheck, "Uniform Scale", 1}}},
        {"a radius set to 0 after Apply",
         {{Step::kNumber, "Even Spacing Radius", 2.5 * spacing}, {Step::kPress, "Apply"},
          {Step::kNumber, "Even Spacing Radius", 0}}},
        {"another decimation chosen after Apply",
         {{Step::kCombo, "Decimate Option", 2}, {Step::kPress, "Apply"}, {Step::kCombo, "Decimate Option", 3}}},
    };
    Connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<LMX::Vec3> results[2];
        for (const bool frames : {true, false}) {
            hostsim::Document* part = TopViewPart(host::kUnitMillimetre);
            LMX::LMXEntity* grid = AddMeshInPartUnits(part, "Grid", Grid());
            ASSERT_NE(grid, nullptr);
            const std::vector<LMX::Vec3> original = grid->mesh.vertices;
            OpenWith(part, "EditMesh", {"Grid"});
            for (const Step& step : c.steps) {
                switch (step.kind) {
                    case Step::kNumber: app->SetNumber(step.control, step.value); break;
                    case Step::kCombo: app->SelectComboItem(step.control, int(step.value)); break;
                    case Step::kCheck: app->SetCheckbox(step.control, step.value != 0); break;
                    case Step::kPress:
                        app->PressButton(step.control);
                        if (frames) {
                            ASSERT_TRUE(app->RunFrame());
                        }
                        break;
                }
            }
            app->ClosePage(true);
            ASSERT_TRUE(app->RunFrame());
            results[frames ? 0 : 1] = grid->mesh.vertices;
            EXPECT_FALSE(grid->mesh.vertices == original) << "the pressed work changed nothing";
            app->CloseDocument(part);
        }
        EXPECT_EQ(results[1].size(), results[0].size());
        EXPECT_TRUE(results[1] == results[0]) << "without frames the work read values changed after its press";
    }
}

TEST_F(EditMeshTest, OkWithoutDataChangeRestoresAndAClosedDocumentIsLeftAlone) {
    Connect();
    hostsim::Document* part = NewPart("Part", host::kUnitMetre);
    AddMesh(part, "Cloud", Cloud(10));
    OpenWith(part, "EditMesh", {"Cloud"});
    Press("Clear Selection");
    app->ClosePage(true);
    EXPECT_NE(LogText().find("Edit: Cancelled mesh edit, restoring original mesh data."), std::string::npos);
    ASSERT_TRUE(app->RunFrame());

    // The feature's edit action opens the page; the document closes while a task is queued.
    app->EditFeature(part, "Cloud");
    ASSERT_NE(app->OpenPage(), nullptr);
    EXPECT_EQ(com::Utf16ToUtf8(app->OpenPage()->title), "Edit Mesh");
    app->PressButton("Delete Faces");
    hostsim::Document* other = NewPart("Other", host::kUnitMetre);
    app->CloseDocument(part);
    EXPECT_TRUE(app->RunFrame(app->ActiveViewOf(other)));  // the queued task finds no mesh
    if (app->OpenPage()) app->ClosePage(false);
    EXPECT_TRUE(app->RunFrame(app->ActiveViewOf(other)));
}

}  // namespace
