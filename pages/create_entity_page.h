// The Create Entity page: the user picks points on the meshes and, by the chosen type, sees them
// as points, a fitted line or a spline through them; OK makes the preview 3D sketch entities of the
// active document. The type "Mesh Center on Plane" instead places a point at the centre of each
// mesh's section by the selected reference plane. Picked points and previews are the page's own
// scratch geometry; closing the page removes them and nothing else.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "pages/page_geometry.h"
#include "pages/page_handler.h"

namespace KLV {

enum CreateEntityType : std::int32_t {
    eCreatePoint = 0, eCreateLine = 1, eCreateSpline = 2, eCreateMeshCenter = 3, kCreateEntityTypeCount = 4
};

class PMPCreateEntityHandler : public CPMPageHandler {
public:
    enum ButtonId : std::int32_t { kUndoLast = 0, kClearAll = 1 };
    static constexpr std::int32_t kTypeCombo = 0;

    void BuildPage(com::ComPtr<host::IPropertyManagerPage>& page) override;
    HRESULT InstallClickCallback() override;
    HRESULT OnClose(std::int32_t reason) override;
    HRESULT AfterClose() override;
    HRESULT OpenHelp(std::int16_t* result) override;
    HRESULT OnButtonPress(std::int32_t id) override;
    HRESULT OnComboboxSelectionChanged(std::int32_t id, std::int32_t item) override;

    // The combo box's current item (-1 when it has none or the box is missing).
    std::int32_t CurrentType() const;
    // The click callback (inside the frame).
    void PickPoint();
    // Replaces the preview by what the picked points give for the type; a type outside the list
    // builds nothing.
    void RebuildPreview(std::int32_t type);
    // OK's work: the shown preview becomes 3D sketch entities, or the user is told nothing was made.
    void CreateFromPreview();

    std::array<float, kCreateEntityTypeCount> minimumPoints{1.0f, 2.0f, 2.0f, 0.0f};
    std::array<std::u16string, kCreateEntityTypeCount> typeTexts{u"Point", u"Line", u"Spline", u"Mesh Center on Plane"};
    bool accepted = false;
    bool planeWarningShown = false;
    PageGeometry picked;   // the picked points, in picking order
    PageGeometry preview;  // what OK turns into sketch entities
    com::ComPtr<host::IPMPGroup> group;
    com::ComPtr<host::IPMPCombobox> typeCombo;
    com::ComPtr<host::IPMPButton> undoButton, clearButton;
};

}  // namespace KLV
