/*
 * Ties the add-in's meshes to macro features in the host's feature tree, in both directions.
 * Insertion creates a feature carrying a marker parameter for each entity, then moves the entity
 * into the tracked document's main project under the name the host gave that feature. Recognition
 * reads the same marker back, so the collecting walk can pick the add-in's features out of parts
 * and nested assemblies. On regeneration the host calls the handler class, which uses the
 * feature's name to bring the mesh back, so the shared name is the link between the two sides.
 */
#include "addin/macro_feature.h"

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>

#include "addin/commands.h"
#include "addin/document.h"
#include "addin/events.h"
#include "addin/globals.h"
#include "addin/guard.h"
#include "addin/guids.h"
#include "addin/host_queries.h"
#include "addin/notification.h"
#include "framework/log.h"
#include "viewer/entity.h"
#include "viewer/project.h"

namespace KLV {

// The type name alone is not enough, since it covers macro features in general; the marker must
// also be present and read as 1. The output is cleared first, so a caller never keeps a definition
// from an earlier call.
bool IsAddinMacroFeature(host::IFeature* feature, com::ComPtr<host::IMacroFeatureData>* definition) {
    if (definition) *definition = nullptr;
    if (!feature || feature->GetTypeName() != kMacroFeatureTypeName) return false;
    com::ComPtr<host::IMacroFeatureData> data = feature->GetDefinition();
    int value = 0;
    if (!data || !data->GetIntegerByName(kMarkerParameter, &value) || value != 1) return false;
    if (definition) *definition = data;
    return true;
}

// Both vectors are appended to in step and never cleared here, so if they start at equal length,
// features[i] belongs to definitions[i].
void CollectMacroFeatures(host::IModelDoc* document, std::vector<com::ComPtr<host::IFeature>>& features,
                          std::vector<com::ComPtr<host::IMacroFeatureData>>& definitions) {
    // Documents already walked: an assembly that (through its components) holds itself again
    // must not walk forever.
    std::set<com::IUnknown*> walked;
    // A std::function rather than a plain auto lambda, because the body calls itself through the
    // captured variable.
    std::function<void(host::IModelDoc*)> walk = [&](host::IModelDoc* doc) {
        if (!doc) return;
        com::ComPtr<com::IUnknown> identity;
        // COM guarantees one IUnknown pointer per object whichever interface is asked, so this is
        // the reliable key for "same document". It also means a part used by two components is
        // walked once: one mesh feature in it gives one entry, not two.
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
        // Only top-level components are asked for; deeper levels are reached when a component's
        // own document turns out to be an assembly.
        for (auto& component : assembly->GetComponents(true))
            if (component) walk(component->GetModelDoc().Get());
    };
    walk(document);
}

// The feature must not be null; a null document just leaves activeSuppressed false. The states are
// matched to the names by position: with names A and B, B active and states false, true, the
// answer is true.
void FeatureSuppression(host::IModelDoc* document, host::IFeature* feature, bool& suppressed, bool& activeSuppressed) {
    suppressed = feature->IsSuppressed();
    activeSuppressed = false;
    if (!document) return;
    const std::vector<host::Text> names = document->GetConfigurationNames();
    const host::Text active = document->GetActiveConfigurationName();
    const std::vector<bool> states = feature->IsSuppressedIn(host::kInAllConfigurations, names);
    // Bounded by the shorter list, in case the host returns fewer states than names.
    for (size_t i = 0; i < names.size() && i < states.size(); ++i)
        if (names[i] == active && states[i]) activeSuppressed = true;
}

namespace {

// Moves an entity to the end of a project's main list; the project becomes its owner.
void MoveIntoProject(LMX::LMXEntity* entity, LMX::LMXProject& to) {
    // The entity leaves its old lists before joining the new one, so a move within the same
    // project puts it last instead of listing it twice. The anchor is reset to the end so that it
    // cannot keep pointing at the removed element.
    if (LMX::LMXProject* from = entity->project) {
        from->entities.remove(entity);
        from->processEntities.remove(entity);
        from->anchor = from->entities.end();
    }
    entity->project = &to;
    to.entities.push_back(entity);
}

// Without a module directory the list is empty and the feature is requested without icon paths.
std::vector<host::Text> IconPaths(const std::array<std::u16string, 3>& icons, const std::optional<std::filesystem::path>& dir) {
    std::vector<host::Text> out;
    if (!dir) return out;
    const std::u16string prefix = com::Utf8ToUtf16(dir->string()) + u"/";
    for (const std::u16string& icon : icons) out.push_back(prefix + icon);
    return out;
}

}  // namespace

HRESULT InsertMeshMacroFeatures(const std::vector<LMX::LMXEntity*>& entities, bool moveToTop) {
    KLVGlobals& g = Globals();
    ComPtr<host::IModelDoc> active;
    GetActiveDocument(active);
    CSwDocument* tracked = (active && g.eventSink) ? g.eventSink->Find(active.Get()) : nullptr;
    ComPtr<host::IFeatureManager> manager = tracked ? active->FeatureManager() : nullptr;
    if (!tracked || !manager) {
        if (entities.empty()) return com::S_OK;
        // Nothing could take the meshes: say so instead of letting them vanish.
        LMX::LogError("InsertMeshMacroFeatures: no tracked active document to take " + std::to_string(entities.size()) +
                      " mesh(es).");
        Notify("Mesh Not Added", "The meshes could not be added: there is no part document to hold them.", 3);
        return com::E_FAIL;
    }
    // Must come before the loop, which dereferences mainProject.
    tracked->CreateProjectsAndRoot();

    host::MacroFeatureSpec request;
    request.progId = com::Utf8ToUtf16(kFeatureProgId);
    // The three parameter lists run in parallel. This single entry is what IsAddinMacroFeature
    // later looks for.
    request.paramNames = {kMarkerParameter};
    request.paramTypes = {2};
    request.paramValues = {u"1"};
    request.dimTypes = {2, 2, 2};
    request.options = 0;
    const std::optional<std::filesystem::path> dir = GetModuleDirectory();
    const std::vector<host::Text> meshIcons = IconPaths(g.meshIcons, dir);
    const std::vector<host::Text> sliceIcons = IconPaths(g.sliceIcons, dir);

    HRESULT status = com::S_OK;
    std::vector<std::string> failed;
    for (size_t i = 0; i < entities.size(); ++i) {
        LMX::LMXEntity* entity = entities[i];
        if (!entity) continue;
        active->ClearSelection(true);
        const LMX::LMXMeshExt& mesh = entity->mesh;
        request.baseName = com::Utf8ToUtf16(entity->GetName());
        // The feature's three dimensions are the extents of the mesh's own box: from (1, 0, 0) to
        // (3, 5, 1) they are 2, 5 and 1.
        request.dimValues = {double(mesh.boxMax.x - mesh.boxMin.x), double(mesh.boxMax.y - mesh.boxMin.y),
                          double(mesh.boxMax.z - mesh.boxMin.z)};
        request.icons = entity->type == LMX::eProfile ? sliceIcons : meshIcons;
        ComPtr<host::IFeature> feature;
        status = manager->InsertMacroFeature(request, feature.Put());
        LMX::LogInfo("Inserted Macro Feature");
        std::string name = entity->GetName();
        if (com::Succeeded(status) && feature) {
            // The host may settle on another name than the requested base name, so the feature's
            // actual name is read back. RelinkMesh passes that name to BringBackMesh.
            name = BstrToString(feature->Name());
            if (i + 1 == entities.size() && moveToTop)
                if (ComPtr<host::IModelDocExtension> extension = active->Extension())
                    extension->ReorderFeature(feature->Name(), u"", 4);
        } else if (com::Succeeded(status)) {
            status = com::E_FAIL;  // the host answered success but made no feature
        }
        // Done after a failed insertion too, with the entity's old name: the mesh stays visible
        // for now, as the message below tells the user.
        MoveIntoProject(entity, *tracked->mainProject);
        entity->SetName(name);
        if (entity->type == LMX::eProfile) {
            entity->onTop = true;
            // The display mode is chosen before the upload. Profiles are drawn on top; a mesh with
            // neither faces nor normals gets mode 2 if it has colours and mode 4 if not.
            entity->SetShaderMode(6);
        } else if (!mesh.HasFaces() && mesh.normals.empty()) {
            entity->SetShaderMode(mesh.colours.empty() ? 4 : 2);
        }
        entity->UploadMesh(entity->mesh);
        if (status != com::S_OK) {
            failed.push_back(name);
            // Stopping here keeps the failing status, which the next insertion would otherwise
            // overwrite.
            break;
        }
    }
    // Needed on failure as well, since the failed mesh has joined the project too.
    tracked->MeshesChanged();

    if (status == com::S_OK) {
        ZoomDocumentToMeshes(active.Get());
        active->ViewRefresh();
        return status;
    }
    // A mesh without its feature would be dropped silently at the document's next load: the
    // user is told which meshes were not added.
    std::string names;
    for (const std::string& n : failed) names += (names.empty() ? "'" : ", '") + n + "'";
    LMX::LogError("InsertMeshMacroFeatures: the host refused the feature of " + names + " (" + com::HResultText(status) + ").");
    Notify("Mesh Feature Not Inserted",
           "The feature of the mesh " + names +
               " could not be inserted. The mesh is shown now but will not be kept with the document; import it again.",
           3);
    return status;
}

bool GetSelectedCoordinateSystem(ComPtr<host::IFeature>& feature, ComPtr<host::ICoordinateSystemFeatureData>& data) {
    ComPtr<host::IModelDoc> active;
    GetActiveDocument(active);
    if (!active) return false;
    ComPtr<host::ISelectionMgr> selection = active->SelectionManager();
    if (!selection) return false;
    // The outputs are cleared only from here on; the earlier exits leave them as the caller passed
    // them.
    feature = nullptr;
    data = nullptr;
    const int count = selection->GetSelectedObjectCount(-1);
    // Selection indices start at 1, and mark -1 accepts objects selected under any mark.
    for (int i = 1; i <= count; ++i) {
        if (selection->GetSelectedObjectType(i, -1) != host::kSelCoordinateSystems) continue;
        ComPtr<com::IDispatch> object = selection->GetSelectedObject(i, -1);
        if (!object) continue;
        feature = ComPtr<host::IFeature>::QueryFrom(object.Get());
        if (feature) {
            ComPtr<com::IDispatch> specific = feature->GetSpecificFeature();
            data = ComPtr<host::ICoordinateSystemFeatureData>::QueryFrom(specific.Get());
        }
        // The first usable selected object ends the search even if one of the queries above gave
        // null, so callers should check both pointers.
        return true;
    }
    return false;
}

HRESULT CSwComFeature::EditMesh(com::IDispatch*, com::IDispatch*, com::IDispatch*) {
    // The arguments are ignored: the command gets no feature from here.
    return GuardHostCall("CSwComFeature::EditMesh", [] {
        if (CKLVUIMain* commands = Globals().commandObject) commands->EditMesh();
        return com::S_OK;
    }, com::S_OK);
}

HRESULT CSwComFeature::RelinkMesh(com::IDispatch*, com::IDispatch* document, com::IDispatch* feature,
                                  com::VARIANT* result) {
    // The host's regeneration must never fail because of the add-in.
    return GuardHostCall("CSwComFeature::RelinkMesh", [&] {
        if (!result) return com::S_OK;
        auto doc = ComPtr<host::IModelDoc>::QueryFrom(document);
        auto feat = ComPtr<host::IFeature>::QueryFrom(feature);
        if (!doc || !feat) return com::S_OK;
        CKLVEvents* events = Globals().eventSink;
        CSwDocument* tracked = events ? events->Find(doc.Get()) : nullptr;
        if (!tracked) return com::S_OK;
        const std::string name = BstrToString(feat->Name());
        // Comes before the definition is touched, so the mesh is brought back even when selection
        // access is refused.
        tracked->BringBackMesh(name);
        ComPtr<host::IMacroFeatureData> definition = feat->GetDefinition();
        // Access taken here is given back by ReleaseSelectionAccess once the definition is
        // stamped; the two calls must stay paired.
        if (definition && definition->AccessSelections(doc.Get(), nullptr)) {
            definition->SetProgId(com::Utf8ToUtf16(kFeatureProgId));
            definition->SetDescription(kFeatureDescription);
            definition->ReleaseSelectionAccess();
            // Releases whatever the variant held before its type and value are overwritten.
            com::VariantClear(result);
            result->vt = com::VT_BOOL;
            result->boolVal = com::VARIANT_TRUE;
        }
        return com::S_OK;
    }, com::S_OK);
}

HRESULT CSwComFeature::Security(com::IDispatch*, com::IDispatch*, com::IDispatch*, com::VARIANT*) { return com::S_OK; }

}  // namespace KLV
