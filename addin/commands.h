// The command object handed to the host at connect: the host calls its command and enable
// callbacks by name through its dispatch interface. Also the command group that carries them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "addin/com_object.h"

namespace KLV {

// One command of the group: the method the host calls when it is picked and the one it polls for
// its state; the tooltip is also the label of its command-tab button.
struct KLVCommandItem {
    std::u16string name;
    std::u16string hint;
    std::u16string tooltip;
    std::u16string callback;
    std::u16string enableMethod;
    int32_t tabTextStyle = 0;
    int32_t imageIndex = 0;
};

// The twenty commands in group order.
const std::vector<KLVCommandItem>& CommandTable();

// Enable states: 0 disabled, 1 enabled, 3 enabled and checked.
enum EnableState : int32_t { eDisabled = 0, eEnabled = 1, eChecked = 3 };

// The states the enable methods compute from the document, the selection and the open page; the
// host sees them through the enable methods.
namespace enable_state {
int32_t ImportMesh();
int32_t MeshSelected();
int32_t ExportCADToMesh();
int32_t UseCoordinateSystem();
int32_t MeshLoaded();
int32_t Slice();
int32_t SnapSlice();
int32_t FitSlice();
int32_t Project();
int32_t HideMesh();
int32_t HideSolids(bool hideSolids);
int32_t Deviation();
int32_t EnablePMP();
int32_t ClipSphere();
int32_t Settings();
int32_t MoveMesh();
int32_t EditMesh();
int32_t AlignMesh();
}  // namespace enable_state

// The active document has at least one entity in its component tree and the renderer is up.
bool HasMeshes();
// A selection, meshes and an active sketch.
bool CanRunSketchTool();

class CKLVUIMain : public DispatchObject<CKLVUIMain, IKLVUIMain> {
public:
    CKLVUIMain();

    HRESULT ImportMeshEnabled(int32_t* state);
    HRESULT MeshSelectedEnabled(int32_t* state);
    HRESULT ExportCADToMeshEnabled(int32_t* state);
    HRESULT UseCoordinateSystemEnabled(int32_t* state);
    HRESULT MeshLoadedEnable(int32_t* state);
    HRESULT SliceEnabled(int32_t* state);
    HRESULT SnapSliceEnabled(int32_t* state);
    HRESULT FitSliceEnabled(int32_t* state);
    HRESULT ProjectEnabled(int32_t* state);
    HRESULT HideMeshEnabled(int32_t* state);
    HRESULT HideSolidsEnabled(int32_t* state);
    HRESULT DeviationEnabled(int32_t* state);
    HRESULT EnablePMP(int32_t* state);
    HRESULT ClipSphereEnabled(int32_t* state);
    HRESULT SettingsEnabled(int32_t* state);
    HRESULT MoveMeshEnabled(int32_t* state);
    HRESULT EditMeshEnabled(int32_t* state);
    HRESULT AlignMeshEnabled(int32_t* state);

    HRESULT ImportMesh();
    HRESULT ExportMesh();
    HRESULT ExportCADToMesh();
    HRESULT MeshInfo();
    HRESULT MoveMesh();
    HRESULT ShowHideMesh();
    HRESULT UseCoordinateSystem();
    HRESULT AlignMesh();
    HRESULT CreateEntity();
    HRESULT CreatePlane();
    HRESULT Slice();
    HRESULT SnapPoint();
    HRESULT FitSketch();
    HRESULT ProjectPoints();
    HRESULT HideMeshes();
    HRESULT HideSolids();
    HRESULT DeviationAnalysis();
    HRESULT Settings();
    HRESULT EditMesh();
    HRESULT ClipSphere();
    HRESULT ChangeDrawMode();
    HRESULT ZoomToMesh();

    bool hideSolids = false;

private:
    HRESULT Answer(const char16_t* method, int32_t* state, const std::function<int32_t()>& compute);
};

// Builds the command group, its items, the context-menu items and the command tabs; false when
// the group cannot be built. Raises com::ComError(E_POINTER) without a command manager.
bool BuildCommandGroup();
// Removes the group; raises com::ComError(E_POINTER) without a command manager.
bool RemoveCommandGroup();
// The two context-menu items on the add-in's macro features; false when one was refused.
bool AddMacroFeatureContextMenus();
// One command tab per document type (assembly, drawing, part) holding every command.
bool CreateCommandTabs(const std::vector<int32_t>& commandIds, const std::vector<int32_t>& textStyles,
                       const std::u16string& title);
// The library's folder + "icons" + the file; false (path unchanged) when the folder is unknown
// or the file is missing.
bool GetIconPath(const std::u16string& file, std::u16string& path);

}  // namespace KLV
