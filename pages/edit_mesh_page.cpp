/*
 * Edits the chosen meshes in place: region selection, decimation, deletion of data, normals and
 * scaling. Button presses are queued and run in the frame by RunButtonTask, which changes the
 * entities' own meshes and uploads them; view clicks reach HandleClick, which turns a finished
 * drag into selected vertices. SetMeshes must come before BuildPage, which derives a default
 * radius from the meshes, and before the first edit, because it takes the copies that a cancel
 * returns to. Those copies pair with the meshes by position, so null entries keep their place. The
 * restore is queued as well, behind the edits.
 */
#include "pages/edit_mesh_page.h"

#include <GL/glew.h>

#include <cmath>
#include <limits>

#include "addin/document.h"
#include "addin/events.h"
#include "addin/globals.h"
#include "addin/guard.h"
#include "addin/host_queries.h"
#include "addin/macro_feature.h"
#include "addin/notification.h"
#include "framework/hooks.h"
#include "framework/image.h"
#include "framework/log.h"
#include "framework/mesh_topology.h"
#include "framework/text.h"
#include "pages/page_common.h"
#include "pages/page_host.h"
#include "viewer/entity.h"
#include "viewer/project.h"
#include "viewer/render.h"
#include "viewer/selection.h"

namespace KLV {

namespace {

constexpr int kRegionDepthShader = 9;
constexpr int kProfileShaderMode = 6;

const NumberRange kPercentRange{host::kUnitPercent, 0.0, 100.0, true, {1.0, 5.0, 10.0}};
const NumberRange kCountRange{host::kUnitWhole, 0.0, 30.0, true, {1.0, 2.0, 3.0}};
const NumberRange kScaleRange{host::kUnitPlain, 0.0, 10000.0, true, {0.1, 0.2, 0.3}};

// A null control throws E_POINTER instead of being skipped.
void Show(const com::ComPtr<host::IPMPControl>& control, bool on) {
    if (!control) com::ThrowComError(com::E_POINTER, "a control of the page is missing");
    control->SetEnabled(on);
    control->SetVisible(on);
}

// The union of the meshes' local boxes (boxes with a NaN coordinate left out); the unit box when
// no box is left.
float UnionDiagonal(const std::vector<LMX::LMXEntity*>& list) {
    // The box starts inside out, so the first usable one replaces both corners. Boxes
    // (0,0,0)-(1,1,0) and (2,3,0)-(3,4,0) join to a diagonal of 5.
    constexpr float inf = std::numeric_limits<float>::infinity();
    LMX::Vec3 lo{inf, inf, inf}, hi{-inf, -inf, -inf};
    bool any = false;
    for (const LMX::LMXEntity* e : list) {
        if (!e) continue;
        const LMX::Vec3 a = e->mesh.boxMin, b = e->mesh.boxMax;
        if (std::isnan(a.x) || std::isnan(a.y) || std::isnan(a.z) || std::isnan(b.x) || std::isnan(b.y) || std::isnan(b.z))
            continue;
        lo = LMX::Min(lo, a);
        hi = LMX::Max(hi, b);
        any = true;
    }
    // About 1.732, from which BuildPage gets a default radius of 0.0017; the untouched corners
    // would give an infinite one.
    if (!any) return LMX::Length(LMX::Vec3{1, 1, 1});
    return LMX::Length(hi - lo);
}

std::string Fixed(double v) { return LMX::ToFixedText(v, 6); }

}  // namespace

void PMPEditMeshHandler::SetMeshes(std::vector<LMX::LMXEntity*> list) {
    meshes = std::move(list);
    const size_t first = savedMeshes.size();
    // Copies just the LMXMesh part, the same part that RestoreSavedMeshes writes back. A null
    // entry gets an empty mesh so that later entries keep their index.
    for (LMX::LMXEntity* e : meshes) savedMeshes.push_back(e ? LMX::LMXMesh(e->mesh) : LMX::LMXMesh());
    // Work still queued (the restore of an Edit Mesh page this one replaces) changes the meshes in
    // the next frame: the copy is taken again after it, and before any work of this page.
    if (!Globals().RenderTaskQueue.empty()) {
        com::ComPtr<PMPEditMeshHandler> self(this);
        Globals().RenderTaskQueue.push_back([self, first, list = meshes] {
            // Checked again in the frame, as a mesh may have gone by then. Slot first + i is the
            // right one only while live keeps the places of the original list.
            std::vector<LMX::LMXEntity*> live = list;
            DropDeadEntities(live);
            for (size_t i = 0; i < live.size() && first + i < self->savedMeshes.size(); ++i)
                if (live[i]) self->savedMeshes[first + i] = LMX::LMXMesh(live[i]->mesh);
        });
    }
    LMX::LogInfo("Editing Meshes: ");
    for (LMX::LMXEntity* e : meshes)
        if (e) LMX::LogInfo(e->GetInfoString());
}

void PMPEditMeshHandler::BuildPage(com::ComPtr<host::IPropertyManagerPage>& page) {
    controlIds.clear();
    host::IPropertyManagerPage* p = page.Get();
    auto button = [&](host::IPMPGroup* group, ButtonId id, const char16_t* caption, const char16_t* tooltip) {
        AddControl(group, id, host::kControlButton, caption, tooltip);
    };
    auto checkbox = [&](host::IPMPGroup* group, CheckboxId id, const char16_t* caption, const char16_t* tooltip,
                        bool state, com::ComPtr<host::IPMPControl>* generic = nullptr) {
        com::ComPtr<host::IPMPControl> control = AddControl(group, id, host::kControlCheckbox, caption, tooltip);
        auto box = Keep<host::IPMPCheckbox>(control.Get(), id);
        box->SetChecked(state);
        if (generic) *generic = control;
        return box;
    };

    // Select Through outlives the page: its box starts from the viewer's shared value, and OnClose
    // stores the box's state back there.
    selectionGroup = AddGroup(p, u"Selection");
    selectThroughCheck = checkbox(selectionGroup.Get(), kSelectThrough, u"Select Through", u"Select through the mesh",
                                  LMX::GetSelectThrough());
    button(selectionGroup.Get(), kClearSelection, u"Clear Selection", u"Clear the mesh selection");
    button(selectionGroup.Get(), kDeleteSelection, u"Delete Selection", u"Delete the selected mesh data");
    button(selectionGroup.Get(), kInvertSelection, u"Invert Selection", u"Invert the mesh selection");
    button(selectionGroup.Get(), kCopyToNewMesh, u"Copy to New Mesh", u"Create a new mesh from the selected vertices");

    decimateGroup = AddGroup(p, u"Decimate");
    AddControl(decimateGroup.Get(), 0, host::kControlLabel, u"Decimate Option");
    decimateModeCombo = Keep<host::IPMPCombobox>(
        AddControl(decimateGroup.Get(), 0, host::kControlCombobox, u"Decimate Option").Get(), 0);
    decimateModeCombo->AddItems({decimationModeTexts.begin(), decimationModeTexts.end()});
    decimateModeCombo->SetCurrentSelection(kEvenSpacing);
    voxelCheck = checkbox(decimateGroup.Get(), kVoxel, u"Voxel Downsample", u"Voxel Downsample", false, &voxelControl);
    // One thousandth of the diagonal of the meshes' joint box: a diagonal of 5 gives 0.005.
    const double radius = RoundTo4Decimals(0.001 * double(UnionDiagonal(meshes)));
    evenSpacingBox = AddNumberBox(*this, decimateGroup.Get(), 0, u"Even Spacing Radius", u"Even Spacing Radius",
                                  LengthRange(0.0, 10000.0), 0.0, radius, true, &evenSpacingControl);
    randomBox = AddNumberBox(*this, decimateGroup.Get(), 1, u"Random Percentage", u"Random Percentage", kPercentRange,
                             100.0, 50.0, true, &randomControl);
    skipBox = AddNumberBox(*this, decimateGroup.Get(), 2, u"Skip Number", u"Skip Number", kCountRange, 0.0, 2.0, true,
                           &skipControl);
    erodeBox = AddNumberBox(*this, decimateGroup.Get(), 3, u"Erode Count", u"Erode Count", kCountRange, 0.0, 0.0, true,
                            &erodeControl);
    button(decimateGroup.Get(), kApply, u"Apply", u"Apply Decimation");
    // Brings the controls in line with the mode selected above, without relying on the combo box
    // to report a selection made from code.
    ShowDecimationControls(kEvenSpacing);

    deleteGroup = AddGroup(p, u"Delete");
    button(deleteGroup.Get(), kDeleteFaces, u"Delete Faces", u"Delete Faces");
    button(deleteGroup.Get(), kDeleteColors, u"Delete Colors", u"Delete Colors");
    button(deleteGroup.Get(), kDeleteNormals, u"Delete Normals", u"Delete Normals");
    button(deleteGroup.Get(), kDeleteUVs, u"Delete UVs", u"Delete UVs");

    normalsGroup = AddGroup(p, u"Normals");
    button(normalsGroup.Get(), kGenerateNormals, u"Generate Normals", u"Generate Normals");
    button(normalsGroup.Get(), kFlipNormals, u"Flip Normals", u"Flip Normals");

    scaleGroup = AddGroup(p, u"Scale");
    const char16_t* axes[3] = {u"Scale X", u"Scale Y", u"Scale Z"};
    com::ComPtr<host::IPMPNumberbox>* boxes[3] = {&scaleXBox, &scaleYBox, &scaleZBox};
    com::ComPtr<host::IPMPControl>* generics[3] = {&scaleXControl, &scaleYControl, &scaleZControl};
    // The ids 4 to 6 continue the 0 to 3 of the decimation boxes, so the page's number boxes stay
    // distinct.
    for (int i = 0; i < 3; ++i) {
        AddControl(scaleGroup.Get(), 0, host::kControlLabel, axes[i], axes[i]);
        *boxes[i] = AddNumberBox(*this, scaleGroup.Get(), 4 + i, axes[i], axes[i], kScaleRange, 1.0, 1.0, true, generics[i]);
    }
    uniformScaleCheck = checkbox(scaleGroup.Get(), kUniformScale, u"Uniform Scale", u"Uniform Scale", false);
    button(scaleGroup.Get(), kApplyScale, u"Apply Scale", u"Apply Scale");

    selectionGroup->SetExpanded(true);
    for (auto* group : {&decimateGroup, &deleteGroup, &normalsGroup, &scaleGroup}) (*group)->SetExpanded(false);
}

// The voxel check box belongs to even spacing, so that mode shows two controls and the other three
// show one. A mode outside the four would hide all five, which is why the combo box handler tests
// the range first.
void PMPEditMeshHandler::ShowDecimationControls(std::int32_t mode) {
    Show(voxelControl, mode == kEvenSpacing);
    Show(evenSpacingControl, mode == kEvenSpacing);
    Show(randomControl, mode == kRandom);
    Show(skipControl, mode == kSkip);
    Show(erodeControl, mode == kErode);
}

HRESULT PMPEditMeshHandler::InstallClickCallback() {
    return PageCall("PMPEditMeshHandler::InstallClickCallback", [&] {
        // The callback holds the handler until OnClose (or disconnect) clears it.
        SetClickCallback([this] { HandleClick(); });
        return com::S_OK;
    });
}

HRESULT PMPEditMeshHandler::OnClose(std::int32_t reason) {
    return PageCall("PMPEditMeshHandler::OnClose", [&] {
        // Clearing the callbacks or calling ClosePageOf may drop the last other reference to the
        // handler while this body still uses it.
        com::ComPtr<PMPEditMeshHandler> keep(this);
        // AfterClose closes again: the first close did all of it.
        if (!FirstClose()) return com::S_OK;
        KLVGlobals& g = Globals();
        g.ClickCallback = nullptr;
        SetOverlayCallback(nullptr);
        LMX::ResetSelectionDrag();
        // A page where just the selection changed is restored too: OK after Invert Selection puts
        // the saved data back and clears the selection. Once an edit button was pressed, only a
        // cancel restores.
        const bool restore = reason == host::kPageCloseCancel || !dataChanged;
        if (restore) LMX::LogInfo("Edit: Cancelled mesh edit, restoring original mesh data.");
        // The saved arrays are read when the task runs: a copy taken again in the frame
        // (SetMeshes) is queued ahead of this task. The view is fitted to the meshes as the
        // restore leaves them. The page lets its meshes go only then: the work of the buttons
        // pressed before the close is queued ahead and still edits them.
        QueueCloseWork([this, restore] {
            if (restore) RestoreSavedMeshes(meshes, savedMeshes);
            meshes.clear();
        });
        // Also replaces the value that HandleClick may have left there for a profile.
        if (selectThroughCheck) LMX::GetSelectThrough() = CheckedOf(selectThroughCheck.Get());
        if (CUserPropertyManagerPage* pages = g.pageHost) pages->ClosePageOf(this);
        return com::S_OK;
    });
}

// Covers a page that ends without OnClose; after an earlier close, FirstClose makes this call do
// nothing.
HRESULT PMPEditMeshHandler::AfterClose() { return OnClose(0); }

HRESULT PMPEditMeshHandler::OpenHelp(std::int16_t* result) {
    return PageCall("PMPEditMeshHandler::OpenHelp", [&] { return OpenHelpAt("#heading=h.7oifxvfrg6qg", result); });
}

HRESULT PMPEditMeshHandler::OnCheckboxCheck(std::int32_t id, std::int16_t state) {
    return PageCall("PMPEditMeshHandler::OnCheckboxCheck", [&] {
        // The other check boxes need no reaction here: they are read when a decimation or a
        // selection runs.
        if (id != kUniformScale) return com::S_OK;
        if (!scaleXBox || !scaleYBox || !scaleZBox || !scaleYControl || !scaleZControl)
            com::ThrowComError(com::E_POINTER, "the scale boxes are missing");
        if (state != 0) {
            // Y and Z take X's value at once and are locked. Unchecking unlocks them but keeps the
            // copied values. ApplyScale copies X again, in case it was changed in between.
            const double x = ValueOf(scaleXBox.Get());
            scaleYBox->SetValue(x);
            scaleZBox->SetValue(x);
            scaleYControl->SetEnabled(false);
            scaleZControl->SetEnabled(false);
        } else {
            scaleYControl->SetEnabled(true);
            scaleZControl->SetEnabled(true);
        }
        return com::S_OK;
    });
}

HRESULT PMPEditMeshHandler::OnComboboxSelectionChanged(std::int32_t id, std::int32_t item) {
    return PageCall("PMPEditMeshHandler::OnComboboxSelectionChanged", [&] {
        // The item number is used as the decimation mode itself, so the order of
        // decimationModeTexts must follow the enum.
        if (id == 0 && item >= kEvenSpacing && item <= kErode) ShowDecimationControls(item);
        return com::S_OK;
    });
}

HRESULT PMPEditMeshHandler::OnButtonPress(std::int32_t id) {
    return PageCall("PMPEditMeshHandler::OnButtonPress", [&] {
        LMX::LogInfo("Edit: Button " + std::to_string(id));
        // Decided at the press: an OK pressed before the frame runs the button's work keeps it
        // (the close's restore would otherwise be chosen before the work had run).
        if (id != kClearSelection && id != kInvertSelection) dataChanged = true;
        // The work waits for the frame, so controls it reads, such as the decimation mode, count
        // as they stand then and not as they stood at the press.
        QueueTask([this, id] { RunButtonTask(id); });
        return com::S_OK;
    });
}

// Cases that change mesh arrays finish with UploadMesh, since the view draws from uploaded
// buffers; a new case has to do the same. Entries may be null after the drop, so the loops test
// each one.
void PMPEditMeshHandler::RunButtonTask(std::int32_t id) {
    // A mesh whose document was closed since the page opened is left out.
    DropDeadEntities(meshes);
    auto each = [&](auto&& work) {
        for (LMX::LMXEntity* e : meshes)
            if (e) work(*e);
    };
    switch (id) {
        case kApply: Decimate(); break;
        case kClearSelection: each([](LMX::LMXEntity& e) { e.ClearSelection(); }); break;
        case kInvertSelection:
            each([](LMX::LMXEntity& e) {
                // With five vertices and 0 and 2 selected, the result is 1, 3 and 4; an empty
                // selection becomes the whole mesh. The vertices do not change, so refreshing the
                // selection buffer is enough.
                e.mesh.selection = LMX::ComplementIndices(e.mesh.selection, e.mesh.vertices.size());
                e.UpdateSelectionBuffer();
            });
            break;
        case kDeleteSelection:
            each([](LMX::LMXEntity& e) {
                // Without a selection the mesh is left alone, which spares the upload.
                if (e.mesh.selection.empty()) return;
                e.mesh.RemoveVertices(e.mesh.selection);
                // The removal renumbers the vertices, so the old indices would name other vertices
                // or lie past the end.
                e.mesh.selection.clear();
                e.mesh.UpdateBoundingBox();
                e.UploadMesh(e.mesh);
            });
            break;
        case kCopyToNewMesh: CopyToNewMesh(); break;
        case kDeleteFaces:
            each([](LMX::LMXEntity& e) {
                // Leaves a plain point set: Decimate then accepts the random and skip modes for
                // this mesh and refuses erosion.
                e.mesh.faces.clear();
                e.UploadMesh(e.mesh);
            });
            break;
        case kDeleteColors:
            each([](LMX::LMXEntity& e) {
                e.mesh.colours.clear();
                e.UploadMesh(e.mesh);
            });
            break;
        case kDeleteNormals:
            each([](LMX::LMXEntity& e) {
                // This is also the way to have normals computed anew, because GenerateNormals
                // leaves a mesh alone while it has one normal per vertex.
                e.mesh.normals.clear();
                e.UploadMesh(e.mesh);
            });
            break;
        case kDeleteUVs:
            each([](LMX::LMXEntity& e) {
                e.mesh.texcoords.clear();
                e.UploadMesh(e.mesh);
            });
            break;
        case kGenerateNormals: GenerateNormals(); break;
        case kFlipNormals: FlipNormals(); break;
        case kApplyScale: ApplyScale(); break;
        default: break;
    }
}

void PMPEditMeshHandler::RestoreSavedMeshes(std::vector<LMX::LMXEntity*> list, const std::vector<LMX::LMXMesh>& saved) {
    // The list is this function's own copy, so dropping entries does not touch the caller's.
    // Pairing it with the saved meshes by index needs the remaining entries to keep their places.
    DropDeadEntities(list);
    for (size_t i = 0; i < list.size() && i < saved.size(); ++i) {
        LMX::LMXEntity* e = list[i];
        if (!e) continue;
        // Replaces the LMXMesh part alone. The bounding box and the uploaded buffers still
        // describe the edited mesh afterwards, hence the two calls at the end, the box first.
        static_cast<LMX::LMXMesh&>(e->mesh) = saved[i];
        // The selection's indices named the edited vertices.
        e->mesh.selection.clear();
        e->mesh.UpdateBoundingBox();
        e->UploadMesh(e->mesh);
    }
}

// Works as a small state machine over pendingButton: left down starts a drag, right down cancels
// it, and a button release completes it and selects. Other codes are ignored.
void PMPEditMeshHandler::HandleClick() {
    KLVGlobals& g = Globals();
    const int code = g.pendingButton;
    if (code == eLeftDown) {
        com::ComPtr<host::ISketchManager> sketches;
        GetActiveSketchManager(sketches);
        // Without an active sketch manager the press is ignored and no drag starts.
        if (!sketches) return;
        StartRegionDrag(*this);
        return;
    }
    if (code == eRightDown) {
        CancelRegionDrag(*this);
        return;
    }
    if (code != eLeftUp && code != eRightUp && code != eMiddleUp) return;
    // False means there is no finished region, so the function stops before the two render passes.
    if (!EndRegionDrag(*this)) return;
    // However the completion ends, the drag is over afterwards.
    struct EndDrag {
        ~EndDrag() { LMX::ResetSelectionDrag(); }
    } end;

    const bool through = selectThroughCheck && CheckedOf(selectThroughCheck.Get());
    const HeldKeys keys = ReadHeldKeys();
    LMX::ClampSelectionPoints();
    com::ComPtr<host::IModelDoc> active;
    GetActiveDocument(active);
    CSwDocument* tracked = (active && g.eventSink) ? g.eventSink->Find(active.Get()) : nullptr;
    if (!tracked || !tracked->root) return;
    DropDeadEntities(meshes);
    // Packed without the nulls, because modes runs parallel to this list and the loops below
    // dereference its entries directly.
    std::vector<LMX::LMXEntity*> live;
    for (LMX::LMXEntity* e : meshes)
        if (e) live.push_back(e);

    LMX::LMXRender& render = LMX::LMXRender::Instance();
    auto beginPass = [&] {
        render.BeginDraw();
        if (render.clearBackground) render.ClearBuffers(render.backgroundColor);
        glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    };
    // The depth pass: what each pixel of the meshes shows, and where they cover the view.
    std::vector<int> modes;
    // The shader mode is switched on the entities themselves, so the old modes are remembered in
    // the order of live and put back on both the normal path and the exception path. Otherwise the
    // meshes would go on being drawn with the depth shader.
    for (LMX::LMXEntity* e : live) {
        modes.push_back(e->shaderMode);
        e->SetShaderMode(kRegionDepthShader);
    }
    LMX::LMXImage depth, mask;
    try {
        beginPass();
        render.DrawEntities(live);
        render.EndDraw();
        // The buffers must be read before the second pass overwrites them. The colour image serves
        // as a mask that separates pixels covered by a mesh from the background.
        depth.ReadDepthBuffer();
        mask.ReadColorBuffer();
        depth.MaskByAlpha(mask);
    } catch (...) {
        for (size_t i = 0; i < live.size(); ++i) live[i]->SetShaderMode(modes[i]);
        throw;
    }
    for (size_t i = 0; i < live.size(); ++i) live[i]->SetShaderMode(modes[i]);
    // The depth pass left its own picture in the buffers; drawing again with the restored shader
    // modes replaces it.
    beginPass();
    render.DrawEntities(live);
    render.EndDraw();

    const LMX::Vec2 mouse{g.mouseX, g.mouseY};
    for (LMX::LMXEntity* e : live) {
        // A profile is always selected through.
        LMX::GetSelectThrough() = through || e->type == LMX::eProfile;
        LMX::SelectVerticesInRegion(*e, keys.alt, keys.shift, mouse, &depth);
    }
}

void PMPEditMeshHandler::Decimate() {
    LMX::BusyScope busy("Decimating Mesh");
    const int mode = SelectionOf(decimateModeCombo.Get());
    auto refuse = [](const char* text) { Notify("Decimation", text, kSeverityError); };
    for (LMX::LMXEntity* e : meshes) {
        if (!e) continue;
        LMX::LMXMeshExt& m = e->mesh;
        // Decides which modes apply: random and skip need a mesh without faces, erosion needs one
        // with faces, and even spacing takes both.
        const bool faces = !m.faces.empty();
        LMX::LogInfo("Decimate Option: " + std::to_string(mode) + " - Mesh has " + std::to_string(m.vertices.size()) +
                     " vertices and " + std::to_string(m.faces.size()) + " faces.");
        std::uint64_t removed = 0;
        if (mode == kEvenSpacing) {
            const double r = ValueOf(evenSpacingBox.Get());
            const bool voxel = CheckedOf(voxelCheck.Get());
            // Voxel downsampling is used for point sets alone; a mesh with faces has its close
            // vertices merged even when the box is checked. A radius of 0 removes nothing.
            if (r > 0) removed = voxel && !faces ? m.VoxelDownsample(float(r), 0) : m.MergeCloseVertices(float(r), m.boxMin, m.boxMax);
        } else if (mode == kRandom) {
            if (faces) {
                refuse("Random decimation is not supported for meshes with faces.");
                // Leaves out this mesh alone, together with its upload and success notice; the
                // loop goes on with the next one.
                continue;
            }
            const double p = ValueOf(randomBox.Get());
            // The box holds a percentage and the call gets a fraction: the default 50 becomes 0.5.
            if (p > 0) removed = m.RandomSubsample(float(p) * 0.01f);
        } else if (mode == kSkip) {
            if (faces) {
                refuse("Skip decimation is not supported for meshes with faces.");
                continue;
            }
            const double n = ValueOf(skipBox.Get());
            // Clamped before the cast, because converting a double beyond the integer's range is
            // undefined behaviour.
            if (n > 0) removed = m.DecimateByStep(std::uint32_t(std::min(n, 4294967295.0)));
        } else if (mode == kErode) {
            if (!faces) {
                refuse("Mesh must contain faces to erode.");
                continue;
            }
            const double n = ValueOf(erodeBox.Get());
            // Clamped for the same reason, here to the signed maximum. The box starts at 0, so
            // erosion does nothing until a count is entered.
            if (n > 0) removed = m.ErodeBorder(std::int32_t(std::min(n, 2147483647.0)));
        }
        // The old selection's indices no longer name the same vertices.
        if (removed > 0) m.selection.clear();
        m.UpdateBoundingBox();
        e->UploadMesh(m);
        Notify("Decimation", "Removed points: " + std::to_string(removed), kSeveritySuccess, false);
        LMX::LogInfo("Decimation: Removed " + std::to_string(removed) + " points from mesh with " +
                     std::to_string(m.vertices.size()) + " vertices and " + std::to_string(m.faces.size()) + " faces.");
    }
}

// The copies join the source's project but not the page's meshes: later buttons do not edit them,
// and cancelling the page leaves them in place. With no selection the whole mesh is copied.
void PMPEditMeshHandler::CopyToNewMesh() {
    std::vector<LMX::LMXEntity*> made;
    for (LMX::LMXEntity* e : meshes) {
        if (!e || !e->project) continue;
        LMX::LMXEntity* copy = e->project->AddEntity(LMX::eMainList, nullptr);
        if (!copy) continue;
        if (e->mesh.selection.empty())
            static_cast<LMX::LMXMesh&>(copy->mesh) = static_cast<const LMX::LMXMesh&>(e->mesh);
        else
            copy->mesh.ExtractByVertices(e->mesh, e->mesh.selection);
        if (e->type == LMX::eProfile) copy->type = LMX::eProfile;
        copy->lineWidth = e->lineWidth;
        // The copied vertices are in the source's local coordinates, so the copy needs the same
        // matrix to appear in the same place.
        copy->mesh.SetModelMatrix(e->mesh.GetModelMatrix());
        copy->SetName(e->GetName() + " - Cut");
        copy->mesh.UpdateBoundingBox();
        copy->UploadMesh(copy->mesh);
        made.push_back(copy);
    }
    // Called once for the whole batch, after the copies have their data, matrix and name.
    InsertMeshMacroFeatures(made, false);
    for (LMX::LMXEntity* copy : made) {
        const std::string count = std::to_string(copy->mesh.vertices.size());
        Notify("Copy To New Mesh", "New mesh created with " + count, kSeverityInformation, false);
        LMX::LogInfo("Copy To New Mesh: Created new mesh with " + count + " vertices from selection of mesh: " +
                     copy->GetInfoString());
    }
}

// The cases are tried in order: two vertices or fewer, one normal per vertex already, then the
// computation. A mesh whose normal count differs from its vertex count therefore gets computed,
// and a failure there is reported to the user as missing faces.
void PMPEditMeshHandler::GenerateNormals() {
    for (LMX::LMXEntity* e : meshes) {
        if (!e) continue;
        LMX::LMXMeshExt& m = e->mesh;
        if (m.vertices.size() <= 2) {
            Notify("Generate Normals", "Mesh has insufficient vertices to generate normals", kSeverityWarning);
        } else if (m.normals.size() == m.vertices.size()) {
            Notify("Generate Normals", "Mesh already has normals.", kSeverityInformation);
        } else if (m.ComputeNormals()) {
            e->UploadMesh(m);
            Notify("Generate Normals", "Generate normals succeeded.", kSeveritySuccess);
        } else {
            Notify("Generate Normals Failed", "Mesh must have faces to re-calculate normals", kSeverityError);
        }
    }
}

void PMPEditMeshHandler::FlipNormals() {
    for (LMX::LMXEntity* e : meshes) {
        if (!e) continue;
        LMX::LogInfo("Flip Normals on Mesh: " + e->GetInfoString());
        // With no normals there is nothing to flip, and the upload is spared.
        if (e->mesh.normals.empty()) continue;
        e->mesh.FlipNormals(e->mesh.selection);
        e->UploadMesh(e->mesh);
    }
}

// Scales the vertices themselves about the local origin, so presses add up: 2 followed by 2 makes
// the mesh four times its first size. A mesh that lies away from the origin also moves.
void PMPEditMeshHandler::ApplyScale() {
    for (LMX::LMXEntity* e : meshes) {
        if (!e) continue;
        double x = ValueOf(scaleXBox.Get()), y = ValueOf(scaleYBox.Get()), z = ValueOf(scaleZBox.Get());
        // Passed over without a notice. The later test catches the rest, such as X = 1 and Y = 2
        // under Uniform Scale, where Y is set back to 1.
        if (x == 1.0 && y == 1.0 && z == 1.0) continue;
        if (CheckedOf(uniformScaleCheck.Get())) {
            y = x;
            z = x;
            scaleYBox->SetValue(x);
            scaleZBox->SetValue(x);
        }
        // The tests use the floats that reach the matrix: a positive double such as 1e-60 becomes
        // 0 here and is refused, and 1.00000001 becomes 1 and counts as no scale.
        const float fx = float(x), fy = float(y), fz = float(z);
        // A zero (or NaN) factor would flatten the mesh and leave no inverse for its normals.
        const bool valid = fx > 0.0f && fy > 0.0f && fz > 0.0f;
        if (!valid || (fx == 1.0f && fy == 1.0f && fz == 1.0f)) {
            Notify("Apply Scale", "No scale applied.", kSeverityWarning);
            continue;
        }
        LMX::Mat4 scale = LMX::Mat4Identity();
        // Elements 0, 5 and 10 are the diagonal of the 4 by 4 matrix, whether it is stored by rows
        // or by columns.
        scale[0] = fx;
        scale[5] = fy;
        scale[10] = fz;
        e->mesh.TransformVertices(scale, 0);
        e->mesh.UpdateBoundingBox();
        e->UploadMesh(e->mesh);
        const std::string text = Fixed(fx) + ", " + Fixed(fy) + ", " + Fixed(fz);
        Notify("Apply Scale", "Mesh scaled by " + text, kSeverityInformation, false);
        LMX::LogInfo("Apply Scale: " + text + " to mesh: " + e->GetInfoString());
    }
}

}  // namespace KLV
