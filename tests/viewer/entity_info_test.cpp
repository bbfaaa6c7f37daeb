// The entity information panel in real frames: its summary, the cached spacing text, the placement
// text (a text that does not parse leaves the placement alone), the dummy texture and its
// confirmation, and numbers under the user's locale.
#include <cstdlib>

#include "support/panel_driver.h"
#include "viewer/entity_info.h"
#include "viewer/modal_popup.h"
#include "viewer/project.h"
#include "viewer/render.h"
#include "viewer/toasts.h"

namespace {

using namespace LMX;

class EntityInfoTest : public kelvane::test::PanelTest {
protected:
    LMXProject project;
    LMXEntity* entity = nullptr;
    std::vector<LMXEntity*> selected;
    std::string drawn;

    void SetUp() override {
        GetModalPopup() = ModalPopup();
        ToastQueue().clear();
        ResetEntityInfoPanelForTesting();
        StartImGui(true, 800, 700);
        ASSERT_TRUE(LMXRender::Instance().Init());
        LMXMesh triangle;
        triangle.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        triangle.faces = {{0, 1, 2}};
        triangle.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
        entity = project.AddEntity(eMainList, &triangle);
        entity->SetName("Scan");
        body = [this] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(700, 650));
            ImGui::Begin("Info", nullptr, ImGuiWindowFlags_NoSavedSettings);
            drawn = CaptureDrawn([this] { DrawEntityInfoPanel(selected, entity); });
            ImGui::End();
            DrawModalPopup();
        };
        MoveTo(ImVec2(790, 690));  // away from every item
    }
    void TearDown() override {
        project.Clear();
        PanelTest::TearDown();
        GetModalPopup() = ModalPopup();
        ToastQueue().clear();
    }
    std::string LastToast() { return ToastQueue().empty() ? "" : ToastQueue().back().content; }
    ImGuiWindow* Window() { return ImGui::FindWindowByName("Info"); }
    void Away() {
        MoveTo(ImVec2(790, 690));
        Step();
    }
};

TEST_F(EntityInfoTest, SummaryListsTheFiguresOfOneEntityAndTotalsOnlyForSeveral) {
    entity->mesh.translation = {1.5f, 0, -2};
    Steps(2);
    const std::string expected =
        "Entity Name: Scan\nVertices: 3\nNormals: 3\nColors: 0\nFaces: 1\nUVs: 0\n"
        "Position: 1.500, 0.000, -2.000\nTexture: \nTransform: \n";
    EXPECT_EQ(EntityInfoSummary().substr(0, expected.size()), expected);
    EXPECT_EQ(EntityInfoSummary().find("# Total"), std::string::npos);
    EXPECT_NE(drawn.find("Average Points Distance: ???"), std::string::npos) << drawn;

    LMXEntity* other = project.AddEntity(eMainList, nullptr);
    other->mesh.vertices = {{0, 0, 0}, {1, 1, 1}};
    selected = {entity, other};
    Step();
    const std::string& summary = EntityInfoSummary();
    EXPECT_NE(summary.find("# Selected Entities : 2\n# Total Vertices : 5\n# Total Normals : 3\n"
                           "# Total Colors : 0\n# Total Faces : 1\n# Total UVs : 0\n"),
              std::string::npos)
        << summary;
}

TEST_F(EntityInfoTest, SpacingTextIsCachedByNameIgnoringCaseAndNormalCount) {
    Step();
    ToastQueue().clear();
    ASSERT_TRUE(PressItem(Window(), "Update", AfterText(Window(), "Average Points Distance: ???")));
    Away();
    ASSERT_FALSE(ToastQueue().empty());
    EXPECT_EQ(LastToast().rfind("Average Points Distance: ", 0), 0u) << LastToast();
    const std::string value = LastToast().substr(25);
    EXPECT_NE(value, "???");
    EXPECT_NE(drawn.find("Average Points Distance: " + value), std::string::npos);
    // Another entity of the same name in other letter case and normal count shares the text.
    LMXEntity* twin = project.AddEntity(eMainList, nullptr);
    twin->mesh.name = "SCAN";
    twin->mesh.normals = entity->mesh.normals;
    entity = twin;
    Step();
    EXPECT_NE(drawn.find("Average Points Distance: " + value), std::string::npos);
    twin->mesh.name = "Other";
    Step();
    EXPECT_NE(drawn.find("Average Points Distance: ???"), std::string::npos);
}

TEST_F(EntityInfoTest, MatrixTextThatDoesNotParseLeavesThePlacementAndSaysSo) {
    entity->mesh.translation = {1, 2, 3};
    Steps(2);
    ASSERT_TRUE(PressItem(Window(), "##TransMatrixInput", Window()->Pos.x + 60));
    const ImGuiID field = Window()->GetID("##TransMatrixInput");
    ASSERT_EQ(GImGui->ActiveId, field);
    Type("--");  // replaces the selected text; letters would not even pass the field's filter
    Key(ui::kVkReturn);
    Step();
    EXPECT_EQ(entity->mesh.translation.x, 1.0f);
    EXPECT_EQ(entity->mesh.translation.z, 3.0f);
    EXPECT_NE(LastToast().find("placement is unchanged"), std::string::npos) << LastToast();
}

TEST_F(EntityInfoTest, DummyTextureIsACheckerboardAskedForBeforeOverwriting) {
    const LMXImage& board = DummyTexture();
    ASSERT_EQ(board.width, 360u);
    ASSERT_EQ(board.format, 16);
    auto at = [&](int x, int y) { return board.pixels[(size_t(y) * 360 + size_t(x)) * 3]; };
    EXPECT_EQ(at(0, 0), 128);
    EXPECT_EQ(at(60, 0), 255);
    EXPECT_EQ(at(59, 59), 128);
    EXPECT_EQ(at(60, 60), 128);
    EXPECT_EQ(at(359, 0), 255);

    // With a texture already there the button asks first; the entity goes before the answer.
    entity->mesh.texture = board;
    LMXEntity* doomed = entity;
    Step();
    ASSERT_TRUE(PressItem(Window(), "Dummy", AfterText(Window(), "Load") + 8));
    EXPECT_EQ(GetModalPopup().title, "Overwrite Current Texture?");
    entity = nullptr;
    project.RemoveEntity(doomed);
    ToastQueue().clear();
    Key(ui::kVkReturn);
    EXPECT_FALSE(GetModalPopup().open);
    EXPECT_TRUE(ToastQueue().empty());  // nothing done to the deleted entity
}

TEST(FormatCountTest, UnknownUserLocaleFallsBackToPlainDigits) {
    ASSERT_EQ(setenv("LC_ALL", "xx_XX.NOT-INSTALLED", 1), 0);
    EXPECT_EQ(FormatCount(1234567), "1234567");
    unsetenv("LC_ALL");
}

TEST(FormatCountTest, EnglishLocaleGroupsDigits) {
    ASSERT_EQ(setenv("LC_ALL", "en_US.UTF-8", 1), 0);
    try {
        std::locale probe("");
    } catch (const std::exception&) {
        unsetenv("LC_ALL");
        GTEST_SKIP() << "the en_US.UTF-8 locale is not installed";
    }
    EXPECT_EQ(FormatCount(1234567), "1,234,567");
    unsetenv("LC_ALL");
}

}  // namespace
