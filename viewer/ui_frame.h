// The framework's thin layer over Dear ImGui: the font atlas (the interface font with icon glyphs
// merged into it, and a monospaced font) built at a size scaled for the display, the end of each
// ImGui frame (toasts on top, then the draw lists) and the hand-over of the draw data to ImGui's
// OpenGL 3 back end. The embedding application owns the ImGui context and the back end; every
// operation here does nothing while no ImGui context exists.
#pragma once

#include <cstdint>

namespace LMX {

constexpr float kBaseFontSize = 18.0f;
// Sizes outside these bounds (a damaged setting, a bogus scale) are brought inside them.
constexpr float kMinFontSize = 6.0f;
constexpr float kMaxFontSize = 160.0f;
// The range of icon code points merged into the interface font.
constexpr uint32_t kIconGlyphFirst = 0xE005;
constexpr uint32_t kIconGlyphLast = 0xF8FF;
// Atlas font indices.
constexpr int kInterfaceFont = 0;
constexpr int kMonospacedFont = 1;

// Pixels added to the base size ("LMXUI_FontAdjust") and the stored menu opacity
// ("LMXUI_MenuOpacity", kept in the settings file only).
int32_t& UIFontAdjust();
int32_t& UIMenuOpacity();

// The font size that RebuildFonts builds at this scale.
float UIFontSize(float scale);

// Builds the atlas again at UIFontSize(scale), with new GPU objects of the back end.
void RebuildFonts(float scale);
// Builds the atlas at size pixels and, when the OpenGL 3 back end is initialised, its GPU
// objects (font texture included). Returns the back end's result, or the atlas build's result
// without a back end; false without a context.
bool BuildFonts(float size);
// Toasts, then ImGui's render step. Once per frame after every panel.
void FinishUIFrame();
// The OpenGL 3 back end draws the frame's draw data (after FinishUIFrame, with the view's
// context current); nothing without a finished frame or a back end.
void RenderUIDrawData();

// Load callback of the settings section "A1_LMXIMGUI": binds the two settings above.
bool LoadUIFontSettings();
// Registers "A1_LMXIMGUI" (part of the ordered construction at load).
void RegisterUIFrameSettings();

}  // namespace LMX
