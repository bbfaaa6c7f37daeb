#include "addin/macro_feature.h"

#include <functional>
#include <set>

namespace KLV {

bool IsAddinMacroFeature(host::IFeature* feature, com::ComPtr<host::IMacroFeatureData>* definition) {
    if (definition) *definition = nullptr;
    if (!feature || feature->GetTypeName() != kMacroFeatureTypeName) return false;
    com::ComPtr<host::IMacroFeatureData> data = feature->GetDefinition();
    int value = 0;
    if (!data || !data->GetIntegerByName(kMarkerParameter, &value) || value != 1) return false;
    if (definition) *definition = data;
    return true;
}

void CollectMacroFeatures(host::IModelDoc* document, std::vector<com::ComPtr<host::IFeature>>& features,
                          std::vector<com::ComPtr<host::IMacroFeatureData>>& definitions) {
    // Documents already walked: an assembly that (through its components) holds itself again
    // must not walk forever.
    std::set<com::IUnknown*> walked;
    std::function<void(host::IModelDoc*)> walk = [&](host::IModelDoc* doc) {
        if (!doc) return;
        com::ComPtr<com::IUnknown> identity;
        doc->QueryInterface(com::IUnknown::iid, identity.PutVoid());
        if (!walked.insert(identity.Get()).second) return;
        if (com::ComPtr<host::IFeatureManager> manager = doc->FeatureManager()) {
            for (auto& f : manager->GetFeatures(false)) {
                com::ComPtr<host::IMacroFeatureData> data;
                if (IsAddinMacroFeature(f.Get(), &data)) {
                    features.push_back(f);
                    definitions.push_back(data);
                }
            }
        }
        if (doc->GetType() != host::kDocAssembly) return;
        auto assembly = com::ComPtr<host::IAssemblyDoc>::QueryFrom(doc);
        if (!assembly) return;
        for (auto& component : assembly->GetComponents(true))
            if (component) walk(component->GetModelDoc().Get());
    };
    walk(document);
}

void FeatureSuppression(host::IModelDoc* document, host::IFeature* feature, bool& suppressed, bool& activeSuppressed) {
    suppressed = feature->IsSuppressed();
    activeSuppressed = false;
    if (!document) return;
    const std::vector<host::Text> names = document->GetConfigurationNames();
    const host::Text active = document->GetActiveConfigurationName();
    const std::vector<bool> states = feature->IsSuppressedIn(host::kInAllConfigurations, names);
    for (size_t i = 0; i < names.size() && i < states.size(); ++i)
        if (names[i] == active && states[i]) activeSuppressed = true;
}

}  // namespace KLV
