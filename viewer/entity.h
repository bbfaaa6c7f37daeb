// Entities: the items of a project. LMXEntity is a mesh or point cloud with its display state on
// the GPU: five pooled buffer slots that the renderer draws.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "framework/math.h"
#include "framework/mesh.h"

namespace LMX {

struct GpuMeshBuffer;
struct GpuTexture;
class LMXProject;

class LMXEntityBase {
public:
    Vec3 color{0.7f, 0.7f, 0.7f};
    bool draw = false;
    bool locked = false;
    bool selected = false;

    LMXEntityBase() = default;
    LMXEntityBase(const LMXEntityBase&) = delete;
    LMXEntityBase& operator=(const LMXEntityBase&) = delete;
    // Tells the destroyed-entity listeners before the entity goes.
    virtual ~LMXEntityBase();
    virtual const std::string GetName() const = 0;
    virtual void SetName(const std::string& name) = 0;
    virtual void Activate() {}
    virtual void Select() { selected = true; }
    virtual void Deselect() { selected = false; }
    virtual bool ToggleSelected() { return selected = !selected; }
    virtual void SetSelected(bool value) { selected = value; }
    virtual bool IsSelected() const { return selected; }
};

// Panels that keep entity pointers from one frame to the next (a pending confirmation, a context
// target) register a listener, which every entity's destructor calls with itself, so that they
// drop the pointer before it dangles. Listeners are plain functions, registered once.
using EntityDestroyedListener = void (*)(const LMXEntityBase* entity);
void AddEntityDestroyedListener(EntityDestroyedListener listener);

enum EntityType : int32_t { ePrimary = 0, eSystem = 1, eProcess = 2, eProfile = 3 };
const char* EntityTypeName(EntityType type);

// The five GPU slots of an entity.
enum GpuSlot : int { eSlotMesh = 0, eSlotCoarse = 1, eSlotLines = 2, eSlotAxis = 3, eSlotSelection = 4 };

class LMXEntity : public LMXEntityBase {
public:
    LMXMeshExt mesh;
    float lineWidth = 1.0f;
    float pointSize = 1.0f;
    std::array<GpuMeshBuffer*, 5> gpu{};
    LMXProject* project = nullptr;
    bool onTop = false;
    EntityType type = ePrimary;
    int shaderMode = 0;
    // The draw mode of the mesh's faces (DrawMode of gpu_pool.h): the mode SetDrawMode last gave
    // while the mesh was no point cloud, or its project's mode. A faceless upload draws points; the
    // next upload with faces draws them in this mode again.
    int drawMode = 0;
    // Made by a page for its own display (tessellated bodies, previews): never saved with the
    // document and never matched with a feature of it.
    bool scratch = false;
    // For an entity of the process-wide project made for one document's display (a page's preview
    // or result): that document's key, and only its views draw the entity; null: every view. Set by
    // LMXProject::AddEntity; compared, never dereferenced.
    const void* shownWith = nullptr;
    GpuTexture* thumbnail = nullptr;
    int decimationStep = 1;

    LMXEntity();
    ~LMXEntity() override;

    const std::string GetName() const override { return mesh.name; }
    // Stores the name, numbered ("Scan (1)") while another entity of the project's main list has it.
    void SetName(const std::string& name) override;
    void Clear();
    std::string GetInfoString() const;

    void SetMesh(const LMXMesh* source);
    void UploadMesh(const LMXMeshExt& source);
    void ResetGpuBuffers();

    void UpdateSelectionBuffer();
    void ClearSelection();

    void SetShaderMode(int mode);
    // Sets the draw mode of slots 0, 1 and 4; it becomes the entity's drawMode unless the mesh is a
    // point cloud (vertices without faces).
    void SetDrawMode(int mode);
    void SetLineMesh(const LMXMesh* lines);
    void ShowBoundingBox(bool show);
    void ShowAxis(bool show);
    bool UpdateTexture();
    void RenderThumbnail(int width, int height, Vec4 background);
    void ReleaseThumbnail();

private:
    void UploadInto(int slot, const LMXMesh& source);
    void ReleaseSlot(int slot);
    // Vertex count of the mesh last uploaded into slot 0 (before any thinning); a re-upload of a
    // mesh with another count drops the selection, whose indices would no longer fit.
    size_t uploadedVertexCount = 0;
};

}  // namespace LMX
