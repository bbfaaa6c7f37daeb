#include "viewer/toasts.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>

#include <imgui.h>
#include <imgui_internal.h>

#include "viewer/imgui_compat.h"

namespace LMX {

namespace {

int64_t (*gClockOverride)() = nullptr;

// Icons of the merged icon font, as UTF-8.
constexpr const char* kIconSuccess = "\xEF\x81\x98";  // U+F058 check-circle
constexpr const char* kIconWarning = "\xEF\x81\xB1";  // U+F071 exclamation-triangle
constexpr const char* kIconError = "\xEF\x81\xAA";    // U+F06A exclamation-circle
constexpr const char* kIconInfo = "\xEF\x81\x9A";     // U+F05A info-circle
constexpr const char* kIconClose = "\xEF\x80\x8D";    // U+F00D times

const char* IconOf(uint8_t type) {
    switch (type) {
    case eToastSuccess: return kIconSuccess;
    case eToastWarning: return kIconWarning;
    case eToastError: return kIconError;
    case eToastInfo: return kIconInfo;
    default: return nullptr;
    }
}

const char* DefaultTitleOf(uint8_t type) {
    switch (type) {
    case eToastSuccess: return "Success";
    case eToastWarning: return "Warning";
    case eToastError: return "Error";
    case eToastInfo: return "Info";
    default: return nullptr;
    }
}

ImVec4 IconColorOf(uint8_t type, float alpha) {
    auto rgb = [alpha](int r, int g, int b) { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, alpha); };
    switch (type) {
    case eToastSuccess: return rgb(0, 255, 0);
    case eToastWarning: return rgb(255, 255, 0);
    case eToastError: return rgb(255, 0, 0);
    case eToastInfo: return rgb(0, 157, 255);
    default: return rgb(255, 255, 255);
    }
}

void FormatToastName(char (&name)[50], int slot) { std::snprintf(name, sizeof name, "##TOAST%d", slot); }

}  // namespace

Toast::Toast(uint8_t toastType, const char* format, ...) : windowFlags(ui::kToastWindowFlags), type(toastType) {
    creationTime = ToastClockNow();
    if (format) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(content, sizeof content, format, args);
        va_end(args);
    }
}

std::vector<Toast>& ToastQueue() {
    static std::vector<Toast> queue;
    return queue;
}

void PushToast(const Toast& toast) { ToastQueue().push_back(toast); }

void RemoveToast(size_t index) {
    auto& queue = ToastQueue();
    if (index < queue.size()) queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(index));
}

int64_t ToastClockNow() {
    if (gClockOverride) return gClockOverride();
    using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
    return std::chrono::duration_cast<Ticks>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void SetToastClockForTesting(int64_t (*clock)()) { gClockOverride = clock; }

int64_t GetToastAgeMs(const Toast& toast) { return (ToastClockNow() - toast.creationTime) * 100 / 1000000; }

uint8_t GetToastPhase(const Toast& toast) {
    const int64_t elapsed = GetToastAgeMs(toast);
    if (elapsed > int64_t(toast.dismissTime) + 2 * kToastFadeMs) return eToastExpired;
    if (elapsed > int64_t(toast.dismissTime) + kToastFadeMs) return eToastFadeOut;
    if (elapsed > kToastFadeMs) return eToastWait;
    return eToastFadeIn;
}

float GetToastOpacity(const Toast& toast) {
    const float elapsed = float(GetToastAgeMs(toast));
    switch (GetToastPhase(toast)) {
    case eToastFadeIn: return elapsed / kToastFadeMs * kToastMaxOpacity;
    case eToastWait: return kToastMaxOpacity;
    case eToastFadeOut:
        return (1.0f - (elapsed - kToastFadeMs - float(toast.dismissTime)) / kToastFadeMs) * kToastMaxOpacity;
    default: return 0.0f;
    }
}

void DrawToasts() {
    if (!ImGui::GetCurrentContext()) return;
    auto& queue = ToastQueue();
    if (queue.empty()) return;

    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImVec2 origin = viewport->Pos, size = viewport->Size;
    float height = 0.0f;
    // Windows are named by their place in this frame's stack, so that a toast that moves into a
    // closed toast's place in the same frame gets a window of its own.
    int slot = 0;

    for (size_t i = 0; i < queue.size();) {
        if (GetToastPhase(queue[i]) == eToastExpired) {
            RemoveToast(i);
            continue;
        }
        if (i >= size_t(kToastMaxVisible)) {
            ++i;  // ages unseen
            continue;
        }
        const Toast& toast = queue[i];
        const float opacity = GetToastOpacity(toast);
        const char* icon = IconOf(toast.type);
        const char* title = toast.title[0] ? toast.title : DefaultTitleOf(toast.type);
        const bool hasContent = toast.content[0] != '\0';

        char name[50];
        FormatToastName(name, slot++);
        ImGui::SetNextWindowBgAlpha(opacity);
        ImGui::SetNextWindowPos(ImVec2(origin.x + size.x - kToastCornerDistance,
                                       origin.y + size.y - kToastCornerDistance - height),
                                ImGuiCond_Always, ImVec2(1.0f, 1.0f));
        ImGui::Begin(name, nullptr, toast.windowFlags);
        ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
        ImGui::PushTextWrapPos(size.x / 3.0f);

        bool closed = false;
        if (icon) ImGui::TextColored(IconColorOf(toast.type, opacity), "%s", icon);
        if (title) {
            if (icon) ImGui::SameLine();
            ImGui::TextUnformatted(title);
        }
        if (icon || title || hasContent) {
            if (icon || title) ImGui::SameLine();
            closed = ImGui::SmallButton(kIconClose);
        }
        if (hasContent) {
            if (icon || title) ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 5.0f);
            ImGui::TextUnformatted(toast.content);
        }
        if (toast.buttonCallback && ImGui::Button(toast.buttonLabel[0] ? toast.buttonLabel : "##ToastButton")) {
            // The callback may push toasts: copy it first, the queue may move.
            const std::function<void()> callback = toast.buttonCallback;
            callback();
        }

        ImGui::PopTextWrapPos();
        height += ImGui::GetWindowHeight() + kToastGap;
        ImGui::End();

        if (closed)
            RemoveToast(i);
        else
            ++i;
    }
}

}  // namespace LMX
