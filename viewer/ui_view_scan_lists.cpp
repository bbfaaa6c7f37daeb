/*
 * Builds the two lists on one shared base and adds what happens when an entry is stepped to,
 * double-clicked, hovered or right-clicked. A double-click only fills and opens the state held by
 * ScanImageViewer(); the scan list's Draw then shows that viewer while it stays open. The lists,
 * the tooltip texture and the menu hooks are function-local statics handed out by reference, so
 * callers share one instance of each.
 */
#include "viewer/ui_view_scan_lists.h"

#include <imgui.h>

#include "viewer/gpu_pool.h"
#include "viewer/icons.h"
#include "viewer/saved_views.h"
#include "viewer/scan_image_viewer.h"
#include "viewer/scans.h"
#include "viewer/ui_utils.h"

namespace LMX {

namespace {

constexpr float kTooltipHeightFraction = 0.25f;
constexpr size_t kTooltipClipIndex = 1;      // the second clip image
constexpr size_t kTooltipClipMinimum = 3;    // ... only when the set holds at least three

GpuTexture*& TooltipTexture() {
    static GpuTexture* texture = nullptr;
    return texture;
}

}  // namespace

UIViewList::UIViewList() : UIListBase(eUIListView) {}

UIViewList& ViewUIList() {
    static UIViewList list;
    return list;
}

LMXEntityBase* UIViewList::SelectNext(bool forward) {
    LMXEntityBase* view = UIListBase::SelectNext(forward);
    if (view != nullptr) view->Activate();
    return view;
}

void UIViewList::DrawContextMenu() {
    UIListBase::DrawContextMenu();
    // MenuItem is tested first, so the entry is drawn even without a target; choosing it then does
    // nothing.
    if (ImGui::MenuItem("Look At") && contextTarget != nullptr) contextTarget->Activate();
}

UIScanList::UIScanList() : UIListBase(eUIListScan) {}

UIScanList& ScanUIList() {
    static UIScanList list;
    return list;
}

std::function<void()>& ScanListMenuHook() {
    static std::function<void()> hook;
    return hook;
}

std::function<void(LMXEntityBase*)>& ScanListTargetMenuHook() {
    static std::function<void(LMXEntityBase*)> hook;
    return hook;
}

void UIScanList::Draw() {
    UIListBase::Draw();
    if (!ImGui::GetCurrentContext()) return;
    ScanImageViewerState& viewer = ScanImageViewer();
    if (!viewer.open) return;
    const Vec2 at = ScaleToDisplay(0.2f, 0.0f);
    // ImGuiCond_Once applies this position a single time, so a window the user has moved stays
    // where it was put.
    ImGui::SetNextWindowPos(ImVec2(at.x, at.y), ImGuiCond_Once);
    DrawScanImageViewer(viewer.title, viewer.open, viewer.records, viewer.selected);
}

void UIScanList::OnDoubleClick(LMXEntityBase* entity) {
    auto* scan = dynamic_cast<LMXScanEntity*>(entity);
    if (scan == nullptr) return;
    ScanImageViewerState& viewer = ScanImageViewer();
    ClearScanImages(viewer.records);
    LoadScanImages(viewer.records, *scan);
    viewer.open = true;
    viewer.title = scan->GetName();
}

// The result points into the scan's own vectors, so it is valid only while they are unchanged.
// Without texture images, a first set of 2 clips gives null and one of 3 gives clipImages[1];
// later sets are not tried.
const LMXImage* ScanTooltipImage(const LMXScanEntity& scan) {
    if (!scan.textureImages.empty()) return &scan.textureImages.front();
    if (scan.imageSets.empty()) return nullptr;
    const std::vector<LMXImage>& clips = scan.imageSets[0].clipImages;
    return clips.size() >= kTooltipClipMinimum ? &clips[kTooltipClipIndex] : nullptr;
}

void UIScanList::DrawTooltip(LMXEntityBase* entity) {
    auto* scan = dynamic_cast<LMXScanEntity*>(entity);
    if (scan == nullptr) return;
    const LMXImage* image = ScanTooltipImage(*scan);
    // Returning before BeginTooltip avoids an empty tooltip and keeps the Begin and End calls
    // paired.
    if (image == nullptr) return;
    ImGui::BeginTooltip();
    GpuTexture*& texture = TooltipTexture();
    // The slot still holds the texture of the previous call; releasing it before the overwrite
    // keeps textures from piling up.
    GpuPool::Instance().ReleaseTexture(texture);
    texture = GpuPool::Instance().CreateTexture(image);
    DrawTextureAtSize(texture, ImageSizeForHeight(kTooltipHeightFraction, texture));
    ImGui::EndTooltip();
}

void UIScanList::DrawContextMenu() {
    UIListBase::DrawContextMenu();
    // Calling an empty std::function throws, hence the test before each hook.
    if (ScanListMenuHook()) ScanListMenuHook()();
    ImGui::Separator();
    // The target is passed on unchecked, so a hook must be ready for null.
    if (ScanListTargetMenuHook()) ScanListTargetMenuHook()(contextTarget);
}

}  // namespace LMX
