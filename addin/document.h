// One tracked host document (part, assembly or drawing): sinks the document's events, owns its
// two framework projects (the meshes shown, and the meshes whose feature was deleted) and its
// component tree, gives each model view a view sink and the document one mouse sink, and keeps
// the meshes in step with the host.
#pragma once

#include <map>
#include <memory>
#include <string>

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
    bool IsMeshLoadPending() const { return meshLoadPending; }
    void UpdateComponentPlacements();

    // Mesh persistence beside the document.
    void ScheduleMeshLoad();
    void LoadMeshes();
    void SaveMeshFile(const std::string& path);
    // Keeps all the mesh file holds as unread when it was never read (see unreadMeshes); false when
    // it exists but could not be read through.
    bool KeepMeshFileUnread();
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
    bool meshLoadPending = false;
    // The mesh file beside the document may be replaced by a save: it was read through (or there
    // was none), or meshes were added to the document since.
    bool meshFileOwned = false;
    std::string meshFilePath;
    // What the last load could not read of the mesh file, kept for the saves to write back as it
    // was stored: the meshes of the document's features (or whose names could not be read), and
    // the bytes from where the file could not be read on. Null while the file was not read (the
    // document was attached without a load): KeepMeshFileUnread then keeps all of it.
    std::unique_ptr<LMX::LXBUnread> unreadMeshes;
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
