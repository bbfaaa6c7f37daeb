// Plotting over Dear ImGui: the subset of the ImPlot interface that the framework's panels use
// (line, segment, scatter and histogram series in one plot frame with optional equal axes and
// auto-fitted or fixed limits). A plot context lives beside the ImGui context; the embedding
// application creates and destroys the two together.
//
// How a plot is drawn: BeginPlot reserves the frame as one ImGui item and answers whether it is
// shown; the Setup and Plot calls that follow only record axes and series; EndPlot fits the
// limits to this frame's data (auto-fitted axes, and every axis in the plot's first frame unless
// limits were set), widens one axis when the plot has equal axes, and then draws the frame, grid,
// ticks, series and legend. So a plot shows this frame's data at once, without a fitting frame.
// Series data is copied (as doubles) until EndPlot; plots take no mouse input in this subset.
#pragma once

#include <imgui.h>

struct ImPlotContext;

typedef int ImAxis;                // an axis: ImAxis_
typedef int ImPlotFlags;           // plot options: ImPlotFlags_
typedef int ImPlotAxisFlags;       // axis options: ImPlotAxisFlags_
typedef int ImPlotCond;            // when a limit applies: ImPlotCond_
typedef int ImPlotCol;             // style colours: ImPlotCol_
typedef int ImPlotStyleVar;        // style values: ImPlotStyleVar_
typedef int ImPlotLineFlags;       // ImPlotLineFlags_
typedef int ImPlotScatterFlags;    // ImPlotScatterFlags_
typedef int ImPlotHistogramFlags;  // ImPlotHistogramFlags_
typedef int ImPlotBin;             // automatic bin counts: ImPlotBin_

// Automatic values: a weight, size or colour taken from the style or the next palette colour.
#define IMPLOT_AUTO -1
#define IMPLOT_AUTO_COL ImVec4(0, 0, 0, -1)

// The first x and the first y axis; the others are named so that calls naming them compile,
// and they are ignored.
enum ImAxis_ { ImAxis_X1 = 0, ImAxis_X2, ImAxis_X3, ImAxis_Y1, ImAxis_Y2, ImAxis_Y3, ImAxis_COUNT };

enum ImPlotFlags_ {
    ImPlotFlags_None = 0,
    ImPlotFlags_NoTitle = 1 << 0,      // the title (text before "##") is not shown
    ImPlotFlags_NoLegend = 1 << 1,     // no legend of the series labels
    ImPlotFlags_NoMouseText = 1 << 2,  // accepted; this subset never shows mouse coordinates
    ImPlotFlags_NoInputs = 1 << 3,     // accepted; this subset takes no input
    ImPlotFlags_NoMenus = 1 << 4,      // accepted; this subset has no context menus
    ImPlotFlags_NoBoxSelect = 1 << 5,  // accepted
    ImPlotFlags_NoFrame = 1 << 6,      // no frame background
    ImPlotFlags_Equal = 1 << 7,        // one unit spans as many pixels on x as on y
    ImPlotFlags_CanvasOnly =
        ImPlotFlags_NoTitle | ImPlotFlags_NoLegend | ImPlotFlags_NoMenus | ImPlotFlags_NoBoxSelect | ImPlotFlags_NoMouseText,
};

enum ImPlotAxisFlags_ {
    ImPlotAxisFlags_None = 0,
    ImPlotAxisFlags_NoLabel = 1 << 0,
    ImPlotAxisFlags_NoGridLines = 1 << 1,
    ImPlotAxisFlags_NoTickMarks = 1 << 2,
    ImPlotAxisFlags_NoTickLabels = 1 << 3,
    ImPlotAxisFlags_NoInitialFit = 1 << 4,  // the first frame keeps the default range [0, 1]
    ImPlotAxisFlags_Invert = 1 << 10,       // values grow to the left (x) or downwards (y)
    ImPlotAxisFlags_AutoFit = 1 << 11,      // fitted to the data of every frame
    ImPlotAxisFlags_NoDecorations =
        ImPlotAxisFlags_NoLabel | ImPlotAxisFlags_NoGridLines | ImPlotAxisFlags_NoTickMarks | ImPlotAxisFlags_NoTickLabels,
};

enum ImPlotCond_ { ImPlotCond_None = 0, ImPlotCond_Always = 1, ImPlotCond_Once = 2 };

enum ImPlotCol_ {
    ImPlotCol_Line = 0,    // the next series' line colour (auto: the palette)
    ImPlotCol_Fill,        // the next series' fill colour (auto: the line colour)
    ImPlotCol_FrameBg,     // frame background (auto: ImGui's frame background)
    ImPlotCol_PlotBg,      // plot area background (auto: ImGui's window background, darkened)
    ImPlotCol_PlotBorder,  // plot area border (auto: ImGui's border colour)
    ImPlotCol_LegendBg,
    ImPlotCol_AxisText,    // tick and axis labels (auto: ImGui's text colour)
    ImPlotCol_AxisGrid,    // grid lines (auto: the axis text at a quarter alpha)
    ImPlotCol_TitleText,
    ImPlotCol_COUNT
};

enum ImPlotStyleVar_ {
    ImPlotStyleVar_LineWeight = 0,  // float, pixels
    ImPlotStyleVar_MarkerSize,      // float, radius in pixels
    ImPlotStyleVar_FillAlpha,       // float
    ImPlotStyleVar_PlotBorderSize,  // float, pixels
    ImPlotStyleVar_MajorTickLen,    // float, pixels
    ImPlotStyleVar_PlotPadding,     // ImVec2: between the frame and the plot area
    ImPlotStyleVar_LabelPadding,    // ImVec2: between tick labels and the plot area
    ImPlotStyleVar_LegendPadding,   // ImVec2
    ImPlotStyleVar_PlotDefaultSize, // ImVec2: the size of a plot given no size
    ImPlotStyleVar_COUNT
};

enum ImPlotLineFlags_ {
    ImPlotLineFlags_None = 0,
    ImPlotLineFlags_Segments = 1 << 10,  // points (0, 1), (2, 3), ... are separate segments
    ImPlotLineFlags_Loop = 1 << 11,      // the last point joins the first
};

enum ImPlotScatterFlags_ { ImPlotScatterFlags_None = 0 };

enum ImPlotHistogramFlags_ {
    ImPlotHistogramFlags_None = 0,
    ImPlotHistogramFlags_Horizontal = 1 << 10,  // bins along y, counts along x
    ImPlotHistogramFlags_Cumulative = 1 << 11,  // each bin adds the bins before it
    ImPlotHistogramFlags_Density = 1 << 12,     // counts divided by (total x bin width)
    ImPlotHistogramFlags_NoOutliers = 1 << 13,  // values outside the range leave the total
};

// Automatic bin counts from the number n of values.
enum ImPlotBin_ {
    ImPlotBin_Sqrt = -1,     // ceil(sqrt(n))
    ImPlotBin_Sturges = -2,  // ceil(log2(n)) + 1
    ImPlotBin_Rice = -3,     // ceil(2 n^(1/3))
    ImPlotBin_Scott = -4,    // width 3.49 sigma / n^(1/3)
};

struct ImPlotRange {
    double Min = 0, Max = 0;
    ImPlotRange() = default;
    ImPlotRange(double min, double max) : Min(min), Max(max) {}
    double Size() const { return Max - Min; }
};

struct ImPlotRect {
    ImPlotRange X, Y;
};

struct ImPlotStyle {
    float LineWeight = 1.0f;
    float MarkerSize = 4.0f;
    float FillAlpha = 1.0f;
    float PlotBorderSize = 1.0f;
    float MajorTickLen = 10.0f;
    ImVec2 PlotPadding = ImVec2(10, 10);
    ImVec2 LabelPadding = ImVec2(5, 5);
    ImVec2 LegendPadding = ImVec2(10, 10);
    ImVec2 PlotDefaultSize = ImVec2(400, 300);
    ImVec4 Colors[ImPlotCol_COUNT];  // IMPLOT_AUTO_COL entries follow ImGui's style
    ImPlotStyle();
};

namespace ImPlot {

// Creates a context and makes it current when none is.
ImPlotContext* CreateContext();
// Destroys the given context, or the current one when null; the current one is then none.
void DestroyContext(ImPlotContext* context = nullptr);
ImPlotContext* GetCurrentContext();
void SetCurrentContext(ImPlotContext* context);

// The current context's style (a context must be current).
ImPlotStyle& GetStyle();

// Starts a plot in the current ImGui window. A size component of 0 takes the style's default,
// a negative one the available region minus its magnitude. False (and no EndPlot to call) when
// there is no current plot or ImGui context, no current window, or the frame is clipped away.
bool BeginPlot(const char* title_id, const ImVec2& size = ImVec2(-1, 0), ImPlotFlags flags = 0);
// Fits, draws and ends the plot begun by the last BeginPlot that answered true.
void EndPlot();

// Axis setup, between BeginPlot and EndPlot. A label of null or starting with "##" is not shown.
void SetupAxis(ImAxis axis, const char* label = nullptr, ImPlotAxisFlags flags = 0);
void SetupAxes(const char* xLabel, const char* yLabel, ImPlotAxisFlags xFlags = 0, ImPlotAxisFlags yFlags = 0);
// Limits for this frame (Always) or for the plot's first frame (Once). A range that is empty,
// reversed or not finite is ignored. An auto-fitted axis fits anyway.
void SetupAxisLimits(ImAxis axis, double min, double max, ImPlotCond cond = ImPlotCond_Once);
void SetupAxesLimits(double xMin, double xMax, double yMin, double yMax, ImPlotCond cond = ImPlotCond_Once);
// Accepted for compatibility: setup ends at EndPlot in this subset.
void SetupFinish();

// Style of the next series only.
void SetNextLineStyle(const ImVec4& colour = IMPLOT_AUTO_COL, float weight = IMPLOT_AUTO);
void SetNextFillStyle(const ImVec4& colour = IMPLOT_AUTO_COL, float alpha = IMPLOT_AUTO);
void SetNextMarkerStyle(float size = IMPLOT_AUTO, const ImVec4& fill = IMPLOT_AUTO_COL);

// Series. T is float, double, int or unsigned int. Labels are shown in the legend up to "##".
// Non-finite points are skipped (a line breaks there). offset rotates the start of the data and
// stride is the distance in bytes between values, as in ImPlot.
template <typename T>
void PlotLine(const char* label, const T* values, int count, double xscale = 1, double xstart = 0,
              ImPlotLineFlags flags = 0, int offset = 0, int stride = sizeof(T));
template <typename T>
void PlotLine(const char* label, const T* xs, const T* ys, int count, ImPlotLineFlags flags = 0, int offset = 0,
              int stride = sizeof(T));
template <typename T>
void PlotScatter(const char* label, const T* values, int count, double xscale = 1, double xstart = 0,
                 ImPlotScatterFlags flags = 0, int offset = 0, int stride = sizeof(T));
template <typename T>
void PlotScatter(const char* label, const T* xs, const T* ys, int count, ImPlotScatterFlags flags = 0, int offset = 0,
                 int stride = sizeof(T));
// Bins the finite values within range (the data's own range when the range is empty) and draws
// one bar per bin, bar width = bin width x barScale. Answers the largest bin height (0 when no
// value was binned or outside a plot).
template <typename T>
double PlotHistogram(const char* label, const T* values, int count, int bins = ImPlotBin_Sturges,
                     double barScale = 1.0, ImPlotRange range = ImPlotRange(), ImPlotHistogramFlags flags = 0);

// Style stacks of the current context; pops of more than were pushed stop at the bottom.
void PushStyleColor(ImPlotCol index, ImU32 colour);
void PushStyleColor(ImPlotCol index, const ImVec4& colour);
void PopStyleColor(int count = 1);
void PushStyleVar(ImPlotStyleVar index, float value);
void PushStyleVar(ImPlotStyleVar index, const ImVec2& value);
void PopStyleVar(int count = 1);

// Queries of the plot drawn last (after EndPlot) or of the current plot's last frame (between
// BeginPlot and EndPlot): its axis limits, the screen rectangle of its plot area, and the
// number of series it drew.
ImPlotRect GetPlotLimits();
ImVec2 GetPlotPos();
ImVec2 GetPlotSize();
int GetPlotItemCount();

}  // namespace ImPlot
