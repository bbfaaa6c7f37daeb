#include "kits/plot/implot.h"

// Plot state shared by the plots of one ImGui context; filled as plots are added.
struct ImPlotContext {
    int frameCount = 0;
};

namespace ImPlot {

namespace {
ImPlotContext* gCurrent = nullptr;
}  // namespace

ImPlotContext* CreateContext() {
    auto* context = new ImPlotContext();
    if (!gCurrent) gCurrent = context;
    return context;
}

void DestroyContext(ImPlotContext* context) {
    if (!context) context = gCurrent;
    if (!context) return;
    if (context == gCurrent) gCurrent = nullptr;
    delete context;
}

ImPlotContext* GetCurrentContext() { return gCurrent; }
void SetCurrentContext(ImPlotContext* context) { gCurrent = context; }

}  // namespace ImPlot
