// Small ImGui helpers shared by the framework's panels. Every helper runs inside an ImGui frame on
// the user-interface thread; without an ImGui context each one returns at once with a zero or
// false answer.
#pragma once

#include <string>

#include <imgui.h>

#include "framework/math.h"

namespace LMX {

// Colours of "OK" and "Cancel" buttons.
inline const ImVec4 AcceptButtonColor{16 / 255.0f, 128 / 255.0f, 16 / 255.0f, 1.0f};
inline const ImVec4 CancelButtonColor{128 / 255.0f, 16 / 255.0f, 16 / 255.0f, 1.0f};

// Filter of the file dialog that loads a texture.
inline const std::string ImageFileFilter = "*.png *.bmp *.jpg *.tga *.hdr";

// A button of automatic size in the colour, greyed out and never pressed while not enabled.
bool ColoredButton(const std::string& label, const ImVec4& colour, bool enabled);
// The same in the style's button colour.
bool EnabledButton(const std::string& label, bool enabled);

// The current window's position plus half its size (window pixels).
Vec2 GetWindowCenter();

// Tells a click of the left button from a drag. Call once per frame. A press remembers the mouse
// position (answer false); the release that follows answers true when the mouse is within
// tolerance pixels of that position on both axes. A release without a remembered press (the
// press went to an ImGui window, or came before the first call) is not a click, and nothing
// counts while ImGui wants the mouse.
bool IsClickWithoutDrag(float tolerance);
// Forgets the remembered press (tests).
void ResetClickTracking();

// Height of ImGui's main menu bar, found by opening the bar and closing it again; 0 when the bar
// cannot be opened.
float GetMainMenuBarHeight();

// (a * display width, b * display height) of ImGui's display size.
Vec2 ScaleToDisplay(float a, float b);
// (s, s) with s = f * the smaller of display width and height.
Vec2 ScaleToDisplaySquare(float f);

// ImGui's text field over a std::string, which grows as needed; the flags are ImGuiInputTextFlags.
// Returns whether the text was edited.
bool InputTextString(const std::string& label, std::string& text, int flags);

}  // namespace LMX
