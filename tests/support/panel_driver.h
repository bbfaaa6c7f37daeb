// Driving list panels and their menus through real ImGui frames: the text a frame drew, right and
// double clicks, keys with modifiers, and where the items of an open popup or menu are.
#pragma once

#include <functional>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "support/imgui_fixture.h"
#include "viewer/imgui_compat.h"

namespace kelvane::test {

class PanelTest : public ImGuiTest {
protected:
    // The body drawn by every frame of the helpers below.
    std::function<void()> body;

    void Step() { Frame(body); }
    void Steps(int count) {
        for (int i = 0; i < count; ++i) Step();
    }

    // Runs draw with ImGui's text capture on and returns what it drew (labels and Text lines).
    // ImGui ends a capture at the end of any window that is not a child window (a popup, a tooltip),
    // so draw only what stays inside the current window and its children.
    static std::string CaptureDrawn(const std::function<void()>& draw) {
        ImGui::LogToBuffer();
        draw();
        std::string text = GImGui->LogBuffer.c_str();
        ImGui::LogFinish();
        return text;
    }
    // Rows of a popup or menu window (scrolled out of view or not), for items one text line high.
    static int MenuRows(const ImGuiWindow* window) {
        const float spacing = ImGui::GetStyle().ItemSpacing.y;
        const float inner = window->ContentSize.y + spacing;
        return int(inner / (ImGui::GetFontSize() + spacing) + 0.5f);
    }

    void MoveTo(ImVec2 p) { LMX::ui::SetMousePosition(ImGui::GetIO(), p.x, p.y); }
    // Button down for one frame, then up for one frame, at p (after one hovering frame).
    void Press(ImVec2 p, int button = 0) {
        ImGuiIO& io = ImGui::GetIO();
        MoveTo(p);
        Step();
        LMX::ui::SetMouseButton(io, button, true);
        Step();
        LMX::ui::SetMouseButton(io, button, false);
        Step();
    }
    // A click with a modifier key (a virtual-key code, 0 for none) held.
    void ClickWith(ImVec2 p, int key) {
        ImGuiIO& io = ImGui::GetIO();
        if (key) LMX::ui::SetVirtualKey(io, key, true);
        Press(p);
        if (key) LMX::ui::SetVirtualKey(io, key, false);
        Step();
    }
    // The pointer rests for the normal hover delay, then two clicks.
    void DoubleClick(ImVec2 p) {
        ImGuiIO& io = ImGui::GetIO();
        MoveTo(p);
        Steps(int(LMX::ui::kHoverDelayNormal * 60.0f) + 4);
        for (int i = 0; i < 2; ++i) {
            LMX::ui::SetMouseButton(io, 0, true);
            Step();
            LMX::ui::SetMouseButton(io, 0, false);
            Step();
        }
    }
    void Key(int code) {
        ImGuiIO& io = ImGui::GetIO();
        LMX::ui::SetVirtualKey(io, code, true);
        Step();
        LMX::ui::SetVirtualKey(io, code, false);
        Step();
    }
    void Type(const std::string& text) {
        for (unsigned char c : text) LMX::ui::AddInputCharacter(ImGui::GetIO(), c);
        Step();
    }

    // Moves the pointer down the window at x until the item with that id (outside tables) is
    // under it, then clicks it. False when no such item was found.
    bool PressItem(ImGuiWindow* window, const char* id, float x) {
        if (window == nullptr) return false;
        const ImGuiID target = window->GetID(id);
        for (float y = window->Pos.y + 2; y < window->Pos.y + window->Size.y; y += 3) {
            MoveTo(ImVec2(x, y));
            Step();
            if (GImGui->HoveredId == target) {
                Press(ImVec2(x, y));
                return true;
            }
        }
        return false;
    }
    // x of the point just past a text drawn at the window's left edge (an item on its SameLine).
    static float AfterText(const ImGuiWindow* window, const char* text) {
        return window->Pos.x + window->WindowPadding.x + ImGui::CalcTextSize(text).x +
               ImGui::GetStyle().ItemSpacing.x + 8;
    }

    // The open popup at that depth of the popup stack (0: the outermost), or null.
    static ImGuiWindow* PopupWindow(int depth) {
        ImGuiContext& g = *GImGui;
        return depth < g.OpenPopupStack.Size ? g.OpenPopupStack[depth].Window : nullptr;
    }
    // The centre of a menu or popup's item in that row (0 first), for items one text line high.
    static ImVec2 MenuRow(const ImGuiWindow* window, int row) {
        const ImGuiStyle& style = ImGui::GetStyle();
        const float line = ImGui::GetFontSize();
        return ImVec2(window->Pos.x + window->WindowPadding.x + 10,
                      window->Pos.y + window->WindowPadding.y + row * (line + style.ItemSpacing.y) + line * 0.5f);
    }
    // Hovers the row of the popup at that depth (opening a submenu), or clicks it.
    void HoverMenu(int depth, int row) {
        ImGuiWindow* w = PopupWindow(depth);
        ASSERT_NE(w, nullptr);
        MoveTo(MenuRow(w, row));
        Steps(3);
    }
    void ClickMenu(int depth, int row) {
        ImGuiWindow* w = PopupWindow(depth);
        ASSERT_NE(w, nullptr);
        Press(MenuRow(w, row));
    }
};

}  // namespace kelvane::test
