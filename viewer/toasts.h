// Toasts: short notifications stacked at the bottom-right corner of the view. They fade in, stay
// for a few seconds, fade out and disappear by themselves; each can also be closed by hand.
// A toast is built with a printf-style text and pushed onto the process-wide queue; the end of
// every ImGui frame draws the queue on top of all panels.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace LMX {

enum eToastType : uint8_t {
    eToastNone = 0,
    eToastSuccess = 1,
    eToastWarning = 2,
    eToastError = 3,
    eToastInfo = 4,
};

enum eToastPhase : uint8_t {
    eToastFadeIn = 0,
    eToastWait = 1,
    eToastFadeOut = 2,
    eToastExpired = 3,
};

constexpr int kToastTextSize = 4096;
constexpr int kToastFadeMs = 150;
constexpr float kToastMaxOpacity = 0.8f;
constexpr float kToastCornerDistance = 20.0f;
constexpr float kToastGap = 10.0f;
constexpr int kToastMaxVisible = 6;

// A fixed-size record: its texts live inline, so creating and copying one allocates nothing but
// the optional callback.
struct Toast {
    int32_t windowFlags;
    uint8_t type = eToastNone;
    char title[kToastTextSize] = {};        // empty: the type's default title is shown
    char content[kToastTextSize] = {};      // the formatted text, at most 4095 characters
    int32_t dismissTime = 3000;             // milliseconds
    int64_t creationTime = 0;               // clock ticks of 100 ns
    std::function<void()> buttonCallback;   // when set, a button with buttonLabel calls it
    char buttonLabel[kToastTextSize] = {};

    // Formats the content like vsnprintf (longer text is cut); a null format leaves it empty.
    Toast(uint8_t type, const char* format, ...) __attribute__((format(printf, 3, 4)));
};

// The queue in push order, oldest first.
std::vector<Toast>& ToastQueue();
void PushToast(const Toast& toast);
// Erases the toast at that position (nothing for an index outside the queue).
void RemoveToast(size_t index);

// The clock of toast ages: 100-nanosecond ticks of a monotonic clock. Tests may replace it
// (null restores the real clock).
int64_t ToastClockNow();
void SetToastClockForTesting(int64_t (*clock)());

// Whole milliseconds since the toast was created.
int64_t GetToastAgeMs(const Toast& toast);
uint8_t GetToastPhase(const Toast& toast);
// 0..0.8 by phase; 0 once expired.
float GetToastOpacity(const Toast& toast);

// Draws and ages the queue inside the current ImGui frame; nothing without an ImGui context.
void DrawToasts();

}  // namespace LMX
