// The lists of the saved camera views and of the scans. Stepping through the view list moves the
// camera to each view; a double-click on a scan opens the scan image viewer on its images, and
// resting on a scan shows one of its images.
#pragma once

#include <functional>

#include "framework/image.h"
#include "viewer/ui_list.h"

namespace LMX {

class LMXScanEntity;

class UIViewList : public UIListBase {
public:
    UIViewList();
    // The base step; the view it lands on is activated.
    LMXEntityBase* SelectNext(bool forward) override;
    // The base menu, then "Look At" (activates the context target).
    void DrawContextMenu() override;
};

class UIScanList : public UIListBase {
public:
    UIScanList();
    // The base list, then the scan image viewer while it is open.
    void Draw() override;
    // Loads the scan's images into the viewer and opens it.
    void OnDoubleClick(LMXEntityBase* entity) override;
    // The first texture image, or else the second clip image of the first set (only when that set
    // holds at least three).
    void DrawTooltip(LMXEntityBase* entity) override;
    // The base menu, then the two menu hooks when set.
    void DrawContextMenu() override;
};

// The process-wide list objects (project null at start).
UIViewList& ViewUIList();
UIScanList& ScanUIList();

// The scan list's two context-menu hooks: one without arguments, one with the context target.
std::function<void()>& ScanListMenuHook();
std::function<void(LMXEntityBase*)>& ScanListTargetMenuHook();

// The image a scan's tooltip shows, or null.
const LMXImage* ScanTooltipImage(const LMXScanEntity& scan);

}  // namespace LMX
