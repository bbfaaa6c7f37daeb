// The meshes of a document live in a mesh file beside it (the document path with ".lxb"); the
// document itself carries the add-in's GUID stream and one macro feature per mesh.
#include <cstring>
#include <filesystem>
#include <set>

#include "addin/document.h"
#include "addin/events.h"
#include "addin/globals.h"
#include "addin/host_queries.h"
#include "addin/macro_feature.h"
#include "addin/notification.h"
#include "framework/atomic_file.h"
#include "framework/hooks.h"
#include "framework/import_state.h"
#include "framework/log.h"
#include "viewer/import_export.h"
#include "viewer/project.h"

namespace KLV {

namespace {

std::string Narrow(const host::Text& text) { return com::Utf16ToUtf8(text); }

std::string FileNamePart(const std::string& path) {
    const size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

// Reads the meshes of a mesh file into new entities of the process-wide main project, in file
// order (its project text restores geometry, views and display settings). Mesh uploads wait until
// the meshes that stay have been moved into the document; the restored geometry is uploaded as the
// suspension ends. False when the file exists but could not be read; `exists` tells whether there
// was a file at all.
bool ReadMeshFile(const std::string& path, std::vector<LMX::LMXEntity*>& created, bool& exists) {
    std::error_code ec;
    exists = std::filesystem::exists(std::filesystem::u8path(path), ec);
    // The document's own mesh file holds metres, the host's unit: its points are checked in it.
    const LMX::FileUnitScope metres(1.0);
    LMX::UploadSuspension suspension;
    const bool read = LMX::ImportMeshFile(path, created);
    suspension.Resume();
    return read;
}

}  // namespace

void CSwDocument::ScheduleMeshLoad() {
    if (loaded || !document) return;
    KLVGlobals& g = Globals();
    if (ComPtr<com::IStream> stream = document->OpenAddinStream(g.guidStreamName)) {
        std::uint8_t bytes[16] = {};
        if (com::Succeeded(com::IStream_Read(stream.Get(), bytes, sizeof(bytes)))) guid = com::GUID::FromBytes(bytes);
        stream = nullptr;
    }
    document->ReleaseAddinStream(g.guidStreamName);

    if (!guid.IsNull() && g.eventSink && g.hostApp) {
        // A copy of a document file opened beside its original gets an identity of its own.
        for (bool changed = true; changed;) {
            changed = false;
            for (auto& [doc, tracked] : g.eventSink->documents) {
                if (tracked == this || !(tracked->guid == guid)) continue;
                if (g.hostApp->IsSame(doc, document.Get()) == 1) continue;
                guid = com::NewGuid();
                changed = true;
                break;
            }
        }
    }

    if (documentType != host::kDocPart && documentType != host::kDocAssembly) return;
    const std::string path = Narrow(document->GetPathName());
    if (path.empty()) return;
    meshFilePath = MeshFilePathOf(path);
    meshLoadPending = true;
    LMX::LogInfo("Queued loading meshes from '" + meshFilePath + "' for document '" +
                 (mainProject ? mainProject->name : std::string()) + "'.");
}

void CSwDocument::LoadMeshes() {
    CreateProjectsAndRoot();
    if (!meshFilePath.empty() && mainProject) {
        LMX::BusyScope busy("Loading mesh data from '" + FileNamePart(meshFilePath) + "'");
        LMX::LogInfo("Loading mesh data from '" + meshFilePath + "' for document '" + mainProject->name + "'.");
        std::set<std::string> featureNames;
        if (ComPtr<host::IFeatureManager> manager = document->FeatureManager())
            for (auto& f : manager->GetFeatures(false))
                if (IsAddinMacroFeature(f.Get())) featureNames.insert(Narrow(f->Name()));
        LMX::LMXProject& global = LMX::LMXProject::Global();
        std::vector<LMX::LMXEntity*> created;
        bool exists = false;
        const bool read = ReadMeshFile(meshFilePath, created, exists);
        // The file becomes this document's to replace only when it was read (or there was none):
        // a file that could not be read is left as it is by later saves.
        if (read || !exists) meshFileOwned = true;
        for (LMX::LMXEntity* e : created) {
            const std::string name = e->GetName();
            if (featureNames.empty() || !featureNames.count(name) || mainProject->FindEntityByName(name, LMX::eMainList)) {
                global.RemoveEntity(e);
                continue;
            }
            global.entities.remove(e);
            global.processEntities.remove(e);
            global.anchor = global.entities.end();
            e->project = mainProject.get();
            mainProject->entities.push_back(e);
            if (e->type == LMX::eProfile) {
                e->onTop = true;
                e->SetShaderMode(6);
            }
            e->draw = true;
            e->mesh.UpdateBoundingBox();
            e->UploadMesh(e->mesh);
        }
        meshLoadPending = false;
    }
    meshFilePath.clear();

    if (documentType != host::kDocAssembly) {
        loaded = true;
        MatchMacroFeatures(*this);
        return;
    }
    auto assembly = ComPtr<host::IAssemblyDoc>::QueryFrom(document.Get());
    CKLVEvents* events = Globals().eventSink;
    if (!assembly || !events) return;
    const auto components = assembly->GetComponents(true);
    if (components.empty()) return;
    for (auto& component : components) {
        ComPtr<host::IModelDoc> model = component ? component->GetModelDoc() : nullptr;
        CSwDocument* tracked = model ? events->Find(model.Get()) : nullptr;
        if (!tracked || tracked == this) continue;
        tracked->CreateProjectsAndRoot();
        LMX::LogInfo("Loading meshes for component '" + Narrow(component->Name()) + "' in document '" +
                     mainProject->name + "'.");
        tracked->ScheduleMeshLoad();
        tracked->LoadMeshes();
    }
    loaded = true;
    MatchMacroFeatures(*this);
}

void CSwDocument::SaveMeshFile(const std::string& newPath) {
    const std::string path = newPath.empty() ? (document ? Narrow(document->GetPathName()) : std::string()) : newPath;
    if (path.empty()) return;
    const std::string file = MeshFilePathOf(path);
    const std::string name = mainProject ? mainProject->name : Narrow(document ? document->GetTitle() : host::Text());
    // Meshes that were never read from the file (the document was attached without a load, its
    // load is still queued, or the file could not be read) must survive the save untouched.
    if (meshLoadPending || !meshFileOwned) {
        LMX::LogInfo("Mesh file '" + file + "' left as it is for document '" + name + "': its meshes were not loaded.");
        return;
    }
    // A page's scratch meshes (its display of bodies or previews) are never the document's.
    std::vector<LMX::LMXEntity*> entities;
    if (mainProject)
        for (LMX::LMXEntityBase* e : mainProject->entities)
            if (auto* entity = static_cast<LMX::LMXEntity*>(e); !entity->scratch) entities.push_back(entity);
    LMX::WriteFailureNote failure;
    if (entities.empty()) {
        std::error_code ec;
        std::filesystem::remove(std::filesystem::u8path(file), ec);
    } else if (!LMX::SaveProjectFile(file, entities, mainProject.get())) {
        LMX::LogError("Unable to save meshes to '" + file + "'.");
        const std::string why = failure.Reason().empty() ? "." : ": " + failure.Reason() + ".";
        Notify("Meshes Not Saved", "The meshes of '" + name + "' could not be written to '" + file + "'" + why, 3);
    }
    LMX::LogInfo("Saved meshes to '" + file + "' for document '" + name + "'.");
}

void CSwDocument::WriteGuidStream() {
    if (!document) return;
    KLVGlobals& g = Globals();
    if (ComPtr<com::IStream> stream = document->OpenAddinStream(g.guidStreamName)) {
        const auto bytes = guid.Bytes();
        stream->SetSize(0);
        com::IStream_Write(stream.Get(), bytes.data(), com::ULONG(bytes.size()));
    }
    document->ReleaseAddinStream(g.guidStreamName);
}

void CSwDocument::SaveMeshes() {
    SaveMeshFile(std::string());
    WriteGuidStream();
}

void CSwDocument::SaveMeshesAs(const std::string& newPath) {
    SaveMeshFile(newPath);
    WriteGuidStream();
}

void MatchMacroFeatures(CSwDocument& d) {
    ComPtr<host::IModelDoc> active;
    GetActiveDocument(active);
    if (!active || !d.document) return;
    std::vector<ComPtr<host::IFeature>> features;
    std::vector<ComPtr<host::IMacroFeatureData>> definitions;
    CollectMacroFeatures(active.Get(), features, definitions);
    for (size_t i = 0; i < features.size(); ++i) {
        host::IFeature* f = features[i].Get();
        bool suppressed = false, activeSuppressed = false;
        FeatureSuppression(d.document.Get(), f, suppressed, activeSuppressed);
        LMX::LMXEntity* entity = nullptr;
        if (d.root && !FindNodeEntityByName(*d.root, Narrow(f->Name()), &entity, true, false) && entity)
            entity->draw = !(suppressed || activeSuppressed);
        host::IMacroFeatureData* definition = definitions[i].Get();
        if (definition && definition->AccessSelections(active.Get(), nullptr)) {
            definition->SetProgId(com::Utf8ToUtf16(kFeatureProgId));
            definition->SetDescription(kFeatureDescription);
            definition->ReleaseSelectionAccess();
        }
    }
}

}  // namespace KLV
