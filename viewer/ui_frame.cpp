#include "viewer/ui_frame.h"

#include <algorithm>
#include <cmath>

#include <imgui.h>
#include <imgui_impl_opengl3.h>

#include "framework/settings.h"
#include "framework/settings_sections.h"
#include "viewer/font_data.h"
#include "viewer/imgui_compat.h"
#include "viewer/toasts.h"

namespace LMX {

namespace {

int32_t gFontAdjust = 0;
int32_t gMenuOpacity = 0;

// ImGui keeps a pointer to the range table: it must live as long as the atlas.
const ImWchar kIconRanges[] = {ImWchar(kIconGlyphFirst), ImWchar(kIconGlyphLast), 0};

ImFont* AddEmbeddedFont(ImFontAtlas& atlas, EmbeddedFile file, float size, ImFontConfig config,
                        const ImWchar* ranges) {
    // The bytes are static program data: the atlas reads them and never frees them.
    config.FontDataOwnedByAtlas = false;
    return atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(file.data), int(file.size), size, &config, ranges);
}

}  // namespace

int32_t& UIFontAdjust() { return gFontAdjust; }
int32_t& UIMenuOpacity() { return gMenuOpacity; }

float UIFontSize(float scale) {
    // A damaged setting or a bogus display scale must not ask for a font the atlas cannot hold.
    const float size = (kBaseFontSize + float(gFontAdjust)) * scale;
    if (!(size >= kMinFontSize)) return std::isnan(size) ? kBaseFontSize : kMinFontSize;
    return std::min(size, kMaxFontSize);
}

void RebuildFonts(float scale) {
    if (!ImGui::GetCurrentContext()) return;
    BuildFonts(UIFontSize(scale));
}

bool BuildFonts(float size) {
    if (!ImGui::GetCurrentContext()) return false;
    if (!(size >= kMinFontSize)) size = std::isnan(size) ? kBaseFontSize : kMinFontSize;
    size = std::min(size, kMaxFontSize);
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    atlas.Clear();

    AddEmbeddedFont(atlas, FontTextData(), size, ImFontConfig(), atlas.GetGlyphRangesDefault());

    ImFontConfig icons;
    icons.MergeMode = true;
    icons.PixelSnapH = true;
    icons.GlyphMinAdvanceX = 2.0f * size / 3.0f;
    AddEmbeddedFont(atlas, FontIconData(), size, icons, kIconRanges);

    AddEmbeddedFont(atlas, FontMonoData(), size, ImFontConfig(), atlas.GetGlyphRangesDefault());

    if (!ui::RendererBackendReady()) return atlas.Build();
    // The whole set of GPU objects is made again: the back end creates its font texture together
    // with its other objects when those are missing, and would otherwise make a second one.
    ImGui_ImplOpenGL3_DestroyDeviceObjects();
    return ImGui_ImplOpenGL3_CreateDeviceObjects();
}

void FinishUIFrame() {
    if (!ImGui::GetCurrentContext()) return;
    DrawToasts();
    ImGui::Render();
}

void RenderUIDrawData() {
    if (!ui::RendererBackendReady()) return;
    ImDrawData* data = ImGui::GetDrawData();
    if (data && data->Valid) ImGui_ImplOpenGL3_RenderDrawData(data);
}

bool LoadUIFontSettings() {
    SettingsStore& store = SettingsStore::Instance();
    store.Bind(gFontAdjust, "LMXUI_FontAdjust");
    store.Bind(gMenuOpacity, "LMXUI_MenuOpacity");
    return true;
}

void RegisterUIFrameSettings() { RegisterSettingsSection("A1_LMXIMGUI", LoadUIFontSettings, nullptr); }

}  // namespace LMX
