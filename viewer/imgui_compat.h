// The few places where the code depends on the Dear ImGui version in use. The system's ImGui is
// 1.86: it has no input-event queue (input is written straight into ImGuiIO's state fields, keys
// by the Windows virtual-key code through io.KeyMap) and its window flags have another bit layout
// than later versions, so flags are only ever built from their names.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

namespace LMX::ui {

// A toast: no title bar, not resizable, no scrollbar, not collapsible, always auto-resized, no focus
// on appearing, not brought to front on focus, no keyboard or gamepad navigation. Mouse input
// stays on so that its buttons work.
constexpr ImGuiWindowFlags kToastWindowFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
    ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoFocusOnAppearing |
    ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoNavFocus;

// Whether the OpenGL 3 back end has been initialised for the current context.
inline bool RendererBackendReady() {
    return ImGui::GetCurrentContext() != nullptr && ImGui::GetIO().BackendRendererUserData != nullptr;
}

// Windows virtual-key codes of the keys ImGui itself reacts to.
enum VirtualKey : int {
    kVkBack = 0x08, kVkTab = 0x09, kVkReturn = 0x0D, kVkShift = 0x10, kVkControl = 0x11, kVkMenu = 0x12,
    kVkEscape = 0x1B, kVkSpace = 0x20, kVkPrior = 0x21, kVkNext = 0x22, kVkEnd = 0x23, kVkHome = 0x24,
    kVkLeft = 0x25, kVkUp = 0x26, kVkRight = 0x27, kVkDown = 0x28, kVkInsert = 0x2D, kVkDelete = 0x2E,
    kVkA = 0x41, kVkC = 0x43, kVkV = 0x56, kVkX = 0x58, kVkY = 0x59, kVkZ = 0x5A, kVkReturnKeypad = 0x0D,
};

// Maps ImGui's named keys to virtual-key codes, so that key messages can be written into
// io.KeysDown by their code. Called once after the context is created.
inline void MapVirtualKeys(ImGuiIO& io) {
#if IMGUI_VERSION_NUM < 18700
    io.KeyMap[ImGuiKey_Tab] = kVkTab;
    io.KeyMap[ImGuiKey_LeftArrow] = kVkLeft;
    io.KeyMap[ImGuiKey_RightArrow] = kVkRight;
    io.KeyMap[ImGuiKey_UpArrow] = kVkUp;
    io.KeyMap[ImGuiKey_DownArrow] = kVkDown;
    io.KeyMap[ImGuiKey_PageUp] = kVkPrior;
    io.KeyMap[ImGuiKey_PageDown] = kVkNext;
    io.KeyMap[ImGuiKey_Home] = kVkHome;
    io.KeyMap[ImGuiKey_End] = kVkEnd;
    io.KeyMap[ImGuiKey_Insert] = kVkInsert;
    io.KeyMap[ImGuiKey_Delete] = kVkDelete;
    io.KeyMap[ImGuiKey_Backspace] = kVkBack;
    io.KeyMap[ImGuiKey_Space] = kVkSpace;
    io.KeyMap[ImGuiKey_Enter] = kVkReturn;
    io.KeyMap[ImGuiKey_Escape] = kVkEscape;
    io.KeyMap[ImGuiKey_KeyPadEnter] = kVkReturnKeypad;
    io.KeyMap[ImGuiKey_A] = kVkA;
    io.KeyMap[ImGuiKey_C] = kVkC;
    io.KeyMap[ImGuiKey_V] = kVkV;
    io.KeyMap[ImGuiKey_X] = kVkX;
    io.KeyMap[ImGuiKey_Y] = kVkY;
    io.KeyMap[ImGuiKey_Z] = kVkZ;
#else
    (void)io;
#endif
}

// Input written into ImGui's state. Keys are virtual-key codes; codes outside the key table
// are ignored. Mouse buttons: 0 left, 1 right, 2 middle.
inline void SetMousePosition(ImGuiIO& io, float x, float y) { io.MousePos = ImVec2(x, y); }
inline void SetMouseButton(ImGuiIO& io, int button, bool down) {
    if (button >= 0 && button < IM_ARRAYSIZE(io.MouseDown)) io.MouseDown[button] = down;
}
inline void AddMouseWheel(ImGuiIO& io, float steps) { io.MouseWheel += steps; }
inline void SetVirtualKey(ImGuiIO& io, int code, bool down) {
    if (code >= 0 && code < IM_ARRAYSIZE(io.KeysDown)) io.KeysDown[code] = down;
    if (code == kVkControl) io.KeyCtrl = down;
    if (code == kVkShift) io.KeyShift = down;
    if (code == kVkMenu) io.KeyAlt = down;
}
inline void AddInputCharacter(ImGuiIO& io, unsigned int c) { io.AddInputCharacter(c); }

// An image button with its own id (1.86 takes the id from the texture, so it is pushed around it)
// and no frame padding beyond the style's.
inline bool ImageButton(const char* id, ImTextureID texture, const ImVec2& size, const ImVec4& background,
                        const ImVec4& tint) {
#if IMGUI_VERSION_NUM < 18900
    ImGui::PushID(id);
    const bool pressed = ImGui::ImageButton(texture, size, ImVec2(0, 0), ImVec2(1, 1), -1, background, tint);
    ImGui::PopID();
    return pressed;
#else
    return ImGui::ImageButton(id, texture, size, ImVec2(0, 0), ImVec2(1, 1), background, tint);
#endif
}

// A named key pressed this frame (with key repeat when asked).
inline bool IsNamedKeyPressed(ImGuiKey key, bool repeat = true) {
#if IMGUI_VERSION_NUM < 18700
    const int index = ImGui::GetKeyIndex(key);
    return index >= 0 && ImGui::IsKeyPressed(index, repeat);
#else
    return ImGui::IsKeyPressed(key, repeat);
#endif
}

// Hover delays (later versions' ImGuiHoveredFlags_DelayShort and _DelayNormal), in seconds.
constexpr float kHoverDelayShort = 0.15f;
constexpr float kHoverDelayNormal = 0.40f;

// The last item is hovered (with the flags) and the pointer has rested on it for delay seconds.
// 1.86 times how long the hovered item has been hovered; an item without a hover id (text, an
// image) never counts as rested.
inline bool IsItemHoveredFor(float delay, ImGuiHoveredFlags flags = 0) {
    if (!ImGui::IsItemHovered(flags)) return false;
    const ImGuiContext& g = *GImGui;
    const ImGuiID id = g.LastItemData.ID;
    const bool timed = id != 0 && (g.HoveredId == id || g.HoveredIdPreviousFrame == id);
    return timed && g.HoveredIdTimer >= delay;
}
inline bool IsItemHoveredDelayNormal(ImGuiHoveredFlags flags = 0) { return IsItemHoveredFor(kHoverDelayNormal, flags); }

// A tooltip over the last item while it is hovered; the text is shown as it stands.
inline void SetItemTooltip(const char* text) {
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

// A child window that takes the size of its content (later versions' child flags AutoResizeX,
// AutoResizeY and AlwaysAutoResize). 1.86 children have a fixed size, so the content measured at
// the end of one frame sizes the child in the next; the first frame uses `first`. End it with
// EndAutoResizeChild and the same id, always (like EndChild).
inline bool BeginAutoResizeChild(const char* id, const ImVec2& first, ImGuiWindowFlags flags = 0) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID key = ImGui::GetID(id);
    const ImVec2 size(storage->GetFloat(key, first.x), storage->GetFloat(key + 1, first.y));
    return ImGui::BeginChild(id, size, false, flags | ImGuiWindowFlags_NoScrollbar);
}
inline void EndAutoResizeChild(const char* id) {
    const ImGuiWindow* child = ImGui::GetCurrentWindow();
    const ImVec2 content(child->DC.CursorMaxPos.x - child->DC.CursorStartPos.x,
                         child->DC.CursorMaxPos.y - child->DC.CursorStartPos.y);
    const ImVec2 size(content.x + 2 * child->WindowPadding.x, content.y + 2 * child->WindowPadding.y);
    ImGui::EndChild();
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID key = ImGui::GetID(id);
    storage->SetFloat(key, ImMax(size.x, 1.0f));
    storage->SetFloat(key + 1, ImMax(size.y, 1.0f));
}

}  // namespace LMX::ui
