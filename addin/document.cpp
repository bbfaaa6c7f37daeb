/*
 * Keeps one host document's meshes in step with what the host reports about that document. An
 * event table sends each event id to a handler chosen by document type. The handlers work on three
 * linked structures: the component tree under root, a main project with the meshes in use beside a
 * removed project with those set aside, and records that tie feature names to meshes. Attach
 * connects the events, notes the present features and gives each view a sink; loading then creates
 * projects and tree and queues the mesh file. Deletions, undos and renames move or rename meshes
 * through the records, which are first synchronised with the projects. Detach undoes the
 * connections.
 */
#include "addin/document.h"

#include <algorithm>

#include "addin/doc_view.h"
#include "addin/events.h"
#include "addin/globals.h"
#include "addin/guard.h"
#include "addin/host_geometry.h"
#include "addin/host_queries.h"
#include "addin/macro_feature.h"
#include "addin/notification.h"
#include "analysis/geometry_entity.h"
#include "formats/lxb_file.h"
#include "framework/log.h"
#include "pages/page_host.h"
#include "viewer/project.h"
#include "viewer/saved_views.h"

namespace KLV {

namespace {

std::string Narrow(const host::Text& text) { return com::Utf16ToUtf8(text); }
host::Text Wide(const std::string& text) { return com::Utf8ToUtf16(text); }

void StampDefinition(host::IMacroFeatureData* definition) {
    if (!definition) return;
    definition->SetProgId(com::Utf8ToUtf16(kFeatureProgId));
    definition->SetDescription(kFeatureDescription);
}

// Moves an entity to the end of another project's main list, which becomes its owner.
void MoveEntity(LMX::LMXEntity* entity, LMX::LMXProject& to) {
    // The project pointer names the owner but not which of its lists holds the entity, so removal
    // is tried on all three. The anchor is an iterator into the main list and may have pointed at
    // the removed element, so it is put back to the end.
    if (LMX::LMXProject* from = entity->project) {
        from->entities.remove(entity);
        from->systemEntities.remove(entity);
        from->processEntities.remove(entity);
        from->anchor = from->entities.end();
    }
    entity->project = &to;
    to.entities.push_back(entity);
}

// The document events that read the document: the saves, the rebuilds and the close.
constexpr com::DISPID kReadingEvents[] = {
    host::doc_event::FeatureTreeRebuild, host::doc_event::Destroy,          host::doc_event::FileSaveAs,
    host::doc_event::FileSave,           host::doc_event::PartFeatureRebuild, host::doc_event::AssemblyRebuild,
    host::doc_event::AssemblyComponentStateChange};

}  // namespace

// "gear.sldprt" becomes "gear.lxb". In "C:\a.b\part" the last dot is at index 4 and the last
// separator at 6, so nothing is cut and the result is "C:\a.b\part.lxb". An empty path yields
// ".lxb", so a caller has to test for an unsaved document itself.
std::string MeshFilePathOf(const std::string& documentPath) {
    const size_t dot = documentPath.find_last_of('.');
    const size_t separator = documentPath.find_last_of("\\/");
    // Only a dot of the file name starts the extension; a dot in a folder name does not.
    const bool hasExtension = dot != std::string::npos && (separator == std::string::npos || dot > separator);
    return (hasExtension ? documentPath.substr(0, dot) : documentPath) + ".lxb";
}

CSwDocument::CSwDocument() {
    table.SetUnknownAnswer(com::S_OK);
    // One table serves the three event sets; dispids shared between them go by document type.
    auto add = [this](com::DISPID id, auto handler) {
        // The handler and id are captured by value because they outlive this constructor. Each
        // event passes the same steps: hold a reference, close the page on a destroy, run queued
        // work for a reading event, then call the handler. The short-circuit order means that the
        // queue is run for all reading events, while the warning follows only for the two saves.
        table.Add(id, [this, id, handler](com::DISPPARAMS& p, com::VARIANT*) {
            ComPtr<CSwDocument> keep(this);  // freed only after its own handler has returned
            GuardHostCall(("CSwDocument event " + std::to_string(id)).c_str(), [&] {
                // A page opened on the closing document closes first, as a cancel: its restore
                // is queued work that runs below, before the document's meshes go.
                if (id == host::doc_event::Destroy)
                    if (CUserPropertyManagerPage* pages = Globals().pageHost) pages->CloseWithDocument(document.Get());
                // What a save, a rebuild or a close reads is what the queued page work leaves.
                if (std::find(std::begin(kReadingEvents), std::end(kReadingEvents), id) != std::end(kReadingEvents) &&
                    !RunQueuedTasksNow() && (id == host::doc_event::FileSave || id == host::doc_event::FileSaveAs))
                    TellQueuedWorkNotSaved();
                handler(p);
                return com::S_OK;
            });
            // The outcome of the guarded call is dropped: the host is answered S_OK even when the
            // handler did not complete.
            return com::S_OK;
        });
    };
    add(1, [this](com::DISPPARAMS&) {
        if (documentType == host::kDocPart) PartFeatureManagerTreeRebuild();
        else if (documentType == host::kDocAssembly) AssemblyFeatureManagerTreeRebuild();
    });
    // The last branch also takes a document of unknown type, for which detaching is all there is
    // to do.
    add(2, [this](com::DISPPARAMS&) {
        if (documentType == host::kDocPart) PartDestroy();
        else if (documentType == host::kDocAssembly) AssemblyDestroy();
        else DrawingDestroy();
    });
    add(7, [this](com::DISPPARAMS& p) {
        if (documentType != host::kDocDrawing) SaveMeshesAs(Narrow(com::ArgString(p, 0)));
    });
    add(8, [this](com::DISPPARAMS&) {
        if (documentType == host::kDocPart) PartLoaded();
        else if (documentType == host::kDocAssembly) AssemblyLoaded();
    });
    add(9, [this](com::DISPPARAMS&) {
        if (documentType != host::kDocDrawing) SaveMeshes();
    });
    add(14, [this](com::DISPPARAMS&) {
        if (documentType == host::kDocPart) AttachNewViews();
    });
    add(16, [this](com::DISPPARAMS&) {
        if (documentType == host::kDocAssembly) AttachNewViews();
    });
    add(17, [this](com::DISPPARAMS& p) {
        if (documentType == host::kDocPart)
            PartItemRenamed(com::ArgInt(p, 0), Narrow(com::ArgString(p, 1)), Narrow(com::ArgString(p, 2)));
    });
    add(18, [this](com::DISPPARAMS& p) {
        if (documentType == host::kDocAssembly) AssemblyItemAdded(com::ArgInt(p, 0), Narrow(com::ArgString(p, 1)));
    });
    add(19, [this](com::DISPPARAMS& p) {
        if (documentType == host::kDocAssembly)
            AssemblyItemRenamed(com::ArgInt(p, 0), Narrow(com::ArgString(p, 1)), Narrow(com::ArgString(p, 2)));
    });
    add(20, [this](com::DISPPARAMS&) {
        if (documentType == host::kDocPart) QueueMeshLoad();
    });
    add(34, [this](com::DISPPARAMS&) {
        if (documentType == host::kDocPart) PartFeatureManagerTreeRebuild();
    });
    add(36, [this](com::DISPPARAMS&) {
        if (documentType == host::kDocAssembly) AssemblySyncComponents();
    });
    add(41, [this](com::DISPPARAMS& p) {
        if (documentType == host::kDocPart) PartItemDeleted(com::ArgInt(p, 0), Narrow(com::ArgString(p, 1)));
    });
    for (com::DISPID id : {42, 47})
        add(id, [this](com::DISPPARAMS&) {
            if (documentType == host::kDocAssembly) AssemblyFeatureManagerTreeRebuild();
        });
    for (com::DISPID id : {44, 81})
        add(id, [this](com::DISPPARAMS&) {
            if (documentType == host::kDocAssembly) UpdateComponentTransforms();
        });
    add(52, [this](com::DISPPARAMS& p) {
        if (documentType == host::kDocAssembly) AssemblyItemDeleted(com::ArgInt(p, 0), Narrow(com::ArgString(p, 1)));
    });
}

CSwDocument::~CSwDocument() {
    // The tree is owned through a raw pointer. After DropProjectsAndTree it is already null, and
    // deleting null does nothing.
    delete root;
    root = nullptr;
}

void CSwDocument::TellQueuedWorkNotSaved() const {
    // Only this document's own work: what another document waits for is told at its own save.
    const size_t waiting = size_t(std::count_if(Globals().RenderTaskQueue.begin(), Globals().RenderTaskQueue.end(),
                                                [&](const QueuedTask& task) {
                                                    return task.owner && document && com::SameObject(task.owner.Get(), document.Get());
                                                }));
    // Tasks without an owner are not counted, nor are those of other documents. With three tasks
    // queued and two of them owned here, the message speaks of 2 steps; with none owned here the
    // save passes without a message.
    if (waiting == 0) return;
    const std::string message = "'" + Title() + "' was saved before the work queued for it ran (" +
                                std::to_string(waiting) + (waiting == 1 ? " step" : " steps") +
                                ", such as an import confirmed with OK): the saved document and its mesh file do not hold what "
                                "it makes. It runs when a view is next drawn; save again after that.";
    LMX::LogInfo(message);
    Notify("Queued Work Not Saved", message, kSeverityWarning);
}

std::string CSwDocument::Title() const { return document ? Narrow(document->GetTitle()) : std::string(); }

// Attach advises on this set and Detach asks for it again to unadvise, so documentType must not
// change between the two. A type without a set gives null, and Attach then refuses the document.
const com::IID* CSwDocument::EventSet() const {
    switch (documentType) {
    case host::kDocPart: return &host::kPartEvents;
    case host::kDocAssembly: return &host::kAssemblyEvents;
    case host::kDocDrawing: return &host::kDrawingEvents;
    default: return nullptr;
    }
}

// Has to come before Attach, which reads both the document and its type. Each call also draws a
// new guid, even when the same document is set again.
void CSwDocument::SetDocument(host::IModelDoc* doc) {
    document = doc;
    documentType = doc ? doc->GetType() : -1;
    guid = com::NewGuid();
}

bool CSwDocument::Attach() {
    LMX::LogInfo("Attaching event handlers for document type: " + std::to_string(documentType));
    const com::IID* set = EventSet();
    if (!document || !set) return false;
    com::DWORD cookie = 0;
    if (com::Failed(com::Advise(document.Get(), static_cast<ISwDocument*>(this), *set, &cookie))) return false;
    // Stored only after Advise succeeded, since Detach takes a nonzero cookie to mean that there
    // is a connection to end. The source is kept beside it so that unadvising goes to the object
    // that was advised.
    eventCookie = cookie;
    eventSource = document.Get();
    // Notes the features already present, so that a later rebuild does not take them for features
    // whose deletion was undone.
    StartMeshRecords();
    if (AttachViews()) return true;
    // Not tracked after a failed attach: nothing of it may stay advised.
    ComPtr<CSwDocument> keep(this);
    Detach();
    return false;
}

bool CSwDocument::AttachViews() {
    if (!document) return false;
    for (ComPtr<host::IModelView> view = document->GetFirstModelView(); view; view = view->GetNext()) {
        // A view that has its sink is passed over, so the walk can be repeated when views are
        // added.
        if (views.count(view.Get())) continue;
        // One mouse sink serves the whole document and is attached to the first view that gets
        // here.
        if (!mouse) {
            mouse = CSwMouse::Create();
            mouse->AddRef();
            if (!mouse->Attach(view.Get())) return false;
        }
        CDocView* sink = CDocView::Create();
        sink->AddRef();
        sink->AttachToView(view.Get(), this);
        if (!sink->AdviseViewEvents()) {
            sink->Release();
            return false;
        }
        // The map holds raw pointers. It takes a reference on the view here and keeps the one
        // taken on the sink above; Detach gives both back. On a failed advise the view has not
        // been counted yet, so only the sink is released.
        view->AddRef();
        views[view.Get()] = sink;
    }
    return true;
}

// Attaches a single view under the same reference rules as AttachViews. False can also mean that
// the view already has its sink, not just that something failed.
bool CSwDocument::AttachView(host::IModelView* view) {
    if (!view || views.count(view)) return false;
    // A document attached without any view gets its mouse sink with its first view.
    if (!mouse) {
        mouse = CSwMouse::Create();
        mouse->AddRef();
        if (!mouse->Attach(view)) return false;
    }
    CDocView* sink = CDocView::Create();
    sink->AddRef();
    sink->AttachToView(view, this);
    if (!sink->AdviseViewEvents()) {
        sink->Release();
        return false;
    }
    view->AddRef();
    views[view] = sink;
    // Redraw and zoom go to the active document, which need not be the one that owns the new view.
    RedrawActiveDocument();
    ComPtr<host::IModelDoc> active;
    GetActiveDocument(active);
    if (active) ZoomDocumentToMeshes(active.Get());
    return true;
}

bool CSwDocument::Detach() {
    // Untrack may give up the last outside reference to this object, while the event connection is
    // still read from its members afterwards.
    ComPtr<CSwDocument> keep(this);
    LMX::LogInfo("Detaching event handlers for document type: " + std::to_string(documentType));
    // Each pass starts again from begin(), and the entry leaves the map before its sink is called.
    // Should one of those calls change the map, no stale iterator is used and the entry is not met
    // twice.
    while (!views.empty()) {
        auto it = views.begin();
        host::IModelView* view = it->first;
        CDocView* sink = it->second;
        views.erase(it);
        sink->ReleaseGraphics();
        sink->UnadviseViewEvents();
        sink->Release();
        view->Release();
    }
    if (mouse) {
        mouse->Detach();
        mouse->Release();
        mouse = nullptr;
    }
    // The geometry's display entities are the process-wide project's, which the end of the
    // connection clears: the geometry goes with the tracking, whoever still holds this object.
    geometry.reset();
    if (CKLVEvents* events = Globals().eventSink) events->Untrack(document.Get());
    bool ok = true;
    // A zero cookie means that nothing is advised, so a repeated Detach skips this and reports
    // success. The cookie is cleared even when unadvising fails, and the failure shows in the
    // return value alone.
    if (eventCookie != 0) {
        const com::IID* set = EventSet();
        ok = set && com::Succeeded(com::Unadvise(eventSource.Get(), *set, eventCookie));
        eventCookie = 0;
        eventSource = nullptr;
    }
    return ok;
}

// Drops the entries in which the view or the sink is null and gives back the reference held on the
// other half. Erasing yields the next position, so the iterator advances by itself only past
// entries that stay.
void CSwDocument::PruneViews() {
    for (auto it = views.begin(); it != views.end();) {
        if (!it->first || !it->second) {
            if (it->first) it->first->Release();
            if (it->second) it->second->Release();
            it = views.erase(it);
        } else {
            ++it;
        }
    }
}

// Each part is created only when missing, so this can be called again. The assembly rebuild relies
// on that: it deletes just the tree and gets a new one here over the same main project. The
// projects come first because the root node takes the main project and its name.
void CSwDocument::CreateProjectsAndRoot() {
    if (!mainProject) {
        mainProject = std::make_shared<LMX::LMXProject>();
        removedProject = std::make_shared<LMX::LMXProject>();
        mainProject->name = Title();
    }
    SavedViews();
    Geometry();
    if (!root) root = MakeRootNode(mainProject->name, mainProject);
}

LMX::LMXProjectView& CSwDocument::SavedViews() {
    if (!savedViews) savedViews = std::make_unique<LMX::LMXProjectView>();
    return *savedViews;
}

LMX::LMXProjectGeometry& CSwDocument::Geometry() {
    if (!geometry) {
        LMX::LMXProjectGeometry::Global();  // its display entities live in the process-wide projects
        geometry = std::make_unique<LMX::LMXProjectGeometry>();
        geometry->shownWith = DisplayKey(*this);
    }
    return *geometry;
}

void CSwDocument::DropProjectsAndTree() {
    // The records go first because they point into the projects' meshes without owning them.
    // Component nodes may share the main project, so the reset gives up this document's share of
    // it.
    meshRecords.clear();
    mainProject.reset();
    removedProject.reset();
    savedViews.reset();
    geometry.reset();
    delete root;
    root = nullptr;
}

// Every mesh feature becomes known, but it gets a record only when the document has a path,
// because an unsaved document has no file that could hold its mesh. Such a record has no entity
// yet, and its current name equals its name in the file.
void CSwDocument::StartMeshRecords() {
    meshRecords.clear();
    knownFeatures.clear();
    const bool hasFile = document && !Narrow(document->GetPathName()).empty();
    if (ComPtr<host::IFeatureManager> manager = document ? document->FeatureManager() : nullptr)
        for (auto& f : manager->GetFeatures(false))
            if (IsAddinMacroFeature(f.Get())) {
                const std::string name = Narrow(f->Name());
                knownFeatures.insert(name);
                // Until the file is read, its mesh of that name stands for the feature's.
                if (hasFile) meshRecords.push_back({MeshRecord::Where::kShown, name, name, nullptr, nullptr, 0, {}});
            }
}

// Brings the records in line with the two projects in two passes. The first corrects or drops
// records whose mesh has moved or gone; the second adds records for meshes that have none, leaving
// out a page's scratch meshes. Handlers call it before looking up a name, since meshes also move
// without an event.
void CSwDocument::SyncMeshRecords() {
    auto holds = [](const std::shared_ptr<LMX::LMXProject>& project, const LMX::LMXEntity* e) {
        return project && std::find(project->entities.begin(), project->entities.end(), e) != project->entities.end();
    };
    for (auto it = meshRecords.begin(); it != meshRecords.end();) {
        MeshRecord& r = *it;
        // A record without an entity stands for a mesh not read from the file, so neither project
        // can confirm or refute it.
        if (!r.entity) {
            ++it;
            continue;
        }
        // The projects are searched by address only. The entity may already be freed, so it must
        // not be dereferenced until it has been found in one of them.
        const bool shown = holds(mainProject, r.entity), aside = !shown && holds(removedProject, r.entity);
        if (!shown && !aside) {
            it = meshRecords.erase(it);  // the mesh is gone (its project dropped, or the mesh removed)
            continue;
        }
        if (aside && r.where == MeshRecord::Where::kShown) {
            // Moved aside without an event: as a deletion the add-in did not see.
            r.where = MeshRecord::Where::kAside;
            r.setAside = ++deletions;
            knownFeatures.erase(r.name);
        } else if (shown && r.where != MeshRecord::Where::kShown) {
            r.where = MeshRecord::Where::kShown;
        }
        // For a shown mesh the entity's own name leads. A record set aside keeps the name it had,
        // which is the one an undo searches for.
        if (shown) r.name = r.entity->GetName();
        ++it;
    }
    for (const auto& project : {mainProject, removedProject}) {
        if (!project) continue;
        for (LMX::LMXEntityBase* base : project->entities) {
            auto* e = static_cast<LMX::LMXEntity*>(base);
            if (e->scratch ||
                std::any_of(meshRecords.begin(), meshRecords.end(), [&](const MeshRecord& r) { return r.entity == e; }))
                continue;
            if (project == mainProject) {
                // A mesh imported since: its feature is there, under its name.
                meshRecords.push_back({MeshRecord::Where::kShown, e->GetName(), std::nullopt, e, nullptr, 0, {}});
                // Marking the feature as known keeps the next tree rebuild from treating a fresh
                // import as an undone deletion.
                knownFeatures.insert(e->GetName());
            } else {
                meshRecords.push_back({MeshRecord::Where::kAside, e->GetName(), std::nullopt, e, nullptr, ++deletions, {}});
                knownFeatures.erase(e->GetName());
            }
        }
    }
}

void CSwDocument::MeshesChanged() {
    meshesChanged = true;
    SyncMeshRecords();
}

// Returns the first match, or null. The pointer leads into meshRecords and must not be used after
// SyncMeshRecords, which may erase or add records.
CSwDocument::MeshRecord* CSwDocument::ShownRecord(const std::string& name) {
    for (MeshRecord& r : meshRecords)
        if (r.where == MeshRecord::Where::kShown && r.name == name) return &r;
    return nullptr;
}

CSwDocument::MeshRecord* CSwDocument::CarriedRecord(const std::string& name) {
    for (MeshRecord& r : meshRecords)
        if (r.where == MeshRecord::Where::kCarried && r.name == name) return &r;
    return nullptr;
}

// The rising number orders the deletions, so that an undo can pick the latest. Without an entity
// only the record changes, as there is no mesh in memory to move.
void CSwDocument::SetAside(MeshRecord& r) {
    r.where = MeshRecord::Where::kAside;
    r.setAside = ++deletions;
    if (r.entity && removedProject) MoveEntity(r.entity, *removedProject);
}

// The record's name is written to the entity as well, since SyncMeshRecords reads it back from
// there for a shown mesh.
void CSwDocument::Show(MeshRecord& r) {
    r.where = MeshRecord::Where::kShown;
    if (r.entity && mainProject) {
        MoveEntity(r.entity, *mainProject);
        r.entity->SetName(r.name);
    }
}

// Decides whether a feature now present is one that had been deleted, and if so shows its mesh
// again. The insert both tests and marks the name, so a second call for the same feature returns
// false. If two meshes named "Lid" were set aside as numbers 3 and 5, number 5 comes back and 3
// stays aside.
bool CSwDocument::UndoneDeletion(const std::string& name) {
    SyncMeshRecords();
    // A feature the add-in saw come (imported, or renamed into the name) is no undo.
    if (!knownFeatures.insert(name).second || ShownRecord(name)) return false;
    MeshRecord* last = nullptr;
    for (MeshRecord& r : meshRecords)
        if (r.where == MeshRecord::Where::kAside && r.name == name && (!last || r.setAside > last->setAside)) last = &r;
    if (!last) return TakeBackStoredMesh(name);
    Show(*last);
    MeshesChanged();
    return true;
}

bool CSwDocument::TakeBackStoredMesh(const std::string& name) {
    // Deleted before the add-in saw it: the mesh of the own file stored under its name is its own,
    // carried since the file was read, or still in the file.
    if (MeshRecord* c = CarriedRecord(name)) {
        Show(*c);
        MeshesChanged();
        return true;
    }
    // Once the own file has been read there is nothing left in it to wait for, and without a path
    // there is no file at all.
    if (OwnMeshFileLoaded() || OwnMeshFilePath().empty()) return false;
    if (std::any_of(meshRecords.begin(), meshRecords.end(), [&](const MeshRecord& r) { return r.inFile == name; }))
        return false;  // another record stands for that mesh
    // No mesh is in memory yet: the record claims the one stored under this name until the file is
    // read.
    meshRecords.push_back({MeshRecord::Where::kShown, name, name, nullptr, nullptr, 0, {}});
    MeshesChanged();
    return true;
}

bool CSwDocument::BringBackMesh(const std::string& name) { return UndoneDeletion(name); }

void CSwDocument::PartLoaded() {
    CreateProjectsAndRoot();
    QueueMeshLoad();
}

// The components come last because AssemblyItemAdded does nothing without a root. It may load a
// subassembly through this same method, so nested assemblies are registered recursively.
void CSwDocument::AssemblyLoaded() {
    PartLoaded();
    RegisterComponents();
}

void CSwDocument::RegisterComponents() {
    auto assembly = ComPtr<host::IAssemblyDoc>::QueryFrom(document.Get());
    if (!assembly) return;
    for (auto& component : assembly->GetComponents(true))
        if (component && component->GetModelDoc()) AssemblyItemAdded(host::kItemComponent, Narrow(component->Name()));
}

void CSwDocument::PartDestroy() {
    // A document closed before it was loaded (no root) is untracked all the same: its sinks must
    // not stay advised on a document that is gone.
    DropProjectsAndTree();
    Detach();
}

void CSwDocument::AssemblyDestroy() {
    if (root) LMX::LogInfo("AssemblyDestroy called for document: " + (mainProject ? mainProject->name : std::string()));
    DropProjectsAndTree();
    Detach();
}

void CSwDocument::DrawingDestroy() { Detach(); }

// The first feature with this name decides. The lookup goes to the host's current feature list, so
// the name must be one that the host knows at that moment.
bool CSwDocument::IsMeshFeature(const std::string& name) const {
    ComPtr<host::IFeatureManager> manager = document ? document->FeatureManager() : nullptr;
    if (!manager) return false;
    for (auto& f : manager->GetFeatures(false))
        if (f && Narrow(f->Name()) == name) return IsAddinMacroFeature(f.Get());
    return false;
}

// The feature must still be in the host's list when this event arrives, otherwise IsMeshFeature
// finds nothing and the mesh stays where it is.
void CSwDocument::PartItemDeleted(int itemType, const std::string& itemName) {
    if (itemType != host::kItemFeature || !IsMeshFeature(itemName)) return;
    SyncMeshRecords();
    // With the name no longer known, its reappearance in a rebuild counts as an undone deletion.
    knownFeatures.erase(itemName);
    // A carried mesh is no feature's: only the feature's own goes aside.
    if (MeshRecord* r = ShownRecord(itemName)) SetAside(*r);
    MeshesChanged();
}

void CSwDocument::AssemblyItemDeleted(int itemType, const std::string& itemName) {
    if (itemType == host::kItemComponent) {
        if (root) {
            for (auto it = root->children.begin(); it != root->children.end(); ++it)
                if ((*it)->name == itemName) {
                    // The children are owned raw pointers, so the node is deleted before its slot
                    // is erased. The loop has to end here because the erase invalidates the
                    // iterator.
                    delete *it;
                    root->children.erase(it);
                    break;
                }
        }
        return;
    }
    PartItemDeleted(itemType, itemName);
}

// The new name is tested because the host lists the feature under it by now. The record's name in
// the file stays as it was: a mesh stored as "Mesh1" whose feature becomes "Lid" has the name
// "Lid" and is still found in the file as "Mesh1".
void CSwDocument::PartItemRenamed(int itemType, const std::string& oldName, const std::string& newName) {
    if (itemType != host::kItemFeature || !IsMeshFeature(newName)) return;
    SyncMeshRecords();
    knownFeatures.erase(oldName);
    knownFeatures.insert(newName);
    if (MeshRecord* r = ShownRecord(oldName)) {
        r->name = newName;
        // Without this the next SyncMeshRecords would read the old name from the entity and put it
        // back into the record.
        if (r->entity) r->entity->SetName(newName);
        // Whether it has a mesh is known when the file is read.
        if (!r->entity && !r->kept) r->renamedInto.emplace_back(++renames, newName);
    } else {
        // A feature without a mesh takes a carried mesh's stored name back: the mesh is its own.
        if (MeshRecord* c = CarriedRecord(newName)) Show(*c);
    }
    MeshesChanged();
}

void CSwDocument::AssemblyItemRenamed(int itemType, const std::string& oldName, const std::string& newName) {
    if (itemType == host::kItemComponent) {
        // Only direct children of the root are compared. The node's name must follow the
        // component's, since later lookups by path use it.
        if (!root) return;
        for (DocumentNode* child : root->children)
            if (child->name == oldName) {
                child->name = newName;
                return;
            }
        return;
    }
    PartItemRenamed(itemType, oldName, newName);
}

void CSwDocument::PartFeatureManagerTreeRebuild() {
    if (!root || !mainProject || !document) return;
    SyncMeshRecords();
    ComPtr<host::IFeatureManager> manager = document->FeatureManager();
    if (!manager) return;
    std::vector<std::string> remembered;
    for (auto& f : manager->GetFeatures(false)) {
        ComPtr<host::IMacroFeatureData> definition;
        if (!IsAddinMacroFeature(f.Get(), &definition)) continue;
        bool suppressed = false, activeSuppressed = false;
        FeatureSuppression(document.Get(), f.Get(), suppressed, activeSuppressed);
        StampDefinition(definition.Get());
        const std::string name = Narrow(f->Name());
        LMX::LMXEntity* entity = nullptr;
        // The mesh counts as found when the call returns false and has set entity. It is drawn
        // only when neither suppression flag is set.
        if (!FindNodeEntityByName(*root, name, &entity, true, false) && entity) entity->draw = !(suppressed || activeSuppressed);
        // Suppressed features are remembered too: their meshes are hidden, not set aside.
        remembered.push_back(name);
        // A feature whose deletion was undone regenerates with its mesh.
        if (UndoneDeletion(name))
            if (!FindNodeEntityByName(*root, name, &entity, true, false) && entity) entity->draw = !(suppressed || activeSuppressed);
    }
    // A page's scratch meshes have no feature by design: they stay where the page put them.
    std::vector<LMX::LMXEntity*> unfeatured;
    for (LMX::LMXEntityBase* e : mainProject->entities)
        if (auto* entity = static_cast<LMX::LMXEntity*>(e);
            !entity->scratch && std::find(remembered.begin(), remembered.end(), e->GetName()) == remembered.end())
            unfeatured.push_back(entity);
    // The meshes are collected first and moved afterwards, because SetAside takes them out of the
    // very list that the search walks.
    for (LMX::LMXEntity* e : unfeatured)
        for (MeshRecord& r : meshRecords)
            if (r.entity == e) SetAside(r);
    RedrawActiveDocument();
}

// Builds the component tree anew while the projects, and so the meshes, stay. Visibility and
// placements belong to the deleted nodes, so they are applied again once the components are
// registered.
void CSwDocument::AssemblyFeatureManagerTreeRebuild() {
    if (!root || !document) return;
    LMX::LogInfo("AssemblyFeatureManagerTreeRebuild called for document: " + (mainProject ? mainProject->name : std::string()));
    delete root;
    root = nullptr;
    auto assembly = ComPtr<host::IAssemblyDoc>::QueryFrom(document.Get());
    CKLVEvents* events = Globals().eventSink;
    if (assembly && events) {
        for (auto& component : assembly->GetComponents(true)) {
            ComPtr<host::IModelDoc> model = component ? component->GetModelDoc() : nullptr;
            CSwDocument* tracked = model ? events->Find(model.Get()) : nullptr;
            if (tracked && tracked != this) {
                // Without its tree a tracked component counts as not loaded, so RegisterComponents
                // below loads it again before copying it. This document is left out, as its own
                // root has just been handled.
                delete tracked->root;
                tracked->root = nullptr;
            }
        }
    }
    CreateProjectsAndRoot();
    RegisterComponents();
    ComPtr<host::IFeatureManager> manager = document->FeatureManager();
    if (manager) {
        for (auto& f : manager->GetFeatures(false)) {
            if (!f) continue;
            bool suppressed = false, activeSuppressed = false;
            FeatureSuppression(document.Get(), f.Get(), suppressed, activeSuppressed);
            const std::string name = Narrow(f->Name());
            // The name is tried as a tree node first and as a mesh second. This runs for all
            // features, not just the add-in's own.
            if (!root->SetVisibleByPath2(name, suppressed, activeSuppressed))
                root->SetEntityDrawByPath2(name, suppressed, activeSuppressed);
            ComPtr<host::IMacroFeatureData> definition;
            if (IsAddinMacroFeature(f.Get(), &definition)) {
                StampDefinition(definition.Get());
                UndoneDeletion(name);
            }
        }
    }
    // Has to follow the registration, since placements are written to nodes found by path.
    UpdateComponentPlacements();
    RedrawActiveDocument();
    ComPtr<host::IModelDoc> active;
    GetActiveDocument(active);
    if (active) ZoomDocumentToMeshes(active.Get());
}

void CSwDocument::AssemblySyncComponents() {
    auto assembly = ComPtr<host::IAssemblyDoc>::QueryFrom(document.Get());
    if (!assembly || !root) return;
    for (auto& component : assembly->GetComponents(false)) {
        if (!component || !component->GetModelDoc()) continue;
        const bool visible = component->IsHidden(true) == 0;
        const std::string name = Narrow(component->Name());
        // As in the rebuild, a name that matches no node is tried as a mesh. Components without a
        // model were skipped above and keep their state.
        if (!root->SetVisibleByPath(name, visible)) root->SetEntityDrawByPath(name, visible);
    }
    RedrawActiveDocument();
}

// A feature can only be an undone deletion here. A component gets a node under the root, and its
// document is tracked and loaded first where needed.
void CSwDocument::AssemblyItemAdded(int itemType, const std::string& itemName) {
    if (itemType == host::kItemFeature) {
        if (UndoneDeletion(itemName)) RedrawActiveDocument();
        return;
    }
    if (itemType != host::kItemComponent || !root) return;
    auto assembly = ComPtr<host::IAssemblyDoc>::QueryFrom(document.Get());
    if (!assembly) return;
    ComPtr<host::IComponent> component = assembly->GetComponentByName(Wide(itemName));
    if (!component) return;
    CKLVEvents* events = Globals().eventSink;
    ComPtr<host::IModelDoc> model = component->GetModelDoc();
    DocumentNode* existing = nullptr;
    if (root->FindNodeByPath(itemName, &existing)) {
        // The node may stem from a time before the component's document had its present project,
        // so it is pointed at that one.
        if (CSwDocument* tracked = (model && events) ? events->Find(model.Get()) : nullptr)
            existing->project = tracked->mainProject;
        return;
    }
    if (!model || !events) return;
    auto loadDocument = [&](CSwDocument* d) -> bool {
        if (d->documentType == host::kDocAssembly) d->AssemblyLoaded();
        else if (d->documentType == host::kDocPart) d->PartLoaded();
        else return false;
        return true;
    };
    CSwDocument* tracked = events->Find(model.Get());
    if (!tracked) {
        if (!events->TrackDocument(model.Get())) return;
        tracked = events->Find(model.Get());
        if (!tracked || !loadDocument(tracked)) return;
        // Tracking and loading may have brought the node in already; a second one would draw the
        // component twice.
        if (root->HasNodeByPath(itemName)) return;
    } else if (!tracked->root) {
        if (!loadDocument(tracked)) return;
    }
    // An assembly's tree must not be copied into itself, and a document without a tree has nothing
    // to copy.
    if (!tracked->root || tracked == this) return;
    // Each instance gets its own copy under its own name. Two instances "Bolt-1" and "Bolt-2" of
    // one model thus have separate nodes, which can be placed and hidden independently.
    auto* copy = new DocumentNode(*tracked->root);
    copy->name = itemName;
    root->children.push_back(copy);
}

void CSwDocument::UpdateComponentPlacements() {
    if (documentType != host::kDocAssembly || !root) return;
    auto assembly = ComPtr<host::IAssemblyDoc>::QueryFrom(document.Get());
    if (!assembly) return;
    for (auto& component : assembly->GetComponents(false)) {
        if (!component) continue;
        ComPtr<host::IMathTransform> transform = component->Transform(true);
        // A component without a transform keeps the placement that its node had.
        if (!transform) continue;
        const LMX::Mat4 m = HostTransformToMatrix(transform.Get());
        root->SetPlacementByPath(Narrow(component->Name()), m.m);
    }
}

}  // namespace KLV
