// The icon tables and the image buttons over real OpenGL: the key-binding help, the SVG table,
// textures made from it, empty slots that draw nothing, and the toggle's colours.
#include <GL/glew.h>

#include <cstring>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "imgui_fixture.h"
#include "viewer/gpu_pool.h"
#include "viewer/icons.h"

namespace {

using namespace LMX;

TEST(IconTables, KeyBindingHelpAndSvgTable) {
    const KeyBinding* help = KeyBindingHelp();
    EXPECT_STREQ(help[0].key, "Mouse Drag");
    EXPECT_STREQ(help[0].action, "Rotate camera");
    EXPECT_STREQ(help[6].key, "` or '");
    EXPECT_STREQ(help[kKeyBindingCount - 1].key, "Number Row (1-9)");
    EXPECT_STREQ(help[kKeyBindingCount - 1].action, "Focus on single element (e.g. Meshes) in active tab window");
    EXPECT_EQ(kKeyBindingCount, 20u);

    const SvgIcon* icons = SvgIconTable();
    ASSERT_EQ(kIconCount, 50u);
    for (size_t i = 0; i < kIconCount; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(icons[i].text, nullptr);
        EXPECT_EQ(size_t(icons[i].length), std::strlen(icons[i].text));
        EXPECT_NE(std::string(icons[i].text).find("<svg"), std::string::npos);
        int group = 1;
        if (i <= 2) group = 0;
        else if (i == 5) group = 5;
        else if ((i >= 6 && i <= 17) || i == 46 || i == 47) group = 3;
        else if ((i >= 18 && i <= 22) || (i >= 33 && i <= 37) || (i >= 40 && i <= 43)) group = 2;
        EXPECT_EQ(icons[i].group, group);
    }
    // Before any texture is made, and outside the table, slots are empty.
    EXPECT_EQ(GetIconTexture(eIconCopy), nullptr);
    EXPECT_EQ(GetIconTexture(-1), nullptr);
    EXPECT_EQ(GetIconTexture(50), nullptr);
}

class IconTest : public kelvane::test::ImGuiTest {
protected:
    void SetUp() override { StartImGui(true, 200, 120); }
    void TearDown() override {
        ReleaseIconTextures();
        ImGuiTest::TearDown();
    }
    static std::vector<uint8_t> TexturePixels(GpuTexture* t) {
        std::vector<uint8_t> px(size_t(t->width) * t->height * 4);
        glBindTexture(GL_TEXTURE_2D, t->id);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        return px;
    }
};

TEST_F(IconTest, EverySlotGetsATextureOfTheIconSize) {
    EXPECT_EQ(IconPixelSize(18.0f), 18);
    ASSERT_EQ(BuildIconTextures(18), int(kIconCount));
    for (int i = 0; i < int(kIconCount); ++i) {
        GpuTexture* t = GetIconTexture(i);
        ASSERT_NE(t, nullptr) << i;
        EXPECT_EQ(t->width, 18);
        EXPECT_EQ(t->height, 18);
        EXPECT_TRUE(GpuPool::Instance().Owns(t));
    }
    // The copy icon: a drawing with empty corners; on and off states differ in colour only.
    std::vector<uint8_t> copy = TexturePixels(GetIconTexture(eIconCopy));
    int opaque = 0;
    for (size_t i = 3; i < copy.size(); i += 4) opaque += copy[i] > 200;
    EXPECT_GT(opaque, 40);
    EXPECT_EQ(copy[3], 0);
    const std::vector<uint8_t> on = TexturePixels(GetIconTexture(eIconLabelOn));
    const std::vector<uint8_t> off = TexturePixels(GetIconTexture(eIconLabelOff));
    int darker = 0, sameAlpha = 0;
    for (size_t i = 0; i < on.size(); i += 4) {
        sameAlpha += on[i + 3] == off[i + 3];
        if (on[i + 3] > 200) darker += on[i] < off[i];
    }
    EXPECT_EQ(sameAlpha, 18 * 18);
    EXPECT_GT(darker, 20);

    // Built again at another size: the old textures went back to the pool.
    const size_t textures = GpuPool::Instance().TextureCount();
    ASSERT_EQ(BuildIconTextures(27), int(kIconCount));
    EXPECT_EQ(GpuPool::Instance().TextureCount(), textures);
    EXPECT_EQ(GetIconTexture(eIconCopy)->width, 27);
    ReleaseIconTextures();
    EXPECT_EQ(GetIconTexture(eIconCopy), nullptr);
    EXPECT_EQ(GpuPool::Instance().TextureCount(), textures - kIconCount);
}

TEST_F(IconTest, EmptySlotsDrawNothingAndTogglesShowTheirState) {
    ImVec2 before{}, after{};
    Frame([&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::Begin("Row");
        ImGui::Button("A");
        before = ImGui::GetItemRectMax();
        ImGui::SameLine();
        EXPECT_FALSE(IconButton("##empty", GetIconTexture(eIconCopy)));
        EXPECT_FALSE(IconToggle("##emptyToggle", nullptr, true, nullptr));
        after = ImGui::GetItemRectMax();
        ImGui::End();
    });
    EXPECT_EQ(before.x, after.x);  // no item was added after "A"
    EXPECT_EQ(before.y, after.y);

    ASSERT_EQ(BuildIconTextures(18), int(kIconCount));
    ImVec2 lo{}, hi{};
    auto body = [&](bool state, GpuTexture* on) {
        return [&, state, on] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::Begin("Row");
            IconToggle("##lock", GetIconTexture(eIconLockedOff), state, on);
            lo = ImGui::GetItemRectMin();
            hi = ImGui::GetItemRectMax();
            ImGui::End();
        };
    };
    // On without an on icon: the off icon on the active-button colour (the icon's empty corner
    // shows the colour); off: a transparent background over the window.
    Frame(body(true, nullptr));
    EXPECT_NEAR(hi.x - lo.x, 18 + 2 * ImGui::GetStyle().FramePadding.x, 0.5f);
    std::vector<uint8_t> px = Pixels();
    const int x = int(lo.x + ImGui::GetStyle().FramePadding.x) + 1, y = int(lo.y + ImGui::GetStyle().FramePadding.y) + 1;
    const uint8_t* corner = &px[(size_t(y) * size_t(Width()) + size_t(x)) * 4];
    EXPECT_GT(corner[2], 200);  // the active-button colour is a strong blue in this style
    Frame(body(false, nullptr));
    px = Pixels();
    const uint8_t* plain = &px[(size_t(y) * size_t(Width()) + size_t(x)) * 4];
    EXPECT_LT(plain[2], 60);  // the dark window shows through
}

TEST_F(IconTest, ImageSizesFollowTheDisplayHeight) {
    ASSERT_EQ(BuildIconTextures(18), int(kIconCount));
    Frame([] {
        const ImVec2 s = ImageSizeForHeight(0.1f, GetIconTexture(eIconCopy));
        EXPECT_FLOAT_EQ(s.y, 12.0f);
        EXPECT_FLOAT_EQ(s.x, 12.0f);
        const ImVec2 none = ImageSizeForHeight(0.1f, nullptr);
        EXPECT_EQ(none.x, 0.0f);
        ImGui::Begin("Images");
        DrawTextureImage(GetIconTexture(eIconCopy));
        EXPECT_FLOAT_EQ(ImGui::GetItemRectSize().x, 18.0f);
        DrawTextureAtSize(GetIconTexture(eIconCopy), ImVec2(30, 20));
        EXPECT_FLOAT_EQ(ImGui::GetItemRectSize().y, 20.0f);
        ImGui::End();
    });
}

}  // namespace
