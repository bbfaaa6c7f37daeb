// The meshes of a document live in a mesh file beside it (the document path with ".lxb"); the
// document itself carries the add-in's GUID stream and one macro feature per mesh.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <tuple>

#include "addin/document.h"
#include "addin/events.h"
#include "addin/globals.h"
#include "addin/host_queries.h"
#include "addin/macro_feature.h"
#include "addin/notification.h"
#include "analysis/geometry_entity.h"
#include "analysis/geometry_json.h"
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

// Whether two paths, however spelled, name one existing file.
bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return std::filesystem::equivalent(std::filesystem::u8path(a), std::filesystem::u8path(b), ec);
}

std::string FileNamePart(const std::string& path) {
    const size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

// Reads the meshes of a mesh file into new entities of the process-wide main project, in file
// order (its project text restores geometry, views and display settings; `keptText`, when given, is
// the text whose geometry, views and deviation are applied instead); what it could not read
// goes to `unread`, and so do the meshes `takes` does not take. Mesh uploads wait until the meshes
// that stay have been moved into the document; the restored geometry is uploaded as the suspension
// ends. `exists` tells whether there was a file at all.
void ReadMeshFile(const std::string& path, std::vector<LMX::LMXEntity*>& created, bool& exists, LMX::LXBUnread& unread,
                  const LMX::LXBMeshFilter& takes, const std::string& keptText) {
    std::error_code ec;
    exists = std::filesystem::exists(std::filesystem::u8path(path), ec);
    // The document's own mesh file holds metres, the host's unit: its points are checked in it.
    const LMX::FileUnitScope metres(1.0);
    LMX::UploadSuspension suspension;
    LMX::ImportMeshFile(path, created, nullptr, &unread, takes);
    if (!keptText.empty()) LMX::ApplyProjectTextMembers(path, keptText);
    suspension.Resume();
}

// Of the entities a read added to `project` beside those it `held` before, each stored alike
// (`same`) to one of those is removed again: a file read again adds none of what the project holds.
// A held entity answers for one added entity at most, so a file that holds an entity twice gives
// the second where the project held one.
void DropWhatWasHeld(LMX::LMXProjectBase_I& project, const std::vector<LMX::LMXEntityBase*>& held,
                     const std::function<bool(const LMX::LMXEntityBase&, const LMX::LMXEntityBase&)>& same) {
    std::vector<const LMX::LMXEntityBase*> unmatched(held.begin(), held.end());
    for (LMX::LMXEntityBase* added : project.GetEntities()) {
        if (std::find(held.begin(), held.end(), added) != held.end()) continue;
        const auto match = std::find_if(unmatched.begin(), unmatched.end(),
                                        [&](const LMX::LMXEntityBase* h) { return same(*h, *added); });
        if (match == unmatched.end()) continue;
        unmatched.erase(match);
        project.RemoveEntity(added);
    }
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
// that could not be read (`unreadNames`), the bytes from where it could not be read on, and the
// mesh features left without a mesh (`missing`).
void TellWhatWasNotLoaded(const std::string& file, bool exists, const LMX::LXBUnread& unread,
                          const std::vector<std::string>& unreadNames, const std::vector<std::string>& missing) {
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
    // Until the file is read, the document's meshes, geometry and saved views are all the session's:
    // a save writes them beside all the file holds, once there are any or its features changed.
    return meshesChanged || HoldsSessionContent() ? MeshFileSave::kFileKeptWhole : MeshFileSave::kFileAsItIs;
}

bool CSwDocument::HoldsSessionContent() const {
    if (mainProject)
        for (LMX::LMXEntityBase* e : mainProject->entities)
            if (!static_cast<LMX::LMXEntity*>(e)->scratch) return true;
    return (geometry && !geometry->GetEntities().empty()) || (savedViews && !savedViews->GetEntities().empty());
}

bool CSwDocument::OwnMeshFileLoaded() const {
    return OwnMeshFileRead() || meshFileState == MeshFileState::kUnreadable;
}

CSwDocument::MeshRecord* CSwDocument::ClaimStored(const std::string& stored, std::set<const MeshRecord*>& claimed) {
    // A feature's mesh (shown or aside) is written before a carried one of the same name.
    for (bool carried : {false, true})
        for (MeshRecord& r : meshRecords)
            if (r.inFile && *r.inFile == stored && (r.where == MeshRecord::Where::kCarried) == carried &&
                claimed.insert(&r).second)
                return &r;
    return nullptr;
}

void CSwDocument::PlaceUnreadOfOwnFile(LMX::LXBUnread& unread, std::vector<MeshRecord*> records,
                                       std::set<const MeshRecord*>& claimed, std::vector<std::string>& carried) {
    size_t declined = 0;
    for (LMX::LXBUnreadMesh& mesh : unread.meshes) {
        MeshRecord* r = mesh.declined && declined < records.size() ? records[declined++]
                                                                   : ClaimStored(mesh.storedName, claimed);
        if (r && (r->entity || (r->where == MeshRecord::Where::kCarried && r->kept))) continue;  // held already
        auto kept = std::make_shared<LMX::LXBUnreadMesh>(std::move(mesh));
        if (r) {
            kept->name = r->name;
            r->kept = std::move(kept);
            continue;
        }
        // No feature claims it: the file keeps it as stored.
        kept->name = kept->storedName;
        if (!kept->storedName.empty()) carried.push_back(kept->storedName);
        meshRecords.push_back({MeshRecord::Where::kCarried, kept->storedName, kept->storedName, nullptr, std::move(kept), 0, {}});
        claimed.insert(&meshRecords.back());
    }
    unread.meshes.clear();
    // A feature renamed before the read into the name a carried mesh is stored under takes it
    // back, when it had no mesh then: in the order of the renames.
    std::vector<std::tuple<uint64_t, MeshRecord*, std::string>> renames;
    for (MeshRecord& r : meshRecords)
        for (auto& [order, name] : r.renamedInto) renames.emplace_back(order, &r, name);
    std::sort(renames.begin(), renames.end(), [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
    for (auto& [order, r, name] : renames) {
        if (r->entity || r->kept) continue;
        auto c = std::find_if(meshRecords.begin(), meshRecords.end(), [&](const MeshRecord& m) {
            return m.where == MeshRecord::Where::kCarried && m.name == name;
        });
        if (c == meshRecords.end()) continue;
        r->kept = std::move(c->kept);
        r->kept->name = r->name;
        r->inFile = c->inFile;
        claimed.insert(r);
        claimed.erase(&*c);
        meshRecords.erase(c);
        if (auto logged = std::find(carried.begin(), carried.end(), name); logged != carried.end()) carried.erase(logged);
    }
    // The file is matched once: what it did not hold of the records still to be read is no mesh.
    for (auto it = meshRecords.begin(); it != meshRecords.end();) {
        it->renamedInto.clear();
        if (!claimed.count(&*it)) it->inFile.reset();
        it = it->entity || it->kept ? std::next(it) : meshRecords.erase(it);
    }
}

void CSwDocument::ReadMeshFileIntoDocument(const std::string& file, bool own) {
    LMX::BusyScope busy("Loading mesh data from '" + FileNamePart(file) + "'");
    // The file's saved views and geometry are this document's, whichever document is active.
    const LMX::DocumentViewsScope views(&SavedViews());
    const LMX::DocumentGeometryScope geometryScope(&Geometry());
    LMX::LogInfo("Loading mesh data from '" + file + "' for document '" + mainProject->name + "'.");
    SyncMeshRecords();
    const std::set<std::string> featureNames = MeshFeatureNames(document.Get());
    // The own file's meshes go to the records that stand for them, matched as the reader meets
    // them; a picked file's mesh is taken for a mesh feature of its name that has none read.
    std::set<const MeshRecord*> claimed;
    const bool ownPicked = !own && file == OwnMeshFilePath();
    // The own file's text is the document's once: read again (picked, or read after a save that
    // wrote the session's views and geometry into it beside the text it kept) its members are not
    // added a second time; the text a save kept unapplied is what the document takes now.
    const bool textApplied = unreadMeshes && unreadMeshes->textApplied;
    const std::string keptText = own && unreadMeshes && !textApplied ? unreadMeshes->text : std::string();
    std::optional<LMX::ProjectTextAppliedScope> appliedBefore;
    if (ownPicked || (own && unreadMeshes)) appliedBefore.emplace();
    std::set<std::string> picked;
    std::vector<MeshRecord*> taken, declined;
    std::vector<std::string> takenNames;
    auto takes = [&](const std::string& stored) {
        MeshRecord* r = nullptr;
        bool read = false;
        if (own) {
            r = ClaimStored(stored, claimed);
            read = r && r->where != MeshRecord::Where::kCarried && !r->entity;
        } else if (ownPicked && ClaimStored(stored, claimed)) {
            // The own file picked again: a mesh of it that is the document's already is not read.
        } else {
            r = ShownRecord(stored);
            // A mesh the own file could not give its feature is replaced; one read whole is kept.
            read = featureNames.count(stored) && (!r || (!r->entity && r->kept && !r->kept->declined)) &&
                   picked.insert(stored).second;
        }
        (read ? taken : declined).push_back(r);
        if (read) takenNames.push_back(stored);
        return read;
    };
    LMX::LMXProject& global = LMX::LMXProject::Global();
    std::vector<LMX::LMXEntity*> created;
    bool exists = false;
    auto unread = std::make_unique<LMX::LXBUnread>();
    // Another part's file gives the geometry and saved views the document does not hold already,
    // however often it is picked: what it held before the read is what the file's text is matched
    // against.
    const std::vector<LMX::LMXEntityBase*> geometryHeld = static_cast<LMX::LMXProjectBase_I&>(Geometry()).GetEntities(),
                                           viewsHeld = static_cast<LMX::LMXProjectBase_I&>(SavedViews()).GetEntities();
    const LMX::GeometryCounters countersHeld = LMX::NamingCounters(Geometry());
    const uint64_t viewCounterHeld = SavedViews().viewCounter;
    ReadMeshFile(file, created, exists, *unread, takes, keptText);
    if (!own && !ownPicked) {
        // Its naming counters never set the document's back: a name given out is not given again.
        LMX::KeepHigherCounters(Geometry(), countersHeld);
        SavedViews().viewCounter = std::max(SavedViews().viewCounter, viewCounterHeld);
        DropWhatWasHeld(Geometry(), geometryHeld, [](const LMX::LMXEntityBase& a, const LMX::LMXEntityBase& b) {
            return LMX::SameStoredGeometry(static_cast<const LMX::LMXGeometryEntity&>(a),
                                           static_cast<const LMX::LMXGeometryEntity&>(b));
        });
        DropWhatWasHeld(SavedViews(), viewsHeld, [](const LMX::LMXEntityBase& a, const LMX::LMXEntityBase& b) {
            return LMX::SameStoredView(static_cast<const LMX::LMXViewEntity&>(a), static_cast<const LMX::LMXViewEntity&>(b));
        });
    }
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
        MeshRecord* r = taken[i];
        if (!r) {
            meshRecords.push_back({MeshRecord::Where::kShown, takenNames[i], std::nullopt, nullptr, nullptr, 0, {}});
            r = &meshRecords.back();
        }
        // A mesh whose feature was deleted before the read is kept aside, as one deleted after it.
        LMX::LMXProject& to = r->where == MeshRecord::Where::kAside ? *removedProject : *mainProject;
        e->project = &to;
        to.entities.push_back(e);
        e->mesh.name = r->name;
        r->entity = e;
        r->kept.reset();
        if (e->type == LMX::eProfile) {
            e->onTop = true;
            e->SetShaderMode(6);
        }
        e->draw = true;
        e->mesh.UpdateBoundingBox();
        e->UploadMesh(e->mesh);
    }
    // The meshes of the file read that could not be read, and the features left without a mesh.
    std::vector<std::string> unreadNames;
    auto unreadName = [](const LMX::LXBUnreadMesh& m) {
        return m.name.empty() ? "mesh " + std::to_string(m.number) : "'" + m.name + "'";
    };
    auto tell = [&] {
        std::vector<std::string> missing;
        for (const std::string& f : featureNames)
            if (!ShownRecord(f)) missing.push_back("'" + f + "'");
        TellWhatWasNotLoaded(file, exists, *unread, unreadNames, missing);
    };
    if (own) {
        std::vector<std::string> carried;
        PlaceUnreadOfOwnFile(*unread, declined, claimed, carried);
        LogCarriedMeshes(file, Title(), carried);
        for (const MeshRecord& r : meshRecords)
            if (r.where != MeshRecord::Where::kAside && r.kept && !r.kept->declined) unreadNames.push_back(unreadName(*r.kept));
        tell();
        // The own file is the document's to replace when it was read through (what could not be
        // read kept), or when there was none; one that could not be read through, or held nothing
        // the reader knew from its first byte, is left as it is until the meshes change.
        const bool knewNothing = !unread->rest.empty() && unread->restPosition == 0;
        meshFileState = !exists || (unread->whole && !knewNothing) ? MeshFileState::kRead : MeshFileState::kUnreadable;
        unread->textApplied = true;
        unreadMeshes = std::move(unread);
        return;
    }
    // Of the picked file's meshes not read, those of mesh features that have none join what the
    // own file keeps; the rest of the picked file is not the document's.
    std::vector<std::string> matchNoFeature;
    for (LMX::LXBUnreadMesh& mesh : unread->meshes) {
        const bool ofAFeature = featureNames.count(mesh.name) > 0;
        if (!mesh.name.empty() && !ofAFeature) matchNoFeature.push_back("'" + mesh.name + "'");
        const MeshRecord* has = ShownRecord(mesh.name);
        if (mesh.declined || (!mesh.name.empty() && (!ofAFeature || (has && has->entity)))) continue;
        unreadNames.push_back(unreadName(mesh));
        if (mesh.name.empty() || has) continue;
        meshRecords.push_back({MeshRecord::Where::kShown, mesh.name, std::nullopt, nullptr,
                               std::make_shared<LMX::LXBUnreadMesh>(std::move(mesh)), 0, {}});
    }
    unread->meshes.clear();
    if (!matchNoFeature.empty())
        LMX::LogInfo("Fix Broken Mesh Links: these meshes of '" + file + "' match no mesh feature of '" + Title() +
                     "' and were not loaded: " + JoinedList(matchNoFeature) + ".");
    tell();
    if (!unreadMeshes) {
        unreadMeshes = std::make_unique<LMX::LXBUnread>();
        unreadMeshes->whole = true;  // the document had no file of its own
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
    const std::string picked = !own.empty() && SameFile(path, own) ? own : path;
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
    // The document's own file, never read, is kept whole in what the save writes: its meshes stay
    // unread there.
    std::error_code ownEc;
    const std::string ownFile = OwnMeshFilePath();
    const bool keptUnread = meshFileState == MeshFileState::kNotRead && !ownFile.empty() &&
                            std::filesystem::exists(std::filesystem::u8path(ownFile), ownEc);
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
    // The document's own saved views and geometry are written, whichever document is active.
    const LMX::DocumentViewsScope views(&SavedViews());
    const LMX::DocumentGeometryScope geometryScope(&Geometry());
    // What the list says: the shown meshes read (a page's scratch meshes, its display of bodies or
    // previews, are never the document's), then the shown ones kept as stored, then those carried.
    SyncMeshRecords();
    std::vector<LMX::LMXEntity*> entities;
    if (mainProject)
        for (LMX::LMXEntityBase* e : mainProject->entities)
            if (auto* entity = static_cast<LMX::LMXEntity*>(e); !entity->scratch) entities.push_back(entity);
    std::vector<MeshRecord*> written;
    for (MeshRecord& r : meshRecords)
        if (r.entity && r.where == MeshRecord::Where::kShown) written.push_back(&r);
    std::vector<MeshRecord*> keptWritten;
    for (bool carried : {false, true})
        for (MeshRecord& r : meshRecords)
            if (!r.entity && r.kept && (r.where == MeshRecord::Where::kCarried) == carried &&
                (carried || r.where == MeshRecord::Where::kShown))
                keptWritten.push_back(&r);
    LMX::LXBUnread& unread = *unreadMeshes;
    unread.meshes.clear();
    for (MeshRecord* r : keptWritten) {
        r->kept->name = r->name;
        unread.meshes.push_back(std::move(*r->kept));
    }
    struct PutBack {
        LMX::LXBUnread& unread;
        std::vector<MeshRecord*>& records;
        ~PutBack() {
            for (size_t i = 0; i < records.size() && i < unread.meshes.size(); ++i) *records[i]->kept = std::move(unread.meshes[i]);
            unread.meshes.clear();
        }
    } putBack{unread, keptWritten};
    // Without meshes, the file is written for its geometry and saved views (or a member of its text
    // the add-in does not know) alone.
    bool holdsNothing = false;
    if (LMX::SaveProjectFile(file, entities, mainProject.get(), nullptr, &unread, &holdsNothing)) {
        LMX::LogInfo(entities.empty() && unread.NothingToWrite()
                         ? "Saved '" + file + "' for document '" + name + "' with its project text and no mesh."
                         : "Saved meshes to '" + file + "' for document '" + name + "'.");
    } else if (!holdsNothing) {
        tellFailure();
        return;
    } else {
        // Nothing to write: the mesh file goes (a folder in its place is not the document's).
        std::error_code ec;
        const std::filesystem::path target = std::filesystem::u8path(file);
        if (std::filesystem::is_directory(target, ec) || (std::filesystem::remove(target, ec), ec)) {
            LMX::WriteFailed(file, ec ? ec.message() : "a folder is in its place");
            tellFailure();
            return;
        }
        LMX::LogInfo("No meshes, geometry or saved views to save for document '" + name + "': there is no mesh file at '" +
                     file + "'.");
    }
    // The file now holds what the list says. It is read when the document holds all of it: unless a
    // load of it is still queued, which then reads each record's mesh from what was written, or the
    // document never read a file of its own that the save kept whole (its meshes are in the file
    // only, and its text was not applied: a load, or a re-link, still reads them).
    meshesChanged = false;
    for (MeshRecord& r : meshRecords) r.inFile.reset();
    for (MeshRecord* r : written) r->inFile = r->name;
    for (MeshRecord* r : keptWritten) r->inFile = r->name;
    if (!IsMeshLoadPending() && !(meshFileState == MeshFileState::kNotRead && keptUnread))
        meshFileState = MeshFileState::kRead;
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
        unread->textApplied = OwnMeshFileLoaded();
    }
    SyncMeshRecords();
    std::set<const MeshRecord*> claimed;
    std::vector<std::string> carried;
    PlaceUnreadOfOwnFile(*unread, {}, claimed, carried);
    LogCarriedMeshes(file, Title(), carried);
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
