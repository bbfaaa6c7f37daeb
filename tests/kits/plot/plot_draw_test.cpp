// Plots drawn through real ImGui frames into a headless framebuffer, checked by their pixels and
// by the limits they were drawn with.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "kits/plot/implot.h"
#include "support/gl_context.h"

namespace kelvane::test {
namespace {

constexpr int kW = 640, kH = 480;

struct Box {
    int x0 = kW, y0 = kH, x1 = -1, y1 = -1;
    int count = 0;
    int Width() const { return x1 - x0 + 1; }
    int Height() const { return y1 - y0 + 1; }
};

class PlotDrawTest : public ::testing::Test {
protected:
    void SetUp() override {
        mGL = std::make_unique<HeadlessGL>(kW, kH);
        ASSERT_TRUE(mGL->ok()) << mGL->error();
        ASSERT_TRUE(mGL->makeCurrent());
        mImGui = ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;
        ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 130"));
        mPlot = ImPlot::CreateContext();
        // Black everywhere, no border: only series, grid and text leave colour behind.
        ImPlotStyle& s = ImPlot::GetStyle();
        s.Colors[ImPlotCol_FrameBg] = ImVec4(0, 0, 0, 0);
        s.Colors[ImPlotCol_PlotBg] = ImVec4(0, 0, 0, 0);
        s.PlotBorderSize = 0;
    }
    void TearDown() override {
        ImPlot::DestroyContext(mPlot);
        ImGui_ImplOpenGL3_Shutdown();
        ImGui::DestroyContext(mImGui);
    }

    // One frame with a borderless, background-free window over the whole display; answers the pixels.
    std::vector<uint8_t> Frame(const std::function<void()>& body) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(kW, kH);
        io.DeltaTime = 1.0f / 60.0f;
        ImGui_ImplOpenGL3_NewFrame();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(kW, kH));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
        ImGui::Begin("##plots", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings);
        body();
        ImGui::End();
        ImGui::PopStyleVar(2);
        ImGui::Render();
        glViewport(0, 0, kW, kH);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glFinish();
        return mGL->readPixels();
    }

    // The box of the pixels whose colour is mostly red.
    static Box RedBox(const std::vector<uint8_t>& px, int x0 = 0, int y0 = 0, int x1 = kW, int y1 = kH) {
        Box b;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const uint8_t* p = &px[(size_t(y) * kW + size_t(x)) * 4];
                if (p[0] > 120 && p[1] < 60 && p[2] < 60) {
                    b.x0 = std::min(b.x0, x);
                    b.y0 = std::min(b.y0, y);
                    b.x1 = std::max(b.x1, x);
                    b.y1 = std::max(b.y1, y);
                    ++b.count;
                }
            }
        return b;
    }

    static const ImVec4 kRed;

private:
    std::unique_ptr<HeadlessGL> mGL;
    ImGuiContext* mImGui = nullptr;
    ImPlotContext* mPlot = nullptr;
};

const ImVec4 PlotDrawTest::kRed = ImVec4(1, 0, 0, 1);

constexpr ImPlotFlags kPreviewFlags = ImPlotFlags_NoTitle | ImPlotFlags_NoLegend | ImPlotFlags_NoMouseText |
                                      ImPlotFlags_NoInputs | ImPlotFlags_NoMenus | ImPlotFlags_Equal;
constexpr ImPlotAxisFlags kFitBare = ImPlotAxisFlags_NoDecorations | ImPlotAxisFlags_AutoFit;

TEST_F(PlotDrawTest, EqualAxesDrawASquareAsASquareInAWidePlot) {
    // A unit square's outline as four segments in a plot twice as wide as it is high.
    const float xs[] = {0, 1, 1, 1, 1, 0, 0, 0};
    const float ys[] = {0, 0, 0, 1, 1, 1, 1, 0};
    ImPlotRect limits;
    ImVec2 size;
    const auto px = Frame([&] {
        ASSERT_TRUE(ImPlot::BeginPlot("Profile##square", ImVec2(400, 200), kPreviewFlags));
        ImPlot::SetupAxes(nullptr, nullptr, kFitBare, kFitBare);
        ImPlot::SetNextLineStyle(kRed);
        ImPlot::PlotLine("square", xs, ys, 8, ImPlotLineFlags_Segments);
        ImPlot::EndPlot();
        limits = ImPlot::GetPlotLimits();
        size = ImPlot::GetPlotSize();
    });
    // y is fitted to the data; x is widened about its centre to the same units per pixel.
    EXPECT_DOUBLE_EQ(limits.Y.Min, 0);
    EXPECT_DOUBLE_EQ(limits.Y.Max, 1);
    EXPECT_NEAR(limits.X.Size() / size.x, limits.Y.Size() / size.y, 1e-9);
    EXPECT_NEAR((limits.X.Min + limits.X.Max) / 2, 0.5, 1e-9);
    EXPECT_GT(limits.X.Size(), 1.5);
    const Box b = RedBox(px);
    ASSERT_GT(b.count, 0);
    EXPECT_NEAR(b.Width(), b.Height(), 3);
    EXPECT_NEAR(b.Height(), size.y, 3);
    EXPECT_EQ(ImPlot::GetPlotItemCount(), 1);
}

TEST_F(PlotDrawTest, SegmentsLeaveThePairsUnjoinedWhileALineJoinsThem) {
    // Two horizontal pieces: as segments nothing joins (1, 0) to (0, 1); as a line a diagonal does.
    const double xs[] = {0, 1, 0, 1};
    const double ys[] = {0, 0, 1, 1};
    for (ImPlotLineFlags flags : {ImPlotLineFlags_Segments, ImPlotLineFlags_None}) {
        SCOPED_TRACE(flags);
        ImVec2 pos, size;
        const auto px = Frame([&] {
            ASSERT_TRUE(ImPlot::BeginPlot("##pairs", ImVec2(300, 300), kPreviewFlags));
            ImPlot::SetupAxes(nullptr, nullptr, kFitBare, kFitBare);
            ImPlot::SetNextLineStyle(kRed, 2);
            ImPlot::PlotLine("##pairs", xs, ys, 4, flags);
            ImPlot::EndPlot();
            pos = ImPlot::GetPlotPos();
            size = ImPlot::GetPlotSize();
        });
        // The middle band of the plot area, away from both horizontal pieces.
        const int cx0 = int(pos.x + size.x * 0.3f), cx1 = int(pos.x + size.x * 0.7f);
        const int cy0 = int(pos.y + size.y * 0.3f), cy1 = int(pos.y + size.y * 0.7f);
        const Box middle = RedBox(px, cx0, cy0, cx1, cy1);
        if (flags == ImPlotLineFlags_Segments)
            EXPECT_EQ(middle.count, 0);
        else
            EXPECT_GT(middle.count, 0);
        EXPECT_GT(RedBox(px).count, 0);
    }
}

TEST_F(PlotDrawTest, ScatterDrawsSeparateMarkersAtThePoints) {
    const float xs[] = {0, 10};
    const float ys[] = {0, 10};
    ImVec2 pos, size;
    const auto px = Frame([&] {
        ASSERT_TRUE(ImPlot::BeginPlot("##scatter", ImVec2(300, 300), kPreviewFlags));
        ImPlot::SetupAxes(nullptr, nullptr, kFitBare, kFitBare);
        ImPlot::SetNextLineStyle(kRed);
        ImPlot::PlotScatter("##pts", xs, ys, 2);
        ImPlot::EndPlot();
        pos = ImPlot::GetPlotPos();
        size = ImPlot::GetPlotSize();
    });
    // Markers at the bottom-left and top-right corners of the plot area, nothing between.
    EXPECT_GT(RedBox(px, int(pos.x), int(pos.y + size.y) - 6, int(pos.x) + 6, int(pos.y + size.y)).count, 0);
    EXPECT_GT(RedBox(px, int(pos.x + size.x) - 6, int(pos.y), int(pos.x + size.x), int(pos.y) + 6).count, 0);
    EXPECT_EQ(RedBox(px, int(pos.x + 20), int(pos.y + 20), int(pos.x + size.x - 20), int(pos.y + size.y - 20)).count,
              0);
}

TEST_F(PlotDrawTest, HorizontalHistogramOnAnInvertedAxisGrowsFromTheRight) {
    // 30 values in the lowest tenth of the range, 10 in the top tenth, NaNs ignored.
    std::vector<float> values(30, -0.95f);
    values.insert(values.end(), 10, 0.95f);
    values.push_back(std::nanf(""));
    double highest = 0;
    ImVec2 pos, size;
    ImPlotRect limits;
    const auto px = Frame([&] {
        ImPlot::PushStyleVar(ImPlotStyleVar_PlotPadding, ImVec2(0, 0));
        ASSERT_TRUE(ImPlot::BeginPlot("##hist", ImVec2(200, 400),
                                      ImPlotFlags_NoMouseText | ImPlotFlags_NoInputs | ImPlotFlags_NoFrame));
        ImPlot::SetupAxis(ImAxis_X1, nullptr, kFitBare | ImPlotAxisFlags_Invert);
        ImPlot::SetupAxis(ImAxis_Y1, nullptr, kFitBare);
        ImPlot::SetNextFillStyle(kRed);
        highest = ImPlot::PlotHistogram("##h", values.data(), int(values.size()), 10, 1.0, ImPlotRange(-1, 1),
                                        ImPlotHistogramFlags_Horizontal);
        ImPlot::EndPlot();
        ImPlot::PopStyleVar();
        pos = ImPlot::GetPlotPos();
        size = ImPlot::GetPlotSize();
        limits = ImPlot::GetPlotLimits();
    });
    EXPECT_DOUBLE_EQ(highest, 30);
    EXPECT_DOUBLE_EQ(limits.X.Min, 0);
    EXPECT_DOUBLE_EQ(limits.X.Max, 30);
    EXPECT_DOUBLE_EQ(limits.Y.Min, -1);
    EXPECT_DOUBLE_EQ(limits.Y.Max, 1);
    // Bottom bar: the full width from the right edge; top bar: a third of it, also from the right.
    const int bottomRow = int(pos.y + size.y * 0.95f), topRow = int(pos.y + size.y * 0.05f);
    const Box bottom = RedBox(px, int(pos.x), bottomRow, int(pos.x + size.x), bottomRow + 1);
    const Box top = RedBox(px, int(pos.x), topRow, int(pos.x + size.x), topRow + 1);
    EXPECT_NEAR(bottom.Width(), size.x, 2);
    EXPECT_NEAR(top.Width(), size.x / 3, 2);
    EXPECT_NEAR(top.x1, pos.x + size.x - 1, 1);
    // Nothing in the empty middle bins.
    EXPECT_EQ(RedBox(px, int(pos.x), int(pos.y + size.y * 0.3f), int(pos.x + size.x), int(pos.y + size.y * 0.7f)).count,
              0);
}

TEST_F(PlotDrawTest, FixedLimitsAndDecoratedAxesAsTheImageProfileUsesThem) {
    const int samples[] = {0, 64, 128, 255, 128};
    ImVec2 pos;
    ImPlotRect limits;
    const auto px = Frame([&] {
        ASSERT_TRUE(ImPlot::BeginPlot("##ImageHistogramPlot", ImVec2(400, 300)));
        ImPlot::SetupAxesLimits(0, 5, 0, 256, ImPlotCond_Always);
        ImPlot::SetNextLineStyle(kRed);
        ImPlot::PlotLine("##ImageHistogramPlotLine", samples, 5);
        ImPlot::EndPlot();
        pos = ImPlot::GetPlotPos();
        limits = ImPlot::GetPlotLimits();
    });
    EXPECT_DOUBLE_EQ(limits.X.Min, 0);
    EXPECT_DOUBLE_EQ(limits.X.Max, 5);
    EXPECT_DOUBLE_EQ(limits.Y.Max, 256);
    // Tick labels take room left of the plot area and are drawn there.
    EXPECT_GT(pos.x, 15);
    int textPixels = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < int(pos.x); ++x) textPixels += px[(size_t(y) * kW + size_t(x)) * 4 + 1] > 100;
    EXPECT_GT(textPixels, 10);
    EXPECT_GT(RedBox(px).count, 0);
}

TEST_F(PlotDrawTest, FirstFrameFitsOnceWhileAutoFitFollowsTheData) {
    const float small[] = {0, 1}, large[] = {0, 10};
    for (bool autoFit : {false, true}) {
        SCOPED_TRACE(autoFit);
        ImPlotRect second;
        auto draw = [&](const float* ys) {
            Frame([&] {
                ImGui::PushID(autoFit);
                ASSERT_TRUE(ImPlot::BeginPlot("##fit", ImVec2(200, 200)));
                ImPlot::SetupAxes(nullptr, nullptr, autoFit ? ImPlotAxisFlags_AutoFit : 0,
                                  autoFit ? ImPlotAxisFlags_AutoFit : 0);
                ImPlot::PlotLine("##l", small, ys, 2);
                ImPlot::EndPlot();
                second = ImPlot::GetPlotLimits();
                ImGui::PopID();
            });
        };
        draw(small);
        draw(large);
        EXPECT_DOUBLE_EQ(second.Y.Max, autoFit ? 10 : 1);
    }
}

TEST_F(PlotDrawTest, CallsOutsideAFrameOrPlotDoNothing) {
    // No frame: BeginPlot refuses; series and EndPlot outside a plot are ignored; pops stop empty.
    EXPECT_FALSE(ImPlot::BeginPlot("##none"));
    const float v[] = {1, 2};
    ImPlot::PlotLine("##l", v, 2);
    EXPECT_EQ(ImPlot::PlotHistogram("##h", v, 2), 0);
    ImPlot::EndPlot();
    ImPlot::PopStyleVar(3);
    ImPlot::PopStyleColor(3);
    Frame([&] {
        ASSERT_TRUE(ImPlot::BeginPlot("##empty", ImVec2(100, 100)));
        ImPlot::PlotLine("##nothing", v, 0);
        ImPlot::SetupAxisLimits(ImAxis_X1, 1, 0);  // reversed: ignored
        ImPlot::EndPlot();
    });
    EXPECT_EQ(ImPlot::GetPlotItemCount(), 0);
    EXPECT_DOUBLE_EQ(ImPlot::GetPlotLimits().X.Max, 1);
    ImPlot::SetCurrentContext(nullptr);
    Frame([&] { EXPECT_FALSE(ImPlot::BeginPlot("##nocontext")); });
    ImPlot::SetCurrentContext(ImPlot::CreateContext());  // TearDown destroys the fixture's one
    ImPlot::DestroyContext();
}

}  // namespace
}  // namespace kelvane::test
