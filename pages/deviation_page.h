// The Deviation command's page "Deviation Analysis": compares the selected scan with the part's
// visible bodies. "Launch Deviation" tessellates the bodies into one entity "Solidworks Bodies" at a
// facet width taken from the scan's point spacing, switches the bodies' display off, hides the
// document's meshes and runs the deviation analysis with the scan as reference and the bodies as
// target; the deviation panels are then drawn over the view through the overlay callback. Closing
// the page undoes all of it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "pages/page_handler.h"

namespace LMX {
class LMXEntity;
class LMXProject;
struct LMXMeshExt;
struct DeviationState;
struct DeviationSettings;
struct DeviationChecks;
}  // namespace LMX

namespace KLV {

struct DocumentNode;

// The name of the entity that holds the tessellated bodies.
inline constexpr const char* kBodiesEntityName = "Solidworks Bodies";
// Resolution combo items and their facet-width factors (times the scan's point spacing).
inline constexpr const char16_t* kResolutionItems[3] = {u"Low", u"Medium", u"High"};
inline constexpr int kDefaultResolution = 1;
// Page options of "Deviation Analysis" (the host's page-option bits).
inline constexpr int32_t kDeviationPageOptions = 261;

// Splits every triangle of the mesh whose longest edge exceeds maxEdge into a regular grid of
// smaller ones (positions and normals interpolated), so that the deviation map has values at
// about the facet width. The width grows as needed to stay within maxFaces. Answers the faces added.
uint64_t RefineToFacetWidth(LMX::LMXMeshExt& mesh, float maxEdge, uint64_t maxFaces);

// The deviation analysis that the page drives, as the library holds it (the framework lives inside
// the library: callers outside it, such as tests, reach its state through these).
LMX::DeviationState& PageDeviationState();
LMX::DeviationSettings& PageDeviationSettings();
LMX::DeviationChecks& PageDeviationChecks();

class PMPDeviationHandler : public CPMPageHandler {
public:
    void BuildPage(com::ComPtr<host::IPropertyManagerPage>& page) override;
    HRESULT OnClose(std::int32_t reason) override;
    HRESULT AfterClose() override;
    HRESULT OpenHelp(std::int16_t* result) override;
    HRESULT OnButtonPress(std::int32_t id) override;

    // Switches the display of the part's visible bodies off, remembering them.
    void HideBodies();
    // The frame's work: tessellate the bodies into the bodies entity; calculate; draw the panel;
    // clean up after the page closed.
    void TessellateTask(double facetWidth);
    void CalculateTask();
    void DrawOverlay();
    void CleanupTask();

    // The scan's point spacing times the chosen resolution's factor; NaN without a scan.
    double FacetWidth() const;

    LMX::LMXEntity* mesh = nullptr;          // the scan (first selected mesh); checked before use
    LMX::LMXEntity* bodiesEntity = nullptr;  // in the document's main project
    std::shared_ptr<LMX::LMXProject> documentProject;
    com::ComPtr<host::IModelDoc> document;  // the document whose mesh tree the page hides
    std::vector<com::ComPtr<host::IBody>> hiddenBodies;
    std::array<float, 3> resolutionFactors{5.0f, 2.5f, 1.0f};
    com::ComPtr<host::IPMPGroup> group;
    com::ComPtr<host::IPMPCombobox> resolution;
    com::ComPtr<host::IPMPButton> launch;

private:
    // The document's root node while the document is tracked; null otherwise.
    DocumentNode* RootNode() const;
    void SetMeshTreeVisible(bool visible) const;
    // The display switch of the page's own document (none once it has closed).
    void SetDisplaySwitch(bool on) const;
    bool MeshAlive() const;
    bool BodiesAlive() const;
};

}  // namespace KLV
