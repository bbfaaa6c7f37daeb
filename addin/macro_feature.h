// The add-in's mesh macro features: recognising them in a document's feature tree.
#pragma once

#include <vector>

#include "addin/com_object.h"
#include "platform/host/host.h"

namespace LMX {
class LMXEntity;
}

namespace KLV {

constexpr const char16_t* kMacroFeatureTypeName = u"MacroFeature";
// The marker parameter (value 1) by which the add-in knows its own features.
constexpr const char16_t* kMarkerParameter = u"Kelvadd";
constexpr const char16_t* kFeatureDescription = u"Kelvane 2 AddIn";

// True for one of the add-in's macro features, with its definition; false (definition cleared)
// for any other feature or a null one.
bool IsAddinMacroFeature(host::IFeature* feature, com::ComPtr<host::IMacroFeatureData>* definition = nullptr);

// Appends, in feature-tree order, the add-in's macro features of the document and their
// definitions; for an assembly then those of every top-level component's model document (another
// document than the one walked), recursively.
void CollectMacroFeatures(host::IModelDoc* document, std::vector<com::ComPtr<host::IFeature>>& features,
                          std::vector<com::ComPtr<host::IMacroFeatureData>>& definitions);

// Inserts one macro feature per entity into the active document; each entity whose feature was
// inserted moves into the document's project, takes the feature's name and is uploaded. Answers
// the host's status of the last insertion (S_OK when every feature was inserted); a failure is
// reported to the user. moveToTop puts the last feature at the top of the feature tree.
HRESULT InsertMeshMacroFeatures(const std::vector<LMX::LMXEntity*>& entities, bool moveToTop);

// The first selected coordinate system's feature and data; false when none is selected.
bool GetSelectedCoordinateSystem(com::ComPtr<host::IFeature>& feature,
                                 com::ComPtr<host::ICoordinateSystemFeatureData>& data);

// The macro-feature handler the host makes through the ProgID "KLV.ComFeature": editing a mesh
// feature opens the Edit Mesh command; regenerating one brings back a mesh whose deletion was
// undone and stamps the definition.
class CSwComFeature : public com::ComObject<CSwComFeature, host::ISwComFeature> {
public:
    HRESULT EditMesh(com::IDispatch* application, com::IDispatch* document, com::IDispatch* feature) override;
    HRESULT RelinkMesh(com::IDispatch* application, com::IDispatch* document, com::IDispatch* feature,
                       com::VARIANT* result) override;
    HRESULT Security(com::IDispatch* application, com::IDispatch* document, com::IDispatch* feature,
                     com::VARIANT* result) override;
};

// The feature's suppression flag, and whether it is suppressed in the configuration whose name is
// that of the document's active configuration.
void FeatureSuppression(host::IModelDoc* document, host::IFeature* feature, bool& suppressed, bool& activeSuppressed);

}  // namespace KLV
