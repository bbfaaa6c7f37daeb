// The deviation panels drawn with Dear ImGui over the view: the "Deviation" window (input pickers,
// settings, buttons), the "Deviation Info" window (colour bar with histogram, statistics table) and
// one small window per callout. Drawn once per frame inside the ImGui frame, on the user-interface
// thread; without an ImGui context nothing is drawn.
#pragma once

#include <string>
#include <vector>

#include <imgui.h>

#include "analysis/deviation.h"

namespace LMX {

class LMXEntity;

// Makes the deviation list the viewer's active list, turns the selection tools off, opens the
// panel and draws it; answers whether it is still open (false once its close box ended the view).
bool ShowDeviationPanel();
bool DrawDeviationPanel(bool& open);
// The settings node; changed tells whether the scale changed. Answers the result of the check
// when the check's controls changed, otherwise false.
bool DrawDeviationSettings(bool& changed);
void DrawDeviationInputCombos();
bool EntityCombo(const char* label, int& index, std::string& preview, const std::vector<LMXEntity*>& entities);
bool LabeledCheckbox(const char* label, bool& value);
bool DrawDeviationInfo(const DeviationSettings& settings, const std::vector<RGB8>& steps,
                       const std::vector<std::string>& labels, const DeviationStats& stats);
void DrawColorbar(float width, float height);
// The statistics table; its lengths in the displayed unit with that unit's decimals.
void DrawDeviationStatsTable();
// Adds a callout where a click without drag landed on the map; true when one was added.
bool AddCalloutAtMouse();
void DrawDeviationCallouts(const std::vector<float>& values);
// The text that "Copy Table" puts on the clipboard: one "label<TAB>value" line per row.
std::string DeviationStatsTableText();

// The edit rules of the settings fields (model units). Each answers whether the value was taken:
// a scale max must exceed 1e-5, a step size 0; the band's edges are held within 1e-4 and 0.99 of
// the scale max, and within the scale.
bool ApplyScaleMax(DeviationSettings& settings, float scaleMax);
bool ApplyStepSize(DeviationSettings& settings, float step);
bool ApplyNominalMax(DeviationSettings& settings, float value);
bool ApplyNominalMin(DeviationSettings& settings, float value);
// NominalMax within the scale, NominalMin = -NominalMax unless asymmetric, NominalMin within the scale.
void ClampNominalBand(DeviationSettings& settings);
void DrawAlignedText(ImVec2 point, ImU32 colour, const std::string& text, int horizontal, int vertical);

// The screen y of the colour-bar area's top, stored when the bar is drawn (report capture).
int GetColorbarTop();

// The panel's open flag and pickers back to their state at load (tests).
void ResetDeviationPanelForTesting();

}  // namespace LMX
