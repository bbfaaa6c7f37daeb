// The Mesh Info page: one mesh's name, array sizes, position and model matrix; replacing its data
// from a file, its shading and draw modes, its display colour, and a host coordinate system at its
// placement. The page has no cancel behaviour: every change it made stays.
#pragma once

#include <array>
#include <string>

#include "framework/math.h"
#include "pages/page_handler.h"

namespace LMX {
class LMXEntity;
}

namespace KLV {

class PMPMeshInfoHandler : public CPMPageHandler {
public:
    // Control ids.
    enum ButtonId : std::int32_t { kChangeColor = 0, kReplaceMesh = 1, kCreateCoordinateSystem = 2 };
    enum ComboId : std::int32_t { kRenderingMode = 0, kDrawMode = 1 };

    void SetEntity(LMX::LMXEntity* shown) { entity = shown; }

    void BuildPage(com::ComPtr<host::IPropertyManagerPage>& page) override;
    HRESULT OnClose(std::int32_t) override { return com::S_OK; }
    HRESULT AfterClose() override;
    HRESULT OpenHelp(std::int16_t* result) override;
    HRESULT OnButtonPress(std::int32_t id) override;
    HRESULT OnComboboxSelectionChanged(std::int32_t id, std::int32_t item) override;

    void ChangeColor();
    void ReplaceMesh();
    void CreateCoordinateSystem();
    // The queued replacement: reads the one file and, when it holds exactly one mesh, gives the
    // entity its data while the entity keeps its placement M and its name.
    void ReplaceMeshRun(const std::string& path, const LMX::Mat4& placement, const std::string& name);

    // The mesh shown; not owned. Checked against the live projects before every use, so a mesh
    // whose document was closed while the page is open is left alone.
    LMX::LMXEntity* entity = nullptr;
    std::array<const char16_t*, 6> renderingModeTexts{u"Standard", u"Color", u"Flat Color", u"Normal", u"Height Map",
                                                       u"Radial Map"};
    com::ComPtr<host::IPMPGroup> informationGroup, renderGroup, matrixGroup;
    com::ComPtr<host::IPMPCombobox> drawModeCombo, renderingModeCombo;

private:
    LMX::LMXEntity* Live() const;
};

}  // namespace KLV
