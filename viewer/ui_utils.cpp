#include "viewer/ui_utils.h"

namespace LMX {

namespace {
bool DrawButton(const std::string& label, const ImVec4* colour, bool enabled) {
    if (!enabled) ImGui::BeginDisabled();
    if (colour) ImGui::PushStyleColor(ImGuiCol_Button, *colour);
    const bool pressed = ImGui::Button(label.c_str());
    if (colour) ImGui::PopStyleColor();
    if (!enabled) ImGui::EndDisabled();
    return pressed && enabled;
}
}  // namespace

bool ColoredButton(const std::string& label, const ImVec4& colour, bool enabled) {
    return DrawButton(label, &colour, enabled);
}

bool EnabledButton(const std::string& label, bool enabled) { return DrawButton(label, nullptr, enabled); }

}  // namespace LMX
