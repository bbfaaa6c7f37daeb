/*
 * Drives the page that cuts the active document's meshes and point clouds with a plane and keeps
 * the result as a stored slice. BuildPage chooses the plane source from the selection, creates the
 * controls and queues the first cut. Edits reach ComputeSlices through queued tasks, while a click
 * in the view calls it directly. Each run rebuilds the per-entity cuts in the document project's
 * processEntities and gathers their vertices in combinedSlice, held by the global project. OnClose
 * records the outcome, then AfterClose queues CloseTask, which stores or drops the combined cut
 * and clears the rest.
 */
#include "pages/slice_page.h"

#include <algorithm>
#include <cmath>

#include "addin/document.h"
#include "addin/globals.h"
#include "addin/guard.h"
#include "addin/host_queries.h"
#include "addin/macro_feature.h"
#include "addin/notification.h"
#include "addin/settings.h"
#include "analysis/geometry_entity.h"
#include "analysis/sections.h"
#include "analysis/slicing_gpu.h"
#include "framework/log.h"
#include "pages/page_common.h"
#include "pages/page_host.h"
#include "viewer/project.h"
#include "viewer/render.h"

namespace KLV {

namespace {

constexpr int kProfileShaderMode = 6;
constexpr float kSegmentLineWidth = 3.0f;
constexpr LMX::Vec3 kCutColour{0.8f, 0.0f, 0.5f};
constexpr LMX::Vec3 kCombinedColour{1.0f, 0.0f, 0.0f};
constexpr int kLabelStyle = 8;

// Control ids as the page gives them (several controls share an id; events carry only the id).
enum SliceControl : std::int32_t {
    // OnCheckboxCheck ignores the id, so the checkboxes can reuse 0 and 1. The number boxes must
    // keep distinct ids, because NumberChanged tells them apart by id alone.
    kOffsetBox = 0, kSpacingBox = 1, kCountBox = 2, kSpanBox = 3, kToleranceBox = 4,
    kMultiSliceCheck = 0, kSilhouetteCheck = 1,
};

// Number-box ranges: lengths, the cut count and the tolerance fraction.
NumberRange OffsetRange() {
    // Only the three trailing values follow the document unit; the limits are fixed.
    const double s = GetDocumentUnitScale();
    return {host::kUnitLength, -99999999.0, 99999999.0, false, {0.05 * s, 0.1 * s, 0.2 * s}};
}
constexpr NumberRange kCountRange{host::kUnitWhole, 0, 100, true, {1, 1, 1}};
constexpr NumberRange kToleranceRange{host::kUnitPlain, 0, 1, false, {0.0001, 0.001, 0.01}};

// The plane frame moved along its third column by z (the column as it is).
LMX::Mat4 CutFrame(const LMX::Mat4& slice, float z) {
    // Column-major: elements 8 to 10 are the plane's third axis, 12 to 14 its origin. The axis is
    // not normalised, so z counts in the plane's own units: with an axis of length 2, z = 3 moves
    // the origin by 6. OnViewClick measures depth through the inverse of the same matrix, so both
    // agree.
    LMX::Mat4 p = slice;
    p[12] += z * slice[8];
    p[13] += z * slice[9];
    p[14] += z * slice[10];
    return p;
}

// The points are in plane coordinates and are stored with z = 0; the frame, set as the model
// matrix, is what places them in the model. Existing vertices are kept but get the new frame too,
// so one entity can hold points of one frame only.
void AppendPlanePoints(LMX::LMXEntity& out, const std::vector<LMX::Vec2>& points, const LMX::Mat4& frame) {
    out.mesh.vertices.reserve(out.mesh.vertices.size() + points.size());
    for (const LMX::Vec2& p : points) out.mesh.vertices.push_back({p.x, p.y, 0});
    out.mesh.SetModelMatrix(frame);
}

}  // namespace

// BuildPage indexes this list with the slice mode, so the order of the texts has to follow the
// values of the mode enum.
PMPSliceHandler::PMPSliceHandler()
    : modeTexts{u"Slice with Plane", u"Selected Face", u"Section View", u"Stored Slices"} {}

// A checkbox that does not exist reads as not ticked.
bool PMPSliceHandler::Ticked(const com::ComPtr<host::IPMPCheckbox>& box) const { return box && CheckedOf(box.Get()); }

void PMPSliceHandler::QueueComputeSlices(std::optional<float> offset) {
    // The task takes the page's root and project with it: AfterClose lets go of them before the
    // frame that runs an edit made just before OK or Cancel.
    QueueTask([this, offset, root = documentRoot, project = documentProject] {
        // A typed offset replaces the depth of a picked point, so its marker goes too. Runs
        // without an offset, as after a checkbox or count edit, keep both the marker and the
        // current depth.
        if (offset) {
            RemovePickMarker();
            sliceOffset = *offset;
        }
        ComputeSlices(root, project);
    });
}

void PMPSliceHandler::BuildPage(com::ComPtr<host::IPropertyManagerPage>& page) {
    // NumberChanged finds ids here by control pointer, so entries of an earlier page must be gone
    // before new controls are registered.
    controlIds.clear();
    // The mode: a selected slice wins over a section view, a section view over a face, a face
    // over a reference plane.
    com::ComPtr<host::IFace> face;
    GetSelectedFace(face);
    const std::vector<LMX::LMXEntity*> meshes = GetSelectedMeshes();
    // Only the first selected mesh decides; a profile further down the selection does not switch
    // to the stored mode.
    if (!meshes.empty() && meshes.front() && meshes.front()->type == LMX::eProfile)
        sliceMode = eSliceStored;
    else if (HasSectionView())
        sliceMode = eSliceSectionView;
    else if (face)
        sliceMode = eSliceFace;
    else
        sliceMode = eSliceRefPlane;

    host::IPropertyManagerPage* p = page.Get();
    sliceGroup = AddGroup(p, u"Slice");
    const std::u16string labelText = u"Slice Mode: " + modeTexts[size_t(sliceMode)];
    modeLabel = Keep<host::IPMPLabel>(AddControl(sliceGroup.Get(), 0, host::kControlLabel, labelText,
                                                 u"Available modes: Plane, Selected Face, Section View, Stored Slice.")
                                          .Get(),
                                      0);
    modeLabel->SetStyle(kLabelStyle);
    AddControl(sliceGroup.Get(), 0, host::kControlLabel, u"Initial Offset", u"Initial Offset");
    offsetBox = AddNumberBox(*this, sliceGroup.Get(), kOffsetBox, u"Initial Offset",
                             u"Initial Offset from the plane to calculate slice.\nSlice will be rendered on the plane.",
                             OffsetRange(), 0, 0);

    multiSliceGroup = AddGroup(p, u"Multi Slice");
    AddControl(multiSliceGroup.Get(), 0, host::kControlLabel, u"# of Slices", u"# of Slices");
    countBox = AddNumberBox(*this, multiSliceGroup.Get(), kCountBox, u"Count", u"Number of slices to be created.",
                            kCountRange, 1, 1);
    AddControl(multiSliceGroup.Get(), 0, host::kControlLabel, u"Slice-Slice Spacing", u"Slice-Slice Spacing");
    spacingBox = AddNumberBox(*this, multiSliceGroup.Get(), kSpacingBox, u"Spacing", u"Spacing", OffsetRange(), 0, 0);
    AddControl(multiSliceGroup.Get(), 0, host::kControlLabel, u"Total Span", u"Total Span");
    spanBox = AddNumberBox(*this, multiSliceGroup.Get(), kSpanBox, u"Span", u"Span", OffsetRange(), 0, 0);
    multiSliceCheck = Keep<host::IPMPCheckbox>(
        AddControl(multiSliceGroup.Get(), kMultiSliceCheck, host::kControlCheckbox, u"Enable Multi Slice", u"").Get(),
        kMultiSliceCheck);
    multiSliceCheck->SetChecked(false);
    countBox->SetValue(1);
    spacingBox->SetValue(0);
    spanBox->SetValue(0);

    advancedGroup = AddGroup(p, u"Advanced");
    AddControl(advancedGroup.Get(), 0, host::kControlLabel, u"Silhouette", u"Silhouette");
    silhouetteCheck = Keep<host::IPMPCheckbox>(
        AddControl(advancedGroup.Get(), kSilhouetteCheck, host::kControlCheckbox, u"Enable Silhouette",
                   u"Compute the 2D convex hull of the mesh or point cloud in plane space")
            .Get(),
        kSilhouetteCheck);
    silhouetteCheck->SetChecked(false);
    AddControl(advancedGroup.Get(), 0, host::kControlLabel, u"Point Cloud Slice Tolerance", u"Tolerance");
    toleranceBox = AddNumberBox(*this, advancedGroup.Get(), kToleranceBox, u"Tolerance",
                                u"Fraction of bounding box diagonal used as slice tolerance in point clouds.",
                                kToleranceRange, KLVSettings::Instance().pointCloudSliceToleranceMult,
                                KLVSettings::Instance().pointCloudSliceToleranceMult);
    LMX::LogInfo(com::Utf16ToUtf8(labelText));
    multiSliceGroup->SetExpanded(false);
    advancedGroup->SetExpanded(false);

    // Root and project are set together or not at all. Without them ComputeSlices returns at once
    // and AfterClose has only the marker to remove.
    CSwDocument* tracked = GetActiveTrackedDocument();
    if (tracked && tracked->root && tracked->mainProject) {
        documentRoot = tracked->root;
        documentProject = tracked->mainProject;
        if (UpdateSliceMatrix()) QueueComputeSlices();
    }
}

// Builds the matrix from plane to model coordinates for the current mode. On failure it stays
// identity, the user is notified, and the false result keeps BuildPage from queuing the first cut.
bool PMPSliceHandler::UpdateSliceMatrix() {
    sliceMatrix = LMX::Mat4Identity();
    bool found = false;
    switch (sliceMode) {
    case eSliceRefPlane: {
        com::ComPtr<host::IRefPlane> plane;
        GetSelectedRefPlane(plane);
        if (plane) {
            // Mat4Multiply writes to its middle argument: the component transform is applied after
            // the plane's own matrix, which carries a plane inside a component to its place in the
            // assembly.
            LMX::Mat4Multiply(GetSelectedComponentTransform(), sliceMatrix, GetRefPlaneMatrix(plane.Get()));
            found = true;
        }
        LMX::LogInfo("Slicing with ref plane");
        break;
    }
    case eSliceFace: {
        com::ComPtr<host::IFace> face;
        GetSelectedFace(face);
        if (face) {
            LMX::Mat4Multiply(GetSelectedComponentTransform(), sliceMatrix, GetFacePlaneMatrix(face.Get()));
            found = true;
        }
        LMX::LogInfo("Slicing with selected face plane");
        break;
    }
    case eSliceSectionView: {
        com::ComPtr<host::IModelDoc> active;
        GetActiveDocument(active);
        com::ComPtr<host::IModelViewManager> manager = active ? active->ModelViewManager() : nullptr;
        com::ComPtr<host::ISectionViewData> data = manager ? manager->GetSectionViewData(u"") : nullptr;
        if (auto plane = com::ComPtr<host::IRefPlane>::QueryFrom(data.Get())) {
            sliceMatrix = GetRefPlaneNormalMatrix(plane.Get());
            found = true;
        }
        LMX::LogInfo("Slicing with section view plane");
        break;
    }
    case eSliceStored: {
        const std::vector<LMX::LMXEntity*> meshes = GetSelectedMeshes();
        if (!meshes.empty() && meshes.front() && meshes.front()->type == LMX::eProfile) {
            LMX::Mat4Multiply(GetSelectedComponentTransform(), sliceMatrix, meshes.front()->mesh.GetModelMatrix());
            found = true;
        }
        LMX::LogInfo("Slicing with stored slice plane");
        break;
    }
    default: break;
    }
    if (!found) {
        Notify("Slice Plane", "No suitable slice plane found.", kSeverityError, false);
        LMX::LogError("PMPSliceHandler::UpdateSliceMatrix: No suitable slice plane found.");
    }
    if (LMX::IsIdentity(sliceMatrix)) LMX::LogInfo("Slice plane is identity");
    return found;
}

void PMPSliceHandler::ComputeSlices() { ComputeSlices(documentRoot, documentProject); }

void PMPSliceHandler::ComputeSlices(DocumentNode* root, const std::shared_ptr<LMX::LMXProject>& project) {
    // A queued task can run after its document has closed, so the root is checked against the
    // tracked ones before it is dereferenced.
    if (!root || !project || !IsTrackedRoot(root)) return;
    // A reference to the project's own list, not a copy: the loop below ends only because
    // RemoveEntity takes the entry off this list.
    std::list<LMX::LMXEntity*>& cuts = project->processEntities;
    while (!cuts.empty()) project->RemoveEntity(cuts.front());

    LMX::LMXProject& global = LMX::LMXProject::Global();
    if (combinedSlice) global.RemoveEntity(combinedSlice);
    combinedSlice = global.AddEntity(LMX::eProcessList, nullptr);
    combinedSlice->type = LMX::eProfile;
    // The combined cut sits in the plane without any offset; SliceEntity puts each cut's depth
    // into the vertices instead.
    combinedSlice->mesh.SetModelMatrix(sliceMatrix);
    combinedSlice->onTop = true;
    combinedSlice->SetName("Slice");

    const bool silhouette = Ticked(silhouetteCheck);
    // Must be reset before the visits: SliceEntity clears it when it meets an entity without
    // faces.
    allMeshes = true;
    // With zero spacing every cut of the stack would fall on the same depth, so the run then makes
    // a single cut.
    const bool stack = Ticked(multiSliceCheck) && spacing != 0 && span != 0;
    for (int i = 0;; ++i) {
        // The count is the number of gaps, so the stack reaches the full span: offset 1, spacing 2
        // and count 3 give cuts at 1, 3, 5 and 7, a span of 6. Without a stack only i = 0 runs.
        const float z = float(i) * spacing + sliceOffset;
        VisitPlacedEntities(*root, false, true, [&](LMX::LMXEntity& e) {
            SliceEntity(*project, e, z, silhouette);
            return true;
        });
        if (!stack || i + 1 > count) break;
    }

    combinedSlice->color = kCombinedColour;
    combinedSlice->SetShaderMode(kProfileShaderMode);
    // One point cloud among the entities turns the whole combined cut into points, since drawing
    // its loose points as line pieces would join unrelated ones.
    combinedSlice->lineWidth = allMeshes ? kSegmentLineWidth : 0.0f;
    combinedSlice->mesh.UpdateBoundingBox();
    combinedSlice->UploadMesh(combinedSlice->mesh);
    // The flag keeps further empty cuts, as while the user tries offsets, from repeating the
    // warning.
    if (combinedSlice->mesh.vertices.empty() && !emptyWarned) {
        Notify("Slice", "No slice data found.\n Please check the offset or selected geometry.", kSeverityWarning);
        emptyWarned = true;
    }
}

void PMPSliceHandler::SliceEntity(LMX::LMXProject& project, LMX::LMXEntity& entity, float z, bool silhouette) {
    // Slices already stored in the document are profiles themselves and are not cut again.
    if (entity.type == LMX::eProfile) return;
    LMX::LMXEntity* out = project.AddEntity(LMX::eProcessList, nullptr);
    out->type = LMX::eProfile;
    const LMX::Mat4 frame = CutFrame(sliceMatrix, z);
    const KLVSettings& settings = KLVSettings::Instance();
    // Tested before the faces, so a point cloud's silhouette is also drawn as lines and leaves
    // allMeshes alone.
    if (silhouette) {
        LMX::ProjectSilhouetteOnPlane(out, frame, &entity, 0);
        out->lineWidth = kSegmentLineWidth;
    } else if (entity.mesh.HasFaces()) {
        // The GPU slicers return bare plane coordinates, so the frame is attached afterwards; the
        // CPU ones are given the output entity and the frame together.
        if (settings.enableGPUAcceleration) {
            std::vector<LMX::Vec2> points;
            LMX::SliceMeshByPlaneGpu(points, &entity, frame);
            AppendPlanePoints(*out, points, frame);
        } else {
            LMX::SliceMeshByPlane(out, frame, &entity, 0);
        }
        out->lineWidth = kSegmentLineWidth;
    } else {
        allMeshes = false;
        // Relative to the size of this entity: a diagonal of 500 with a fraction of 0.001 gives a
        // tolerance of 0.5.
        const float tolerance = float(double(entity.mesh.GetDiagonal()) * settings.pointCloudSliceToleranceMult);
        if (settings.enableGPUAcceleration) {
            std::vector<LMX::Vec2> points;
            LMX::SlicePointsByPlaneGpu(points, &entity, frame, tolerance);
            AppendPlanePoints(*out, points, frame);
        } else {
            LMX::SlicePointsByPlane(out, frame, &entity, tolerance, 0);
        }
        out->lineWidth = 0;
    }
    out->mesh.UpdateBoundingBox();
    out->UploadMesh(out->mesh);
    out->color = kCutColour;
    out->SetShaderMode(kProfileShaderMode);

    // Into the combined cut, below its frame (the slice plane) at this cut's own depth, so a stack
    // keeps its spacing when it is stored and reused.
    LMX::Mat4 toSlice, rel;
    // The cut's frame is the slice matrix followed by a shift along z, so the inverse leaves just
    // that shift: at depth 5 the vertex (2, 3, 0) is stored as (2, 3, 5).
    LMX::Mat4Inverse(sliceMatrix, toSlice);
    LMX::Mat4Multiply(toSlice, rel, out->mesh.GetModelMatrix());
    std::vector<LMX::Vec3>& combined = combinedSlice->mesh.vertices;
    combined.reserve(combined.size() + out->mesh.vertices.size());
    for (const LMX::Vec3& v : out->mesh.vertices) combined.push_back(LMX::Mat4TransformPoint(rel, v));
}

// Resetting the pointer makes repeated calls harmless; edits, clicks and closing all come through
// here.
void PMPSliceHandler::RemovePickMarker() {
    if (pickMarker) LMX::LMXProjectGeometry::Global().RemoveGeometryEntity(pickMarker);
    pickMarker = nullptr;
}

void PMPSliceHandler::OnViewClick() {
    if (Globals().pendingButton != eLeftDown) return;
    CSwDocument* tracked = GetActiveTrackedDocument();
    if (!tracked || !tracked->root) return;
    // Removed before the pick, so a click that misses leaves no marker while the last offset stays
    // in force.
    RemovePickMarker();
    const std::optional<LMX::Vec3> picked = PickPointAtMouse(*tracked->root);
    if (!picked) return;
    pickMarker = LMX::LMXProjectGeometry::Global().AddEntity(LMX::eGeometryPoint, LMX::eGeometryTemporaryList);
    if (pickMarker) pickMarker->SetPoint("point", *picked, {0, 1, 0}, 7.0f, {0, 0, 1});
    LMX::Mat4 toSlice;
    LMX::Mat4Inverse(sliceMatrix, toSlice);
    // In plane coordinates z is the depth along the third axis, the same measure CutFrame takes.
    const float d = LMX::Mat4TransformPoint(toSlice, *picked).z;
    // Only the box shows the rounded depth; the cut uses the full value and so passes through the
    // picked point.
    if (offsetBox) offsetBox->SetValue(RoundTo4Decimals(d));
    sliceOffset = d;
    ComputeSlices();
}

HRESULT PMPSliceHandler::InstallClickCallback() {
    return PageCall("PMPSliceHandler::InstallClickCallback", [&] {
        // The callback holds the handler until AfterClose (or disconnect) clears it.
        SetClickCallback([this] { OnViewClick(); });
        return com::S_OK;
    });
}

HRESULT PMPSliceHandler::OnClose(std::int32_t reason) {
    return PageCall("PMPSliceHandler::OnClose", [&] {
        // Only recorded here; CloseTask reads it later to decide between storing and dropping the
        // cut.
        accepted = reason == host::kPageCloseOkay;
        LMX::LogInfo("PMPSliceHandler::OnClose: with Reason: " + std::to_string(reason));
        return com::S_OK;
    });
}

HRESULT PMPSliceHandler::AfterClose() {
    return AfterCloseCall("PMPSliceHandler::AfterClose", [&] {
        // Clearing the callback or ClosePageOf may release the last other reference, so this one
        // keeps the handler alive until the function returns.
        com::ComPtr<PMPSliceHandler> keep(this);
        Globals().ClickCallback = nullptr;
        if (documentRoot && documentProject) {
            // Copied for the task before the members are cleared. An edit arriving afterwards
            // queues a null root, which ComputeSlices ignores.
            DocumentNode* root = documentRoot;
            std::shared_ptr<LMX::LMXProject> project = documentProject;
            QueueTask([this, root, project] { CloseTask(root, project); });
            documentRoot = nullptr;
            documentProject = nullptr;
        } else {
            // Nothing was cut, but a marker may have been placed.
            QueueTask([this] { RemovePickMarker(); });
        }
        // The page is closed on every path, also when the page found no document.
        if (CUserPropertyManagerPage* pages = Globals().pageHost) pages->ClosePageOf(this);
        return com::S_OK;
    });
}

// If the document has closed meanwhile, the root is not touched and nothing is stored, but the
// project, kept alive by the shared pointer, is still emptied of its cuts.
void PMPSliceHandler::CloseTask(DocumentNode* root, std::shared_ptr<LMX::LMXProject> project) {
    const bool live = root && project && IsTrackedRoot(root);
    // Cancel shows the document's meshes again (they may have been hidden to see the cut).
    if (!accepted && live) root->visible = true;
    // An empty cut is not kept: a mesh feature without a mesh would only clutter the document.
    if (accepted && combinedSlice && live && !combinedSlice->mesh.vertices.empty()) {
        InsertMeshMacroFeatures({combinedSlice}, false);
        // Must be cleared right after the insertion, or the lines below would remove the entity
        // that was just stored.
        combinedSlice = nullptr;
    }
    if (combinedSlice) LMX::LMXProject::Global().RemoveEntity(combinedSlice);
    combinedSlice = nullptr;
    if (project) {
        // The per-entity cuts are only a preview and go on OK as well as on Cancel.
        std::list<LMX::LMXEntity*>& cuts = project->processEntities;
        while (!cuts.empty()) project->RemoveEntity(cuts.front());
    }
    RemovePickMarker();
}

HRESULT PMPSliceHandler::OpenHelp(std::int16_t* result) {
    return PageCall("PMPSliceHandler::OpenHelp", [&] { return OpenHelpAt("#heading=h.y3ut03e2fjl", result); });
}

// The id and state are not needed, because ComputeSlices reads both checkboxes itself.
HRESULT PMPSliceHandler::OnCheckboxCheck(std::int32_t, std::int16_t) {
    return PageCall("PMPSliceHandler::OnCheckboxCheck", [&] {
        QueueComputeSlices();
        return com::S_OK;
    });
}

HRESULT PMPSliceHandler::NumberChanged(std::int32_t id, double x) {
    return PageCall("PMPSliceHandler::NumberChanged", [&] {
        if (!std::isfinite(x)) return com::S_OK;  // nothing to take from the box
        const double r = RoundTo4Decimals(x);
        auto idOf = [&](const auto& box) {
            auto it = box ? controlIds.find(box.Get()) : controlIds.end();
            // Control ids start at 0, so -1 for a missing box matches none of them.
            return it == controlIds.end() ? -1 : it->second;
        };
        if (id == idOf(offsetBox)) {
            offsetBox->SetValue(r);
            // The cut takes the value as entered, while the box shows it rounded.
            QueueComputeSlices(float(x));
        } else if (id == idOf(countBox)) {
            countBox->SetValue(r);
            // Clamped before the cast, since converting a double beyond the int32 range is
            // undefined; 250 becomes 100.
            count = int32_t(std::clamp(r, kCountRange.minimum, kCountRange.maximum));
            // Whichever of spacing and span was edited last is held, and the other follows the
            // count. With spacing 2.5 last, count 4 gives span 10; with span 10 last, count 5
            // gives spacing 2. A count of 0 gives spacing 0 instead of a division by zero.
            if (spacingLast) {
                spanBox->SetValue(double(spacing) * r);
                span = float(r * double(spacing));
            } else {
                const double s = r > 0 ? RoundTo4Decimals(span) / r : 0.0;
                spacingBox->SetValue(s);
                spacing = float(s);
            }
        } else if (id == idOf(spacingBox)) {
            spacingLast = true;
            spacingBox->SetValue(r);
            spacing = float(r);
            if (count > 0) {
                spanBox->SetValue(double(count) * r);
                span = float(double(count) * r);
            }
        } else if (id == idOf(spanBox)) {
            spacingLast = false;
            spanBox->SetValue(r);
            span = float(r);
            // With a count of 0 the spacing is left as it was, as there is nothing to divide by.
            if (count > 0) {
                const double s = r / RoundTo4Decimals(double(count));
                spacingBox->SetValue(s);
                spacing = float(s);
            }
        }
        if (id == idOf(toleranceBox)) {
            // Not rounded, unlike the others: four decimals would turn a fraction of 0.00004 into
            // 0. The value goes into the shared settings, where SliceEntity reads it and the next
            // page takes its starting value.
            toleranceBox->SetValue(x);
            KLVSettings::Instance().pointCloudSliceToleranceMult = x;
            QueueComputeSlices();
        }
        // Count, spacing and span matter only to a stack, so without the tick their edits are kept
        // but start no new cut.
        if (Ticked(multiSliceCheck)) QueueComputeSlices();
        return com::S_OK;
    });
}

}  // namespace KLV
