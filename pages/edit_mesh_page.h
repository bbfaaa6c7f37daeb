// The Edit Mesh page: select vertices of the meshes chosen in the host by dragging a region in the
// view, then clear, invert, delete or copy the selection, decimate, delete whole attribute arrays,
// generate or flip normals and scale. Mesh work runs in the next frame; Cancel (or OK when nothing
// changed the data) puts the meshes' arrays back as they were when the page opened.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "framework/mesh.h"
#include "pages/page_handler.h"

namespace LMX {
class LMXEntity;
}

namespace KLV {

class PMPEditMeshHandler : public CPMPageHandler {
public:
    enum ButtonId : std::int32_t {
        kApply = 0, kClearSelection = 1, kInvertSelection = 2, kDeleteSelection = 3, kCopyToNewMesh = 4,
        kDeleteFaces = 5, kDeleteColors = 6, kDeleteNormals = 7, kDeleteUVs = 8, kGenerateNormals = 9,
        kFlipNormals = 10, kApplyScale = 11,
    };
    enum CheckboxId : std::int32_t { kSelectThrough = 0, kVoxel = 1, kUniformScale = 2 };
    enum DecimationMode : std::int32_t { kEvenSpacing = 0, kRandom = 1, kSkip = 2, kErode = 3 };

    // The meshes to edit (not owned) and a copy of each one's arrays, for a cancel.
    void SetMeshes(std::vector<LMX::LMXEntity*> list);

    void BuildPage(com::ComPtr<host::IPropertyManagerPage>& page) override;
    HRESULT InstallClickCallback() override;
    HRESULT OnClose(std::int32_t reason) override;
    HRESULT AfterClose() override;
    HRESULT OpenHelp(std::int16_t* result) override;
    HRESULT OnCheckboxCheck(std::int32_t id, std::int16_t state) override;
    HRESULT OnButtonPress(std::int32_t id) override;
    HRESULT OnComboboxSelectionChanged(std::int32_t id, std::int32_t item) override;

    // The click callback: region selection on the meshes (runs inside the frame).
    void HandleClick();
    // The queued work of a button.
    void RunButtonTask(std::int32_t id);
    // Puts each listed mesh's five arrays back to the saved ones (meshes that no longer exist and
    // null entries are passed over).
    static void RestoreSavedMeshes(std::vector<LMX::LMXEntity*> list, const std::vector<LMX::LMXMesh>& saved);

    void Decimate();
    void CopyToNewMesh();
    void GenerateNormals();
    void FlipNormals();
    void ApplyScale();

    std::vector<LMX::LMXEntity*> meshes;
    std::vector<LMX::LMXMesh> savedMeshes;
    // Set by the press of every button but Clear Selection and Invert Selection: OK then keeps the
    // meshes as the page's work leaves them.
    bool dataChanged = false;
    std::array<const char16_t*, 4> decimationModeTexts{u"Even Spacing", u"Random", u"Skip", u"Erode"};

    com::ComPtr<host::IPMPControl> voxelControl, evenSpacingControl, randomControl, skipControl, erodeControl;
    com::ComPtr<host::IPMPControl> scaleXControl, scaleYControl, scaleZControl;
    com::ComPtr<host::IPMPGroup> selectionGroup, decimateGroup, deleteGroup, normalsGroup, scaleGroup;
    com::ComPtr<host::IPMPCheckbox> voxelCheck, selectThroughCheck, uniformScaleCheck;
    com::ComPtr<host::IPMPCombobox> decimateModeCombo;
    com::ComPtr<host::IPMPNumberbox> evenSpacingBox, randomBox, skipBox, erodeBox, scaleXBox, scaleYBox, scaleZBox;

private:
    void ShowDecimationControls(std::int32_t mode);
};

}  // namespace KLV
