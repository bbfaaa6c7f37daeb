// Small ImGui helpers shared by the framework's panels.
#pragma once

#include <string>

#include <imgui.h>

namespace LMX {

// Colours of "OK" and "Cancel" buttons.
inline const ImVec4 AcceptButtonColor{16 / 255.0f, 128 / 255.0f, 16 / 255.0f, 1.0f};
inline const ImVec4 CancelButtonColor{128 / 255.0f, 16 / 255.0f, 16 / 255.0f, 1.0f};

// A button of automatic size in the colour, greyed out and never pressed while not enabled.
bool ColoredButton(const std::string& label, const ImVec4& colour, bool enabled);
// The same in the style's button colour.
bool EnabledButton(const std::string& label, bool enabled);

}  // namespace LMX
