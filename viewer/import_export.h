// Import and export routing: files become entities of the scene and entities become files. Scan
// files go to the scans project, project files (.lxb) to the project loader, every other file
// through the format router into a new entity of the main project.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "framework/hooks.h"

namespace LMX {

class LMXEntity;
class LMXProject;
class StreamHolder;
struct LXBUnread;

// What the import page asks of freshly imported entities.
struct ImportUnitOptions {
    bool moveToCenter = false;
    bool generateNormals = false;
    bool applyScale = false;
    bool swapYZ = false;
    double scale = 1.0;  // metres per file unit, applied in double precision (LMXMeshExt::ScaleAboutOrigin)
};

// Each path in order; a holder, when given, is read instead of opening the files (the paths still
// give the extension and the name). out receives the entities the main project gained, oldest
// first. The result is the outcome of the last path.
bool ImportFiles(const std::vector<std::string>& paths, std::vector<LMXEntity*>& out, StreamHolder* holder = nullptr);
// The last entity that reading one file created, or null.
LMXEntity* ImportSingleFile(const std::string& path, StreamHolder* holder = nullptr);
// Reads one mesh or project file into new entities of the main project, appended to out. For a
// project file, `unread` (when given) gets what it holds that was not read, and `takes` (when
// given) chooses the meshes read (LoadProjectFile).
bool ImportMeshFile(const std::string& path, std::vector<LMXEntity*>& out, StreamHolder* holder = nullptr,
                    LXBUnread* unread = nullptr, const std::function<bool(const std::string&)>& takes = nullptr);
// The meshes of a project file become entities of the main project (appended to out); its text
// then restores geometry, saved views, display settings and deviation state. A member of the text
// that cannot be applied is logged and the others are still applied. `unread` (when given) gets
// the meshes and bytes that were not read, as stored, each mesh with its display record from the
// text, and the project text as stored. With `takes`, only the meshes it takes by their stored name
// become entities; the others go to `unread` as stored. True when a mesh was read.
bool LoadProjectFile(const std::string& path, std::vector<LMXEntity*>& out, StreamHolder* holder = nullptr,
                     LXBUnread* unread = nullptr, const std::function<bool(const std::string&)>& takes = nullptr);
// Reads a project file taking none of its meshes: every mesh container, with its display record
// from the text, the bytes from where reading stopped and the project text go to `unread` as
// stored, for a save to write back. False when the file could not be opened or read through.
bool KeepProjectFileUnread(const std::string& path, LXBUnread& unread);
// Writes the entities' meshes and the project text (the main project's display settings when no
// project is given), and what a read left unread as stored, the display records of its meshes in
// the text; of the stored project text, the members no reader applies as stored and, when it was
// never applied to the session (LXBUnread::textApplied), its geometry and saved views after the
// session's, its display modes, and its deviation while no entity is written. Without meshes, the
// file is written for its text alone when that holds a geometry entity, a saved view or a member no
// reader applies. False when there is nothing to write (`holdsNothing`, when given, is then set:
// the file would hold nothing) or the file could not be written.
bool SaveProjectFile(const std::string& path, const std::vector<LMXEntity*>& entities, const LMXProject* project = nullptr,
                     StreamHolder* holder = nullptr, const LXBUnread* unread = nullptr, bool* holdsNothing = nullptr);
// Writes one entity's mesh in its own coordinates times `unitsPerMetre` (the unit's numbers per
// metre, applied in double precision); false without an entity or vertices. The writers that keep
// double precision (WriterAddsOffset: LAS, LAZ, E57, PLY, LXS, ASC, CSV, PTS, OBJ) add the entity's
// translation (where the import keeps the offset of a far-away file) in double precision, in that
// unit too (in another unit than the mesh's, re-based where the mesh keeps its points:
// ChooseVertexOffset; the points single precision then moves more than 0.02 mm are logged); the
// rotation is not applied. With `atTranslation` the other formats too write the mesh
// where its translation puts it, in the single precision they hold: when that moves points more
// than 0.02 mm, the log says how many and by how much. `metresPerMeshUnit`: the metres of one of
// the mesh's numbers (1: the framework's metres; a copy already in a document's unit: that unit).
bool SaveMeshFile(const std::string& path, const LMXEntity* entity, StreamHolder* holder = nullptr,
                  bool atTranslation = false, double unitsPerMetre = 1.0, double metresPerMeshUnit = 1.0);
// Centre, normals, unit scale and Y/Z swap, in this order, then each entity is drawn and the
// camera framed on them all.
void ApplyImportOptions(const std::vector<LMXEntity*>& entities, const ImportUnitOptions& options);

// Whether a path names a LAS or LAZ file (extension compared without case).
bool IsLasFile(const std::string& path);
bool HasLasFiles(const std::vector<std::string>& paths);

// Applies a project text's geometry, saved views, display settings (`displaySettings`, when given)
// and deviation, in that order, as a project file's load does; a member that cannot be applied is
// logged (naming `path`) and the others are still applied.
void ApplyProjectTextMembers(const std::string& path, const std::string& text,
                             const std::function<void()>& displaySettings = nullptr);

// While it lives, a project file read gives its meshes, with their display settings, and applies
// none of its geometry, saved views or deviation: the file's text was applied to its document
// before (the document's own file read again), and must not be added a second time. Scopes nest.
class ProjectTextAppliedScope {
public:
    ProjectTextAppliedScope();
    ~ProjectTextAppliedScope();
    ProjectTextAppliedScope(const ProjectTextAppliedScope&) = delete;
    ProjectTextAppliedScope& operator=(const ProjectTextAppliedScope&) = delete;

private:
    bool previous_ = false;
};

// Suspends GPU uploads (`suspendUploads`) from construction until Resume or the end of the scope,
// then restores the state found at construction. When that lets uploads run again, the display
// buffers that project texts restored meanwhile (the geometry's) are built.
class UploadSuspension {
public:
    UploadSuspension();
    ~UploadSuspension();
    UploadSuspension(const UploadSuspension&) = delete;
    UploadSuspension& operator=(const UploadSuspension&) = delete;
    // Only the first call acts.
    void Resume();

private:
    bool mPrevious = false;
    bool mResumed = false;
};

// The bracket of one import run: the busy indicator is shown and GPU uploads are suspended while
// the files are read. However the run ends (an exception from a reader or a project text
// included), uploads are resumed, the busy indicator is closed and the import side data
// (per-entity records and the current record) is emptied.
class ImportRunScope {
public:
    explicit ImportRunScope(const std::string& busyText = "Importing Meshes");
    ~ImportRunScope();
    ImportRunScope(const ImportRunScope&) = delete;
    ImportRunScope& operator=(const ImportRunScope&) = delete;
    // Resumes uploads before the scope ends (the run does so before it places the new entities).
    void ResumeUploads();

private:
    BusyScope mBusy;
    UploadSuspension mUploads;
};

// Whether the next point cloud imported still decides the render step (true at load; tests).
bool IsFirstPointCloudPending();
void ResetFirstPointCloudForTesting();

}  // namespace LMX
