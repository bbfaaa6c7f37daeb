// Fonts built into the atlas at the display's scale, icons merged into the interface font only,
// and the frame's end with and without a context.
#include <imgui.h>

#include "framework/settings.h"
#include "imgui_fixture.h"
#include "viewer/font_data.h"
#include "viewer/ui_frame.h"

namespace {

using namespace LMX;

class UIFrameTest : public kelvane::test::ImGuiTest {
protected:
    void TearDown() override {
        ImGuiTest::TearDown();
        UIFontAdjust() = 0;
    }
    static ImFont* Font(int index) { return ImGui::GetIO().Fonts->Fonts[index]; }
};

TEST_F(UIFrameTest, EmbeddedFontsAreTrueTypeFiles) {
    for (const EmbeddedFile& file : {FontTextData(), FontIconData(), FontMonoData()}) {
        ASSERT_GT(file.size, 10000u);
        // sfnt version 1.0 or "OTTO"
        const bool trueType = file.data[0] == 0 && file.data[1] == 1 && file.data[2] == 0 && file.data[3] == 0;
        EXPECT_TRUE(trueType);
    }
}

TEST_F(UIFrameTest, SizeFollowsScaleAndAdjustment) {
    StartImGui(true);
    struct Case { int adjust; float scale; float size; } cases[] = {
        {0, 1.0f, 18.0f}, {0, 1.5f, 27.0f}, {2, 1.0f, 20.0f},
    };
    for (const Case& c : cases) {
        UIFontAdjust() = c.adjust;
        RebuildFonts(c.scale);
        ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
        ASSERT_EQ(atlas.Fonts.Size, 2);
        EXPECT_FLOAT_EQ(Font(kInterfaceFont)->FontSize, c.size);
        EXPECT_FLOAT_EQ(Font(kMonospacedFont)->FontSize, c.size);
        EXPECT_TRUE(atlas.IsBuilt());
        EXPECT_NE(atlas.TexID, ImTextureID(nullptr));  // the back end made a texture for it
    }
    // A damaged adjustment or scale cannot ask for a font the atlas cannot hold.
    UIFontAdjust() = -100;
    EXPECT_FLOAT_EQ(UIFontSize(1.0f), kMinFontSize);
    UIFontAdjust() = 100000;
    EXPECT_FLOAT_EQ(UIFontSize(1.0f), kMaxFontSize);
    UIFontAdjust() = 0;
    EXPECT_FLOAT_EQ(UIFontSize(std::numeric_limits<float>::quiet_NaN()), kBaseFontSize);
    EXPECT_FLOAT_EQ(UIFontSize(0.0f), kMinFontSize);
}

TEST_F(UIFrameTest, IconGlyphsLiveInTheInterfaceFontOnly) {
    StartImGui(true);
    for (ImWchar icon : {0xF058, 0xF071, 0xF06A, 0xF05A, 0xF00D}) {
        const ImFontGlyph* glyph = Font(kInterfaceFont)->FindGlyphNoFallback(icon);
        ASSERT_NE(glyph, nullptr) << std::hex << icon;
        EXPECT_GE(glyph->AdvanceX, 2.0f * 18.0f / 3.0f - 0.5f);  // icons take at least 2/3 of the size
        EXPECT_EQ(Font(kMonospacedFont)->FindGlyphNoFallback(icon), nullptr);
    }
    EXPECT_NE(Font(kInterfaceFont)->FindGlyphNoFallback('A'), nullptr);
    EXPECT_NE(Font(kMonospacedFont)->FindGlyphNoFallback('A'), nullptr);
    // Cousine is monospaced, Open Sans is not.
    EXPECT_EQ(Font(kMonospacedFont)->FindGlyph('i')->AdvanceX, Font(kMonospacedFont)->FindGlyph('W')->AdvanceX);
    EXPECT_LT(Font(kInterfaceFont)->FindGlyph('i')->AdvanceX, Font(kInterfaceFont)->FindGlyph('W')->AdvanceX);
}

TEST_F(UIFrameTest, IconRendersInsideTextOfTheInterfaceFont) {
    StartImGui(true);
    auto drawText = [](int font, const char* text) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(200, 100));
        ImGui::Begin("##glyphs", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        ImGui::PushFont(ImGui::GetIO().Fonts->Fonts[font]);
        ImGui::TextColored(ImVec4(1, 1, 1, 1), "%s", text);
        ImGui::PopFont();
        ImGui::End();
    };
    auto white = [](const uint8_t* p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; };
    // U+F0C8 (a filled square) between two bars fills most of its cell.
    Frame([&] { drawText(kInterfaceFont, "|\xEF\x83\x88|"); });
    const int withIcon = kelvane::test::CountPixels(Pixels(), Width(), 0, 0, 200, 100, white);
    Frame([&] { drawText(kInterfaceFont, "||"); });
    const int bars = kelvane::test::CountPixels(Pixels(), Width(), 0, 0, 200, 100, white);
    EXPECT_GT(withIcon - bars, 100);
}

TEST_F(UIFrameTest, FontSettingsAreBoundToTheirKeys) {
    SettingsStore& store = SettingsStore::Instance();
    store.Reset();
    EXPECT_TRUE(LoadUIFontSettings());
    bool adjust = false, opacity = false;
    for (const SettingBinding& b : store.GetBindings()) {
        adjust |= b.key == "LMXUI_FontAdjust" && b.type == kSettingInt && b.address == &UIFontAdjust();
        opacity |= b.key == "LMXUI_MenuOpacity" && b.type == kSettingInt && b.address == &UIMenuOpacity();
    }
    EXPECT_TRUE(adjust);
    EXPECT_TRUE(opacity);
    store.Reset();
}

TEST_F(UIFrameTest, FrameWithoutABackEndOrContextIsHarmless) {
    FinishUIFrame();
    RenderUIDrawData();
    EXPECT_FALSE(BuildFonts(18.0f));
    RebuildFonts(1.0f);
    StartImGui(false);
    EXPECT_TRUE(ImGui::GetIO().Fonts->IsBuilt());
    Frame([] { ImGui::Text("no back end"); });
    EXPECT_NE(ImGui::GetDrawData(), nullptr);
}

}  // namespace
