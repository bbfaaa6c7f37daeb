/*
 * Turns two picked window pixels into a world distance, shown as a live label and then as a toast.
 * AddMeasurePoint stores pixels in the shared selection state while a drag runs;
 * DrawMeasureOverlay draws from that state and calls FinishMeasure once two are stored. Both the
 * label and the toast go through MeasureDistance, which needs the scene's depth to be still
 * readable when it runs.
 */
#include "viewer/measure.h"

#include <cmath>

#include <imgui.h>

#include "framework/text.h"
#include "viewer/offscreen.h"
#include "viewer/selection.h"
#include "viewer/toasts.h"

namespace LMX {

namespace {
int32_t WholePixel(float c) { return ToPixelPoint({c, 0}).x; }
}  // namespace

bool MeasureDistance(Vec2 a, Vec2 b, std::string& text) {
    const Vec3 p = PickSurfacePoint(WholePixel(a.x), WholePixel(a.y));
    const Vec3 q = PickSurfacePoint(WholePixel(b.x), WholePixel(b.y));
    // Both points are checked before text is written, so a failed measurement leaves the caller's
    // string as it was.
    if (HasNaN(p) || HasNaN(q)) return false;
    text = FormatFixed(double(Length(q - p)), 2, "NAN");
    return true;
}

bool AddMeasurePoint(Vec2 pixel) {
    SelectionState& s = GetSelectionState();
    if (!s.dragging || s.toolMode != eSelectionToolMeasure || s.StrokePoints.size() >= 2) return false;
    s.StrokePoints.push_back(pixel);
    return true;
}

bool FinishMeasure() {
    SelectionState& s = GetSelectionState();
    if (!s.dragging || s.toolMode == eSelectionToolSelect) return false;
    // Mode and drag are reset before measuring, so a repeated call finds no drag and returns false
    // instead of pushing a second toast.
    s.toolMode = eSelectionToolSelect;
    s.dragging = false;
    if (s.StrokePoints.size() >= 2) {
        std::string text;
        if (MeasureDistance(s.StrokePoints[0], s.StrokePoints[1], text))
            PushToast(Toast(eToastSuccess, "Measure Distance: %s", text.c_str()));
        else
            PushToast(Toast(eToastError, "Measure Failed: "));
    }
    return true;
}

void DrawMeasureOverlay() {
    SelectionState& s = GetSelectionState();
    if (!s.dragging || !ImGui::GetCurrentContext()) return;
    ImDrawList* draw = ImGui::GetForegroundDrawList();
    if (!s.StrokePoints.empty()) {
        const Vec2 last = s.StrokePoints.back();
        draw->AddLine({last.x, last.y}, {s.currentPoint.x, s.currentPoint.y}, IM_COL32(250, 250, 250, 255), 2.0f);
        std::string text;
        if (MeasureDistance(last, s.currentPoint, text)) {
            // The label's top-left corner sits one font height above the mouse, which puts its
            // text just over the line's end.
            const ImVec2 p{s.currentPoint.x, s.currentPoint.y - ImGui::GetFontSize()};
            const ImVec2 size = ImGui::CalcTextSize(text.c_str());
            draw->AddRectFilled(p, {p.x + size.x, p.y + size.y}, IM_COL32(50, 50, 50, 100));
            draw->AddText(p, IM_COL32(250, 250, 250, 255), text.c_str());
        }
    }
    if (s.StrokePoints.size() >= 2) FinishMeasure();
}

}  // namespace LMX
