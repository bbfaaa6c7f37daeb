#include "analysis/deviation_panel.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <imgui.h>

#include "analysis/deviation_colorbar.h"
#include "analysis/deviation_report.h"
#include "viewer/dialogs_filters.h"
#include "viewer/project.h"
#include "framework/spatial.h"
#include "framework/text.h"
#include "kits/dialogs/dialogs.h"
#include "kits/plot/implot.h"
#include "viewer/camera.h"
#include "viewer/offscreen.h"
#include "viewer/selection.h"
#include "analysis/share_dialog.h"
#include "viewer/ui_state.h"
#include "viewer/ui_utils.h"

namespace LMX {

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr const char* kNone = "- None -";
constexpr float kClickTolerance = 2.0f;
// The smallest scale and band the fields accept, in model units.
constexpr float kMinScaleMax = 1e-5f;
constexpr float kMinNominal = 1e-4f;
constexpr float kNominalShareOfScale = 0.99f;
// At most this many values feed the histogram (evenly spaced samples of larger maps).
constexpr size_t kHistogramSamples = size_t{1} << 18;
constexpr const char* kCloseGlyph = "\xef\x81\x97";  // U+F057, the icon font's circled cross

const char* const kMaxDistanceTooltip =
    "- Max Distance (requires recalculation): Maximum accepted distance utilized during deviation evaluation.\n"
    "  Statistics (max, min, mean, std) are based on absolute data limited by this value.\n"
    "  A max distance of 0 indicates that any deviation value is accepted.\n\n"
    "- Scale Max: Scale range; deviations outside this range will be marked in dark red or blue. Statistics are "
    "not affected by this parameter.";

struct PanelState {
    bool open = true;
    std::vector<LMXEntity*> candidates;  // the main project's entities when the panel opened
    int referenceIndex = -1;
    int targetIndex = -1;
    int colorbarTop = 0;
    // The histogram's samples and the result they were taken from.
    std::vector<float> histogram;
    uint64_t histogramGeneration = ~uint64_t{0};
};

PanelState gPanel;

void Tooltip(const char* text) {
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

ImU32 ToImColor(RGB8 c, int alpha = 255) { return IM_COL32(c[0], c[1], c[2], alpha); }

// The candidates that the main project still holds (a mesh may be deleted while the panel is open).
void DropDeadCandidates() {
    auto& c = gPanel.candidates;
    const size_t before = c.size();
    c.erase(std::remove_if(c.begin(), c.end(),
                           [](LMXEntity* e) { return !IsEntityInProject(e, &LMXProject::Global()); }),
            c.end());
    if (c.size() != before) gPanel.referenceIndex = gPanel.targetIndex = -1;
}

int PositionOf(const LMXEntity* e) {
    if (e == nullptr) return -1;
    const auto& c = gPanel.candidates;
    const auto it = std::find(c.begin(), c.end(), e);
    return it == c.end() ? -1 : int(it - c.begin());
}

// A number field in display units over a value in model units, with the decimals of the displayed
// lengths; answers the new model value when the user changed it.
bool UnitField(const char* label, float modelValue, float& out) {
    const float unit = GetDeviationUnitScale();
    float shown = modelValue / unit;
    const std::string format = "%." + std::to_string(DeviationLengthDecimals(unit)) + "f";
    if (!ImGui::InputFloat(label, &shown, 0.0f, 0.0f, format.c_str())) return false;
    out = shown * unit;
    return true;
}

const std::vector<float>& HistogramSamples() {
    const DeviationState& s = GetDeviationState();
    if (gPanel.histogramGeneration != s.generation) {
        gPanel.histogramGeneration = s.generation;
        gPanel.histogram.clear();
        const size_t stride = std::max<size_t>(1, s.displayed.size() / kHistogramSamples);
        for (size_t i = 0; i < s.displayed.size(); i += stride)
            if (!std::isnan(s.displayed[i])) gPanel.histogram.push_back(s.displayed[i]);
    }
    return gPanel.histogram;
}

}  // namespace

// ---- Edit rules of the settings fields ---------------------------------------------------------

void ClampNominalBand(DeviationSettings& s) {
    const float scaleMax = float(s.Steps) * s.StepSize;
    s.NominalMax = std::min(s.NominalMax, scaleMax);
    if (!s.EnableNominalAsym) s.NominalMin = -s.NominalMax;
    s.NominalMin = std::max(s.NominalMin, -scaleMax);
}

bool ApplyScaleMax(DeviationSettings& s, float u) {
    if (!(u > kMinScaleMax) || s.Steps <= 0) return false;
    s.StepSize = u / float(s.Steps);
    if (u < s.NominalMax)
        s.NominalMax = u;
    else if (s.NominalMin < -u)
        s.NominalMin = -u;
    return true;
}

bool ApplyStepSize(DeviationSettings& s, float step) {
    if (!(step > 0) || !std::isfinite(step)) return false;
    s.StepSize = step;
    return true;
}

bool ApplyNominalMax(DeviationSettings& s, float v) {
    if (std::isnan(v)) return false;
    const float scaleMax = float(s.Steps) * s.StepSize;
    s.NominalMax = std::clamp(v, kMinNominal, std::max(kMinNominal, kNominalShareOfScale * scaleMax));
    ClampNominalBand(s);
    return true;
}

bool ApplyNominalMin(DeviationSettings& s, float v) {
    if (std::isnan(v)) return false;
    const float scaleMax = float(s.Steps) * s.StepSize;
    s.NominalMin = std::clamp(v, std::min(-kMinNominal, -kNominalShareOfScale * scaleMax), -kMinNominal);
    ClampNominalBand(s);
    return true;
}

// ---- The panel ---------------------------------------------------------------------------------

bool LabeledCheckbox(const char* label, bool& value) {
    const ImVec2 start = ImGui::GetCursorPos();
    const bool changed = ImGui::Checkbox((std::string("##CBValue") + label).c_str(), &value);
    ImGui::SetCursorPos(start);
    ImGui::LabelText((std::string(label) + "##CBTValue").c_str(), "%s", "");
    return changed;
}

bool EntityCombo(const char* label, int& index, std::string& preview, const std::vector<LMXEntity*>& entities) {
    bool chosen = false;
    if (!ImGui::BeginCombo(label, preview.c_str())) return false;
    for (size_t i = 0; i < entities.size(); ++i) {
        const bool selected = int(i) == index;
        const std::string name = entities[i]->GetName();
        if (ImGui::Selectable((name + "##" + std::to_string(i)).c_str(), selected)) {
            index = int(i);
            preview = name;
            chosen = true;
        }
        if (selected) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
    return chosen;
}

void DrawDeviationInputCombos() {
    DropDeadCandidates();
    LMXEntity* reference = GetDeviationReferencePick();
    LMXEntity* target = GetDeviationTargetPick();
    std::string referenceText = reference ? reference->GetName() : kNone;
    std::string targetText = target ? target->GetName() : kNone;
    if (gPanel.referenceIndex < 0 && gPanel.targetIndex < 0) {
        gPanel.referenceIndex = PositionOf(reference);
        gPanel.targetIndex = PositionOf(target);
    }
    bool changed = false;
    if (EntityCombo("Reference", gPanel.referenceIndex, referenceText, gPanel.candidates)) {
        SetDeviationReferencePick(gPanel.candidates[size_t(gPanel.referenceIndex)]);
        changed = true;
    }
    if (EntityCombo("Target", gPanel.targetIndex, targetText, gPanel.candidates)) {
        SetDeviationTargetPick(gPanel.candidates[size_t(gPanel.targetIndex)]);
        changed = true;
    }
    if (changed) BuildDeviationInputs();
}

bool DrawDeviationSettings(bool& changed) {
    DeviationSettings& s = GetDeviationSettings();
    DeviationState& state = GetDeviationState();
    DeviationChecks& checks = GetDeviationChecks();
    changed = false;
    if (ImGui::SliderInt("Steps", &s.Steps, 2, 10, "%d")) {
        s.Steps = std::clamp(s.Steps, 2, 10);
        ClampNominalBand(s);
        changed = true;
    }
    LabeledCheckbox("Show Reference", state.renderOnReference);
    Tooltip("Render deviations over the Reference; otherwise, render the Target. Recalculation is required.");
    ImGui::Separator();
    LabeledCheckbox("Auto Scales", s.AutoScale);
    Tooltip("Automatically calculate scale values");
    const bool automatic = s.AutoScale;
    if (automatic) {
        s.MaxDistance = 0;
        ImGui::BeginDisabled();
    }
    float value = 0;
    if (UnitField("Max Distance", s.MaxDistance, value)) s.MaxDistance = std::isfinite(value) ? std::max(value, 0.0f) : 0;
    Tooltip(kMaxDistanceTooltip);
    if (UnitField("Scale Max", float(s.Steps) * s.StepSize, value)) changed = ApplyScaleMax(s, value);
    Tooltip(kMaxDistanceTooltip);
    if (UnitField("Step Size", s.StepSize, value) && ApplyStepSize(s, value)) {
        ClampNominalBand(s);
        changed = true;
    }
    if (UnitField("Nominal +", s.NominalMax, value)) changed = ApplyNominalMax(s, value) || changed;
    if (!s.EnableNominalAsym) ImGui::BeginDisabled();
    const bool asymmetric = s.EnableNominalAsym;
    if (UnitField("Nominal -", s.NominalMin, value)) changed = ApplyNominalMin(s, value) || changed;
    if (!asymmetric) ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Checkbox("##EnableNominalNegative", &s.EnableNominalAsym)) {
        ClampNominalBand(s);
        changed = true;
    }
    if (automatic) ImGui::EndDisabled();

    ImGui::Separator();
    bool checkChanged = false;
    if (!checks.count.enabled) ImGui::BeginDisabled();
    const bool countEnabled = checks.count.enabled;
    checkChanged |= ImGui::SliderFloat("Check: Max count", &checks.count.threshold, 0.0f, 99.9f, "%.1f%%");
    Tooltip("Percentage of max points exceeding the nominal range");
    if (!countEnabled) ImGui::EndDisabled();
    ImGui::SameLine();
    checkChanged |= LabeledCheckbox("##DeviationCheckByCountEnable", checks.count.enabled);
    // The check by area has no control in this panel.
    checks.area.enabled = false;
    return checkChanged ? EvaluateDeviationCheck() : false;
}

void DrawAlignedText(ImVec2 point, ImU32 colour, const std::string& text, int horizontal, int vertical) {
    const ImVec2 size = ImGui::CalcTextSize(text.c_str());
    const float spacing = ImGui::GetStyle().ItemInnerSpacing.x;
    const float x = horizontal == 1 ? point.x + spacing : point.x - spacing - size.x;
    const float y = vertical == 0 ? point.y : vertical == 1 ? point.y - size.y / 2 : point.y - size.y;
    ImGui::GetWindowDrawList()->AddText(ImVec2(x, y), colour, text.c_str());
}

namespace {

void DrawColorbarSteps(const ColorbarLayout& l, const DeviationSettings& s, const DeviationState& state) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float unit = GetDeviationUnitScale();
    const ImU32 labelColour =
        state.panelMode == eDeviationPanelHost ? IM_COL32(0, 0, 0, 255) : IM_COL32(255, 255, 255, 255);
    const ImU32 green = ToImColor(kDeviationNominal);
    const int n = l.steps;
    for (int i = 0; i <= 2 * n; ++i) {
        const float y = l.CellY(i);
        if (i == n) {
            const float minValue = s.EnableNominalAsym ? s.NominalMin : -s.NominalMax;
            DrawAlignedText(ImVec2(l.barRight, y - l.nominalUp), green, FormatColorbarLabel(s.NominalMax, unit), 1, 1);
            DrawAlignedText(ImVec2(l.barRight, y - l.nominalDown), green, FormatColorbarLabel(minValue, unit), 1, 1);
        }
        if (size_t(i) < state.colorbarLabels.size())
            DrawAlignedText(ImVec2(l.barRight, y), labelColour, state.colorbarLabels[size_t(i)], 1, 1);
        if (i < 2 * n && size_t(i) < state.colorbarSteps.size())
            draw->AddRectFilled(ImVec2(l.barLeft, y), ImVec2(l.barRight, y + l.cell),
                                ToImColor(state.colorbarSteps[size_t(i)]));
    }
}

void DrawDeviationHistogram(const ColorbarLayout& l, const DeviationSettings& s) {
    const std::vector<float>& values = HistogramSamples();
    if (values.empty() || ImPlot::GetCurrentContext() == nullptr) return;
    ImPlot::PushStyleVar(ImPlotStyleVar_PlotPadding, ImVec2(0, 0));
    ImPlot::PushStyleVar(ImPlotStyleVar_PlotBorderSize, 0.0f);
    ImPlot::PushStyleColor(ImPlotCol_FrameBg, IM_COL32(0, 0, 0, 0));
    ImPlot::PushStyleColor(ImPlotCol_PlotBg, IM_COL32(0, 0, 0, 0));
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetWindowPos().x, l.cellsTop));
    const ImVec2 size(std::max(1.0f, l.barLeft - l.x0), std::max(1.0f, 2 * float(l.steps) * l.cell));
    if (ImPlot::BeginPlot("##DeviationHistogram", size,
                          ImPlotFlags_NoMouseText | ImPlotFlags_NoInputs | ImPlotFlags_NoFrame | ImPlotFlags_NoLegend |
                              ImPlotFlags_NoTitle)) {
        ImPlot::SetupAxes(nullptr, nullptr,
                          ImPlotAxisFlags_NoDecorations | ImPlotAxisFlags_Invert | ImPlotAxisFlags_AutoFit,
                          ImPlotAxisFlags_NoDecorations | ImPlotAxisFlags_AutoFit);
        const double half = HistogramHalfRange(s);
        ImPlot::PlotHistogram("##Deviation", values.data(), int(values.size()), kDeviationHistogramBins, 1.0,
                              ImPlotRange(-half, half), ImPlotHistogramFlags_Horizontal);
        ImPlot::EndPlot();
    }
    ImPlot::PopStyleColor(2);
    ImPlot::PopStyleVar(2);
}

}  // namespace

void DrawColorbar(float width, float height) {
    const DeviationSettings& s = GetDeviationSettings();
    const DeviationState& state = GetDeviationState();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float f = ImGui::GetFontSize();
    gPanel.colorbarTop = int(origin.y);
    const ColorbarLayout l = ComputeColorbarLayout(s, origin.x, origin.y, width, height, f);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImU32 black = IM_COL32(0, 0, 0, 255);
    const ImVec2 upA(l.barLeft, l.top + 0.15f * f), upB(l.barRight, l.top + 0.85f * f);
    draw->AddRectFilled(upA, upB, ToImColor(kDeviationAbove));
    draw->AddRect(upA, upB, black);
    const float lowTop = l.CellY(2 * l.steps) + 0.15f * f;
    const ImVec2 lowA(l.barLeft, lowTop), lowB(l.barRight, lowTop + 0.7f * f);
    draw->AddRectFilled(lowA, lowB, ToImColor(kDeviationBelow));
    draw->AddRect(lowA, lowB, black);
    DrawColorbarSteps(l, s, state);
    const float u = l.barRight - l.barLeft;
    const ImVec2 bandA(l.barLeft + u / 4, l.mid - l.nominalUp), bandB(l.barRight - u / 4, l.mid - l.nominalDown);
    draw->AddRectFilled(bandA, bandB, ToImColor(kDeviationNominal));
    draw->AddRect(bandA, bandB, black);
    DrawDeviationHistogram(l, s);
}

std::string DeviationStatsTableText() {
    const DeviationState& state = GetDeviationState();
    const DeviationChecks& checks = GetDeviationChecks();
    const float unit = GetDeviationUnitScale();
    const bool any = !state.primary.empty();
    const std::pair<const char*, std::string> rows[] = {
        {"Mean", FormatDeviationLength(state.stats.mean, unit, "-")},
        {"Std", FormatDeviationLength(state.stats.stdDev, unit, "-")},
        {"Max", FormatDeviationLength(state.stats.max, unit, "-")},
        {"Min", FormatDeviationLength(state.stats.min, unit, "-")},
        {"Above count", any ? FormatFloat(checks.count.absolute) : "-"},
        {"Above perc.", any ? FormatFixed(checks.count.percent, 2, "-") + "%" : "-"},
        {"Above perc. TH", any ? FormatFixed(checks.count.threshold, 2, "-") + "%" : "-"},
        {"Check", any && checks.AnyEnabled() ? (checks.Passed() ? "Pass" : "Fail") : "-"},
    };
    std::string text;
    for (const auto& [label, value] : rows) text += std::string(label) + "\t" + value + "\n";
    return text;
}

void DrawDeviationStatsTable() {
    const std::string text = DeviationStatsTableText();
    if (ImGui::BeginTable("StatsTable", 2,
                          ImGuiTableFlags_Borders | ImGuiTableFlags_RowBg | ImGuiTableFlags_Resizable)) {
        size_t start = 0;
        while (start < text.size()) {
            const size_t tab = text.find('\t', start), end = text.find('\n', start);
            const std::string label = text.substr(start, tab - start);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(label.c_str());
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(text.substr(tab + 1, end - tab - 1).c_str());
            if (label == "Check") Tooltip("Tolerance check: Pass / Fail");
            if (label == "Mean" || label == "Std")
                Tooltip("Weighed by the area of the surface each vertex stands for (points of a cloud alike)");
            if (label.rfind("Above", 0) == 0) Tooltip("Counts vertices");
            start = end + 1;
        }
        ImGui::EndTable();
    }
    ImGui::Separator();
    if (ImGui::Button("Copy Table")) ImGui::SetClipboardText(text.c_str());
}

bool DrawDeviationInfo(const DeviationSettings& settings, const std::vector<RGB8>& steps,
                       const std::vector<std::string>& labels, const DeviationStats&) {
    const DeviationState& state = GetDeviationState();
    if (ImGui::GetCurrentContext() == nullptr || state.primary.empty() || steps.empty() ||
        labels.size() != steps.size() + 1)
        return false;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    if (state.panelMode == eDeviationPanelHost)
        ImGui::SetNextWindowPos(display, ImGuiCond_Appearing, ImVec2(1, 1));
    else
        ImGui::SetNextWindowPos(ImVec2(display.x, GetMainMenuBarHeight()), ImGuiCond_Always, ImVec2(1, 0));
    // Wide enough for the tab names and for the colour bar's labels, however many decimals the
    // displayed unit gives them.
    const ImGuiStyle& style = ImGui::GetStyle();
    float labelWidth = 0;
    for (const std::string& label : labels) labelWidth = std::max(labelWidth, ImGui::CalcTextSize(label.c_str()).x);
    const float width = std::max({ImGui::CalcTextSize("Colorbar").x + ImGui::CalcTextSize("Stats").x + 20,
                                  0.1f * display.x,
                                  ColorbarWidthForLabels(labelWidth, style.ItemInnerSpacing.x) +
                                      2 * (style.WindowPadding.x + style.WindowBorderSize)});
    const ImVec2 size(width, 0.75f * display.y);
    ImGui::SetNextWindowSize(size, ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSizeConstraints(size, ImVec2(FLT_MAX, 0.95f * display.y));
    ImGui::SetNextWindowBgAlpha(0.0f);
    if (ImGui::Begin("Deviation Info", nullptr, ImGuiWindowFlags_NoScrollbar)) {
        if (ImGui::BeginTabBar("DeviationInfoTabBar")) {
            if (ImGui::BeginTabItem("Colorbar")) {
                if (ImGui::BeginChild("ColorbarContent", ImVec2(0, 0), false, ImGuiWindowFlags_NoScrollbar)) {
                    const ImVec2 avail = ImGui::GetContentRegionAvail();
                    DrawColorbar(avail.x, avail.y);
                }
                ImGui::EndChild();
                ImGui::EndTabItem();
            }
            if (ImGui::BeginTabItem("Stats")) {
                DrawDeviationStatsTable();
                ImGui::EndTabItem();
            }
            ImGui::EndTabBar();
        }
    }
    ImGui::End();
    (void)settings;
    return true;
}

void DrawDeviationCallouts(const std::vector<float>& values) {
    if (!IsDeviationShown()) return;
    DeviationState& state = GetDeviationState();
    const LMXMeshExt& map = state.map->mesh;
    const Mat4 model = map.GetModelMatrix();
    const float unit = GetDeviationUnitScale();
    int remove = -1;
    for (size_t i = 0; i < state.callouts.size(); ++i) {
        const DeviationCallout& c = state.callouts[i];
        if (c.vertex >= map.vertices.size()) continue;
        const Vec3 screen = LMXCamera::Instance().WorldToScreen(Mat4TransformPoint(model, map.vertices[c.vertex]));
        ImGui::SetNextWindowPos(ImVec2(screen.x, screen.y), ImGuiCond_FirstUseEver, ImVec2(0.5f, 0.5f));
        RGB8 colour = kDeviationNoValue;
        if (c.vertex < map.colours.size()) colour = {map.colours[c.vertex][1], map.colours[c.vertex][2], map.colours[c.vertex][3]};
        const float luminance = (0.2126f * colour[0] + 0.7152f * colour[1] + 0.0722f * colour[2]) / 255.0f;
        ImGui::PushStyleColor(ImGuiCol_WindowBg, ToImColor(colour));
        ImGui::PushStyleColor(ImGuiCol_Text, luminance > 0.4f ? IM_COL32(0, 0, 0, 255) : IM_COL32(255, 255, 255, 255));
        const std::string name = std::to_string(c.number) + "##callout";
        if (ImGui::Begin(name.c_str(), nullptr,
                         ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
                             ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus |
                             ImGuiWindowFlags_AlwaysAutoResize)) {
            const float v = c.vertex < values.size() ? values[c.vertex] : kNaN;
            ImGui::TextUnformatted(FormatDeviationLength(v, unit, "NAN").c_str());
            ImGui::SameLine();
            if (ColoredButton(std::string(kCloseGlyph) + "##close" + std::to_string(c.number), ImVec4(0, 0, 0, 0), true))
                remove = int(i);
            if (!ImGui::IsWindowAppearing()) {
                const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
                ImDrawList* bg = ImGui::GetBackgroundDrawList();
                bg->AddCircle(ImVec2(screen.x, screen.y), 5, IM_COL32(255, 255, 255, 200), 0, 2);
                bg->AddLine(ImVec2(screen.x, screen.y), ImVec2(pos.x + size.x / 2, pos.y + size.y / 2),
                            ToImColor(colour, 200), 2);
            }
        }
        ImGui::End();
        ImGui::PopStyleColor(2);
    }
    if (remove >= 0) state.callouts.erase(state.callouts.begin() + remove);
}

bool AddCalloutAtMouse() {
    if (ImGui::GetCurrentContext() == nullptr) return false;
    DrawDeviationCallouts(GetDeviationState().displayed);
    if (!IsClickWithoutDrag(kClickTolerance) || !IsDeviationShown()) return false;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const Vec3 world = PickSurfacePoint(int32_t(mouse.x), int32_t(mouse.y));
    if (std::isnan(world.x) || std::isnan(world.y) || std::isnan(world.z)) return false;
    DeviationState& state = GetDeviationState();
    Mat4 inverse;
    Mat4Inverse(state.map->mesh.GetModelMatrix(), inverse);
    const Vec3 local = Mat4TransformPoint(inverse, world);
    const int64_t vertex = FindNearestVertex(local, state.map->mesh, FLT_MAX);
    if (vertex < 0 || size_t(vertex) >= state.displayed.size() || std::isnan(state.displayed[size_t(vertex)]))
        return false;
    state.callouts.push_back({local.x, local.y, local.z, uint32_t(vertex), state.nextCalloutNumber++});
    return true;
}

bool DrawDeviationPanel(bool& open) {
    if (ImGui::GetCurrentContext() == nullptr) return false;
    DeviationState& state = GetDeviationState();
    const bool host = state.panelMode == eDeviationPanelHost;
    if (host) {
        const Vec2 at = ScaleToDisplay(0.04f, 0.0f);
        ImGui::SetNextWindowPos(ImVec2(at.x, 2 * GetMainMenuBarHeight()), ImGuiCond_Appearing, ImVec2(0, 0));
    } else {
        ImGui::SetNextWindowPos(ImVec2(0, GetMainMenuBarHeight()), ImGuiCond_Once, ImVec2(0, 0));
    }
    if (ImGui::Begin("Deviation", &open,
                     ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_AlwaysAutoResize)) {
        if (ImGui::IsWindowAppearing()) {
            EnsureDeviationEntities();
            if (!IsDeviationShown()) {
                SelectDeviationInputs();
                ShowDeviationInputs(true);
            }
            gPanel.candidates = LMXProject::Global().GetEntities();
            gPanel.referenceIndex = gPanel.targetIndex = -1;
        }
        DrawDeviationInputCombos();
        ImGui::PushItemWidth(5 * ImGui::GetFontSize());
        ImGui::SetNextItemOpen(state.settingsTreeNodeOpen);
        const bool nodeOpen = ImGui::TreeNode("Settings");
        state.settingsTreeNodeOpen = nodeOpen;
        bool changed = false;
        if (nodeOpen) {
            DrawDeviationSettings(changed);
            ImGui::TreePop();
        }
        if ((nodeOpen && changed) || state.colorbarSteps.empty()) RefreshDeviationColors();
        ImGui::PopItemWidth();
        ImGui::Separator();

        LMXEntity* reference = GetDeviationReferencePick();
        LMXEntity* target = GetDeviationTargetPick();
        if (EnabledButton("Calculate", reference != nullptr && reference != target)) CalculateDeviation();
        Tooltip("Calculate the Deviation");
        ImGui::SameLine();
        if (EnabledButton("Clear Callout", !state.callouts.empty())) state.callouts.clear();
        Tooltip("Clear Callouts. Click on deviation to create");
        if (EnabledButton("Export meshes", HasDeviationInputs()))
            ExportProjectDialog({state.reference, state.target});
        Tooltip("Export Deviation Analysis as LXB file.");
        ImGui::SameLine();
        if (EnabledButton("Save Report", IsDeviationShown())) {
            const std::string path =
                dialogs::SaveFile("Export Mesh or Point Cloud", "Report.html", {".html", "*.html"});
            if (!path.empty()) ExportDeviationReport(path);
        }
        Tooltip("Save a html deviation report.");
        if (!host) {
            ImGui::SameLine();
            if (EnabledButton("Share", HasDeviationInputs())) OpenShareDialog();
        }
    }
    ImGui::End();
    DrawDeviationInfo(GetDeviationSettings(), state.colorbarSteps, state.colorbarLabels, state.stats);
    AddCalloutAtMouse();
    if (!open) {
        ClearDeviation();
        return false;
    }
    return true;
}

bool ShowDeviationPanel() {
    SetActiveUIList(&DeviationUIList());
    GetSelectionToolMode() = 0;
    gPanel.open = true;
    return DrawDeviationPanel(gPanel.open);
}

int GetColorbarTop() { return gPanel.colorbarTop; }

void ResetDeviationPanelForTesting() { gPanel = PanelState{}; }

}  // namespace LMX
