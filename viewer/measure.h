// The measure tool: tool mode 2 of the selection state (viewer/selection.h). The user picks two
// pixels of the view during one drag; the surface point under each comes from the depth buffer of
// the frame just drawn, the straight distance follows the mouse as a live label from the first
// pixel, and the finished measurement is reported as a toast. Distances are in world units.
#pragma once

#include <string>

#include "framework/math.h"

namespace LMX {

// The distance between the surface points under two window pixels (whole x, y from the top-left)
// as fixed text with two decimals. False, text untouched, when either pixel shows background.
bool MeasureDistance(Vec2 a, Vec2 b, std::string& text);
// Appends a picked pixel to the stroke while a measuring drag runs and fewer than two are picked.
// True when it was taken.
bool AddMeasurePoint(Vec2 pixel);
// Ends a measuring drag: tool mode back to select, the drag stopped (the stroke kept), and with two
// pixels picked a toast "Measure Distance: <d>" or "Measure Failed: ". False, nothing changed,
// when no drag runs or the tool mode is select.
bool FinishMeasure();
// The measuring branch of the selection overlay: the line from the last picked pixel to the
// mouse and its live label; finishes the measurement once two pixels are picked.
void DrawMeasureOverlay();

}  // namespace LMX
