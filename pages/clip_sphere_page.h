// The Clip Sphere page: the user clicks points on the meshes, a sphere through them is shown after
// every click, and OK makes that sphere the clip sphere of the page's part (the meshes outside it
// are hidden in that part's views, until the Clip Sphere command switches it off or the part
// closes) and zooms the view to it. The picked points and the preview are the page's own scratch
// geometry; closing the page removes them and nothing else.
#pragma once

#include <cstdint>
#include <optional>

#include "analysis/geometry_primitives.h"
#include "pages/page_geometry.h"
#include "pages/page_handler.h"

namespace LMX {
class LMXGeometryEntity;
}

namespace KLV {

// The sphere the picked points give: none for fewer than two points; the sphere on the midpoint
// of two points through both (a least-squares fit has no unique answer for two); the fitted
// sphere for more. None when the fit fails or gives no finite sphere of positive radius.
std::optional<LMX::GeometrySphere> SphereThroughPoints(const std::vector<LMX::Vec3>& points);

class PMPClipSphereHandler : public CPMPageHandler {
public:
    enum ButtonId : std::int32_t { kUndoLast = 0, kClearAll = 1 };

    void BuildPage(com::ComPtr<host::IPropertyManagerPage>& page) override;
    HRESULT InstallClickCallback() override;
    HRESULT OnClose(std::int32_t reason) override;
    HRESULT AfterClose() override;
    HRESULT OpenHelp(std::int16_t* result) override;
    HRESULT OnButtonPress(std::int32_t id) override;

    // The click callback (inside the frame): a left press on a mesh adds a point.
    void PickPoint();
    // Replaces the preview by the sphere through the picked points.
    void RebuildSphere();
    // OK's work: the shown sphere becomes the clip sphere of the page's part.
    void ApplySphere();

    bool accepted = false;
    LMX::LMXGeometryEntity* sphere = nullptr;  // the preview; one of `preview`'s entities
    PageGeometry picked;                         // the picked points, in picking order
    PageGeometry preview;
    com::ComPtr<host::IPMPGroup> group;
    com::ComPtr<host::IPMPButton> undoButton, clearButton;
};

}  // namespace KLV
