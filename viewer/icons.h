// The viewer's icon tables and the small ImGui image functions built on them: the key-binding
// help (pairs of a key or mouse gesture and its action), the 50 SVG icon documents, and the icon
// textures that the list panels, the information panel and the share dialog draw as buttons.
// Slot i of the texture table holds SVG document i drawn at the interface's icon size, once
// BuildIconTextures has run with a context current; an empty slot makes its button draw nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include <imgui.h>

namespace LMX {

struct GpuTexture;

struct KeyBinding {
    const char* key;
    const char* action;
};
constexpr size_t kKeyBindingCount = 20;
// The 20 pairs in display order.
const KeyBinding* KeyBindingHelp();

struct SvgIcon {
    const char* text;  // a complete SVG document, in the library's constant data
    int32_t length;    // bytes
    int32_t group;     // a small code that nothing reads
};
constexpr size_t kIconCount = 50;
// The 50 documents.
const SvgIcon* SvgIconTable();

// Slots the panels use.
enum eIconSlot : int {
    eIconCopy = 4,
    eIconLockedOn = 26,
    eIconLockedOff = 27,
    eIconDrawnOn = 28,
    eIconDrawnOff = 29,
    eIconRemove = 32,
    eIconColorOn = 38,
    eIconColorOff = 39,
    eIconThumbnailOn = 44,
    eIconThumbnailOff = 45,
    eIconLabelOn = 48,
    eIconLabelOff = 49,
};

// The texture of slot index; null for an empty slot or an index outside the table.
GpuTexture* GetIconTexture(int index);
// Draws every SVG document into a texture of pixelSize x pixelSize of the GPU pool (the current
// OpenGL context), replacing the textures made before. A document that cannot be drawn leaves
// its slot empty. Returns the number of slots filled.
int BuildIconTextures(int pixelSize);
// Hands every icon texture back to the pool and empties the slots.
void ReleaseIconTextures();
// The icon side in pixels for an interface font of that size.
int IconPixelSize(float fontSize);

// An image button of the texture's pixel size on the background colour; nothing at all (no ImGui
// item) and false for a null texture. Returns whether it was pressed.
bool IconButton(const char* id, GpuTexture* texture, const ImVec4& background = ImVec4(0, 0, 0, 0));
// On: the on icon on a transparent background, or without one the off icon on the active-button
// colour; off: the off icon. Returns pressed; the caller flips its flag.
bool IconToggle(const char* id, GpuTexture* offIcon, bool state, GpuTexture* onIcon);
// (0, 0) for null; else height = fraction x display height and the width of the texture's aspect.
ImVec2 ImageSizeForHeight(float fraction, GpuTexture* texture);
// The texture at that size, or at its pixel size; nothing for null.
void DrawTextureAtSize(GpuTexture* texture, const ImVec2& size);
void DrawTextureImage(GpuTexture* texture);

// Builds the three tables (part of the ordered construction at load).
void BuildIconTables();

}  // namespace LMX
