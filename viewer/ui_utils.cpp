/*
 * Wraps common ImGui calls for the panels: buttons, a text field, window and display measurements,
 * and a test that tells clicks from drags. The helpers keep no state between calls except the
 * remembered mouse press, which IsClickWithoutDrag carries from one frame to a later one.
 */
#include "viewer/ui_utils.h"

#include <algorithm>
#include <cmath>

#include <imgui_stdlib.h>

namespace LMX {

namespace {

// A null colour keeps the style's own. Each push and begin is undone under the same condition, so
// ImGui's stacks stay balanced whatever the button returns.
bool DrawButton(const std::string& label, const ImVec4* colour, bool enabled) {
    if (!ImGui::GetCurrentContext()) return false;
    if (!enabled) ImGui::BeginDisabled();
    if (colour) ImGui::PushStyleColor(ImGuiCol_Button, *colour);
    const bool pressed = ImGui::Button(label.c_str());
    if (colour) ImGui::PopStyleColor();
    if (!enabled) ImGui::EndDisabled();
    return pressed && enabled;
}

// The press that a later release is measured against.
struct ClickTracking {
    bool pressed = false;
    ImVec2 position{0, 0};
};
ClickTracking gClick;

}  // namespace

bool ColoredButton(const std::string& label, const ImVec4& colour, bool enabled) {
    return DrawButton(label, &colour, enabled);
}

bool EnabledButton(const std::string& label, bool enabled) { return DrawButton(label, nullptr, enabled); }

Vec2 GetWindowCenter() {
    if (!ImGui::GetCurrentContext()) return {0, 0};
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    return {pos.x + size.x * 0.5f, pos.y + size.y * 0.5f};
}

bool IsClickWithoutDrag(float tolerance) {
    if (!ImGui::GetCurrentContext()) return false;
    const ImGuiIO& io = ImGui::GetIO();
    if (io.WantCaptureMouse) return false;
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        gClick.pressed = true;
        gClick.position = io.MousePos;
        return false;
    }
    if (ImGui::IsMouseReleased(ImGuiMouseButton_Left)) {
        if (!gClick.pressed) return false;
        gClick.pressed = false;
        const float dx = io.MousePos.x - gClick.position.x, dy = io.MousePos.y - gClick.position.y;
        // Only the two end points count, so a pointer that wandered off and came back is still a
        // click. With tolerance 3, a press at (100, 50) and a release at (102, 47) pass; a release
        // at (104, 50) does not.
        return std::fabs(dx) <= tolerance && std::fabs(dy) <= tolerance;
    }
    return false;
}

void ResetClickTracking() { gClick = ClickTracking(); }

float GetMainMenuBarHeight() {
    if (!ImGui::GetCurrentContext()) return 0.0f;
    // BeginMainMenuBar closes its window itself when it answers false.
    if (!ImGui::BeginMainMenuBar()) return 0.0f;
    // Must be read between begin and end, while the bar is the current window.
    const float height = ImGui::GetWindowHeight();
    ImGui::EndMainMenuBar();
    return height;
}

Vec2 ScaleToDisplay(float a, float b) {
    if (!ImGui::GetCurrentContext()) return {0, 0};
    const ImVec2 d = ImGui::GetIO().DisplaySize;
    return {a * d.x, b * d.y};
}

Vec2 ScaleToDisplaySquare(float f) {
    if (!ImGui::GetCurrentContext()) return {0, 0};
    const ImVec2 d = ImGui::GetIO().DisplaySize;
    // On a 1920 by 1080 display, f = 0.5 gives 540 for both sides, so the result stays square.
    const float s = f * std::min(d.x, d.y);
    return {s, s};
}

bool InputTextString(const std::string& label, std::string& text, int flags) {
    if (!ImGui::GetCurrentContext()) return false;
    return ImGui::InputText(label.c_str(), &text, flags);
}

}  // namespace LMX
