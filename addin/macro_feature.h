// The add-in's mesh macro features: recognising them in a document's feature tree.
#pragma once

#include <vector>

#include "platform/host/host.h"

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

// The feature's suppression flag, and whether it is suppressed in the configuration whose name is
// that of the document's active configuration.
void FeatureSuppression(host::IModelDoc* document, host::IFeature* feature, bool& suppressed, bool& activeSuppressed);

}  // namespace KLV
