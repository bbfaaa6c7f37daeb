// The renderer: the program table, render settings, clip planes and clip sphere, and the drawing
// of entities into whatever framebuffer is bound in the caller's current context.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "framework/math.h"
#include "viewer/entity.h"
#include "viewer/shaders.h"

namespace LMX {

// What the renderer draws with, as it stands at library load.
struct LMXRenderSettings {
    Vec4 backgroundColor{0.133f, 0.133f, 0.2f, 1.0f};
    std::vector<Vec4> clipPlanes{{0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    std::vector<bool> clipPlaneEnabled{false, false, false};
    Vec3 clipSphereCenter{0, 0, 0};
    float clipSphereRadius = 10.0f;
    bool clipSphereEnabled = false;
    Vec3 selectColor{0.75f, 0.3f, 0.3f};
    float pointSize = 2.0f;
    bool showMeshColor = false;
    bool clearBackground = true;
    bool adaptiveRendering = true;
    bool onlyRenderSelected = false;
    bool suspendUploads = false;
    int32_t renderSkip = 1;
    float ka = 0.15f;
    float kd = 0.95f;
    float ks = 1.0f;
    float shininess = 30.0f;
};

class LMXRender : public LMXRenderSettings {
public:
    static LMXRender& Instance();

    std::vector<ShaderProgram> programs;
    std::vector<uint32_t> computePrograms;

    LMXRender();
    LMXRender(const LMXRender&) = delete;
    LMXRender& operator=(const LMXRender&) = delete;

    bool LoadSettings();
    // Every setting back to its value at library load, keeping the programs (tests).
    void ResetSettingsForTesting() { static_cast<LMXRenderSettings&>(*this) = LMXRenderSettings{}; }
    bool Init();
    void BeginDraw();
    void EndDraw();
    void ClearBuffers(Vec4 rgba);
    void DrawEntity(LMXEntity* entity, bool force = false);
    void DrawEntities(const std::list<LMXEntityBase*>& list);
    void DrawEntities(const std::list<LMXEntity*>& list);
    void DrawEntities(const std::vector<LMXEntity*>& list);
    void DrawScene();
    void DrawEntityIds(const std::vector<LMXEntity*>& list);
    bool IsEntityVisible(const LMXEntity* entity, float& minDepth) const;
    // Plane index keeps the side where n . x - n . point <= 0. The normal must have unit length
    // within a small tolerance; it is stored normalised.
    bool SetClipPlane(int index, Vec3 point, Vec3 normal);
    bool SetClipPlaneFromMatrix(int index, const Mat4& frame);

    // The GL program of a table entry; 0 before Init, outside the table or after a failed link.
    uint32_t ProgramOf(int mode) const;
    bool IsClipPlaneEnabled(int index) const {
        return index >= 0 && size_t(index) < clipPlaneEnabled.size() && clipPlaneEnabled[size_t(index)];
    }
};

// Builds the viewer's process-wide objects in dependency order: the GPU pool first (it outlives
// every entity), then the main project, the renderer, the camera and the ground, which register
// their settings sections. The library's load-time initialiser calls it; each object is otherwise
// built on first use.
void BuildViewerSingletons();

}  // namespace LMX
