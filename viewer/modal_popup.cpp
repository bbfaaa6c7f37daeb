#include "viewer/modal_popup.h"

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "framework/hooks.h"
#include "viewer/imgui_compat.h"
#include "viewer/ui_utils.h"

namespace LMX {

namespace {
// Counts requests, so that a request made from inside a closing body is not lost.
uint64_t gRequestSerial = 0;
}  // namespace

ModalPopup& GetModalPopup() {
    static ModalPopup popup;
    return popup;
}

void ShowMessagePopup(const std::string& title, const std::string& message, int32_t buttonMode,
                      int32_t progressMode, std::function<void(ePopupModalButton)> buttonCallback) {
    ModalPopup& popup = GetModalPopup();
    popup.title = title;
    popup.message = message;
    popup.buttonMode = buttonMode;
    popup.progressMode = progressMode;
    popup.buttonCallback = std::move(buttonCallback);
    popup.content = DrawMessagePopupBody;
    popup.open = true;
    ++gRequestSerial;
}

void ShowPopup(const std::string& title, std::function<bool(void*)> content, void* userData) {
    ModalPopup& popup = GetModalPopup();
    popup.title = title;
    popup.content = std::move(content);
    popup.userData = userData;
    popup.open = true;
    ++gRequestSerial;
}

float MessagePopupProgress() {
    const float done = ProgressDone.load();
    if (GetModalPopup().progressMode == 2 && done > 0.0f) {
        const float fraction = done / ProgressTotal.load();  // a zero total gives +inf: full
        return std::isnan(fraction) ? 0.0f : std::clamp(fraction, 0.0f, 1.0f);
    }
    const double time = ImGui::GetCurrentContext() ? ImGui::GetTime() : 0.0;
    return float(time - std::floor(time));
}

namespace {
// Calls the button callback, when set, with a copy: the callback may make a new request.
void Press(ePopupModalButton button) {
    const auto callback = GetModalPopup().buttonCallback;
    if (callback) callback(button);
}
}  // namespace

bool DrawMessagePopupBody(void*) {
    const ModalPopup& popup = GetModalPopup();
    const int32_t buttons = popup.buttonMode;
    ImGui::TextUnformatted(popup.message.c_str());
    if (popup.progressMode != 0)
        ImGui::ProgressBar(MessagePopupProgress(), ImVec2(0.2f * ImGui::GetIO().DisplaySize.x, 0.0f), "");
    ImGui::Separator();
    bool okShown = false;
    if (buttons == 1 || buttons == 3) {
        okShown = true;
        if (ColoredButton("OK", AcceptButtonColor, true) || ui::IsNamedKeyPressed(ImGuiKey_Enter, true)) {
            Press(ePopupOK);
            return false;
        }
    }
    if (buttons == 2 || buttons == 3) {
        if (okShown) ImGui::SameLine();
        if (ColoredButton("Cancel", CancelButtonColor, true) || ui::IsNamedKeyPressed(ImGuiKey_Escape, true)) {
            Press(ePopupCancel);
            return false;
        }
    }
    return true;
}

void DrawModalPopup() {
    if (!ImGui::GetCurrentContext()) return;
    ModalPopup& popup = GetModalPopup();
    if (!popup.open) return;
    // The title is part of the id, so that a request with a new title opens a window with that title.
    const std::string id = popup.title + "##LMXModalPopup";
    if (!ImGui::IsPopupOpen(id.c_str())) ImGui::OpenPopup(id.c_str());
    const ImVec2 center(ImGui::GetIO().DisplaySize.x * 0.5f, ImGui::GetIO().DisplaySize.y * 0.5f);
    ImGui::SetNextWindowPos(center, ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal(id.c_str(), nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    // The body may replace the request: keep the callback alive while it runs.
    const auto content = popup.content;
    const uint64_t serial = gRequestSerial;
    const bool keep = content ? content(popup.userData) : false;
    if (!keep) {
        ImGui::CloseCurrentPopup();
        if (serial == gRequestSerial) popup.open = false;
    }
    ImGui::EndPopup();
}

}  // namespace LMX
