// The Plane page: the user places a plane over the active document's meshes and, on OK, gets a
// host reference plane from it. Tab "Automatic" picks the plane with a tool (points clicked on the
// meshes, a region dragged over them, or an existing reference plane moved by a clicked offset);
// tab "Manual" takes its point, normal and size as numbers. The plane is a preview in the geometry
// project's temporary list; every scratch entity the page makes goes when the page closes.
//
// The reference plane is made on OK in one of three ways: offset from the reference plane the page
// started from, fixed through three points of the preview, or on three points of a new 3D sketch.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "framework/math.h"
#include "pages/page_geometry.h"
#include "pages/page_handler.h"

namespace LMX {
class LMXEntity;
class LMXGeometryEntity;
class LMXProject;
}  // namespace LMX

namespace KLV {

struct DocumentNode;

enum PlaneTool : std::int32_t { ePickPoints = 0, eRegion = 1, eFromExistingPlane = 2 };

// Three points of a plane preview for the host, on the circle of diameter `size` around the
// centre at 240, 0 and 120 degrees (X and Y the preview's in-plane axes), computed in single
// precision with the factor 0.433 as the host's planes have always been made.
std::array<LMX::Vec3, 3> PlanePreviewPoints(LMX::Vec3 centre, LMX::Vec3 x, LMX::Vec3 y, float size);
// The preview size used when a plane has none that can span three distinct points.
float UsablePlaneSize(float size, float fallback);

class PMPPlaneHandler : public CPMPageHandler {
public:
    enum ButtonId : std::int32_t { kUndoLast = 0, kClearAll = 1 };
    enum BoxId : std::int32_t { kPointX = 0, kPointY = 1, kPointZ = 2, kNormalX = 3, kNormalY = 4, kNormalZ = 5,
                                kSizeBox = 6, kOffsetBox = 7 };
    static constexpr std::int32_t kAutomaticTab = 0, kManualTab = 1;
    static constexpr std::int32_t kPageOptions = 263;

    PMPPlaneHandler();
    ~PMPPlaneHandler() override;

    void BuildPage(com::ComPtr<host::IPropertyManagerPage>& page) override;
    HRESULT InstallClickCallback() override;
    HRESULT OnClose(std::int32_t reason) override;
    HRESULT AfterClose() override;
    HRESULT OpenHelp(std::int16_t* result) override;
    HRESULT OnTabClicked(std::int32_t id, std::int16_t* allow) override;
    HRESULT OnButtonPress(std::int32_t id) override;
    HRESULT NumberChanged(std::int32_t id, double value) override;
    HRESULT OnComboboxSelectionChanged(std::int32_t id, std::int32_t item) override;

    // Queues the setup (meshes shown as wireframe drawn filled, the selected reference plane
    // copied) for the next frame.
    void QueueSetupTask();
    void Setup();
    // Makes the preview a copy of the reference plane, moved by `offset` along its normal.
    void InitFromRefPlane(host::IRefPlane* plane);
    // The click callback's work (inside the frame) for the pending mouse-button code.
    void OnViewClick();
    void RefreshManualBoxes();
    void UpdateButtonStates();
    // The clean-up queued when the page closes.
    void CleanUp();
    // Makes the host reference plane from the preview (OK). S_OK, or the code of an early end:
    // E_FAIL without a document or one of its managers, E_NOTIMPL for a preview that is not a
    // plane, S_FALSE when the host refused a sketch point. Every path closes what it opened.
    HRESULT CreateReferencePlane();

    // The combo box's current tool (-1 when it has none or the box is missing).
    std::int32_t CurrentTool() const;
    double OffsetBoxValue() const;
    // The preview when the geometry project still holds it; null otherwise.
    LMX::LMXGeometryEntity* Preview();
    void RemovePreview();
    // Moves the preview along its normal by the offset box's value (after a fit).
    void ApplyOffsetToPreview();
    // The region entity while the active document's project still holds it; null otherwise.
    LMX::LMXEntity* Region();
    void RemoveRegion();

    bool accepted = false;
    LMX::Mat4 planeFrame = LMX::Mat4Identity();
    LMX::LMXGeometryEntity* previewPlane = nullptr;  // one of `previews`' entities
    PageGeometry previews;                          // holds the preview plane only
    LMX::LMXEntity* regionEntity = nullptr;         // in regionProject's process list
    std::weak_ptr<LMX::LMXProject> regionProject;
    com::ComPtr<host::IRefPlane> refPlane;
    PageGeometry pickedPoints;
    std::unordered_set<LMX::LMXEntity*> switchedEntities;
    double offset = 0.0;
    std::array<std::u16string, 3> toolTexts{u"Pick Points", u"Region", u"From Existing Plane"};

    com::ComPtr<host::IPMPTab> automaticTab, manualTab;
    com::ComPtr<host::IPMPCombobox> toolCombo;
    com::ComPtr<host::IPMPCheckbox> fixedPlaneCheck;
    com::ComPtr<host::IPMPControl> undoControl, clearControl;
    com::ComPtr<host::IPMPButton> undoButton, clearButton;
    std::array<com::ComPtr<host::IPMPNumberbox>, 3> pointBoxes, normalBoxes;
    com::ComPtr<host::IPMPNumberbox> sizeBox, offsetBox;

private:
    void InstallPickCallback();
    void AddCornerPoint(LMX::Vec3 position);
};

// The document-tree walks of the Plane page. Each visits the main lists (hidden nodes skipped),
// with every entity placed at node placement x its own model matrix for the visit.
// Meshes drawn as wireframe get the filled draw mode and are remembered in `switched`.
void ShowWireframeAsMesh(DocumentNode& node, std::unordered_set<LMX::LMXEntity*>& switched);
// Empties every entity's vertex selection.
void ClearVertexSelections(DocumentNode& node);
// Draws the primary entities with the region pick's depth shader.
void DrawPrimaryEntitiesForRegionPick(DocumentNode& node);

}  // namespace KLV
