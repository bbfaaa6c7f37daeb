// One tracked host document (part, assembly or drawing): sinks the document's events, owns its
// two framework projects (the meshes shown, and the meshes whose feature was deleted), its saved
// camera views, its geometry entities and its component tree, gives each model view a view sink and the document one mouse sink, and keeps
// the meshes in step with the host.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "addin/com_object.h"
#include "addin/document_node.h"
#include "platform/host/host.h"

namespace LMX {
class LMXProject;
class LMXProjectGeometry;
class LMXProjectView;
struct LXBUnread;
struct LXBUnreadMesh;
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

    // Mesh persistence beside the document. QueueMeshLoad reads the GUID stream and queues the load
    // of the document's mesh file (called at PartLoaded, by the host's event 20, and for component
    // documents by LoadMeshes); LoadMeshes runs what is queued.
    void QueueMeshLoad();
    void LoadMeshes();
    void SaveMeshFile(const std::string& path);
    // Re-links the document's meshes to a file the user picked, whose load is then queued. The file
    // is checked as the document's own mesh file is read: false, nothing changed and the reason in
    // `why`, when it is not a mesh file a reader can start on.
    bool RelinkMeshFile(const std::string& path, std::string& why);
    // Tells that meshes were added to the document (or features renamed or deleted): a save writes
    // its mesh file even when it was never read.
    void MeshesChanged();
    // A mesh feature is back (its deletion undone): its mesh, kept since the deletion, is the
    // document's again, unless the document has a mesh of that name. True when one came back.
    bool BringBackMesh(const std::string& name);
    void WriteGuidStream();

    // Event handlers.
    void PartFeatureManagerTreeRebuild();
    void PartDestroy();
    void PartItemDeleted(int itemType, const std::string& itemName);
    void SaveMeshes();
    void SaveMeshesAs(const std::string& newPath);
    void PartLoaded();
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
    // is queued, read, re-linked or written, and nowhere else. What a save writes in each state:
    //
    //   state              a save writes                            moves to
    //   kNotRead           nothing (Save As copies the file); once  kLoadQueued (QueueMeshLoad),
    //                      meshesChanged, or while the document     kRelinkQueued (re-link),
    //                      holds meshes, geometry or saved views,   kRead (a save that wrote it
    //                      the document's beside all the file       where there was no file: the
    //                      holds, kept whole                        document holds all it has)
    //   kLoadQueued        as kNotRead                              kRead or kUnreadable (the load),
    //                                                               kRelinkQueued (re-link)
    //   kRelinkQueued      as kNotRead                              kRead or kUnreadable (the load
    //                                                               reads the own file, then the
    //                                                               picked one)
    //   kRead              the document's meshes and what the file  kReadRelinkQueued (re-link)
    //                      could not give it (unreadMeshes)
    //   kReadRelinkQueued  as kRead                                 kRead (the load of the picked file)
    //   kUnreadable        as kNotRead                              kRead (a save that wrote it),
    //                                                               kRelinkQueued (re-link)
    //
    // Before the file is read, meshesChanged (meshes imported, a mesh feature renamed or deleted)
    // and meshFilePath (the file the queued load reads) decide a save too; the document's meshes
    // are all in meshRecords, read or not. A save that wrote the file clears meshesChanged. A file
    // kept whole by a save is still not read: its meshes are in the file only, and a re-link or a
    // load reads them (its text, kept in unreadMeshes, is applied then).
    enum class MeshFileState {
        // Not read: the document was attached without a load (it was open before the add-in
        // connected) or is new.
        kNotRead,
        // Its load waits for the activation of a view (meshFilePath).
        kLoadQueued,
        // Not read, and re-linked: the file the user picked (meshFilePath) was checked, and its
        // load, which reads the document's own file first, waits for a view. A picked file never
        // takes the own file's place.
        kRelinkQueued,
        // Read: what it could not give the document is kept (unreadMeshes, whole).
        kRead,
        // Read, and re-linked: the load of the picked file waits for a view.
        kReadRelinkQueued,
        // Read, but it held nothing the reader knew from its first byte on, or it could not be
        // read through (its bytes are kept whole once the meshes change).
        kUnreadable,
    };
    MeshFileState meshFileState = MeshFileState::kNotRead;
    // Meshes were added or mesh features renamed or deleted while the file was not read: the next
    // save writes it.
    bool meshesChanged = false;
    // The file the queued load reads: the document's own mesh file, or the one the user picked.
    std::string meshFilePath;
    // What the document's own mesh file holds besides its meshes: the bytes from where it could not
    // be read on, and its project text, kept for the saves to write back as stored (its `meshes`
    // are filled from meshRecords for a write only). Null until the file is read (loaded, or kept
    // whole by a save).
    std::unique_ptr<LMX::LXBUnread> unreadMeshes;

    // One mesh of the document, wherever it is now: shown (its mesh feature's), set aside by the
    // deletion of its feature (for an undo), or carried (no feature claims it: the file keeps it
    // as stored). Its mesh is read (an entity of mainProject while shown, of removedProject while
    // aside), kept as stored (what could not be read, or a mesh the add-in did not read), or, until
    // the own mesh file is read, that file's mesh stored under `inFile`.
    struct MeshRecord {
        enum class Where { kShown, kAside, kCarried };
        Where where = Where::kShown;
        // Shown: its feature's name; aside: the name its feature had when deleted; carried: the
        // name it is stored under.
        std::string name;
        // The name it is stored under in the own mesh file (none when the file does not hold it):
        // the file's meshes are matched to the records by it when the file is read.
        std::optional<std::string> inFile;
        LMX::LMXEntity* entity = nullptr;
        std::shared_ptr<LMX::LXBUnreadMesh> kept;
        uint64_t setAside = 0;  // the order of its deletion
        // Until the own file is read: the names its feature was renamed into, in the order of all
        // renames (a feature without a mesh takes a carried mesh stored under such a name back).
        std::vector<std::pair<uint64_t, std::string>> renamedInto;
    };
    // Every mesh of the document, each once; every event the add-in sees is one move on it.
    std::list<MeshRecord> meshRecords;
    // The mesh features the add-in knows to be there (from the document's features when it was
    // attached, and from the events since): a mesh feature that is there and not among them came
    // back by an undo.
    std::set<std::string> knownFeatures;
    uint64_t deletions = 0;
    uint64_t renames = 0;
    std::shared_ptr<LMX::LMXProject> mainProject;
    std::shared_ptr<LMX::LMXProject> removedProject;
    // The document's saved camera views: those its mesh file held when read, and those made in it.
    // Its saves write them; they go with the document.
    std::unique_ptr<LMX::LMXProjectView> savedViews;
    // The saved views, made empty when the document has none yet.
    LMX::LMXProjectView& SavedViews();
    // The document's geometry entities, as its saved views: those its mesh file held when read and
    // those made in it; drawn and picked in its own views only.
    std::unique_ptr<LMX::LMXProjectGeometry> geometry;
    // The geometry, made empty when the document has none yet.
    LMX::LMXProjectGeometry& Geometry();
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
    // The moves on meshRecords.
    // Records the meshes of the document's mesh features as the own mesh file's, to be read.
    void StartMeshRecords();
    // Records the meshes added to mainProject since (imports), and forgets those no project holds.
    void SyncMeshRecords();
    MeshRecord* ShownRecord(const std::string& name);
    // The first mesh carried under that stored name; null when none is.
    MeshRecord* CarriedRecord(const std::string& name);
    void SetAside(MeshRecord& record);
    void Show(MeshRecord& record);
    // A mesh feature back that the add-in did not know to be there: its mesh set aside last under
    // its name is the document's again. True when one came back.
    bool UndoneDeletion(const std::string& name);
    // A mesh feature back by an undo with no mesh set aside under its name (deleted before the
    // add-in connected): the own mesh file's mesh stored under its name is its own again, carried
    // or, until the file is read, to be read for it. True when it has one now.
    bool TakeBackStoredMesh(const std::string& name);
    std::string Title() const;
    // A save ran while queued work could not: says that the work and what it makes were not saved.
    void TellQueuedWorkNotSaved() const;
    // The document's first feature of that name is one of the add-in's mesh features.
    bool IsMeshFeature(const std::string& name) const;

    // What a save writes in the mesh file's state.
    enum class MeshFileSave {
        kFileAsItIs,    // nothing: the file stays as it is (Save As copies it)
        kFileKeptWhole, // all the file holds, read now and kept as stored, beside the document's meshes
        kDocument,      // the document's meshes and what the file could not give it
    };
    MeshFileSave WhatASaveWrites() const;
    // The document holds a mesh, a geometry entity or a saved view.
    bool HoldsSessionContent() const;
    // The own mesh file was read through: what the document does not hold of it is kept.
    bool OwnMeshFileRead() const;
    std::string OwnMeshFilePath() const;
    // Reads a mesh file into the document; the own file's reading decides the state, a picked
    // file's adds what it could not read to what the own file keeps, and of its geometry and saved
    // views only those the document does not hold already.
    void ReadMeshFileIntoDocument(const std::string& file, bool own);
    // Keeps all the own mesh file holds as unread when it was not read whole; false when it exists
    // but could not be read through.
    bool KeepMeshFileWhole();
    // Matches the own mesh file's meshes to the records that stand for them, the first record
    // stored under that name (a feature's before one carried) for the first mesh; null: no record.
    MeshRecord* ClaimStored(const std::string& stored, std::set<const MeshRecord*>& claimed);
    // What a read of the own file did not take (in file order, with the records their meshes went
    // to, null where none did) goes to its records, or is carried; the records still to be read
    // that the file did not hold are dropped. The names of the meshes carried go to `carried`.
    void PlaceUnreadOfOwnFile(LMX::LXBUnread& unread, std::vector<MeshRecord*> records,
                              std::set<const MeshRecord*>& claimed, std::vector<std::string>& carried);
    // Whether the own file's load ran (its project text was applied to the session).
    bool OwnMeshFileLoaded() const;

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
