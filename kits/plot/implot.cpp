/*
 * Records series between BeginPlot and EndPlot, then fits, lays out and draws them through the
 * ImGui draw list. The current context holds the shared state: the style with its undo stacks, the
 * per-id plot states, and the open plot's axes, series and point buffer. The Plot templates copy
 * caller data into that buffer as doubles; EndPlot derives extents, limits, ticks and a Transform
 * from it, and DrawSeries uses the Transform to reach pixels. Setup, Plot and EndPlot calls do
 * nothing unless BeginPlot has answered true. Limits stay in PlotState under the plot's id, so a
 * later frame starts from them.
 */
#include "kits/plot/implot.h"

#include <imgui_internal.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct Point {
    double x, y;
};

// Bars and BarsHorizontal store identical points; DataExtents and DrawSeries swap the axes for the
// horizontal kind.
enum class SeriesKind { Line, Segments, Loop, Scatter, Bars, BarsHorizontal };

// One recorded series: its points live in the plot's shared point buffer. Bars store
// (bin centre, height); their width is barWidth.
struct Series {
    SeriesKind kind = SeriesKind::Line;
    std::string label;  // shown in the legend (text before "##"); empty: not listed
    ImU32 colour = 0;
    // Used for bars and their legend swatch; the other kinds draw with colour.
    ImU32 fill = 0;
    float weight = 1;
    float markerSize = 4;
    double barWidth = 0;
    // A range of indices into the point buffer rather than a pointer, because the buffer may
    // reallocate while later series are added.
    size_t first = 0, count = 0;
};

// BeginPlot resets both axes, so labels, flags and limits have to be set up again in every frame.
struct Axis {
    std::string label;
    ImPlotAxisFlags flags = 0;
    bool haveLimits = false;
    ImPlotCond limitsCond = ImPlotCond_Once;
    ImPlotRange limits;
};

// What persists per plot id between frames.
struct PlotState {
    bool drawn = false;  // drawn at least once: the first-frame fit and Once limits are done
    // The default [0, 1] shows until a fit or a set limit replaces it.
    ImPlotRect limits{{0, 1}, {0, 1}};
    ImVec2 plotPos{0, 0}, plotSize{0, 0};
    int itemCount = 0;
};

// Every field starts as automatic, so assigning a fresh NextStyle clears whatever was pending.
struct NextStyle {
    ImVec4 line = IMPLOT_AUTO_COL;
    ImVec4 fill = IMPLOT_AUTO_COL;
    ImVec4 markerFill = IMPLOT_AUTO_COL;
    float weight = IMPLOT_AUTO;
    float fillAlpha = IMPLOT_AUTO;
    float markerSize = IMPLOT_AUTO;
};

// An undo record: the colour an entry had before a push, put back by the matching pop.
struct ColourMod {
    ImPlotCol index;
    ImVec4 old;
};

struct VarMod {
    ImPlotStyleVar index;
    ImVec2 old;  // a float value is held in x
};

}  // namespace

struct ImPlotContext {
    ImPlotStyle style;
    std::vector<ColourMod> colourStack;
    std::vector<VarMod> varStack;
    std::unordered_map<ImGuiID, PlotState> plots;

    // The plot between BeginPlot and EndPlot.
    bool inPlot = false;
    // Points into plots and is null outside a plot. Elements of an unordered_map keep their
    // address when others are inserted, so it stays valid until EndPlot.
    PlotState* state = nullptr;
    ImPlotFlags flags = 0;
    std::string title;
    ImVec2 frameMin, frameMax;
    Axis axes[2];  // x, y
    std::vector<Series> series;
    std::vector<Point> points;
    NextStyle next;
    int paletteIndex = 0;

    // The plot drawn last, for the queries after EndPlot.
    PlotState last;
};

namespace ImPlot {

namespace {

// Not an owner: a context lives until DestroyContext is called for it, whether or not it is the
// current one.
ImPlotContext* gCurrent = nullptr;

// A palette of distinct colours for series without a colour of their own.
const ImVec4 kPalette[] = {
    {0.298f, 0.447f, 0.690f, 1}, {0.867f, 0.518f, 0.322f, 1}, {0.333f, 0.659f, 0.408f, 1},
    {0.769f, 0.306f, 0.322f, 1}, {0.506f, 0.447f, 0.698f, 1}, {0.576f, 0.471f, 0.376f, 1},
    {0.855f, 0.545f, 0.765f, 1}, {0.549f, 0.549f, 0.549f, 1}, {0.800f, 0.725f, 0.455f, 1},
    {0.392f, 0.710f, 0.804f, 1},
};

// A negative alpha marks a colour as automatic, so a fully transparent colour (alpha 0) is still
// an explicit choice.
bool IsAuto(const ImVec4& c) { return c.w < 0; }
bool Finite(double v) { return std::isfinite(v); }

// The text of a label before "##".
std::string Visible(const char* label) {
    if (label == nullptr) return {};
    const char* hash = std::strstr(label, "##");
    return hash != nullptr ? std::string(label, size_t(hash - label)) : std::string(label);
}

// Automatic entries are looked up in ImGui's style on each call, so plots follow a theme change at
// once. A context must be current.
ImVec4 StyleColour(ImPlotCol index) {
    const ImPlotStyle& s = gCurrent->style;
    if (!IsAuto(s.Colors[index])) return s.Colors[index];
    const ImGuiStyle& g = ImGui::GetStyle();
    switch (index) {
    case ImPlotCol_FrameBg: return g.Colors[ImGuiCol_FrameBg];
    case ImPlotCol_PlotBg: {
        ImVec4 c = g.Colors[ImGuiCol_WindowBg];
        return {c.x * 0.85f, c.y * 0.85f, c.z * 0.85f, c.w};
    }
    case ImPlotCol_PlotBorder: return g.Colors[ImGuiCol_Border];
    case ImPlotCol_LegendBg: return g.Colors[ImGuiCol_PopupBg];
    case ImPlotCol_AxisGrid: {
        ImVec4 c = g.Colors[ImGuiCol_Text];
        return {c.x, c.y, c.z, c.w * 0.25f};
    }
    default: return g.Colors[ImGuiCol_Text];
    }
}

ImU32 StyleU32(ImPlotCol index) { return ImGui::ColorConvertFloat4ToU32(StyleColour(index)); }

// The common guard of the setup and recording calls. Past it, gCurrent and its state pointer can
// be used without further checks.
bool Active() { return gCurrent != nullptr && gCurrent->inPlot; }

// Starts a series: resolves the next-item style and the palette, and clears the next style.
Series& BeginSeries(SeriesKind kind, const char* label) {
    ImPlotContext& c = *gCurrent;
    Series s;
    s.kind = kind;
    s.label = Visible(label);
    ImVec4 line = c.next.line;
    if (IsAuto(line)) line = c.style.Colors[ImPlotCol_Line];
    // Only a series without a line colour from the next style or the plot style advances the
    // palette. Ten entries wrap around, so the eleventh such series has the first colour again.
    if (IsAuto(line)) line = kPalette[size_t(c.paletteIndex++) % std::size(kPalette)];
    ImVec4 fill = c.next.fill;
    if (IsAuto(fill)) fill = c.style.Colors[ImPlotCol_Fill];
    if (IsAuto(fill)) fill = line;
    const float alpha = c.next.fillAlpha >= 0 ? c.next.fillAlpha : c.style.FillAlpha;
    // The alpha scales an explicit fill as well: a fill of alpha 0.5 with a fill alpha of 0.5 ends
    // at 0.25.
    fill.w *= alpha;
    // Comes after the fill has been derived, so a marker colour replaces the drawn colour but not
    // the fallback fill, and the palette has already moved on if it was needed.
    if (kind == SeriesKind::Scatter && !IsAuto(c.next.markerFill)) line = c.next.markerFill;
    s.colour = ImGui::ColorConvertFloat4ToU32(line);
    s.fill = ImGui::ColorConvertFloat4ToU32(fill);
    s.weight = c.next.weight >= 0 ? c.next.weight : c.style.LineWeight;
    s.markerSize = c.next.markerSize >= 0 ? c.next.markerSize : c.style.MarkerSize;
    // Must be read before the caller appends points, since it marks where this series begins.
    s.first = c.points.size();
    c.next = NextStyle();
    c.series.push_back(s);
    return c.series.back();
}

// Reads element i of a rotated ring of count values. Adding count makes a negative offset work:
// with count 5, offset -2 and i 0, the remainder is -2, then 3, so reading starts at element 3.
// Count must be above zero.
template <typename T>
double ValueAt(const T* data, int count, int offset, int stride, int i) {
    const int k = ((offset % count) + count + i) % count;
    T v;
    // Copied bytewise because a caller's stride may place values at addresses that are not aligned
    // for T.
    std::memcpy(&v, reinterpret_cast<const char*>(data) + size_t(k) * size_t(stride), sizeof(T));
    return double(v);
}

// Rejected input returns before BeginSeries, so a pending next style then waits for the next
// accepted series. The same offset and stride apply to xs and ys.
template <typename T>
void RecordXY(SeriesKind kind, const char* label, const T* xs, const T* ys, int count, int offset, int stride) {
    if (!Active() || xs == nullptr || ys == nullptr || count <= 0 || stride <= 0) return;
    Series& s = BeginSeries(kind, label);
    std::vector<Point>& pts = gCurrent->points;
    pts.reserve(pts.size() + size_t(count));
    for (int i = 0; i < count; ++i)
        pts.push_back({ValueAt(xs, count, offset, stride, i), ValueAt(ys, count, offset, stride, i)});
    s.count = size_t(count);
}

// Supplies x from the index: with xscale 0.5 and xstart 10 the points lie at 10, 10.5, 11. The
// offset rotates only the values; x still rises from xstart.
template <typename T>
void RecordValues(SeriesKind kind, const char* label, const T* values, int count, double xscale, double xstart,
                  int offset, int stride) {
    if (!Active() || values == nullptr || count <= 0 || stride <= 0) return;
    Series& s = BeginSeries(kind, label);
    std::vector<Point>& pts = gCurrent->points;
    pts.reserve(pts.size() + size_t(count));
    for (int i = 0; i < count; ++i) pts.push_back({xstart + xscale * i, ValueAt(values, count, offset, stride, i)});
    s.count = size_t(count);
}

// Segments wins when both flags are set.
SeriesKind LineKind(ImPlotLineFlags flags) {
    if (flags & ImPlotLineFlags_Segments) return SeriesKind::Segments;
    if (flags & ImPlotLineFlags_Loop) return SeriesKind::Loop;
    return SeriesKind::Line;
}

// Skipping infinities and NaN keeps one bad value from spoiling the whole range.
void Extend(ImPlotRange& r, double v) {
    if (!Finite(v)) return;
    r.Min = std::min(r.Min, v);
    r.Max = std::max(r.Max, v);
}

// The extents of every recorded series on x and y (min > max when there is no data).
ImPlotRect DataExtents(const ImPlotContext& c) {
    // Inverted infinities are the empty range: the first finite value replaces both ends, and
    // FitRange recognises an untouched range by Min being above Max.
    ImPlotRect e{{kInf, -kInf}, {kInf, -kInf}};
    for (const Series& s : c.series) {
        for (size_t i = s.first; i < s.first + s.count; ++i) {
            const Point p = c.points[i];
            // A point with one bad coordinate is left out whole, as DrawSeries does not show it
            // either.
            if (!Finite(p.x) || !Finite(p.y)) continue;
            if (s.kind == SeriesKind::Bars) {
                Extend(e.X, p.x - s.barWidth / 2);
                Extend(e.X, p.x + s.barWidth / 2);
                // Bars grow from zero, so zero belongs to the extent even when all heights are far
                // from it.
                Extend(e.Y, 0);
                Extend(e.Y, p.y);
            } else if (s.kind == SeriesKind::BarsHorizontal) {
                Extend(e.Y, p.x - s.barWidth / 2);
                Extend(e.Y, p.x + s.barWidth / 2);
                Extend(e.X, 0);
                Extend(e.X, p.y);
            } else {
                Extend(e.X, p.x);
                Extend(e.Y, p.y);
            }
        }
    }
    return e;
}

// A range fitted to data: a single value is widened by 0.5 each side.
bool FitRange(ImPlotRange& r, const ImPlotRange& data) {
    if (!(data.Min <= data.Max)) return false;
    r = data;
    if (r.Max - r.Min <= 0) {
        r.Min -= 0.5;
        r.Max += 0.5;
    }
    return true;
}

// Order of precedence: auto-fit, then set limits, then the first-frame fit. When none applies, r
// keeps the range stored from the previous frame, and the same holds for a fit without data.
void ResolveAxis(ImPlotRange& r, const Axis& axis, const ImPlotRange& data, bool firstFrame) {
    if (axis.flags & ImPlotAxisFlags_AutoFit) {
        FitRange(r, data);
        return;
    }
    if (axis.haveLimits && (axis.limitsCond == ImPlotCond_Always || firstFrame)) {
        r = axis.limits;
        return;
    }
    if (firstFrame && !(axis.flags & ImPlotAxisFlags_NoInitialFit)) FitRange(r, data);
}

// Widens the range that has fewer units per pixel so that both axes have the same.
void MakeEqual(ImPlotRect& l, float width, float height) {
    if (width <= 0 || height <= 0) return;
    const double ux = l.X.Size() / width, uy = l.Y.Size() / height;
    if (ux < uy) {
        const double c = (l.X.Min + l.X.Max) / 2, half = uy * width / 2;
        l.X = {c - half, c + half};
    } else if (uy < ux) {
        const double c = (l.Y.Min + l.Y.Max) / 2, half = ux * height / 2;
        l.Y = {c - half, c + half};
    }
}

// Tick positions at a "nice" step (1, 2 or 5 times a power of ten), about one per spacing pixels.
struct Ticks {
    std::vector<double> values;
    // Either empty or exactly one per value, so both lists can be walked with one index.
    std::vector<std::string> labels;
    float maxWidth = 0;
};

// Range 0 to 10 over 200 pixels at spacing 60 wants 3 steps, so raw is 3.33 and magnitude 1; 1 and
// 2 are too small, 5 is taken, and the ticks are 0, 5 and 10. An empty range or no pixels gives no
// ticks.
Ticks MakeTicks(const ImPlotRange& r, float pixels, float spacing, bool withLabels) {
    Ticks t;
    const double size = r.Size();
    if (!(size > 0) || !Finite(size) || pixels <= 0) return t;
    const double wanted = std::max(2.0, std::floor(double(pixels) / spacing));
    const double raw = size / wanted;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    double step = magnitude;
    // Magnitude is the power of ten at or below raw, so the factor 10 is the fallback for a raw
    // step above 5 times it.
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        step = m * magnitude;
        if (step >= raw) break;
    }
    // Just enough digits to tell neighbouring ticks apart: a step of 0.5 has a floored logarithm
    // of -1 and gets one decimal, a step of 5 gets none.
    const int decimals = std::max(0, -int(std::floor(std::log10(step))));
    const double start = std::ceil(r.Min / step) * step;
    // Each value is computed from start rather than by repeated addition, so rounding errors do
    // not build up. The bound ends the loop even where adding a step no longer changes the value.
    for (int i = 0; i < 1000; ++i) {
        double v = start + i * step;
        // The small tolerance keeps a last tick that rounding has pushed just past the end of the
        // range.
        if (v > r.Max + step * 1e-9) break;
        // Removes rounding residue and negative zero, which would be printed as "-0". A range
        // starting at -0.3 with step 0.5 does reach this, as the ceiling of -0.6 is negative zero.
        if (std::fabs(v) < step * 1e-9) v = 0;
        t.values.push_back(v);
        if (withLabels) {
            char buf[64];
            // to_chars writes no terminator, so one byte of the buffer is held back for it.
            const auto res = std::to_chars(buf, buf + sizeof buf - 1, v, std::chars_format::fixed, decimals);
            *res.ptr = 0;
            t.labels.emplace_back(buf);
            t.maxWidth = std::max(t.maxWidth, ImGui::CalcTextSize(buf).x);
        }
    }
    return t;
}

// Maps plot coordinates to the screen within the plot area.
struct Transform {
    ImPlotRect l;
    ImVec2 min, max;
    bool invertX = false, invertY = false;

    float X(double x) const {
        const double f = (x - l.X.Min) / l.X.Size();
        return float(invertX ? max.x - f * (max.x - min.x) : min.x + f * (max.x - min.x));
    }
    float Y(double y) const {
        const double f = (y - l.Y.Min) / l.Y.Size();
        return float(invertY ? min.y + f * (max.y - min.y) : max.y - f * (max.y - min.y));
    }
    ImVec2 P(const Point& p) const { return {X(p.x), Y(p.y)}; }
};

// True when both ends lie beyond the same edge, so the segment cannot cross the area. A segment
// that passes a corner may still answer false; the clip rectangle then hides it.
bool Outside(const ImVec2& a, const ImVec2& b, const ImVec2& min, const ImVec2& max) {
    return (a.x < min.x && b.x < min.x) || (a.x > max.x && b.x > max.x) || (a.y < min.y && b.y < min.y) ||
           (a.y > max.y && b.y > max.y);
}

// Expects the clip rectangle to be set to the plot area by the caller, as shapes that are partly
// or, for bars, wholly outside are still submitted.
void DrawSeries(ImDrawList& dl, const ImPlotContext& c, const Series& s, const Transform& t) {
    const Point* p = c.points.data() + s.first;
    const size_t n = s.count;
    auto finite = [](const Point& q) { return Finite(q.x) && Finite(q.y); };
    auto line = [&](const Point& a, const Point& b) {
        // One bad end drops the segment, which leaves a gap in a line instead of joining the
        // points on either side.
        if (!finite(a) || !finite(b)) return;
        const ImVec2 pa = t.P(a), pb = t.P(b);
        if (!Outside(pa, pb, t.min, t.max)) dl.AddLine(pa, pb, s.colour, s.weight);
    };
    switch (s.kind) {
    case SeriesKind::Line:
    case SeriesKind::Loop:
        for (size_t i = 1; i < n; ++i) line(p[i - 1], p[i]);
        // With two points the closing line would only cover the first one again.
        if (s.kind == SeriesKind::Loop && n > 2) line(p[n - 1], p[0]);
        break;
    case SeriesKind::Segments:
        // Takes points in pairs; with five points, 0-1 and 2-3 are drawn and the unpaired last one
        // is not.
        for (size_t i = 1; i < n; i += 2) line(p[i - 1], p[i]);
        break;
    case SeriesKind::Scatter:
        for (size_t i = 0; i < n; ++i) {
            if (!finite(p[i])) continue;
            const ImVec2 q = t.P(p[i]);
            const float r = s.markerSize;
            // The radius is part of the test so that a marker centred just outside still shows its
            // visible edge.
            if (q.x + r < t.min.x || q.x - r > t.max.x || q.y + r < t.min.y || q.y - r > t.max.y) continue;
            dl.AddCircleFilled(q, r, s.colour, 10);
        }
        break;
    case SeriesKind::Bars:
    case SeriesKind::BarsHorizontal:
        for (size_t i = 0; i < n; ++i) {
            if (!finite(p[i]) || p[i].y == 0) continue;
            const double lo = p[i].x - s.barWidth / 2, hi = p[i].x + s.barWidth / 2;
            ImVec2 a, b;
            if (s.kind == SeriesKind::Bars) {
                a = {t.X(lo), t.Y(0)};
                b = {t.X(hi), t.Y(p[i].y)};
            } else {
                a = {t.X(0), t.Y(lo)};
                b = {t.X(p[i].y), t.Y(hi)};
            }
            // The corners can come in any order, depending on the sign of the height and on
            // inverted axes, so they are sorted into minimum and maximum.
            const ImVec2 mn{std::min(a.x, b.x), std::min(a.y, b.y)}, mx{std::max(a.x, b.x), std::max(a.y, b.y)};
            dl.AddRectFilled(mn, mx, s.fill);
        }
        break;
    }
}

}  // namespace

ImPlotContext* CreateContext() {
    auto* context = new ImPlotContext();
    if (!gCurrent) gCurrent = context;
    return context;
}

// The current pointer is cleared before the delete so that it cannot dangle. Destroying another
// context leaves the current one in place.
void DestroyContext(ImPlotContext* context) {
    if (!context) context = gCurrent;
    if (!context) return;
    if (context == gCurrent) gCurrent = nullptr;
    delete context;
}

ImPlotContext* GetCurrentContext() { return gCurrent; }
void SetCurrentContext(ImPlotContext* context) { gCurrent = context; }

ImPlotStyle& GetStyle() { return gCurrent->style; }

// Plots cannot nest: a second call inside an open plot answers false. The whole titleId, including
// the part after "##", identifies the stored state, together with ImGui's id stack.
bool BeginPlot(const char* titleId, const ImVec2& size, ImPlotFlags flags) {
    if (gCurrent == nullptr || ImGui::GetCurrentContext() == nullptr || titleId == nullptr || gCurrent->inPlot)
        return false;
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    if (!g.WithinFrameScope || g.CurrentWindow == nullptr || g.CurrentWindow->SkipItems) return false;
    ImPlotContext& c = *gCurrent;
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    ImVec2 frame = size;
    if (frame.x == 0) frame.x = c.style.PlotDefaultSize.x;
    if (frame.y == 0) frame.y = c.style.PlotDefaultSize.y;
    // A width of -1 with 500 pixels available gives 499; the floor of one pixel covers magnitudes
    // larger than the region.
    if (frame.x < 0) frame.x = std::max(1.0f, avail.x + frame.x);
    if (frame.y < 0) frame.y = std::max(1.0f, avail.y + frame.y);
    const ImGuiID id = ImGui::GetID(titleId);
    // Read before Dummy, which moves the cursor past the frame.
    c.frameMin = ImGui::GetCursorScreenPos();
    c.frameMax = {c.frameMin.x + frame.x, c.frameMin.y + frame.y};
    ImGui::Dummy(frame);
    // The space has been reserved by now, so the window's layout is the same whether or not the
    // plot is seen. The stored state is untouched, so the first-frame fit waits for the first
    // visible frame.
    if (!ImGui::IsItemVisible()) return false;
    c.inPlot = true;
    c.state = &c.plots[id];
    c.flags = flags;
    c.title = (flags & ImPlotFlags_NoTitle) ? std::string() : Visible(titleId);
    c.axes[0] = Axis();
    c.axes[1] = Axis();
    c.series.clear();
    c.points.clear();
    // Discards a next-item style set before the plot began; such calls belong after BeginPlot.
    c.next = NextStyle();
    c.paletteIndex = 0;
    return true;
}

// Replaces label and flags but not the limits, so it can come before or after SetupAxisLimits.
void SetupAxis(ImAxis axis, const char* label, ImPlotAxisFlags flags) {
    if (!Active() || (axis != ImAxis_X1 && axis != ImAxis_Y1)) return;
    Axis& a = gCurrent->axes[axis == ImAxis_X1 ? 0 : 1];
    a.label = Visible(label);
    a.flags = flags;
}

void SetupAxes(const char* xLabel, const char* yLabel, ImPlotAxisFlags xFlags, ImPlotAxisFlags yFlags) {
    SetupAxis(ImAxis_X1, xLabel, xFlags);
    SetupAxis(ImAxis_Y1, yLabel, yFlags);
}

void SetupAxisLimits(ImAxis axis, double min, double max, ImPlotCond cond) {
    if (!Active() || (axis != ImAxis_X1 && axis != ImAxis_Y1)) return;
    // A rejected range leaves limits set earlier in the same frame in force.
    if (!Finite(min) || !Finite(max) || !(max > min)) return;
    Axis& a = gCurrent->axes[axis == ImAxis_X1 ? 0 : 1];
    a.haveLimits = true;
    // Every condition other than Always, ImPlotCond_None included, counts as Once.
    a.limitsCond = cond == ImPlotCond_Always ? ImPlotCond_Always : ImPlotCond_Once;
    a.limits = {min, max};
}

void SetupAxesLimits(double xMin, double xMax, double yMin, double yMax, ImPlotCond cond) {
    SetupAxisLimits(ImAxis_X1, xMin, xMax, cond);
    SetupAxisLimits(ImAxis_Y1, yMin, yMax, cond);
}

void SetupFinish() {}

// Sets both values together: a second call without a weight makes the weight automatic again. The
// fill and marker setters work the same way.
void SetNextLineStyle(const ImVec4& colour, float weight) {
    if (gCurrent == nullptr) return;
    gCurrent->next.line = colour;
    gCurrent->next.weight = weight;
}

void SetNextFillStyle(const ImVec4& colour, float alpha) {
    if (gCurrent == nullptr) return;
    gCurrent->next.fill = colour;
    gCurrent->next.fillAlpha = alpha;
}

void SetNextMarkerStyle(float size, const ImVec4& fill) {
    if (gCurrent == nullptr) return;
    gCurrent->next.markerSize = size;
    gCurrent->next.markerFill = fill;
}

template <typename T>
void PlotLine(const char* label, const T* values, int count, double xscale, double xstart, ImPlotLineFlags flags,
              int offset, int stride) {
    RecordValues(LineKind(flags), label, values, count, xscale, xstart, offset, stride);
}

template <typename T>
void PlotLine(const char* label, const T* xs, const T* ys, int count, ImPlotLineFlags flags, int offset, int stride) {
    RecordXY(LineKind(flags), label, xs, ys, count, offset, stride);
}

template <typename T>
void PlotScatter(const char* label, const T* values, int count, double xscale, double xstart, ImPlotScatterFlags,
                 int offset, int stride) {
    RecordValues(SeriesKind::Scatter, label, values, count, xscale, xstart, offset, stride);
}

template <typename T>
void PlotScatter(const char* label, const T* xs, const T* ys, int count, ImPlotScatterFlags, int offset, int stride) {
    RecordXY(SeriesKind::Scatter, label, xs, ys, count, offset, stride);
}

// Two passes: the first finds the data range and the sums for the bin width, the second counts.
// BeginSeries comes after both, so a call without finite values adds no series and leaves the
// pending style alone.
template <typename T>
double PlotHistogram(const char* label, const T* values, int count, int bins, double barScale, ImPlotRange range,
                     ImPlotHistogramFlags flags) {
    if (!Active() || values == nullptr || count <= 0) return 0;
    ImPlotRange data{kInf, -kInf};
    size_t finiteCount = 0;
    double sum = 0, sumSq = 0;
    for (int i = 0; i < count; ++i) {
        const double v = double(values[i]);
        if (!Finite(v)) continue;
        Extend(data, v);
        ++finiteCount;
        sum += v;
        sumSq += v * v;
    }
    if (finiteCount == 0) return 0;
    if (!(range.Max > range.Min) || !Finite(range.Min) || !Finite(range.Max)) range = data;
    // Only a data range of one repeated value is still empty here; it is widened to a size of 1 so
    // that the bins have a width.
    if (!(range.Max > range.Min)) range = {range.Min - 0.5, range.Max + 0.5};
    // For 100 values Sqrt gives 10, Rice gives 10 (from 9.28) and the default gives 8 (from 6.64,
    // plus 1). Zero and unlisted negative numbers also use the default.
    if (bins <= 0) {
        const double n = double(finiteCount);
        switch (bins) {
        case ImPlotBin_Sqrt: bins = int(std::ceil(std::sqrt(n))); break;
        case ImPlotBin_Rice: bins = int(std::ceil(2 * std::cbrt(n))); break;
        case ImPlotBin_Scott: {
            // Variance as the mean square minus the squared mean. Rounding can take it slightly
            // below zero for near-equal values, so it is clamped before the square root.
            const double mean = sum / n, sigma = std::sqrt(std::max(0.0, sumSq / n - mean * mean));
            const double width = 3.49 * sigma / std::cbrt(n);
            bins = width > 0 ? int(std::ceil(range.Size() / width)) : 1;
            break;
        }
        default: bins = int(std::ceil(std::log2(n))) + 1; break;
        }
        bins = std::clamp(bins, 1, 100000);
    }
    const double width = range.Size() / bins;
    std::vector<double> counts(size_t(bins), 0.0);
    double total = 0;
    for (int i = 0; i < count; ++i) {
        const double v = double(values[i]);
        if (!Finite(v)) continue;
        if (v < range.Min || v > range.Max) {
            // Outliers enter no bin but by default still count towards the total, which lowers the
            // densities. With 10 values, 2 of them outside, and bin width 0.5, a bin of 4 has
            // density 4 / (10 * 0.5) = 0.8; with NoOutliers it is 4 / (8 * 0.5) = 1.
            if (!(flags & ImPlotHistogramFlags_NoOutliers)) total += 1;
            continue;
        }
        // Puts a value equal to range.Max in the last bin: in 0 to 10 with 5 bins, 10 would
        // compute index 5 and is held at 4.
        const int b = std::min(bins - 1, int((v - range.Min) / width));
        counts[size_t(b)] += 1;
        total += 1;
    }
    if (flags & ImPlotHistogramFlags_Cumulative)
        for (size_t b = 1; b < counts.size(); ++b) counts[b] += counts[b - 1];
    // The total is zero when NoOutliers is set and every value lies outside the range; the check
    // avoids dividing by it.
    if ((flags & ImPlotHistogramFlags_Density) && total > 0)
        for (double& v : counts) v /= total * width;
    const bool horizontal = (flags & ImPlotHistogramFlags_Horizontal) != 0;
    Series& s = BeginSeries(horizontal ? SeriesKind::BarsHorizontal : SeriesKind::Bars, label);
    s.barWidth = width * barScale;
    double highest = 0;
    for (int b = 0; b < bins; ++b) {
        // For 0 to 10 in 5 bins the first bar is centred at 0 + 2 * 0.5 = 1.
        gCurrent->points.push_back({range.Min + width * (b + 0.5), counts[size_t(b)]});
        highest = std::max(highest, counts[size_t(b)]);
    }
    s.count = size_t(bins);
    return highest;
}

// The template bodies are in this source file while the header only declares them, so each
// supported element type must be instantiated here; a caller using another type would fail to
// link.
#define KELVANE_PLOT_INSTANTIATE(T)                                                                              \
    template void PlotLine<T>(const char*, const T*, int, double, double, ImPlotLineFlags, int, int);            \
    template void PlotLine<T>(const char*, const T*, const T*, int, ImPlotLineFlags, int, int);                  \
    template void PlotScatter<T>(const char*, const T*, int, double, double, ImPlotScatterFlags, int, int);      \
    template void PlotScatter<T>(const char*, const T*, const T*, int, ImPlotScatterFlags, int, int);            \
    template double PlotHistogram<T>(const char*, const T*, int, int, double, ImPlotRange, ImPlotHistogramFlags);
KELVANE_PLOT_INSTANTIATE(float)
KELVANE_PLOT_INSTANTIATE(double)
KELVANE_PLOT_INSTANTIATE(int)
KELVANE_PLOT_INSTANTIATE(unsigned int)
#undef KELVANE_PLOT_INSTANTIATE

void EndPlot() {
    if (!Active()) return;
    // The steps depend on each other: limits need the extents, the left margin needs the y tick
    // labels, the x ticks need the remaining width, and the Transform needs the final limits and
    // area.
    ImPlotContext& c = *gCurrent;
    PlotState& st = *c.state;
    const ImPlotStyle& style = c.style;
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    const float font = ImGui::GetFontSize();
    const Axis& ax = c.axes[0];
    const Axis& ay = c.axes[1];

    // Limits from this frame's data.
    const bool firstFrame = !st.drawn;
    const ImPlotRect data = DataExtents(c);
    // A working copy of the stored range; the result is written back at the end, after any
    // widening for equal axes.
    ImPlotRect limits = st.limits;
    ResolveAxis(limits.X, ax, data.X, firstFrame);
    ResolveAxis(limits.Y, ay, data.Y, firstFrame);

    // Layout: frame, padding, title, x decorations below, y decorations left.
    if (!(c.flags & ImPlotFlags_NoFrame))
        dl.AddRectFilled(c.frameMin, c.frameMax, StyleU32(ImPlotCol_FrameBg), ImGui::GetStyle().FrameRounding);
    ImVec2 min{c.frameMin.x + style.PlotPadding.x, c.frameMin.y + style.PlotPadding.y};
    ImVec2 max{c.frameMax.x - style.PlotPadding.x, c.frameMax.y - style.PlotPadding.y};
    if (!c.title.empty()) {
        const ImVec2 ts = ImGui::CalcTextSize(c.title.c_str());
        dl.AddText({(min.x + max.x - ts.x) / 2, min.y}, StyleU32(ImPlotCol_TitleText), c.title.c_str());
        min.y += ts.y + style.LabelPadding.y;
    }
    const bool xTickLabels = !(ax.flags & ImPlotAxisFlags_NoTickLabels);
    const bool yTickLabels = !(ay.flags & ImPlotAxisFlags_NoTickLabels);
    const bool xLabel = !(ax.flags & ImPlotAxisFlags_NoLabel) && !ax.label.empty();
    const bool yLabel = !(ay.flags & ImPlotAxisFlags_NoLabel) && !ay.label.empty();
    // Each decoration takes its height from the area here, and the text placement further down
    // retraces the same amounts, so the two must change together.
    if (xLabel) max.y -= font + style.LabelPadding.y;
    if (xTickLabels) max.y -= font + style.LabelPadding.y;
    if (yLabel) min.y += font + style.LabelPadding.y;  // the y label stands above the plot area
    const bool equal = (c.flags & ImPlotFlags_Equal) != 0;
    // The y ticks depend on the height only, the x ticks on the width left beside the y labels;
    // equal axes change the ranges with the width, so y is settled after them.
    Ticks yt = MakeTicks(limits.Y, max.y - min.y, font * 2.5f, yTickLabels);
    if (yTickLabels) min.x += yt.maxWidth + style.LabelPadding.x;
    // Decorations larger than the frame would turn the area inside out. It collapses to zero size
    // instead, for which MakeEqual and MakeTicks return early.
    if (max.x < min.x) max.x = min.x;
    if (max.y < min.y) max.y = min.y;
    if (equal) {
        MakeEqual(limits, max.x - min.x, max.y - min.y);
        yt = MakeTicks(limits.Y, max.y - min.y, font * 2.5f, yTickLabels);
    }
    // Labels on x stand side by side, so their spacing is wider than on y and never below 60
    // pixels.
    const Ticks xt = MakeTicks(limits.X, max.x - min.x, std::max(font * 4.0f, 60.0f), xTickLabels);

    Transform t{limits, min, max, (ax.flags & ImPlotAxisFlags_Invert) != 0, (ay.flags & ImPlotAxisFlags_Invert) != 0};
    dl.AddRectFilled(min, max, StyleU32(ImPlotCol_PlotBg));
    const ImU32 grid = StyleU32(ImPlotCol_AxisGrid), text = StyleU32(ImPlotCol_AxisText);
    if (!(ax.flags & ImPlotAxisFlags_NoGridLines))
        for (double v : xt.values) dl.AddLine({t.X(v), min.y}, {t.X(v), max.y}, grid);
    if (!(ay.flags & ImPlotAxisFlags_NoGridLines))
        for (double v : yt.values) dl.AddLine({min.x, t.Y(v)}, {max.x, t.Y(v)}, grid);

    // Intersected with the window's own clip rectangle, so series cannot spill out of a scrolled
    // window. The grid is already drawn and lies beneath them; border, ticks and legend follow on
    // top.
    dl.PushClipRect(min, max, true);
    for (const Series& s : c.series) DrawSeries(dl, c, s, t);
    dl.PopClipRect();

    if (style.PlotBorderSize > 0) dl.AddRect(min, max, StyleU32(ImPlotCol_PlotBorder), 0, 0, style.PlotBorderSize);
    // Marks point into the plot area and are half of MajorTickLen long, 5 pixels with the default
    // of 10.
    if (!(ax.flags & ImPlotAxisFlags_NoTickMarks))
        for (double v : xt.values) dl.AddLine({t.X(v), max.y}, {t.X(v), max.y - style.MajorTickLen / 2}, text);
    if (!(ay.flags & ImPlotAxisFlags_NoTickMarks))
        for (double v : yt.values) dl.AddLine({min.x, t.Y(v)}, {min.x + style.MajorTickLen / 2, t.Y(v)}, text);
    // No flag check is needed, as the label list is empty when tick labels are off.
    for (size_t i = 0; i < xt.labels.size(); ++i) {
        const float w = ImGui::CalcTextSize(xt.labels[i].c_str()).x;
        dl.AddText({t.X(xt.values[i]) - w / 2, max.y + style.LabelPadding.y}, text, xt.labels[i].c_str());
    }
    for (size_t i = 0; i < yt.labels.size(); ++i) {
        const float w = ImGui::CalcTextSize(yt.labels[i].c_str()).x;
        dl.AddText({min.x - style.LabelPadding.x - w, t.Y(yt.values[i]) - font / 2}, text, yt.labels[i].c_str());
    }
    if (xLabel) {
        const float w = ImGui::CalcTextSize(ax.label.c_str()).x;
        // With a font size of 13 and padding of 5, tick labels start 5 below the area and this
        // label 23 below it, ending at 36, the height taken off during layout.
        const float y = max.y + (xTickLabels ? font + style.LabelPadding.y : 0) + style.LabelPadding.y;
        dl.AddText({(min.x + max.x - w) / 2, y}, text, ax.label.c_str());
    }
    if (yLabel) dl.AddText({min.x, min.y - font - style.LabelPadding.y}, text, ay.label.c_str());

    // Legend: the series with a visible label, top left inside the plot area.
    if (!(c.flags & ImPlotFlags_NoLegend)) {
        float width = 0;
        int rows = 0;
        for (const Series& s : c.series)
            if (!s.label.empty()) {
                width = std::max(width, ImGui::CalcTextSize(s.label.c_str()).x);
                ++rows;
            }
        if (rows > 0) {
            const ImVec2 at{min.x + style.LegendPadding.x, min.y + style.LegendPadding.y};
            const float pad = 5;
            // The width is text plus a swatch column one font size wide, with padding before,
            // between and after them.
            dl.AddRectFilled(at, {at.x + width + font + 3 * pad, at.y + rows * font + 2 * pad},
                             StyleU32(ImPlotCol_LegendBg));
            float y = at.y + pad;
            for (const Series& s : c.series) {
                if (s.label.empty()) continue;
                const bool bars = s.kind == SeriesKind::Bars || s.kind == SeriesKind::BarsHorizontal;
                // The swatch is inset by 2 pixels above and below, which makes it a square of font
                // size minus 4.
                dl.AddRectFilled({at.x + pad, y + 2}, {at.x + pad + font - 4, y + font - 2}, bars ? s.fill : s.colour);
                dl.AddText({at.x + 2 * pad + font, y}, text, s.label.c_str());
                y += font;
            }
        }
    }

    st.drawn = true;
    st.limits = limits;
    st.plotPos = min;
    st.plotSize = {max.x - min.x, max.y - min.y};
    st.itemCount = int(c.series.size());
    // Copied after all fields are set, so queries between plots see this plot's result without
    // looking up its id.
    c.last = st;
    c.inPlot = false;
    c.state = nullptr;
    // Clearing keeps the vectors' capacity, so later plots reuse the memory.
    c.series.clear();
    c.points.clear();
}

// A packed colour has no negative alpha, so it is always explicit; use the ImVec4 overload to push
// IMPLOT_AUTO_COL.
void PushStyleColor(ImPlotCol index, ImU32 colour) {
    PushStyleColor(index, ImGui::ColorConvertU32ToFloat4(colour));
}

void PushStyleColor(ImPlotCol index, const ImVec4& colour) {
    if (gCurrent == nullptr || index < 0 || index >= ImPlotCol_COUNT) return;
    gCurrent->colourStack.push_back({index, gCurrent->style.Colors[index]});
    gCurrent->style.Colors[index] = colour;
}

// Undone in reverse order, so a colour pushed twice returns first to the earlier push and then to
// its original value.
void PopStyleColor(int count) {
    if (gCurrent == nullptr) return;
    for (; count > 0 && !gCurrent->colourStack.empty(); --count) {
        const ColourMod m = gCurrent->colourStack.back();
        gCurrent->colourStack.pop_back();
        gCurrent->style.Colors[m.index] = m.old;
    }
}

namespace {

// Null for an index that is not a float value. FloatVar and Vec2Var share no index, so a style
// value is found by one of them at most; a new style value needs a case in the one matching its
// type.
float* FloatVar(ImPlotStyle& s, ImPlotStyleVar index) {
    switch (index) {
    case ImPlotStyleVar_LineWeight: return &s.LineWeight;
    case ImPlotStyleVar_MarkerSize: return &s.MarkerSize;
    case ImPlotStyleVar_FillAlpha: return &s.FillAlpha;
    case ImPlotStyleVar_PlotBorderSize: return &s.PlotBorderSize;
    case ImPlotStyleVar_MajorTickLen: return &s.MajorTickLen;
    default: return nullptr;
    }
}

ImVec2* Vec2Var(ImPlotStyle& s, ImPlotStyleVar index) {
    switch (index) {
    case ImPlotStyleVar_PlotPadding: return &s.PlotPadding;
    case ImPlotStyleVar_LabelPadding: return &s.LabelPadding;
    case ImPlotStyleVar_LegendPadding: return &s.LegendPadding;
    case ImPlotStyleVar_PlotDefaultSize: return &s.PlotDefaultSize;
    default: return nullptr;
    }
}

}  // namespace

// An index of an ImVec2 value changes nothing and pushes nothing here, so it must not be counted
// in the later pop.
void PushStyleVar(ImPlotStyleVar index, float value) {
    if (gCurrent == nullptr) return;
    if (float* v = FloatVar(gCurrent->style, index)) {
        gCurrent->varStack.push_back({index, {*v, 0}});
        *v = value;
    }
}

void PushStyleVar(ImPlotStyleVar index, const ImVec2& value) {
    if (gCurrent == nullptr) return;
    if (ImVec2* v = Vec2Var(gCurrent->style, index)) {
        gCurrent->varStack.push_back({index, *v});
        *v = value;
    }
}

void PopStyleVar(int count) {
    if (gCurrent == nullptr) return;
    for (; count > 0 && !gCurrent->varStack.empty(); --count) {
        const VarMod m = gCurrent->varStack.back();
        gCurrent->varStack.pop_back();
        // Just one of the two lookups finds the index, which tells how the saved value is to be
        // read.
        if (float* v = FloatVar(gCurrent->style, m.index)) *v = m.old.x;
        if (ImVec2* v = Vec2Var(gCurrent->style, m.index)) *v = m.old;
    }
}

namespace {
// Inside a plot this is the state left by that plot's previous drawn frame, or the defaults
// (limits 0 to 1, zero size) if it has none. Without a context the same defaults are answered.
const PlotState& Queried() {
    static const PlotState none;
    if (gCurrent == nullptr) return none;
    return gCurrent->inPlot ? *gCurrent->state : gCurrent->last;
}
}  // namespace

ImPlotRect GetPlotLimits() { return Queried().limits; }
ImVec2 GetPlotPos() { return Queried().plotPos; }
ImVec2 GetPlotSize() { return Queried().plotSize; }
int GetPlotItemCount() { return Queried().itemCount; }

}  // namespace ImPlot

ImPlotStyle::ImPlotStyle() {
    // Needed because a default ImVec4 is all zeros, which would count as an explicit transparent
    // colour and not as automatic.
    for (ImVec4& c : Colors) c = IMPLOT_AUTO_COL;
}
