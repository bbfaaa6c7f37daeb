// The Slice command's page: cuts the active document's meshes and point clouds with a plane taken
// from the selection (a reference plane, a face, the view's section plane or a stored slice), or
// with a stack of parallel planes, and shows the cuts in the view. Accepting the page turns the
// combined cut into one slice entity with its own mesh feature.
//
// Cuts run inside the frame (a queued task or the view click): the GPU variants need the host's
// OpenGL context. Each cut is a profile entity in the document project's process list; the
// combined cut ("Slice") lives in the global project's process list until the page closes. The
// combined cut keeps every cut of a stack at its own depth below its frame (the slice plane).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "framework/math.h"
#include "pages/page_handler.h"

namespace LMX {
class LMXEntity;
class LMXProject;
class LMXGeometryEntity;
}  // namespace LMX

namespace KLV {

struct DocumentNode;

// Where the slice plane comes from (the page's mode).
enum SliceMode : int32_t { eSliceRefPlane = 0, eSliceFace = 1, eSliceSectionView = 2, eSliceStored = 3 };

class PMPSliceHandler : public CPMPageHandler {
public:
    static constexpr int32_t kPageOptions = 7;

    PMPSliceHandler();

    void BuildPage(com::ComPtr<host::IPropertyManagerPage>& page) override;
    HRESULT InstallClickCallback() override;
    HRESULT OnClose(std::int32_t reason) override;
    HRESULT AfterClose() override;
    HRESULT OpenHelp(std::int16_t* result) override;
    HRESULT OnCheckboxCheck(std::int32_t id, std::int16_t state) override;
    HRESULT NumberChanged(std::int32_t id, double value) override;

    // The slice plane from the mode's source; false (identity kept) when there is none.
    bool UpdateSliceMatrix();
    // Recomputes every cut and the combined cut (inside the frame), from the document tree of the
    // root into the project's process list; without arguments those of the open page. Nothing
    // when the root's document is no longer tracked.
    void ComputeSlices();
    void ComputeSlices(DocumentNode* root, const std::shared_ptr<LMX::LMXProject>& project);
    // The view click: a left press on a mesh moves the cut to the clicked point's depth.
    void OnViewClick();
    // The task queued by AfterClose: keeps (accepted) or drops the combined cut, deletes the cuts
    // and the pick marker.
    void CloseTask(DocumentNode* root, std::shared_ptr<LMX::LMXProject> project);

    std::array<std::u16string, 4> modeTexts;
    DocumentNode* documentRoot = nullptr;
    std::shared_ptr<LMX::LMXProject> documentProject;  // the cuts live in its process list
    LMX::LMXGeometryEntity* pickMarker = nullptr;      // in the geometry project's temporary list
    LMX::LMXEntity* combinedSlice = nullptr;           // in the global project's process list
    LMX::Mat4 sliceMatrix = LMX::Mat4Identity();
    float sliceOffset = 0;
    float spacing = 0;
    int32_t count = 0;  // steps of the stack: count + 1 cuts
    float span = 0;
    bool spacingLast = false;
    bool allMeshes = true;
    bool emptyWarned = false;
    bool accepted = false;
    int32_t sliceMode = eSliceRefPlane;

    com::ComPtr<host::IPMPGroup> sliceGroup, multiSliceGroup, advancedGroup;
    com::ComPtr<host::IPMPLabel> modeLabel;
    com::ComPtr<host::IPMPNumberbox> offsetBox, spacingBox, countBox, spanBox, toleranceBox;
    com::ComPtr<host::IPMPCheckbox> multiSliceCheck, silhouetteCheck;

private:
    // One cut of one entity (its placement already applied) at depth z below the slice plane.
    void SliceEntity(LMX::LMXProject& project, LMX::LMXEntity& entity, float z, bool silhouette);
    // Queues a computation holding the page's root and project; with an offset the task first
    // removes the pick marker and takes the offset.
    void QueueComputeSlices(std::optional<float> offset = std::nullopt);
    void RemovePickMarker();
    bool Ticked(const com::ComPtr<host::IPMPCheckbox>& box) const;
};

}  // namespace KLV
