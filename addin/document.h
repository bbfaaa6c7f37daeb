// One tracked host document (part, assembly or drawing): sinks the document's events, owns its
// two framework projects (the meshes shown, and the meshes whose feature was deleted) and its
// component tree, gives each model view a view sink and the document one mouse sink, and keeps
// the meshes in step with the host.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "addin/com_object.h"
#include "addin/document_node.h"
#include "platform/host/host.h"

namespace LMX {
class LMXProject;
struct LXBUnread;
}

namespace KLV {

class CDocView;
class CSwMouse;

class CSwDocument : public DispatchObject<CSwDocument, ISwDocument> {
public:
    CSwDocument();
    ~CSwDocument() override;

    // Lifecycle (called by the application sink and by the handlers).
    void SetDocument(host::IModelDoc* document);
    bool Attach();
    bool AttachViews();
    bool AttachView(host::IModelView* view);
    bool Detach();
    void PruneViews();
    bool IsMeshLoadPending() const;
    void UpdateComponentPlacements();

    // Mesh persistence beside the document.
    void ScheduleMeshLoad();
    void LoadMeshes();
    void SaveMeshFile(const std::string& path);
    // Re-links the document's meshes to a file the user picked, whose load is then queued. The file
    // is checked as the document's own mesh file is read: false, nothing changed and the reason in
    // `why`, when it is not a mesh file a reader can start on.
    bool RelinkMeshFile(const std::string& path, std::string& why);
    // Tells that meshes were added to the document (or features renamed): a save writes its mesh
    // file even when it was never read.
    void MeshesChanged() { meshesChanged = true; }
    void WriteGuidStream();

    // Event handlers.
    void PartFeatureManagerTreeRebuild();
    void PartDestroy();
    void PartItemDeleted(int itemType, const std::string& itemName);
    void SaveMeshes();
    void SaveMeshesAs(const std::string& newPath);
    void PartLoaded();
    void QueueMeshLoad() { ScheduleMeshLoad(); }
    void PartItemRenamed(int itemType, const std::string& oldName, const std::string& newName);
    void AttachNewViews() { AttachViews(); }
    void AssemblyFeatureManagerTreeRebuild();
    void AssemblyDestroy();
    void AssemblySyncComponents();
    void AssemblyLoaded();
    void AssemblyItemAdded(int itemType, const std::string& itemName);
    void AssemblyItemDeleted(int itemType, const std::string& itemName);
    void UpdateComponentTransforms() { UpdateComponentPlacements(); }
    void AssemblyItemRenamed(int itemType, const std::string& oldName, const std::string& newName);
    void DrawingDestroy();
    void RegisterComponents();

    host::IModelDoc* Document() const { return document.Get(); }
    int DocumentType() const { return documentType; }
    size_t ViewCount() const { return views.size(); }
    bool IsAttached() const { return eventCookie != 0; }

    int documentType = -1;
    com::ComPtr<host::IModelDoc> document;
    CSwMouse* mouse = nullptr;  // one reference held
    com::GUID guid;
    std::map<host::IModelView*, CDocView*> views;  // one reference on each side
    bool loaded = false;

    // What the document knows of its mesh file (its own path with ".lxb"). The state alone, with
    // meshesChanged, decides what a save may write there (WhatASaveWrites); it is set where the file
    // is queued, read, re-linked or written, and nowhere else.
    enum class MeshFileState {
        // Not read: the document was attached without a load (it was open before the add-in
        // connected) or is new. A save leaves the file as it is and Save As copies it, until the
        // document's meshes change; that save reads all the file holds and keeps it as stored beside
        // them.
        kNotRead,
        // Its load waits for the activation of a view (meshFilePath). A save as when not read.
        kLoadQueued,
        // Not read, and re-linked: the file the user picked (meshFilePath) was checked, and its
        // load, which reads the document's own file first, waits for a view. A save as when not
        // read: a picked file never takes the own file's place.
        kRelinkQueued,
        // Read: what it could not give the document is kept (unreadMeshes, whole). A save writes
        // the document's meshes and what was kept.
        kRead,
        // Read, and re-linked: the load of the picked file waits for a view. A save as when read.
        kReadRelinkQueued,
        // Read, but it held nothing the reader knew from its first byte on, or it could not be
        // read through. A save as when not read (its bytes kept whole once the meshes change).
        kUnreadable,
    };
    MeshFileState meshFileState = MeshFileState::kNotRead;
    // Meshes were added or features renamed while the file was not read: the next save writes it.
    bool meshesChanged = false;
    // The file the queued load reads: the document's own mesh file, or the one the user picked.
    std::string meshFilePath;
    // What the document's own mesh file holds that the document does not: the meshes it could not
    // read (of the document's features, or whose names could not be read), and the bytes from where
    // it could not be read on, kept for the saves to write back as stored. Null until the file is
    // read (loaded, or kept whole by a save).
    std::unique_ptr<LMX::LXBUnread> unreadMeshes;
    // Features renamed before the own file was read, in order (old name, new name): its meshes
    // take them when it is read.
    std::vector<std::pair<std::string, std::string>> renamesBeforeRead;
    std::shared_ptr<LMX::LMXProject> mainProject;
    std::shared_ptr<LMX::LMXProject> removedProject;
    DocumentNode* root = nullptr;
    // The clip sphere of the document's views (world coordinates), set by the Clip Sphere page
    // accepted on this document: the renderer draws and picks with it in this document's frames
    // only, and it goes with the document.
    struct ClipSphere {
        LMX::Vec3 center{0, 0, 0};
        float radius = 0.0f;
        bool enabled = false;
    } clipSphere;

    // Creates the two projects and the root node when missing.
    void CreateProjectsAndRoot();

private:
    const com::IID* EventSet() const;
    void DropProjectsAndTree();
    void MoveToRemoved(const std::string& name);
    bool MoveBackFromRemoved(const std::string& name);
    std::string Title() const;
    // The document's first feature of that name is one of the add-in's mesh features.
    bool IsMeshFeature(const std::string& name) const;

    // What a save writes in the mesh file's state.
    enum class MeshFileSave {
        kFileAsItIs,    // nothing: the file stays as it is (Save As copies it)
        kFileKeptWhole, // all the file holds, read now and kept as stored, beside the document's meshes
        kDocument,      // the document's meshes and what the file could not give it
    };
    MeshFileSave WhatASaveWrites() const;
    // The own mesh file was read through: what the document does not hold of it is kept.
    bool OwnMeshFileRead() const;
    std::string OwnMeshFilePath() const;
    // Reads a mesh file into the document; the own file's reading decides the state, a picked
    // file's adds what it could not read to what the own file keeps.
    void ReadMeshFileIntoDocument(const std::string& file, bool own);
    // Keeps all the own mesh file holds as unread when it was not read whole; false when it exists
    // but could not be read through.
    bool KeepMeshFileWhole();
    std::string FollowRenames(std::string name) const;

    com::DWORD eventCookie = 0;
    com::ComPtr<com::IUnknown> eventSource;
};

// The key that marks the process-wide project's entities made for this document's display
// (LMX::LMXEntity::shownWith).
inline const void* DisplayKey(const CSwDocument& document) { return &document; }

// Applies the state of the add-in's macro features (of the active document and its components)
// to the document's meshes and stamps their definitions.
void MatchMacroFeatures(CSwDocument& document);

// The mesh file of a document path: the path cut at its last "." of the file name, then ".lxb".
std::string MeshFilePathOf(const std::string& documentPath);

}  // namespace KLV
