/*
 * Drives the MeshInfo page through the simulated host: each test imports a mesh into a new part,
 * opens the page on it, works the controls and then reads both the page and the document's entity.
 * Mode changes and mesh replacement are checked after RunFrame, while the colour and the
 * coordinate system are checked with no frame run. Answers to the colour and file dialogs are set
 * up before the button press that asks for them. The entity pointer taken at import is used
 * throughout, so the tests also rely on edits being made in place.
 */
#include <cmath>

#include "addin/commands.h"
#include "addin/host_geometry.h"
#include "formats/lxb_file.h"
#include "framework/json_forms.h"
#include "mesh_page_helpers.h"
#include "platform/com/variant.h"
#include "viewer/gpu_pool.h"

using namespace kelvane::test;

namespace {

class MeshInfoTest : public MeshPageTest {
protected:
    // The handler is set through a free function, not held by the fixture, so it is cleared here:
    // one that captures a test's locals by reference must not be called after that test ends.
    void TearDown() override {
        win32::sim::SetColorChooserHandler(nullptr);
        MeshPageTest::TearDown();
    }
    // Keeps the page's control order, which the tests index into, and converts the UTF-16 captions
    // so they compare with plain strings.
    std::vector<std::string> Labels() const {
        std::vector<std::string> out;
        for (auto& c : app->OpenPage()->controls)
            if (c->type == host::kControlLabel) out.push_back(com::Utf16ToUtf8(c->caption));
        return out;
    }
    bool HasControl(const std::string& caption) const {
        for (auto& c : app->OpenPage()->controls)
            if (com::Utf16ToUtf8(c->caption) == caption) return true;
        return false;
    }
};

TEST_F(MeshInfoTest, PageShowsTheMeshAndItsModes) {
    Connect();
    hostsim::Document* part = NewPart("Part", host::kUnitMetre);
    LMX::LMXEntity* ball = AddMesh(part, "Ball", Sphere(1.0f));
    AddMesh(part, "Cloud", Cloud(10));
    ASSERT_NE(ball, nullptr);
    EXPECT_EQ(app->CommandState("MeshSelectedEnabled"), KLV::eDisabled);

    OpenWith(part, "MeshInfo", {"Ball"});
    EXPECT_EQ(com::Utf16ToUtf8(app->OpenPage()->title), "Mesh Info");
    EXPECT_EQ(app->OpenPage()->options, 5);
    const std::vector<std::string> labels = Labels();
    // Stops the test here on a mismatch, because the lines below index up to labels[7].
    ASSERT_EQ(labels.size(), 8u);
    EXPECT_EQ(labels[0], "Entity Name:\tBall");
    EXPECT_EQ(labels[1], "Vertices:\t" + std::to_string(ball->mesh.vertices.size()));
    EXPECT_EQ(labels[4], "Faces:\t" + std::to_string(ball->mesh.faces.size()));
    EXPECT_EQ(labels[6], "Position:\t0.000000, 0.000000, 0.000000");
    EXPECT_EQ(labels[7], LMX::Mat4ToText(ball->mesh.GetModelMatrix()));
    EXPECT_EQ(Control("Rendering Mode")->selection, ball->shaderMode);
    EXPECT_EQ(Control("Draw Mode")->selection, 0);

    // The modes change in the next frame.
    app->SelectComboItem("Rendering Mode", 3);
    app->SelectComboItem("Draw Mode", 2);
    ASSERT_TRUE(app->RunFrame());
    EXPECT_EQ(ball->shaderMode, 3);
    // The draw mode is read from the entity's GPU slot, while the shader mode is a field of the
    // entity itself.
    EXPECT_EQ(ball->gpu[LMX::eSlotMesh]->drawMode, LMX::eDrawWireframe);
    app->ClosePage(false);
    EXPECT_EQ(ball->shaderMode, 3) << "the page has no cancel behaviour";

    // A point cloud shows no draw mode; a shader mode above the list shows its last item. With
    // two meshes selected the page shows the first one selected.
    OpenWith(part, "MeshInfo", {"Cloud", "Ball"});
    EXPECT_EQ(Labels()[0], "Entity Name:\tCloud");
    EXPECT_FALSE(HasControl("Draw Mode"));
    app->ClosePage(true);
    // Written straight to the entity, since the list has no such item: its last index is 5.
    ball->shaderMode = 8;
    OpenWith(part, "MeshInfo", {"Ball"});
    EXPECT_EQ(Control("Rendering Mode")->selection, 5);
    app->ClosePage(true);
}

TEST_F(MeshInfoTest, ChangeColorTakesTheChosenColourOnly) {
    Connect();
    hostsim::Document* part = NewPart("Part", host::kUnitMetre);
    LMX::LMXEntity* cloud = AddMesh(part, "Cloud", Cloud(10));
    cloud->color = {1.0f, 0.5f, 0.0f};
    OpenWith(part, "MeshInfo", {"Cloud"});

    win32::COLORREF offered = 0;
    // Returning false stands for a cancelled dialog; the handler only records the colour it was
    // offered.
    win32::sim::SetColorChooserHandler([&](const win32::ColorChooserCall& call, win32::COLORREF&) {
        offered = call.initial;
        return false;
    });
    app->PressButton("Change Color");
    // Green 0.5 * 255 = 127.5 is cut to 127 (0x7F), not rounded to 0x80; red 1.0 gives 0xFF and
    // blue 0.
    EXPECT_EQ(offered, 0x007FFFu);  // red in the lowest byte
    EXPECT_FLOAT_EQ(cloud->color.y, 0.5f);

    win32::sim::SetColorChooserHandler([](const win32::ColorChooserCall&, win32::COLORREF& chosen) {
        chosen = 0x00FF0010;  // red 16, green 0, blue 255
        return true;
    });
    app->PressButton("Change Color");
    EXPECT_FLOAT_EQ(cloud->color.x, 16.0f / 255.0f);
    EXPECT_FLOAT_EQ(cloud->color.y, 0.0f);
    EXPECT_FLOAT_EQ(cloud->color.z, 1.0f);
    EXPECT_NE(LogText().find("Changed mesh color to0 16 0 255"), std::string::npos);
    app->ClosePage(true);
}

TEST_F(MeshInfoTest, ReplaceMeshKeepsPlacementAndNameAndRefusesWhatIsNotOneMesh) {
    Connect();
    hostsim::Document* part = NewPart("Part", host::kUnitMetre);
    LMX::LMXEntity* cloud = AddMesh(part, "Cloud", Cloud(10));
    cloud->mesh.translation = {1.0f, 2.0f, 3.0f};
    // These indices would still be in range for the four vertices of the replacement, so only an
    // explicit clear empties the selection.
    cloud->mesh.selection = {1, 2, 3};
    const LMX::Mat4 placement = cloud->mesh.GetModelMatrix();
    OpenWith(part, "MeshInfo", {"Cloud"});

    // Several files chosen: refused at once.
    win32::sim::QueueFileDialogAnswer({Tetra(), Tetra()});
    app->PressButton("Replace Mesh");
    ASSERT_TRUE(app->RunFrame());
    // Guards the back() call below, which is undefined on an empty list.
    ASSERT_FALSE(win32::sim::MessageBoxes().empty());
    EXPECT_EQ(win32::sim::MessageBoxes().back().text, "Please select only one file.");
    EXPECT_EQ(cloud->mesh.vertices.size(), 10u);

    // A project file with two meshes: refused in the frame, nothing changes.
    LMX::LMXMeshExt a, b;
    a.vertices = {{0, 0, 0}};
    b.vertices = {{1, 1, 1}};
    const std::string two = tempFile("two.lxb");
    ASSERT_TRUE(LMX::SaveLXBFile(two, {&a, &b}, "{}"));
    win32::sim::QueueFileDialogAnswer({two});
    app->PressButton("Replace Mesh");
    ASSERT_TRUE(app->RunFrame());
    // The text differs from the first refusal's, so a leftover message box cannot satisfy this
    // check.
    EXPECT_EQ(win32::sim::MessageBoxes().back().text, "Cannot replace one mesh with multiple meshes.");
    EXPECT_EQ(cloud->mesh.vertices.size(), 10u);

    // One mesh: its data, the old placement and name, and no selection of the old vertices.
    win32::sim::QueueFileDialogAnswer({Tetra()});
    app->PressButton("Replace Mesh");
    ASSERT_TRUE(app->RunFrame());
    EXPECT_EQ(cloud->mesh.vertices.size(), 4u);
    EXPECT_EQ(cloud->mesh.faces.size(), 4u);
    EXPECT_EQ(cloud->GetName(), "Cloud");
    EXPECT_EQ(LMX::Mat4ToText(cloud->mesh.GetModelMatrix()), LMX::Mat4ToText(placement));
    EXPECT_TRUE(cloud->mesh.selection.empty());
    EXPECT_EQ(LastMessage(), "The data of Cloud has been replaced.");
    // The replacement reuses the existing mesh and adds no second one to the part.
    EXPECT_EQ(Meshes(part).size(), 1u);
    app->ClosePage(true);
}

TEST_F(MeshInfoTest, CoordinateSystemSitsAtTheModelMatrix) {
    Connect();
    hostsim::Document* part = NewPart("Part", host::kUnitMetre);
    LMX::LMXEntity* cloud = AddMesh(part, "Cloud", Cloud(10));
    // Turned 30 degrees about x, then 90 about z, moved to (1, -2, 0.5).
    const float h = std::acos(-1.0f) / 12, q = std::acos(-1.0f) / 4;
    // Quaternions take half angles: pi/12 is 15 degrees for the 30 degree turn, pi/4 is 45 for the
    // 90.
    const LMX::Quat rx{std::sin(h), 0, 0, std::cos(h)}, rz{0, 0, std::sin(q), std::cos(q)};
    LMX::Quat r;
    // The middle argument receives the product. Turns about two different axes do not commute, so
    // a swapped order would show up in the matrix comparison.
    LMX::QuatMultiply(rz, r, rx);
    cloud->mesh.rotation = r;
    cloud->mesh.translation = {1.0f, -2.0f, 0.5f};
    OpenWith(part, "MeshInfo", {"Cloud"});
    app->PressButton("Create Coordinate System");
    app->ClosePage(true);

    com::ComPtr<hostsim::Feature> cs = part->FindFeature(u"Coordinate System");
    ASSERT_TRUE(cs);
    auto data = com::ComPtr<host::ICoordinateSystemFeatureData>::QueryFrom(cs->specific.Get());
    ASSERT_TRUE(data);
    const LMX::Mat4 frame = KLV::HostTransformToMatrix(data->Transform().Get());
    const LMX::Mat4 model = cloud->mesh.GetModelMatrix();
    // Compares rotation and translation element by element, with a small tolerance for rounding on
    // the way through the host's transform.
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(frame.m[i], model.m[i], 1e-5f) << i;
}

}  // namespace
