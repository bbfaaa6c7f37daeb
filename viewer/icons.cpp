/*
 * Rasterises the SVG icon documents into pool textures and draws textures as ImGui buttons and
 * images. One static table keeps a plain pointer per document while the pool owns the textures, so
 * icons are given back through ReleaseIconTextures, which also empties the slots.
 * BuildIconTextures fills the table and GetIconTexture reads it. The drawing functions take the
 * pointer they are given and draw nothing for null.
 */
#include "viewer/icons.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "formats/svg_image.h"
#include "framework/log.h"
#include "viewer/gpu_pool.h"
#include "viewer/imgui_compat.h"

namespace LMX {

// Generated at build time (cmake/make_icon_svgs.py).
extern const SvgIcon kSvgIconData[kIconCount];

namespace {

constexpr KeyBinding kKeyBindings[kKeyBindingCount] = {
    {"Mouse Drag", "Rotate camera"},
    {"Shift + Mouse Drag", "Rotate camera along z axis"},
    {"Alt + Mouse Drag", "Rotate selected entity"},
    {"Alt + Shift + Mouse Drag", "Rotate selected entity along z axis"},
    {"Space(Hold down)", "Select Points"},
    {"Delete", "Delete Selected Entity"},
    {"` or '", "Auto Align"},
    {"Shift + `", "Manual Align"},
    {"Q", "Load/Unload Selected Entity"},
    {"W", "Lock/Unlock Selected Entity"},
    {"L", "Look at visible entity"},
    {"T", "Toggle Entity Selection"},
    {"A", "Select All Entity"},
    {"D", "Select Unlocked Entity"},
    {"R", "Reset Selected Entities"},
    {"ESC", "Deselect All Entity / Exit Popup"},
    {"Shift + Space", "Add to Selected Points"},
    {"Alt + Space", "Remove from Selected Points"},
    {"Ctrl + S", "Save All"},
    {"Number Row (1-9)", "Focus on single element (e.g. Meshes) in active tab window"},
};

// Starts with every slot null, so lookups work before any icon has been drawn.
std::array<GpuTexture*, kIconCount>& Textures() {
    static std::array<GpuTexture*, kIconCount> textures{};
    return textures;
}

// The texture id is widened to pointer size first, since ImTextureID may be a pointer type.
ImTextureID TextureId(const GpuTexture* texture) {
    return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture->id));
}

}  // namespace

const KeyBinding* KeyBindingHelp() { return kKeyBindings; }
const SvgIcon* SvgIconTable() { return kSvgIconData; }

GpuTexture* GetIconTexture(int index) {
    if (index < 0 || size_t(index) >= kIconCount) return nullptr;
    return Textures()[size_t(index)];
}

int IconPixelSize(float fontSize) {
    // Written as a negation so that NaN also gives 8. A size of 13.5 gives 14, and 300 is cut to
    // 256.
    if (!(fontSize >= 8.0f)) return 8;
    return int(std::lround(std::fmin(fontSize, 256.0f)));
}

void ReleaseIconTextures() {
    for (GpuTexture*& slot : Textures()) {
        if (slot) GpuPool::Instance().ReleaseTexture(slot);
        slot = nullptr;
    }
}

int BuildIconTextures(int pixelSize) {
    ReleaseIconTextures();
    // The old textures are already released here, so a size of 0 or less leaves the table empty.
    if (pixelSize <= 0) return 0;
    int filled = 0;
    std::string failures;
    for (size_t i = 0; i < kIconCount; ++i) {
        const SvgIcon& icon = kSvgIconData[i];
        LMXImage image;
        std::string error;
        if (!RasterizeSvg(icon.text, size_t(icon.length), uint32_t(pixelSize), uint32_t(pixelSize), image, error)) {
            // Failures are gathered into one log message, and a bad document does not stop the
            // ones after it.
            failures += " " + std::to_string(i) + " (" + error + ")";
            continue;
        }
        GpuTexture* texture = GpuPool::Instance().CreateTexture(&image);
        if (!texture) continue;
        Textures()[i] = texture;
        ++filled;
    }
    if (!failures.empty()) LogError("Icons that could not be drawn:" + failures);
    return filled;
}

bool IconButton(const char* id, GpuTexture* texture, const ImVec4& background) {
    if (!texture || !ImGui::GetCurrentContext()) return false;
    // The border and the normal button colour are taken away for this item only; both pushes are
    // popped before returning to keep ImGui's stacks balanced.
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
    const bool pressed = ui::ImageButton(id, TextureId(texture), ImVec2(float(texture->width), float(texture->height)),
                                         background, ImVec4(1, 1, 1, 1));
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
    return pressed;
}

bool IconToggle(const char* id, GpuTexture* offIcon, bool state, GpuTexture* onIcon) {
    // Checked here as well as in IconButton, because GetStyleColorVec4 below needs a current
    // context.
    if (!ImGui::GetCurrentContext()) return false;
    if (!state) return IconButton(id, offIcon);
    if (onIcon) return IconButton(id, onIcon);
    return IconButton(id, offIcon, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
}

ImVec2 ImageSizeForHeight(float fraction, GpuTexture* texture) {
    if (!texture || texture->height <= 0 || !ImGui::GetCurrentContext()) return ImVec2(0, 0);
    // On a display 1000 high, fraction 0.2 and a 400 x 100 texture give 800 x 200.
    const float height = fraction * ImGui::GetIO().DisplaySize.y;
    return ImVec2(height * float(texture->width) / float(texture->height), height);
}

void DrawTextureAtSize(GpuTexture* texture, const ImVec2& size) {
    if (!texture || !ImGui::GetCurrentContext()) return;
    ImGui::Image(TextureId(texture), size, ImVec2(0, 0), ImVec2(1, 1), ImVec4(1, 1, 1, 1), ImVec4(0, 0, 0, 0));
}

void DrawTextureImage(GpuTexture* texture) {
    if (!texture) return;
    DrawTextureAtSize(texture, ImVec2(float(texture->width), float(texture->height)));
}

void BuildIconTables() {
    // The results are dropped: the calls only make sure that each table has been reached once.
    KeyBindingHelp();
    SvgIconTable();
    Textures();
}

}  // namespace LMX
