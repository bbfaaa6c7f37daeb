// The plot context created and destroyed beside the ImGui context.
#include <gtest/gtest.h>

#include "kits/plot/implot.h"

TEST(PlotContext, CreateMakesCurrentOnlyWhenNoneIsAndDestroyClearsIt) {
    ASSERT_EQ(ImPlot::GetCurrentContext(), nullptr);
    ImPlotContext* first = ImPlot::CreateContext();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ImPlot::GetCurrentContext(), first);
    ImPlotContext* second = ImPlot::CreateContext();
    EXPECT_EQ(ImPlot::GetCurrentContext(), first);
    ImPlot::DestroyContext(second);
    EXPECT_EQ(ImPlot::GetCurrentContext(), first);
    ImPlot::DestroyContext();
    EXPECT_EQ(ImPlot::GetCurrentContext(), nullptr);
    ImPlot::DestroyContext();  // none: nothing
}
