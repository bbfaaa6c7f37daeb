// TEMPORARY until the icon tables land: the icon functions, with no icon textures.
#pragma once
#if __has_include("viewer/icons.h")
#include "viewer/icons.h"
#else
#include <imgui.h>
namespace LMX {
struct GpuTexture;
// The numbers equal those in viewer/icons.h, so callers name the same slots whichever branch is
// compiled.
enum eIconSlot : int {
    eIconCopy = 4, eIconLockedOn = 26, eIconLockedOff = 27, eIconDrawnOn = 28, eIconDrawnOff = 29,
    eIconRemove = 32, eIconColorOn = 38, eIconColorOff = 39, eIconThumbnailOn = 44, eIconThumbnailOff = 45,
    eIconLabelOn = 48, eIconLabelOff = 49,
};
// Inline, so that several source files can include these. The buttons report no press, so a caller
// that flips its flag on a press leaves it unchanged.
inline GpuTexture* GetIconTexture(int) { return nullptr; }
inline bool IconButton(const char*, GpuTexture*, const ImVec4& = ImVec4(0, 0, 0, 0)) { return false; }
inline bool IconToggle(const char*, GpuTexture*, bool, GpuTexture*) { return false; }
inline ImVec2 ImageSizeForHeight(float, GpuTexture*) { return ImVec2(0, 0); }
inline void DrawTextureAtSize(GpuTexture*, const ImVec2&) {}
inline void DrawTextureImage(GpuTexture*) {}
}  // namespace LMX
#endif
