// One modal popup at a time for the framework's panels: a message with an optional progress bar
// and OK / Cancel buttons, or a body drawn by the caller. A request is recorded in one
// process-wide state; DrawModalPopup shows it each frame until the body asks to close.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace LMX {

enum ePopupModalButton : int32_t {
    ePopupOK = 1,
    ePopupCancel = 2,
};

struct ModalPopup {
    std::string title;
    std::string message;
    int32_t buttonMode = 0;    // 0 none, 1 "OK", 2 "Cancel", 3 both
    int32_t progressMode = 0;  // 0 none, 1 cycling bar, 2 done / total of the shared progress
    std::function<bool(void*)> content;                 // false closes the popup
    std::function<void(ePopupModalButton)> buttonCallback;
    bool open = false;
    void* userData = nullptr;  // passed to content; not owned
};

ModalPopup& GetModalPopup();

void ShowMessagePopup(const std::string& title, const std::string& message, int32_t buttonMode,
                      int32_t progressMode, std::function<void(ePopupModalButton)> buttonCallback);
void ShowPopup(const std::string& title, std::function<bool(void*)> content, void* userData);
// The body of a message popup; the user data is ignored. False when a button closed it.
bool DrawMessagePopupBody(void* userData);
// The fraction the message popup's progress bar shows (0..1).
float MessagePopupProgress();
// Each ImGui frame while a popup is requested: opens it (once), draws it and calls its body;
// closes it when the body returns false. Call after the panels and before FinishUIFrame.
void DrawModalPopup();

}  // namespace LMX
