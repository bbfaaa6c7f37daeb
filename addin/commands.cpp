/*
 * Supplies the add-in's commands to the host: what each button is called, when it is enabled, and
 * what runs when it is pressed. BuildCommandGroup turns CommandTable into a command group, tabs
 * and context menus, handing the host the names of callbacks and enable methods. Calls by those
 * names arrive at CKLVUIMain, whose constructor registers each name with a member function. Enable
 * methods pass through Answer to the functions in enable_state, which work out a button state from
 * the selection, the active document and any open page. Commands run inside GuardHostCall and open
 * a page or hand the work to another module.
 */
#include "addin/commands.h"

#include <array>
#include <filesystem>

#include "addin/align_mesh.h"
#include "addin/document.h"
#include "addin/events.h"
#include "addin/globals.h"
#include "addin/guard.h"
#include "addin/host_queries.h"
#include "addin/macro_feature.h"
#include "framework/log.h"
#include "pages/import_page.h"
#include "pages/page_host.h"
#include "pages/sketch_tools.h"
#include "pages/slice_page.h"
#include "platform/com/variant.h"
#include "viewer/entity.h"
#include "viewer/render.h"

namespace KLV {

// The order of the rows matters: a row's index is the index passed to GetCommandID and the one
// kSeparatorPositions counts in. The callback and enable strings must be spelled exactly as the
// CKLVUIMain constructor registers them, because they are looked up by name at run time and the
// compiler cannot catch a mismatch.
const std::vector<KLVCommandItem>& CommandTable() {
    static const std::vector<KLVCommandItem> table = {
        {u"ImportMesh", u"Import Mesh or Point Cloud", u"Import", u"ImportMesh", u"ImportMeshEnabled", 2, 0},
        {u"ExportMesh", u"Export a Mesh", u"Export Mesh", u"ExportMesh", u"MeshSelectedEnabled", 4, 1},
        {u"ExportCADToMesh", u"Export CAD to mesh", u"Export CAD", u"ExportCADToMesh", u"ExportCADToMeshEnabled", 4, 2},
        {u"MeshInfo", u"Mesh Info", u"Mesh Info", u"MeshInfo", u"MeshSelectedEnabled", 4, 3},
        {u"MoveMesh", u"Move Mesh", u"Move Mesh", u"MoveMesh", u"MoveMeshEnabled", 4, 4},
        {u"EditMesh", u"Edit Mesh", u"Edit Mesh", u"EditMesh", u"EditMeshEnabled", 4, 5},
        {u"UseCoordinateSystem", u"Select at least one mesh and exactly one coordinate system to apply.",
         u"Apply Coord System", u"UseCoordinateSystem", u"UseCoordinateSystemEnabled", 4, 6},
        {u"CreateEntity", u"3D Sketch Points, Lines and Splines", u"Create Entity", u"CreateEntity", u"MeshLoadedEnable", 2, 7},
        {u"CreatePlane", u"Create Reference Plane", u"Create Plane", u"CreatePlane", u"MeshLoadedEnable", 2, 8},
        {u"Slice", u"Slice. Select a plane or face, or define a section view to enable", u"Slice", u"Slice",
         u"SliceEnabled", 2, 9},
        {u"SnapPoint", u"2D/3D - Snap Points, Lines, Arcs, Circles, Splines", u"Snap", u"SnapPoint", u"SnapSliceEnabled", 2, 10},
        {u"FitSketch", u"2D - Fit Lines, Arcs, Circles", u"Fit", u"FitSketch", u"FitSliceEnabled", 2, 11},
        {u"ProjectPoints", u"Move 3D Points, Lines, Splines, to Closest Surface", u"Project", u"ProjectPoints",
         u"ProjectEnabled", 2, 12},
        {u"HideMeshes", u"Hide All Meshes", u"Hide Meshes", u"HideMeshes", u"HideMeshEnabled", 4, 13},
        {u"HideSolids", u"Hide All Solids", u"Hide Solids", u"HideSolids", u"HideSolidsEnabled", 4, 14},
        {u"ClipSphere", u"Clip Sphere", u"Clip Sphere", u"ClipSphere", u"ClipSphereEnabled", 4, 15},
        {u"AlignMesh", u"Align Mesh to Solids", u"Align to Solids", u"AlignMesh", u"AlignMeshEnabled", 4, 16},
        {u"DeviationAnalysis", u"Deviation", u"Deviation", u"DeviationAnalysis", u"DeviationEnabled", 4, 17},
        {u"ChangeDrawMode", u"Switch render between mesh, wireframe, and points", u"Draw Mode", u"ChangeDrawMode",
         u"MeshLoadedEnable", 4, 18},
        {u"Settings", u"Settings", u"Settings", u"Settings", u"SettingsEnabled", 2, 19},
    };
    // The table is built once, on the first call, so the reference stays valid for callers that
    // keep it.
    return table;
}

namespace {

// An entry of the menu on a macro feature. Its callback and enableMethod follow the same rule as
// those of the command table: both must be names registered in the CKLVUIMain constructor.
struct ContextMenuItem {
    const char16_t* hint;
    const char16_t* callback;
    const char16_t* enableMethod;
    const char16_t* icon;
};
// ShowHideMesh and ZoomToMesh have no row in CommandTable, so this menu is where the command setup
// offers them.
constexpr ContextMenuItem kContextMenu[2] = {
    {u"Show / Hide Mesh", u"ShowHideMesh", u"MeshSelectedEnabled", u"EyeIcon.bmp"},
    {u"Zoom To Mesh", u"ZoomToMesh", u"MeshSelectedEnabled", u"magnifier.bmp"},
};
// Indices into CommandTable of the commands at which a separator is added: MoveMesh (4),
// CreateEntity (7), Slice (9), HideMeshes (13), AlignMesh (16) and Settings (19). Inserting or
// moving a row in the table shifts the groups unless these are changed with it.
constexpr int kSeparatorPositions[6] = {4, 7, 9, 13, 16, 19};
// Each of these document types gets its own tab with the full set of commands. What cannot be used
// in a type is greyed by its enable method: ImportMesh, for example, stays disabled in a drawing
// because ActiveIsPart is false there.
constexpr int kTabDocumentTypes[3] = {host::kDocAssembly, host::kDocDrawing, host::kDocPart};

// The add-in's own record of the active document, looked up in the event sink. The result is null
// without an active document or a sink, so callers test it before use; the pointer is borrowed,
// not owned.
CSwDocument* ActiveTracked(com::ComPtr<host::IModelDoc>* activeOut = nullptr) {
    com::ComPtr<host::IModelDoc> active;
    GetActiveDocument(active);
    if (activeOut) *activeOut = active;
    CKLVEvents* events = Globals().eventSink;
    return (active && events) ? events->Find(active.Get()) : nullptr;
}

// Loaded shader programs serve as the sign that the renderer is set up. HasMeshes and HideMesh
// report no meshes until then.
bool RendererInitialised() { return !LMX::LMXRender::Instance().programs.empty(); }

bool TreeHasEntity(DocumentNode& root) { return !root.IsEmpty(true, false); }

bool ActiveIsPart() {
    com::ComPtr<host::IModelDoc> active;
    GetActiveDocument(active);
    return active && active->GetType() == host::kDocPart;
}

// Disables a command while a property page is open. The argument is computed before the page is
// tested, so a state function that should skip its host queries while a page is open has to call
// IsPageOpen first, as Slice and AlignMesh do.
int32_t PageOpenOr(int32_t state) { return IsPageOpen() ? eDisabled : state; }

// With require2D a 3D sketch does not count; without it any active sketch will do.
bool HasActiveSketch(bool require2D) {
    com::ComPtr<host::ISketchManager> sketches;
    GetActiveSketchManager(sketches);
    com::ComPtr<host::ISketch> sketch = sketches ? sketches->ActiveSketch() : nullptr;
    return sketch && (!require2D || !sketch->Is3D());
}

// The sketch tools' states ask the selection through a document; without one they are disabled
// instead of failing the host's poll.
int32_t SketchToolState(bool require2D) {
    try {
        // All three conditions must hold, and they are tested left to right, so the sketch is
        // asked for only when something is selected and a mesh is loaded. An open page is not
        // tested here, unlike in most of the other states.
        return GetSelectionCount() > 0 && HasMeshes() && HasActiveSketch(require2D) ? eEnabled : eDisabled;
    } catch (const com::ComError&) {
        // Only ComError becomes a disabled state; another exception passes on to the caller, which
        // for the host's polls is the guard in Answer.
        return eDisabled;
    }
}

}  // namespace

// The renderer is tested first, so before it is set up the answer is false without asking for the
// active document.
bool HasMeshes() {
    if (!RendererInitialised()) return false;
    CSwDocument* tracked = ActiveTracked();
    return tracked && tracked->root && TreeHasEntity(*tracked->root);
}

// Uses the looser test, that of Snap and Project: with a 3D sketch active this can be true while
// FitSlice still disables the Fit button.
bool CanRunSketchTool() { return SketchToolState(false) == eEnabled; }

namespace enable_state {

int32_t ImportMesh() { return PageOpenOr(ActiveIsPart() ? eEnabled : eDisabled); }

int32_t MeshSelected() { return PageOpenOr(!GetSelectedMeshes().empty() ? eEnabled : eDisabled); }

int32_t ExportCADToMesh() { return PageOpenOr(HasVisibleBodies() ? eEnabled : eDisabled); }

// A selected coordinate system is only half of the condition; MeshSelected then asks for at least
// one selected mesh.
int32_t UseCoordinateSystem() {
    if (IsPageOpen()) return eDisabled;
    com::ComPtr<host::IFeature> feature;
    com::ComPtr<host::ICoordinateSystemFeatureData> data;
    return GetSelectedCoordinateSystem(feature, data) ? MeshSelected() : eDisabled;
}

int32_t MeshLoaded() { return PageOpenOr(HasMeshes() ? eEnabled : eDisabled); }

// Meshes must be loaded, and then any one source of a cutting plane is enough: a single selected
// profile entity, a reference plane, a face, or a section view. Two selected profiles do not pass
// the first test, so they need one of the other three.
int32_t Slice() {
    if (IsPageOpen() || !HasMeshes()) return eDisabled;
    const std::vector<LMX::LMXEntity*> selected = GetSelectedMeshes();
    if (selected.size() == 1 && selected.front()->type == LMX::eProfile) return eEnabled;
    com::ComPtr<host::IRefPlane> plane;
    GetSelectedRefPlane(plane);
    if (plane) return eEnabled;
    com::ComPtr<host::IFace> face;
    GetSelectedFace(face);
    if (face) return eEnabled;
    return HasSectionView() ? eEnabled : eDisabled;
}

int32_t SnapSlice() { return SketchToolState(false); }
int32_t FitSlice() { return SketchToolState(true); }
int32_t Project() { return SketchToolState(false); }

// The button shows as pressed while the meshes are hidden, hence eChecked when the root is not
// visible. The conditions of HasMeshes are repeated here because the tracked document is needed
// afterwards to read that flag.
int32_t HideMesh() {
    CSwDocument* tracked = ActiveTracked();
    if (!tracked || !RendererInitialised() || !tracked->root || !TreeHasEntity(*tracked->root)) return eDisabled;
    return tracked->root->visible ? eEnabled : eChecked;
}

// Pressed while the solids are hidden, like HideMesh. The flag comes from the command object,
// which passes its own hideSolids in HideSolidsEnabled.
int32_t HideSolids(bool hideSolids) {
    if (!HasMeshes()) return eDisabled;
    return hideSolids ? eChecked : eEnabled;
}

// Deviation needs what AlignMesh needs, a part with bodies and no open page, but with exactly one
// mesh selected instead of at least one.
int32_t Deviation() { return GetSelectedMeshes().size() == 1 ? AlignMesh() : eDisabled; }

// A missing application is thrown as an error, not answered as disabled. Through Answer the host
// still reads eDisabled, since that is stored before this runs.
int32_t EnablePMP() {
    host::IApplication* app = Globals().hostApp.Get();
    if (!app) com::ThrowComError(com::E_POINTER, "no host application");
    return app->ActiveDoc() ? eEnabled : eDisabled;
}

int32_t ClipSphere() {
    if (IsPageOpen() || !HasMeshes()) return eDisabled;
    CSwDocument* tracked = ActiveTracked();
    return tracked && tracked->clipSphere.enabled ? eChecked : eEnabled;
}

int32_t Settings() { return PageOpenOr(eEnabled); }

int32_t MoveMesh() { return PageOpenOr(ActiveIsPart() && !GetSelectedMeshes().empty() ? eEnabled : eDisabled); }

int32_t EditMesh() { return MoveMesh(); }

// The checks run from cheap to costly, because the host polls this state: the open page first,
// then the document type and the selection, and the part's bodies last.
int32_t AlignMesh() {
    host::IApplication* app = Globals().hostApp.Get();
    if (!app) com::ThrowComError(com::E_POINTER, "no host application");
    if (IsPageOpen()) return eDisabled;
    com::ComPtr<host::IModelDoc> active = app->ActiveDoc();
    if (!active || active->GetType() != host::kDocPart || GetSelectedMeshes().empty()) return eDisabled;
    com::ComPtr<host::IPartDoc> part;
    const HRESULT hr = active->QueryInterface(host::IPartDoc::iid, part.PutVoid());
    // A document without the part interface is an ordinary "disabled", not an error.
    if (hr == com::E_NOINTERFACE || !part) return eDisabled;
    if (com::Failed(hr)) com::ThrowComError(hr, "the part document cannot be queried");
    // A part without bodies answers with a variant that holds no value, so both VT_EMPTY and
    // VT_NULL disable the button.
    const com::Variant bodies = part->GetBodies(host::kBodyAll, true);
    return bodies.vt != com::VT_EMPTY && bodies.vt != com::VT_NULL ? eEnabled : eDisabled;
}

}  // namespace enable_state

// Fills the dispatch table through which the host calls this object by name. Ids run from 1 in the
// order of registration: the 18 enable methods take 1 to 18 and the 22 commands 19 to 40.
// Inserting a line shifts the ids of all that follow, so callers should look them up by name. The
// handlers capture a plain this, which suits them because the table that holds them belongs to the
// same object.
CKLVUIMain::CKLVUIMain() {
    com::DISPID id = 1;
    auto enable = [&](const char16_t* name, HRESULT (CKLVUIMain::*method)(int32_t*)) {
        table.Add(name, id++, [this, method](com::DISPPARAMS& p, com::VARIANT* result) {
            int32_t state = 0;
            const HRESULT hr = (this->*method)(&state);
            // The state goes back in two ways, through argument 0 and as the call's VT_I4 return
            // value, so a caller can read either. This is done even when hr is a failure, in which
            // case the state is the eDisabled that Answer stored.
            com::SetOutInt(p, 0, state);
            if (result) {
                com::VariantClear(result);
                result->vt = com::VT_I4;
                result->lVal = state;
            }
            return hr;
        });
    };
    auto command = [&](const char16_t* name, HRESULT (CKLVUIMain::*method)()) {
        table.Add(name, id++, [this, method](com::DISPPARAMS&, com::VARIANT*) { return (this->*method)(); });
    };
    enable(u"ImportMeshEnabled", &CKLVUIMain::ImportMeshEnabled);
    enable(u"MeshSelectedEnabled", &CKLVUIMain::MeshSelectedEnabled);
    enable(u"ExportCADToMeshEnabled", &CKLVUIMain::ExportCADToMeshEnabled);
    enable(u"UseCoordinateSystemEnabled", &CKLVUIMain::UseCoordinateSystemEnabled);
    enable(u"MeshLoadedEnable", &CKLVUIMain::MeshLoadedEnable);
    enable(u"SliceEnabled", &CKLVUIMain::SliceEnabled);
    enable(u"SnapSliceEnabled", &CKLVUIMain::SnapSliceEnabled);
    enable(u"FitSliceEnabled", &CKLVUIMain::FitSliceEnabled);
    enable(u"ProjectEnabled", &CKLVUIMain::ProjectEnabled);
    enable(u"HideMeshEnabled", &CKLVUIMain::HideMeshEnabled);
    enable(u"HideSolidsEnabled", &CKLVUIMain::HideSolidsEnabled);
    enable(u"DeviationEnabled", &CKLVUIMain::DeviationEnabled);
    enable(u"EnablePMP", &CKLVUIMain::EnablePMP);
    enable(u"ClipSphereEnabled", &CKLVUIMain::ClipSphereEnabled);
    enable(u"SettingsEnabled", &CKLVUIMain::SettingsEnabled);
    enable(u"MoveMeshEnabled", &CKLVUIMain::MoveMeshEnabled);
    enable(u"EditMeshEnabled", &CKLVUIMain::EditMeshEnabled);
    enable(u"AlignMeshEnabled", &CKLVUIMain::AlignMeshEnabled);
    command(u"ImportMesh", &CKLVUIMain::ImportMesh);
    command(u"ExportMesh", &CKLVUIMain::ExportMesh);
    command(u"ExportCADToMesh", &CKLVUIMain::ExportCADToMesh);
    command(u"MeshInfo", &CKLVUIMain::MeshInfo);
    command(u"MoveMesh", &CKLVUIMain::MoveMesh);
    command(u"ShowHideMesh", &CKLVUIMain::ShowHideMesh);
    command(u"UseCoordinateSystem", &CKLVUIMain::UseCoordinateSystem);
    command(u"AlignMesh", &CKLVUIMain::AlignMesh);
    command(u"CreateEntity", &CKLVUIMain::CreateEntity);
    command(u"CreatePlane", &CKLVUIMain::CreatePlane);
    command(u"Slice", &CKLVUIMain::Slice);
    command(u"SnapPoint", &CKLVUIMain::SnapPoint);
    command(u"FitSketch", &CKLVUIMain::FitSketch);
    command(u"ProjectPoints", &CKLVUIMain::ProjectPoints);
    command(u"HideMeshes", &CKLVUIMain::HideMeshes);
    command(u"HideSolids", &CKLVUIMain::HideSolids);
    command(u"DeviationAnalysis", &CKLVUIMain::DeviationAnalysis);
    command(u"Settings", &CKLVUIMain::Settings);
    command(u"EditMesh", &CKLVUIMain::EditMesh);
    command(u"ClipSphere", &CKLVUIMain::ClipSphere);
    command(u"ChangeDrawMode", &CKLVUIMain::ChangeDrawMode);
    command(u"ZoomToMesh", &CKLVUIMain::ZoomToMesh);
}

// Shared body of the enable methods. The state is set to eDisabled before compute runs, so that
// when compute throws, the caller reads a disabled button and not whatever the variable held. A
// null state is accepted: compute still runs and its value is dropped. The method name only serves
// to label the guarded call.
HRESULT CKLVUIMain::Answer(const char16_t* method, int32_t* state, const std::function<int32_t()>& compute) {
    const std::string where = "CKLVUIMain::" + com::Utf16ToUtf8(method);
    if (state) *state = eDisabled;
    return GuardHostCall(where.c_str(), [&] {
        const int32_t value = compute();
        if (state) *state = value;
        return com::S_OK;
    });
}

HRESULT CKLVUIMain::ImportMeshEnabled(int32_t* s) { return Answer(u"ImportMeshEnabled", s, enable_state::ImportMesh); }
HRESULT CKLVUIMain::MeshSelectedEnabled(int32_t* s) { return Answer(u"MeshSelectedEnabled", s, enable_state::MeshSelected); }
HRESULT CKLVUIMain::ExportCADToMeshEnabled(int32_t* s) { return Answer(u"ExportCADToMeshEnabled", s, enable_state::ExportCADToMesh); }
HRESULT CKLVUIMain::UseCoordinateSystemEnabled(int32_t* s) {
    return Answer(u"UseCoordinateSystemEnabled", s, enable_state::UseCoordinateSystem);
}
HRESULT CKLVUIMain::MeshLoadedEnable(int32_t* s) { return Answer(u"MeshLoadedEnable", s, enable_state::MeshLoaded); }
HRESULT CKLVUIMain::SliceEnabled(int32_t* s) { return Answer(u"SliceEnabled", s, enable_state::Slice); }
HRESULT CKLVUIMain::SnapSliceEnabled(int32_t* s) { return Answer(u"SnapSliceEnabled", s, enable_state::SnapSlice); }
HRESULT CKLVUIMain::FitSliceEnabled(int32_t* s) { return Answer(u"FitSliceEnabled", s, enable_state::FitSlice); }
HRESULT CKLVUIMain::ProjectEnabled(int32_t* s) { return Answer(u"ProjectEnabled", s, enable_state::Project); }
HRESULT CKLVUIMain::HideMeshEnabled(int32_t* s) { return Answer(u"HideMeshEnabled", s, enable_state::HideMesh); }
HRESULT CKLVUIMain::HideSolidsEnabled(int32_t* s) {
    // The one state that depends on the command object itself, so it needs a lambda where the
    // others pass a plain function.
    return Answer(u"HideSolidsEnabled", s, [this] { return enable_state::HideSolids(hideSolids); });
}
HRESULT CKLVUIMain::DeviationEnabled(int32_t* s) { return Answer(u"DeviationEnabled", s, enable_state::Deviation); }
HRESULT CKLVUIMain::EnablePMP(int32_t* s) { return Answer(u"EnablePMP", s, enable_state::EnablePMP); }
HRESULT CKLVUIMain::ClipSphereEnabled(int32_t* s) { return Answer(u"ClipSphereEnabled", s, enable_state::ClipSphere); }
HRESULT CKLVUIMain::SettingsEnabled(int32_t* s) { return Answer(u"SettingsEnabled", s, enable_state::Settings); }
HRESULT CKLVUIMain::MoveMeshEnabled(int32_t* s) { return Answer(u"MoveMeshEnabled", s, enable_state::MoveMesh); }
HRESULT CKLVUIMain::EditMeshEnabled(int32_t* s) { return Answer(u"EditMeshEnabled", s, enable_state::EditMesh); }
HRESULT CKLVUIMain::AlignMeshEnabled(int32_t* s) { return Answer(u"AlignMeshEnabled", s, enable_state::AlignMesh); }

HRESULT CKLVUIMain::ImportMesh() {
    return GuardHostCall("CKLVUIMain::ImportMesh", [] {
        com::ComPtr<host::IModelDoc> active;
        GetActiveDocument(active);
        // Having no document or no page host is not reported as a failure: the command does
        // nothing and returns S_OK.
        if (!active || !active->Extension()) return com::S_OK;
        CUserPropertyManagerPage* pages = Globals().pageHost;
        if (!pages) return com::S_OK;
        PMPImportMeshHandler* created = nullptr;
        // Any failure to create the handler is reported as E_OUTOFMEMORY, whatever code
        // CreateHandler gave.
        if (com::Failed(CreateHandler(&created))) return com::E_OUTOFMEMORY;
        com::ComPtr<PMPImportMeshHandler> handler(created);
        // The files are chosen before the page is opened, so when ChooseFiles returns false no
        // page appears and the handler is released on return.
        if (handler->ChooseFiles()) {
            pages->OpenPage(u"Import Mesh", handler.Get());
            pages->ShowPage();
        }
        return com::S_OK;
    });
}

HRESULT CKLVUIMain::AlignMesh() {
    return GuardHostCall("CKLVUIMain::AlignMesh", [] {
        AlignMeshesToSolids();
        return com::S_OK;
    });
}
HRESULT CKLVUIMain::Slice() {
    return GuardHostCall("CKLVUIMain::Slice", [] {
        CUserPropertyManagerPage* pages = Globals().pageHost;
        if (!pages) return com::S_OK;
        PMPSliceHandler* created = nullptr;
        if (com::Failed(CreateHandler(&created))) return com::E_OUTOFMEMORY;
        com::ComPtr<PMPSliceHandler> handler(created);
        // The page host is shared through Globals, so this page's options are set on it before
        // OpenPage is called.
        pages->options = PMPSliceHandler::kPageOptions;
        pages->OpenPage(u"Slice", handler.Get());
        pages->ShowPage();
        return com::S_OK;
    });
}
// Snap, Fit and Project all run through RunSketchTool and differ only in the tool they pass.
HRESULT CKLVUIMain::SnapPoint() {
    return GuardHostCall("CKLVUIMain::SnapPoint", [] {
        RunSketchTool(eSketchSnap);
        return com::S_OK;
    });
}
HRESULT CKLVUIMain::FitSketch() {
    return GuardHostCall("CKLVUIMain::FitSketch", [] {
        RunSketchTool(eSketchFit);
        return com::S_OK;
    });
}
HRESULT CKLVUIMain::ProjectPoints() {
    return GuardHostCall("CKLVUIMain::ProjectPoints", [] {
        RunSketchTool(eSketchProject);
        return com::S_OK;
    });
}

// ---- the command group ----

bool GetIconPath(const std::u16string& file, std::u16string& path) {
    // Builds the path of a file in the icons folder beside the module and tells whether it exists.
    // When the file is missing, path is still set to where it was looked for; when the module's
    // directory is unknown, path is left untouched. The error_code form of exists turns a file
    // system error into false instead of an exception.
    const std::optional<std::filesystem::path> dir = GetModuleDirectory();
    if (!dir) return false;
    const std::filesystem::path full = *dir / "icons" / com::Utf16ToUtf8(file);
    path = com::Utf8ToUtf16(full.string());
    std::error_code ec;
    return std::filesystem::exists(full, ec);
}

namespace {

// A missing icon file leaves an empty entry instead of being dropped, so the array has one element
// per requested file and the others keep their positions.
com::Variant IconArray(const std::vector<std::u16string>& files) {
    std::vector<std::u16string> paths;
    for (const std::u16string& file : files) {
        std::u16string path;
        paths.push_back(GetIconPath(file, path) ? path : std::u16string());
    }
    return com::Variant::FromArray(com::MakeStringArray(paths));
}

void SetIconList(host::ICommandGroup* group, const std::vector<std::u16string>& files) {
    group->SetIconList(IconArray(files));
}

void SetMainIconList(host::ICommandGroup* group, const std::vector<std::u16string>& files) {
    group->SetMainIconList(IconArray(files));
}

// AddSeparator returns the box to go on with, and the next call has to use it, which is why box is
// taken by reference and replaced on each turn. Positions beyond the list are skipped: with 10 ids
// only 4, 7 and 9 would apply.
void AddTabSeparators(host::ICommandTab* tab, com::ComPtr<host::ICommandTabBox>& box, const std::vector<int32_t>& ids) {
    for (int position : kSeparatorPositions)
        if (size_t(position) < ids.size()) box = tab->AddSeparator(box.Get(), ids[size_t(position)]);
}

}  // namespace

// Adds the menu entries shown on a macro feature in a part. Returns false when the application has
// no context menu interface, or at the first entry the host refuses; entries added before that
// stay.
bool AddMacroFeatureContextMenus() {
    KLVGlobals& g = Globals();
    auto menus = com::ComPtr<host::IContextMenuHost>::QueryFrom(g.hostApp.Get());
    if (!menus) return false;
    const std::optional<std::filesystem::path> dir = GetModuleDirectory();
    for (const ContextMenuItem& item : kContextMenu) {
        // Without a module directory the icon path becomes relative, and the entries are still
        // added.
        const std::filesystem::path icon = (dir ? *dir : std::filesystem::path()) / "icons" / com::Utf16ToUtf8(item.icon);
        const com::Variant icons = com::Variant::FromArray(com::MakeStringArray({com::Utf8ToUtf16(icon.string())}));
        if (!menus->AddMenuPopupIcon(host::kDocPart, host::kSelBodyFeatures, item.hint, g.cookie, item.callback,
                                     item.enableMethod, u"MacroFeature", icons))
            return false;
    }
    return true;
}

// Replaces the add-in's tab in every document type. commandIds and textStyles run in parallel, and
// only the count of the first is passed on, so textStyles must be at least as long. A refusal by
// the host returns false and a missing object throws; either way, tabs already made for earlier
// document types stay.
bool CreateCommandTabs(const std::vector<int32_t>& commandIds, const std::vector<int32_t>& textStyles,
                       const std::u16string& title) {
    host::ICommandManager* manager = Globals().commandManager.Get();
    if (!manager) com::ThrowComError(com::E_POINTER, "no command manager");
    for (int type : kTabDocumentTypes) {
        // A tab that already bears this title is removed first, so that building again does not
        // leave two of them.
        if (com::ComPtr<host::ICommandTab> old = manager->GetCommandTab(type, title))
            if (!manager->RemoveCommandTab(old.Get())) return false;
        com::ComPtr<host::ICommandTab> tab = manager->AddCommandTab(type, title);
        if (!tab) com::ThrowComError(com::E_POINTER, "the host gave no command tab");
        com::ComPtr<host::ICommandTabBox> box = tab->AddCommandTabBox();
        if (!box) com::ThrowComError(com::E_POINTER, "the host gave no command tab box");
        if (!box->AddCommands(int(commandIds.size()), commandIds.data(), textStyles.data())) return false;
        AddTabSeparators(tab.Get(), box, commandIds);
    }
    return true;
}

// Creates the group, adds the commands, activates it, and only then builds the tabs, which need
// the ids the host gave the commands.
bool BuildCommandGroup() {
    KLVGlobals& g = Globals();
    host::ICommandManager* manager = g.commandManager.Get();
    if (!manager) com::ThrowComError(com::E_POINTER, "no command manager");
    // Group id 0 is the one RemoveCommandGroup passes, so the two must be changed together.
    com::ComPtr<host::ICommandGroup> group =
        manager->CreateCommandGroup(0, g.productName, u"MAIN TOOLTIP", u"MAIN HINT", -1, true, nullptr);
    if (!group) com::ThrowComError(com::E_POINTER, "the host gave no command group");
    SetIconList(group.Get(), {u"toolbar.png"});
    SetMainIconList(group.Get(), {u"KelvaddLarge.png"});

    std::vector<int32_t> textStyles;
    for (const KLVCommandItem& item : CommandTable()) {
        group->AddCommandItem(item.name, -1, item.hint, item.tooltip, item.imageIndex, item.callback, item.enableMethod, 1, 2);
        // Collected in the same loop as the items, so that textStyles[i] belongs to the command
        // whose id becomes commandIds[i].
        textStyles.push_back(item.tabTextStyle);
    }
    group->SetHasToolbar(true);
    group->SetHasMenu(true);
    if (!group->Activate()) return false;

    std::vector<int32_t> commandIds;
    // The ids are read after Activate has succeeded, by position: item i of the group is row i of
    // CommandTable, as the loop above added them in that order.
    for (size_t i = 0; i < CommandTable().size(); ++i) commandIds.push_back(group->GetCommandID(int(i)));
    // The result is not used: a host that refuses the context menus still gets the command tabs.
    AddMacroFeatureContextMenus();
    return CreateCommandTabs(commandIds, textStyles, g.productName);
}

bool RemoveCommandGroup() {
    host::ICommandManager* manager = Globals().commandManager.Get();
    if (!manager) com::ThrowComError(com::E_POINTER, "no command manager");
    bool removed = false;
    const HRESULT hr = manager->RemoveCommandGroup(0, &removed);
    // Success needs both a good HRESULT and the host's own flag, since the call can succeed
    // without having removed the group.
    return com::Succeeded(hr) && removed;
}

}  // namespace KLV
