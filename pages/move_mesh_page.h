// The Move Mesh page: moves and turns the meshes chosen in the host by typed offsets and angles,
// in each mesh's own frame, in the world frame or in the frame of a selected host coordinate
// system, or (one mesh) with the on-screen gizmo; it can also re-centre a mesh on its own origin
// or bake its placement into its data. Cancel puts the placements (and, after a button, the data)
// back as they were when the page opened.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/math.h"
#include "framework/mesh.h"
#include "pages/page_handler.h"

namespace LMX {
class LMXEntity;
}

namespace KLV {

class PMPMoveMeshHandler : public CPMPageHandler {
public:
    enum ButtonId : std::int32_t { kAutoCenter = 0, kRebase = 1 };
    enum Frame : std::int32_t { kLocal = 0, kGlobal = 1, kSelectedCoordinateSystem = 2 };

    PMPMoveMeshHandler();

    void SetMeshes(std::vector<LMX::LMXEntity*> list);

    void BuildPage(com::ComPtr<host::IPropertyManagerPage>& page) override;
    HRESULT OnClose(std::int32_t reason) override;
    HRESULT AfterClose() override;
    HRESULT OpenHelp(std::int16_t* result) override;
    HRESULT OnButtonPress(std::int32_t id) override;
    HRESULT NumberChanged(std::int32_t id, double value) override;
    HRESULT OnComboboxSelectionChanged(std::int32_t id, std::int32_t item) override;

    // Every mesh placed at its base matrix moved by the six boxes in the chosen frame.
    void ApplyNumberBoxes();
    // One mesh: the boxes show the move (translation and angles) that takes its base matrix to
    // where the gizmo left it, in the chosen frame.
    void SyncNumberBoxes();
    void ResetNumberBoxes();
    void AutoCenter();
    void Rebase();
    // The gizmo window and the gizmo of the one mesh (the overlay, inside the ImGui frame).
    void DrawGizmoOverlay();
    void AutoCenterRun();
    void RebaseRun();
    void RestoreSavedState();

    std::vector<LMX::LMXEntity*> meshes;
    bool dataChanged = false;
    // The placements when the page opened (what Cancel restores), as matrices and as the meshes
    // hold them: Cancel puts the latter back, bit for bit (a matrix gives its rotation back only
    // to rounding).
    std::vector<LMX::Mat4> savedMatrices;
    struct Placement {
        LMX::Vec3 translation;
        LMX::Quat rotation;
    };
    std::vector<Placement> savedPlacements;
    std::vector<LMX::LMXMesh> savedMeshes;
    // What the boxes move from: the opening placements, replaced by the placements that "Auto
    // Center Mesh" and "Rebase Mesh" leave (their data already holds the old placement).
    std::vector<LMX::Mat4> baseMatrices;
    std::int32_t coordinateSystem = kLocal;
    LMX::Mat4 csMatrix;

    com::ComPtr<host::IPMPGroup> moveGroup, translateGroup, rotateGroup;
    com::ComPtr<host::IPMPButton> autoCenterButton, rebaseButton;
    com::ComPtr<host::IPMPCombobox> coordinateSystemCombo;
    com::ComPtr<host::IPMPNumberbox> translateXBox, translateYBox, translateZBox, rotateXBox, rotateYBox, rotateZBox;

private:
    void SetGizmoOverlay(bool on);
    // Whether the chosen frame is one the boxes move in (an unknown one moves nothing).
    bool KnownFrame() const;
    // A base placement moved by the boxes' matrix in the chosen frame (Local, Global or the
    // selected coordinate system), and the boxes' matrix that takes a base to a placement.
    LMX::Mat4 Moved(const LMX::Mat4& base, const LMX::Mat4& move) const;
    LMX::Mat4 MoveBetween(const LMX::Mat4& base, const LMX::Mat4& placed) const;
    // The boxes in id order (translate x, y, z, rotate x, y, z).
    std::vector<host::IPMPNumberbox*> Boxes() const;
};

}  // namespace KLV
