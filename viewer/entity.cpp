/*
 * Ties an entity's mesh to its GPU buffers, held in five slots: full mesh, coarse mesh, selection,
 * lines and axes. SetMesh copies a mesh in and UploadMesh spreads it over the slots, then
 * refreshes the outline, thumbnail and texture. Buffers and textures come from GpuPool and go back
 * to it, and a texture can be shared by the first two slots, so releases have to avoid handing it
 * back twice. Changes to the mesh show only after an upload.
 */
#include "viewer/entity.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "framework/text.h"
#include "viewer/gpu_pool.h"
#include "viewer/offscreen.h"
#include "viewer/project.h"
#include "viewer/render.h"

namespace LMX {

namespace {
std::vector<EntityDestroyedListener>& DestroyedListeners() {
    // Never destroyed: entities of process-wide projects are deleted during static destruction.
    static auto* listeners = new std::vector<EntityDestroyedListener>;
    return *listeners;
}
}  // namespace

// Null and already registered listeners are ignored, so each one is called once per destroyed
// entity.
void AddEntityDestroyedListener(EntityDestroyedListener listener) {
    auto& listeners = DestroyedListeners();
    if (listener != nullptr && std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back(listener);
}

// Runs after the derived destructor, so the buffers are gone and the LMXEntity part no longer
// exists: a listener can use the pointer to find and drop its own records, not to read the mesh or
// name. It must not add listeners either, as the loop walks the live vector.
LMXEntityBase::~LMXEntityBase() {
    for (EntityDestroyedListener listener : DestroyedListeners()) listener(this);
}

const char* EntityTypeName(EntityType type) {
    switch (type) {
        case ePrimary: return "Primary";
        case eSystem: return "System";
        case eProcess: return "Process";
        case eProfile: return "Profile";
    }
    // An unlisted value gives an empty string and not null, so GetInfoString can append the result
    // directly.
    return "";
}

LMXEntity::LMXEntity() {
    ResetGpuBuffers();
    mesh.selection.clear();
    draw = true;
    locked = false;
    // The qualified name calls the base version directly, without virtual dispatch.
    LMXEntityBase::Deselect();
}

LMXEntity::~LMXEntity() {
    GpuPool& pool = GpuPool::Instance();
    for (int i = 0; i < 5; ++i) ReleaseSlot(i);
    pool.ReleaseTexture(thumbnail);
    thumbnail = nullptr;
}

// Hands a slot's buffer back; a texture that another slot still holds is detached first, so that a
// texture shared by slots 0 and 1 goes back to the pool once (with the last of them). Slots whose
// buffer the pool no longer holds (it was cleared, as when the GL context goes) are only forgotten:
// their memory is gone and is never read.
void LMXEntity::ReleaseSlot(int slot) {
    GpuPool& pool = GpuPool::Instance();
    GpuMeshBuffer* buffer = gpu[slot];
    // The slot is emptied before anything else, so it holds no stale pointer whichever way the
    // function leaves.
    gpu[slot] = nullptr;
    if (buffer == nullptr || !pool.Owns(buffer)) return;
    for (int other = 0; other < 5; ++other)
        if (other != slot && gpu[other] != nullptr && pool.Owns(gpu[other]) && gpu[other]->texture == buffer->texture)
            buffer->texture = nullptr;
    pool.ReleaseBuffer(buffer);
}

// Leaves the mesh, coarse and selection slots with new buffers and the line and axis slots null;
// those two are filled only when something is shown in them, and UploadMesh tests for that.
void LMXEntity::ResetGpuBuffers() {
    GpuPool& pool = GpuPool::Instance();
    for (int i = 0; i < 5; ++i) ReleaseSlot(i);
    gpu[eSlotMesh] = pool.NewBuffer();
    gpu[eSlotCoarse] = pool.NewBuffer();
    gpu[eSlotSelection] = pool.NewBuffer();
    pool.ReleaseTexture(thumbnail);
    thumbnail = nullptr;
    uploadedVertexCount = 0;
}

void LMXEntity::SetName(const std::string& name) {
    if (project != nullptr && type != eSystem && type != eProcess) {
        for (LMXEntityBase* other : project->entities) {
            if (other == this || other == nullptr) continue;
            if (other->GetName() == name) {
                // Starts over with the next numbered name, because that one may be taken as well;
                // the innermost call stores the name that is free. System and process entities,
                // and those outside a project, skip the check and may share names.
                SetName(NextNumberedName(name));
                return;
            }
        }
    }
    mesh.name = name;
}

void LMXEntity::Clear() {
    ResetGpuBuffers();
    mesh.selection.clear();
    draw = true;
    locked = false;
    LMXEntityBase::Deselect();
    mesh.Reset();
}

std::string LMXEntity::GetInfoString() const {
    std::string s = "Name: " + GetName() + ", Type: " + EntityTypeName(type) + "; ";
    s += "nV: " + std::to_string(mesh.vertices.size()) + ", nF: " + std::to_string(mesh.faces.size()) +
         ", nN: " + std::to_string(mesh.normals.size()) + ", nC: " + std::to_string(mesh.colours.size()) +
         ", nUV: " + std::to_string(mesh.texcoords.size()) + "; ";
    s += "Selected: " + std::to_string(mesh.selection.size()) + "; ";
    s += "Min: (" + FormatFloat(mesh.boxMin.x) + "," + FormatFloat(mesh.boxMin.y) + "," + FormatFloat(mesh.boxMin.z) +
         ")  ";
    s += "Max: (" + FormatFloat(mesh.boxMax.x) + "," + FormatFloat(mesh.boxMax.y) + "," + FormatFloat(mesh.boxMax.z) +
         "); ";
    s += std::string("Draw: ") + (draw ? "yes" : "no") + "  Locked: " + (locked ? "yes" : "no");
    return s;
}

void LMXEntity::SetMesh(const LMXMesh* source) {
    mesh.AssignMesh(source);
    // Uploads the entity's own copy, so the buffers match the mesh that selections and the outline
    // are taken from.
    UploadMesh(mesh);
}

// Reuses the slot's buffer when there is one. The slot may still be null afterwards if the pool
// gives none, so callers test it before setting a program or draw mode.
void LMXEntity::UploadInto(int slot, const LMXMesh& source) {
    if (gpu[slot] != nullptr)
        gpu[slot]->Upload(source);
    else
        gpu[slot] = GpuPool::Instance().CreateBuffer(source);
}

void LMXEntity::UploadMesh(const LMXMeshExt& source) {
    const LMXRender& render = LMXRender::Instance();
    // While uploads are suspended nothing here changes, selection included; the buffers keep their
    // old content until a later upload.
    if (render.suspendUploads) return;
    const size_t n = source.vertices.size();
    if (gpu[eSlotMesh] != nullptr && n > 0) {
        // A different vertex count means the selected indices no longer name the same vertices, so
        // the selection is dropped. The same count keeps it, as when vertices have only moved.
        if (n != uploadedVertexCount) mesh.selection.clear();
        UpdateSelectionBuffer();
    }
    if (render.renderSkip <= 0) {
        if (gpu[eSlotMesh] != nullptr) gpu[eSlotMesh]->Release();
        // With the count at 0, the next upload that has vertices sees a difference and clears the
        // selection.
        uploadedVertexCount = 0;
    } else if (type != ePrimary || !source.faces.empty() || n <= 1000) {
        // Meshes with faces, small clouds and non-primary entities go into both slots at full
        // detail.
        UploadInto(eSlotMesh, source);
        UploadInto(eSlotCoarse, source);
        uploadedVertexCount = n;
    } else {
        // A large primary point cloud: slot 0 thinned by the render step, slot 1 further by
        // floor(log10 n) for the coarse far view.
        LMXMeshExt thinned;
        thinned.AssignMesh(&source);
        thinned.DecimateByStep(static_cast<uint32_t>(render.renderSkip));
        LMXMeshExt coarse;
        coarse.AssignMesh(&thinned);
        // For 200,000 points log10 is about 5.3, so the step is 5, applied on top of renderSkip:
        // with a skip of 2 the coarse cloud is thinned about tenfold overall. This branch has more
        // than 1000 points, so the step is at least 3.
        const int step = static_cast<int>(std::floor(std::log10(double(n))));
        coarse.DecimateByStep(static_cast<uint32_t>(step));
        decimationStep = step;
        UploadInto(eSlotMesh, thinned);
        UploadInto(eSlotCoarse, coarse);
        // Records the full count and not the thinned one, since the next upload compares it with
        // its source's count.
        uploadedVertexCount = n;
    }
    // Faces (back after a faceless upload turned the buffers into points) draw in the entity's mode.
    if (!source.faces.empty())
        for (int slot : {eSlotMesh, eSlotCoarse})
            if (gpu[slot] != nullptr) gpu[slot]->drawMode = drawMode;
    if (type == eProfile && lineWidth > 0) UploadInto(eSlotLines, source);
    // On a non-profile entity a filled line slot is taken to be the bounding box and redrawn from
    // the current bounds. Lines given through SetLineMesh are replaced by the box here.
    if (gpu[eSlotLines] != nullptr && type != eProfile) {
        LMXMesh box;
        box.MakeBoxLines(mesh.boxMin, mesh.boxMax);
        gpu[eSlotLines]->Upload(box);
    }
    if (thumbnail != nullptr) RenderThumbnail(thumbnail->width, thumbnail->height, {0, 0, 0, 0});
    UpdateTexture();
}

void LMXEntity::UpdateSelectionBuffer() {
    if (mesh.selection.empty()) {
        // Empties the buffer but keeps it in the slot, so its program and the slot itself are
        // ready for the next selection.
        if (gpu[eSlotSelection] != nullptr) gpu[eSlotSelection]->Release();
        return;
    }
    // Indices beyond the mesh (left by an edit that skipped the upload) are not followed.
    std::vector<uint32_t> valid;
    valid.reserve(mesh.selection.size());
    for (uint32_t i : mesh.selection)
        if (i < mesh.vertices.size()) valid.push_back(i);
    LMXMeshExt part;
    part.ExtractByVertices(mesh, valid);
    UploadInto(eSlotSelection, part);
}

void LMXEntity::ClearSelection() {
    mesh.selection.clear();
    UpdateSelectionBuffer();
}

// The line and axis slots are left out because they have programs of their own.
void LMXEntity::SetShaderMode(int mode) {
    shaderMode = mode;
    const uint32_t program = LMXRender::Instance().ProgramOf(mode);
    for (int slot : {eSlotMesh, eSlotCoarse, eSlotSelection})
        if (gpu[slot] != nullptr) gpu[slot]->program = program;
}

void LMXEntity::SetDrawMode(int mode) {
    // For a bare point cloud the buffers switch but the stored mode stays, so that UploadMesh can
    // restore it when faces come back.
    if (!(mesh.faces.empty() && !mesh.vertices.empty())) drawMode = mode;
    for (int slot : {eSlotMesh, eSlotCoarse, eSlotSelection})
        if (gpu[slot] != nullptr) gpu[slot]->drawMode = mode;
}

void LMXEntity::SetLineMesh(const LMXMesh* lines) {
    if (lines == nullptr) return;
    UploadInto(eSlotLines, *lines);
}

void LMXEntity::ShowBoundingBox(bool show) {
    if (!show) {
        // Emptying the slot also stops UploadMesh from refreshing the outline.
        ReleaseSlot(eSlotLines);
        return;
    }
    LMXMesh box;
    box.MakeBoxLines(mesh.boxMin, mesh.boxMax);
    UploadInto(eSlotLines, box);
    if (gpu[eSlotLines] != nullptr) {
        gpu[eSlotLines]->program = LMXRender::Instance().ProgramOf(eShaderFlat);
        gpu[eSlotLines]->drawMode = eDrawLines;
    }
}

void LMXEntity::ShowAxis(bool show) {
    if (!show) {
        ReleaseSlot(eSlotAxis);
        return;
    }
    LMXMesh axes;
    // The axes are a quarter of the mesh diagonal: 2 units long for a diagonal of 8. UploadMesh
    // does not touch this slot, so they keep their size until ShowAxis is called again.
    axes.MakeAxes(mesh.GetDiagonal() * 0.25f, {200, 100, 0}, {0, 200, 100}, {100, 0, 200});
    UploadInto(eSlotAxis, axes);
    if (gpu[eSlotAxis] != nullptr) {
        gpu[eSlotAxis]->program = LMXRender::Instance().ProgramOf(eShaderColorA);
        gpu[eSlotAxis]->drawMode = eDrawLines;
    }
}

bool LMXEntity::UpdateTexture() {
    GpuPool& pool = GpuPool::Instance();
    GpuMeshBuffer* main = gpu[eSlotMesh];
    GpuMeshBuffer* coarse = gpu[eSlotCoarse];
    if (main != nullptr && main->texture != nullptr) {
        GpuTexture* old = main->texture;
        // Read before the release below, which clears the texture pointers in the buffers.
        // Afterwards a shared texture could not be told from a separate one.
        GpuTexture* oldCoarse = coarse != nullptr ? coarse->texture : nullptr;
        pool.ReleaseTexture(old);  // also detaches it from every buffer
        if (oldCoarse != old) pool.ReleaseTexture(oldCoarse);
        main->texture = nullptr;
        if (coarse != nullptr) coarse->texture = nullptr;
    }
    if (mesh.texture.pixels.empty() || mesh.texcoords.empty()) return false;
    // CreateTexture takes a pointer it could write through, so it gets a copy and the mesh keeps
    // its own pixels.
    LMXImage copy = mesh.texture;
    GpuTexture* texture = pool.CreateTexture(&copy);
    if (texture != nullptr && texture->width * texture->height != 0 && main != nullptr) {
        main->texture = texture;
        if (coarse != nullptr) coarse->texture = texture;
        return true;
    }
    // A texture with no area, or with no mesh buffer to hold it, goes straight back to the pool,
    // since nothing else would keep a pointer to it.
    pool.ReleaseTexture(texture);
    return false;
}

void LMXEntity::RenderThumbnail(int width, int height, Vec4 background) {
    LMXImage image;
    RenderEntityImage(image, *this, width, height, background);
    GpuPool::Instance().SetTexture(thumbnail, image);
}

void LMXEntity::ReleaseThumbnail() {
    GpuPool::Instance().ReleaseTexture(thumbnail);
    thumbnail = nullptr;
}

}  // namespace LMX
