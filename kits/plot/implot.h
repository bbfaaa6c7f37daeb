// Plotting over Dear ImGui: the subset of the ImPlot interface that the framework's panels use.
// A plot context lives beside the ImGui context; the embedding application creates and destroys
// the two together.
#pragma once

struct ImPlotContext;

namespace ImPlot {

// Creates a context and makes it current when none is.
ImPlotContext* CreateContext();
// Destroys the given context, or the current one when null; the current one is then none.
void DestroyContext(ImPlotContext* context = nullptr);
ImPlotContext* GetCurrentContext();
void SetCurrentContext(ImPlotContext* context);

}  // namespace ImPlot
