// The meshes of a document live in a mesh file beside it (the document path with ".lxb"); the
// document itself carries the add-in's GUID stream and one macro feature per mesh.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <set>

#include "addin/document.h"
#include "addin/events.h"
#include "addin/globals.h"
#include "addin/host_queries.h"
#include "addin/macro_feature.h"
#include "addin/notification.h"
#include "formats/lxb_file.h"
#include "framework/atomic_file.h"
#include "framework/hooks.h"
#include "framework/import_state.h"
#include "framework/log.h"
#include "framework/stream_holder.h"
#include "viewer/import_export.h"
#include "viewer/project.h"
#include "viewer/saved_views.h"

namespace KLV {

namespace {

std::string Narrow(const host::Text& text) { return com::Utf16ToUtf8(text); }

std::string FileNamePart(const std::string& path) {
    const size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

// Reads the meshes of a mesh file into new entities of the process-wide main project, in file
// order (its project text restores geometry, views and display settings); what it could not read
// goes to `unread`, and so do the meshes `takes` does not take. Mesh uploads wait until the meshes
// that stay have been moved into the document; the restored geometry is uploaded as the suspension
// ends. `exists` tells whether there was a file at all.
void ReadMeshFile(const std::string& path, std::vector<LMX::LMXEntity*>& created, bool& exists, LMX::LXBUnread& unread,
                  const LMX::LXBMeshFilter& takes) {
    std::error_code ec;
    exists = std::filesystem::exists(std::filesystem::u8path(path), ec);
    // The document's own mesh file holds metres, the host's unit: its points are checked in it.
    const LMX::FileUnitScope metres(1.0);
    LMX::UploadSuspension suspension;
    LMX::ImportMeshFile(path, created, nullptr, &unread, takes);
    suspension.Resume();
}

// The names of the document's mesh features.
std::set<std::string> MeshFeatureNames(host::IModelDoc* document) {
    std::set<std::string> names;
    if (ComPtr<host::IFeatureManager> manager = document ? document->FeatureManager() : nullptr)
        for (auto& f : manager->GetFeatures(false))
            if (IsAddinMacroFeature(f.Get())) names.insert(Narrow(f->Name()));
    return names;
}

std::string JoinedList(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
    return list;
}

std::vector<std::string> Quoted(const std::vector<std::string>& names) {
    std::vector<std::string> quoted;
    for (const std::string& n : names) quoted.push_back("'" + n + "'");
    return quoted;
}

// Says once, when the own file is read or kept, which of its meshes no mesh feature claims.
void LogCarriedMeshes(const std::string& file, const std::string& title, const std::vector<std::string>& carried) {
    if (carried.empty()) return;
    LMX::LogInfo("Mesh file '" + file + "': these meshes match no mesh feature of '" + title +
                 "'; the file keeps them as they were stored: " + JoinedList(Quoted(carried)) + ".");
}

// Tells the user, after a load, what the mesh file did not give the document: the meshes it holds
// that could not be read, the bytes from where it could not be read on, and the mesh features
// left without a mesh.
void TellWhatWasNotLoaded(const std::string& file, bool exists, const LMX::LXBUnread& unread,
                          const std::set<std::string>& features, const LMX::LMXProject& project) {
    std::vector<std::string> unreadNames, missing;
    std::set<std::string> held;
    for (const LMX::LXBUnreadMesh& mesh : unread.meshes) {
        if (mesh.omitted) continue;
        held.insert(mesh.name);
        if (mesh.declined) continue;  // read whole, and left in the file on purpose
        unreadNames.push_back(mesh.name.empty() ? "mesh " + std::to_string(mesh.number) : "'" + mesh.name + "'");
    }
    for (const std::string& f : features)
        if (!held.count(f) && !project.FindEntityByName(f, LMX::eMainList)) missing.push_back("'" + f + "'");
    std::string message;
    if (exists && !unread.whole) message += "'" + file + "' could not be read; it is left as it is. ";
    if (!unreadNames.empty())
        message += "These meshes of '" + file + "' could not be read and are not shown: " + JoinedList(unreadNames) +
                   ". The file keeps them as they were stored; the log says why. ";
    if (!unread.rest.empty())
        message += "From byte " + std::to_string(unread.restPosition) + " on, '" + file + "' could not be read (" +
                   unread.restProblem + "); the file keeps those bytes as they were stored. ";
    if (!missing.empty())
        message += "These mesh features have no mesh read from '" + file + "'" + (exists ? "" : " (there is no such file)") +
                   ": " + JoinedList(missing) + ". ";
    if (message.empty()) return;
    message.pop_back();
    LMX::LogInfo("Mesh file '" + file + "': " + message);
    Notify("Meshes Not Loaded", message, kSeverityWarning);
}

// Save As of a document whose meshes were never read from its mesh file: the file is copied beside
// the new path as it is.
bool CopyMeshFile(const std::string& source, const std::string& target) {
    std::string bytes;
    {
        LMX::StreamHolder in;
        if (!in.Open(source, LMX::StreamHolder::kRead)) return LMX::WriteFailed(target, "'" + source + "' could not be read");
        bytes.resize(size_t(in.Size()));
        if (!bytes.empty() && !in.InputStream()->read(bytes.data(), std::streamsize(bytes.size())))
            return LMX::WriteFailed(target, "'" + source + "' could not be read");
    }
    return LMX::WriteFileAtomically(target, [&](LMX::StreamHolder& holder) {
        return static_cast<bool>(holder.OutputStream()->write(bytes.data(), std::streamsize(bytes.size())));
    });
}

}  // namespace

void CSwDocument::QueueMeshLoad() {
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
    // A re-link queued before the first load reads the own file too.
    if (meshFileState == MeshFileState::kRelinkQueued) return;
    meshFilePath = MeshFilePathOf(path);
    meshFileState = MeshFileState::kLoadQueued;
    LMX::LogInfo("Queued loading meshes from '" + meshFilePath + "' for document '" +
                 (mainProject ? mainProject->name : std::string()) + "'.");
}

bool CSwDocument::IsMeshLoadPending() const {
    return meshFileState == MeshFileState::kLoadQueued || meshFileState == MeshFileState::kRelinkQueued ||
           meshFileState == MeshFileState::kReadRelinkQueued;
}

bool CSwDocument::OwnMeshFileRead() const {
    return meshFileState == MeshFileState::kRead || meshFileState == MeshFileState::kReadRelinkQueued;
}

std::string CSwDocument::OwnMeshFilePath() const {
    const std::string path = document ? Narrow(document->GetPathName()) : std::string();
    return path.empty() ? std::string() : MeshFilePathOf(path);
}

CSwDocument::MeshFileSave CSwDocument::WhatASaveWrites() const {
    switch (meshFileState) {
        case MeshFileState::kRead:
        case MeshFileState::kReadRelinkQueued:
            // What the file could not give the document is held whole once it was read; were it
            // not, the save would read the file again rather than lose the rest.
            return unreadMeshes && unreadMeshes->whole ? MeshFileSave::kDocument : MeshFileSave::kFileKeptWhole;
        case MeshFileState::kNotRead:
        case MeshFileState::kLoadQueued:
        case MeshFileState::kRelinkQueued:
        case MeshFileState::kUnreadable: break;
    }
    return meshesChanged ? MeshFileSave::kFileKeptWhole : MeshFileSave::kFileAsItIs;
}

bool CSwDocument::OwnMeshFileLoaded() const {
    return OwnMeshFileRead() || meshFileState == MeshFileState::kUnreadable;
}

CSwDocument::EditedName CSwDocument::FollowEdits(const std::string& stored) const {
    EditedName edited{EditedName::kFollowed, stored};
    if (stored.empty()) return edited;
    for (const auto& [from, to] : editsBeforeRead) {
        if (from == edited.name) {
            if (to.empty()) {
                edited.fate = EditedName::kDeleted;
                return edited;
            }
            edited.name = to;
        } else if (to == edited.name) {
            // No two features share a name: the feature this mesh went by was gone when another
            // took its name, renamed or deleted while the add-in did not see it.
            return {EditedName::kLost, stored};
        }
    }
    return edited;
}

void CSwDocument::DropUndoneDeletions() {
    if (editsBeforeRead.empty()) return;
    const std::set<std::string> features = MeshFeatureNames(document.Get());
    for (size_t i = editsBeforeRead.size(); i-- > 0;) {
        const std::string& name = editsBeforeRead[i].first;
        if (!editsBeforeRead[i].second.empty() || !features.count(name)) continue;
        const bool renamedInto = std::any_of(editsBeforeRead.begin() + std::ptrdiff_t(i) + 1, editsBeforeRead.end(),
                                             [&](const auto& edit) { return edit.second == name; });
        if (!renamedInto) editsBeforeRead.erase(editsBeforeRead.begin() + std::ptrdiff_t(i));
    }
}

CSwDocument::StoredMeshPlace CSwDocument::PlaceStoredMesh(const std::string& stored, const std::set<std::string>& features,
                                                          std::set<std::string>& claimed) const {
    const EditedName edited = FollowEdits(stored);
    if (stored.empty() || edited.fate == EditedName::kLost) return {StoredMeshPlace::kCarried, stored};
    if (edited.fate == EditedName::kDeleted) return {StoredMeshPlace::kRemoved, edited.name};
    if (!features.count(edited.name)) return {StoredMeshPlace::kCarried, stored};
    if (mainProject && mainProject->FindEntityByName(edited.name, LMX::eMainList)) {
        // The document's mesh of that name was read from this file before (a file read only in
        // part is read again), or is one imported since: the file's stays beside it then.
        const bool readBefore = unreadMeshes && unreadMeshes->textApplied;
        return {readBefore ? StoredMeshPlace::kHeld : StoredMeshPlace::kCarried, stored};
    }
    if (!claimed.insert(edited.name).second) return {StoredMeshPlace::kCarried, stored};
    return {StoredMeshPlace::kFeature, edited.name};
}

size_t CSwDocument::PlaceUnreadOfOwnFile(LMX::LXBUnread& unread, const std::set<std::string>& features,
                                         std::set<std::string>& claimed,
                                         const std::vector<StoredMeshPlace>* declinedPlaces,
                                         std::vector<std::string>& carried) {
    // The features' meshes come first, those no feature claims after them: a later read gives a
    // feature its own mesh, not one that went by its name before.
    std::vector<LMX::LXBUnreadMesh> ofFeatures, unclaimed;
    size_t declined = 0;
    for (LMX::LXBUnreadMesh& mesh : unread.meshes) {
        const StoredMeshPlace place = declinedPlaces && mesh.declined && declined < declinedPlaces->size()
                                          ? (*declinedPlaces)[declined++]
                                          : PlaceStoredMesh(mesh.storedName, features, claimed);
        mesh.name = place.name;
        switch (place.kind) {
            case StoredMeshPlace::kFeature: ofFeatures.push_back(std::move(mesh)); break;
            case StoredMeshPlace::kRemoved: removedUnread.push_back(std::move(mesh)); break;
            case StoredMeshPlace::kCarried:
                if (!place.name.empty()) carried.push_back(place.name);
                unclaimed.push_back(std::move(mesh));
                break;
            case StoredMeshPlace::kHeld: break;
        }
    }
    const size_t count = ofFeatures.size();
    unread.meshes = std::move(ofFeatures);
    std::move(unclaimed.begin(), unclaimed.end(), std::back_inserter(unread.meshes));
    return count;
}

void CSwDocument::ReadMeshFileIntoDocument(const std::string& file, bool own) {
    LMX::BusyScope busy("Loading mesh data from '" + FileNamePart(file) + "'");
    // The file's saved views are this document's, whichever document is active.
    const LMX::DocumentViewsScope views(&SavedViews());
    LMX::LogInfo("Loading mesh data from '" + file + "' for document '" + mainProject->name + "'.");
    const std::set<std::string> featureNames = MeshFeatureNames(document.Get());
    if (own) DropUndoneDeletions();
    // Where each mesh goes is decided as the reader meets it, for all of them, before any is named:
    // a mesh takes its feature's name at once with the others, never while another still holds it.
    // A picked file's mesh is taken for a mesh feature of its name that has none.
    std::set<std::string> claimed;
    std::vector<StoredMeshPlace> taken, declined;
    auto takes = [&](const std::string& stored) {
        StoredMeshPlace place;
        if (own) {
            place = PlaceStoredMesh(stored, featureNames, claimed);
        } else if (featureNames.count(stored) && !mainProject->FindEntityByName(stored, LMX::eMainList) &&
                   claimed.insert(stored).second) {
            place = {StoredMeshPlace::kFeature, stored};
        }
        const bool read = place.kind == StoredMeshPlace::kFeature || place.kind == StoredMeshPlace::kRemoved;
        (read ? taken : declined).push_back(place);
        return read;
    };
    LMX::LMXProject& global = LMX::LMXProject::Global();
    std::vector<LMX::LMXEntity*> created;
    bool exists = false;
    auto unread = std::make_unique<LMX::LXBUnread>();
    ReadMeshFile(file, created, exists, *unread, takes);
    if (!exists) unread->whole = true;  // nothing to read is all read
    if (created.size() != taken.size()) {
        LMX::LogError("Mesh file '" + file + "': the meshes read do not match the meshes taken; none is loaded.");
        for (LMX::LMXEntity* e : created) global.RemoveEntity(e);
        created.clear();
    }
    for (LMX::LMXEntity* e : created) {
        global.entities.remove(e);
        global.processEntities.remove(e);
    }
    global.anchor = global.entities.end();
    for (size_t i = 0; i < created.size(); ++i) {
        LMX::LMXEntity* e = created[i];
        // A mesh whose feature was deleted before the read is kept aside, as one deleted after it.
        const bool removed = taken[i].kind == StoredMeshPlace::kRemoved;
        LMX::LMXProject& to = removed ? *removedProject : *mainProject;
        e->project = &to;
        to.entities.push_back(e);
        e->mesh.name = taken[i].name;
        if (removed)
            if (auto copy = std::find_if(removedUnread.rbegin(), removedUnread.rend(),
                                         [&](const LMX::LXBUnreadMesh& m) { return m.name == taken[i].name; });
                copy != removedUnread.rend())
                removedUnread.erase(std::next(copy).base());  // the same mesh, kept by a save before the read
        if (e->type == LMX::eProfile) {
            e->onTop = true;
            e->SetShaderMode(6);
        }
        e->draw = true;
        e->mesh.UpdateBoundingBox();
        e->UploadMesh(e->mesh);
    }
    if (own) {
        std::vector<std::string> carried;
        size_t ofFeatures = PlaceUnreadOfOwnFile(*unread, featureNames, claimed, &declined, carried);
        LogCarriedMeshes(file, Title(), carried);
        // A mesh a save before the read kept (its deletion undone since) is not in the file it
        // wrote: it stays the feature's, in the file at the next save.
        if (unreadMeshes)
            for (LMX::LXBUnreadMesh& mesh : unreadMeshes->meshes)
                if (!mesh.name.empty() && featureNames.count(mesh.name) &&
                    !mainProject->FindEntityByName(mesh.name, LMX::eMainList) &&
                    std::none_of(unread->meshes.begin(), unread->meshes.begin() + std::ptrdiff_t(ofFeatures),
                                 [&](const LMX::LXBUnreadMesh& m) { return m.name == mesh.name; }))
                    unread->meshes.insert(unread->meshes.begin() + std::ptrdiff_t(ofFeatures++), std::move(mesh));
        TellWhatWasNotLoaded(file, exists, *unread, featureNames, *mainProject);
        // The own file is the document's to replace when it was read through (what could not be
        // read kept), or when there was none; one that could not be read through, or held nothing
        // the reader knew from its first byte, is left as it is until the meshes change.
        const bool knewNothing = !unread->rest.empty() && unread->restPosition == 0;
        meshFileState = !exists || (unread->whole && !knewNothing) ? MeshFileState::kRead : MeshFileState::kUnreadable;
        unread->textApplied = true;
        unreadMeshes = std::move(unread);
        editsBeforeRead.clear();
        return;
    }
    // Of the picked file's meshes not read, those of mesh features that have no mesh join what the
    // own file keeps; the rest of the picked file is not the document's.
    std::vector<std::string> matchNoFeature;
    for (LMX::LXBUnreadMesh& mesh : unread->meshes) {
        const bool ofAFeature = featureNames.count(mesh.name) > 0;
        if (!mesh.name.empty() && !ofAFeature) matchNoFeature.push_back("'" + mesh.name + "'");
        mesh.omitted = mesh.declined || (!mesh.name.empty() && (!ofAFeature || mainProject->FindEntityByName(mesh.name, LMX::eMainList)));
    }
    if (!matchNoFeature.empty())
        LMX::LogInfo("Fix Broken Mesh Links: these meshes of '" + file + "' match no mesh feature of '" + Title() +
                     "' and were not loaded: " + JoinedList(matchNoFeature) + ".");
    TellWhatWasNotLoaded(file, exists, *unread, featureNames, *mainProject);
    std::erase_if(unread->meshes, [](const LMX::LXBUnreadMesh& mesh) { return mesh.omitted; });
    if (!unreadMeshes) {
        unreadMeshes = std::make_unique<LMX::LXBUnread>();
        unreadMeshes->whole = true;  // the document had no file of its own
    }
    // A mesh read from the picked file replaces the own file's one of its feature that could not be read.
    for (const StoredMeshPlace& place : taken)
        if (auto replaced = std::find_if(unreadMeshes->meshes.begin(), unreadMeshes->meshes.end(),
                                         [&](const LMX::LXBUnreadMesh& m) { return m.name == place.name; });
            replaced != unreadMeshes->meshes.end())
            unreadMeshes->meshes.erase(replaced);
    for (LMX::LXBUnreadMesh& mesh : unread->meshes) {
        const bool kept = mesh.name.empty() || std::any_of(unreadMeshes->meshes.begin(), unreadMeshes->meshes.end(),
                                                           [&](const LMX::LXBUnreadMesh& m) { return m.name == mesh.name; });
        if (!kept) unreadMeshes->meshes.push_back(std::move(mesh));
    }
    meshesChanged = true;
}

void CSwDocument::LoadMeshes() {
    CreateProjectsAndRoot();
    if (mainProject && IsMeshLoadPending()) {
        const std::string own = OwnMeshFilePath();
        const std::string queued = meshFilePath;
        switch (meshFileState) {
            case MeshFileState::kLoadQueued: ReadMeshFileIntoDocument(queued, true); break;
            case MeshFileState::kRelinkQueued:
                if (!own.empty()) ReadMeshFileIntoDocument(own, true);
                else meshFileState = MeshFileState::kRead;  // a document without a path has no file yet
                if (queued != own) ReadMeshFileIntoDocument(queued, false);
                break;
            case MeshFileState::kReadRelinkQueued:
                meshFileState = MeshFileState::kRead;
                ReadMeshFileIntoDocument(queued, false);
                break;
            default: break;
        }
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
        tracked->QueueMeshLoad();
        tracked->LoadMeshes();
    }
    loaded = true;
    MatchMacroFeatures(*this);
}

bool CSwDocument::RelinkMeshFile(const std::string& path, std::string& why) {
    {
        LMX::StreamHolder holder;
        why = holder.Open(path, LMX::StreamHolder::kRead) ? LMX::LXBProjectFileProblem(&holder) : "it could not be opened";
    }
    if (!why.empty()) {
        LMX::LogInfo("Re-linking the meshes of '" + Title() + "' to '" + path + "' refused: " + why + ".");
        return false;
    }
    // The own file picked, however spelled, is read once, as the own file.
    const std::string own = OwnMeshFilePath();
    std::error_code ec;
    const std::string picked = !own.empty() && std::filesystem::equivalent(std::filesystem::u8path(path),
                                                                          std::filesystem::u8path(own), ec)
                                   ? own
                                   : path;
    if ((meshFileState == MeshFileState::kRelinkQueued || meshFileState == MeshFileState::kReadRelinkQueued) &&
        meshFilePath != picked)
        LMX::LogInfo("Fix Broken Mesh Links: '" + picked + "' replaces '" + meshFilePath + "', picked for '" + Title() +
                     "' before and not loaded.");
    meshFilePath = picked;
    meshFileState = OwnMeshFileRead() ? MeshFileState::kReadRelinkQueued : MeshFileState::kRelinkQueued;
    return true;
}

void CSwDocument::SaveMeshFile(const std::string& newPath) {
    const std::string current = document ? Narrow(document->GetPathName()) : std::string();
    const std::string path = newPath.empty() ? current : newPath;
    if (path.empty()) return;
    const std::string file = MeshFilePathOf(path);
    const std::string name = mainProject ? mainProject->name : Title();
    LMX::WriteFailureNote failure;
    auto tellFailure = [&] {
        LMX::LogError("Unable to save meshes to '" + file + "'.");
        const std::string why = failure.Reason().empty() ? "." : ": " + failure.Reason() + ".";
        Notify("Meshes Not Saved", "The meshes of '" + name + "' could not be written to '" + file + "'" + why, 3);
    };
    const std::string own = current.empty() ? file : MeshFilePathOf(current);
    switch (WhatASaveWrites()) {
        case MeshFileSave::kFileAsItIs: {
            // What the file holds was never read: it survives the save untouched, and Save As
            // copies it beside the new path.
            std::error_code ec;
            if (!std::filesystem::exists(std::filesystem::u8path(own), ec)) {
                LMX::LogInfo("No mesh file written to '" + file + "' for document '" + name +
                             "': its meshes were not loaded and '" + own + "' does not exist.");
            } else if (own == file) {
                LMX::LogInfo("Mesh file '" + file + "' left as it is for document '" + name + "': its meshes were not loaded.");
            } else if (CopyMeshFile(own, file)) {
                LMX::LogInfo("Mesh file '" + own + "' copied to '" + file + "' for document '" + name +
                             "': its meshes were not loaded.");
            } else {
                tellFailure();
            }
            return;
        }
        case MeshFileSave::kFileKeptWhole:
            if (!KeepMeshFileWhole()) {
                LMX::WriteFailed(file, "'" + own + "' could not be read");
                tellFailure();
                return;
            }
            break;
        case MeshFileSave::kDocument: break;
    }
    // The document's own saved views are written, whichever document is active.
    const LMX::DocumentViewsScope views(&SavedViews());
    // A page's scratch meshes (its display of bodies or previews) are never the document's.
    std::vector<LMX::LMXEntity*> entities;
    if (mainProject)
        for (LMX::LMXEntityBase* e : mainProject->entities)
            if (auto* entity = static_cast<LMX::LMXEntity*>(e); !entity->scratch) entities.push_back(entity);
    if (entities.empty() && (!unreadMeshes || unreadMeshes->NothingToWrite())) {
        // Nothing to write: the mesh file goes (a folder in its place is not the document's).
        std::error_code ec;
        const std::filesystem::path target = std::filesystem::u8path(file);
        if (std::filesystem::is_directory(target, ec) || (std::filesystem::remove(target, ec), ec)) {
            LMX::WriteFailed(file, ec ? ec.message() : "a folder is in its place");
            tellFailure();
            return;
        }
        LMX::LogInfo("No meshes to save for document '" + name + "': there is no mesh file at '" + file + "'.");
    } else if (!LMX::SaveProjectFile(file, entities, mainProject.get(), nullptr, unreadMeshes.get())) {
        tellFailure();
        return;
    } else {
        LMX::LogInfo("Saved meshes to '" + file + "' for document '" + name + "'.");
    }
    // The file now holds what the document and its kept meshes are: it is read, unless a load of
    // it is still queued (which then reads what was written).
    meshesChanged = false;
    editsBeforeRead.clear();
    if (!IsMeshLoadPending()) meshFileState = MeshFileState::kRead;
}

bool CSwDocument::KeepMeshFileWhole() {
    if (unreadMeshes && unreadMeshes->whole) return true;
    auto unread = std::make_unique<LMX::LXBUnread>();
    unread->whole = true;
    const std::string file = OwnMeshFilePath();
    std::error_code ec;
    if (!file.empty() && std::filesystem::exists(std::filesystem::u8path(file), ec)) {
        LMX::LogInfo("Keeping what '" + file + "' holds: its meshes were not loaded.");
        if (!LMX::KeepProjectFileUnread(file, *unread)) return false;
        DropUndoneDeletions();
        std::set<std::string> claimed;
        std::vector<std::string> carried;
        PlaceUnreadOfOwnFile(*unread, MeshFeatureNames(document.Get()), claimed, nullptr, carried);
        LogCarriedMeshes(file, Title(), carried);
        unread->textApplied = OwnMeshFileLoaded();
    }
    unreadMeshes = std::move(unread);
    return true;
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
