// The orbit camera: a target, a rotation about it and a distance. It supplies view and
// projection for every draw and maps between window pixels (from the top-left) and world points.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "framework/math.h"
#include "framework/mesh.h"

namespace LMX {

struct LMXCameraState {
    Mat4 centerTranslation;  // translation by -target
    Mat4 translation;        // along the eye Z axis by -distance
    Quat rotation;
    Mat4 savedCenterTranslation;
    Mat4 savedTranslation;
    Quat savedRotation;
    float savedObjectSize = 1.0f;
    float objectSize = 1.0f;
    Mat4 viewMatrix;
    Mat4 inverseViewMatrix;

    void LookAt(Vec3 eye, Vec3 target, Vec3 up);
    void UpdateView();
    void Set(const Mat4& center, const Mat4& trans, const Quat& rot, float size);
    void Dolly(float d);
};

// Window point (pixels from the viewport's top-left, window depth 0..1) to world point, with the
// inverse view-projection taken once for many points.
struct WindowUnprojector {
    Mat4 inverse;
    float width = 1.0f;
    float height = 1.0f;
    Vec3 operator()(float x, float y, float depth) const;
};

class LMXCamera {
public:
    static LMXCamera& Instance();

    int32_t projectionMode = 0;  // 0 perspective, 1 orthographic
    bool locked = false;
    bool useHostMatrices = false;
    LMXCameraState* state = nullptr;

    LMXCamera();
    ~LMXCamera();
    LMXCamera(const LMXCamera&) = delete;
    LMXCamera& operator=(const LMXCamera&) = delete;
    // Back to the state built at load: looking along +Z from distance 3, screen-up along -Y.
    void Reset();

    Mat4 GetViewMatrix() const;
    Mat4 GetProjectionMatrix() const;
    Mat4 GetViewProjection() const;
    std::array<int32_t, 4> GetViewport() const;

    void SetState(const Mat4& center, const Mat4& trans, const Quat& rot, float size);
    void GetState(Mat4& center, Mat4& trans, Quat& rot, float& size) const;
    void SaveState();
    void RestoreState();

    bool LookAtBox(Vec3 min, Vec3 max, Vec3 direction, Vec3 up);
    bool LookAtPoint(Vec3 center, float size, Vec3 direction, Vec3 up);
    bool FitToMesh(const LMXMeshExt* mesh);
    void Zoom(float factor);

    Vec3 WorldToScreen(Vec3 point) const;
    bool ProjectPoints(std::vector<Vec3>& out, const std::vector<Vec3>& points, const Mat4& model) const;
    Vec3 Unproject(float x, float y, float depth) const;
    // The camera's current view-projection and viewport, for Unproject on many points.
    WindowUnprojector MakeUnprojector() const;
    bool UnprojectPixel(int32_t x, int32_t y, Vec3& out) const;

private:
    Vec3 ToWindow(const Mat4& viewProjection, Vec3 point, const std::array<int32_t, 4>& viewport) const;
};

// Aims the camera at the meshes (and refits the ground first when it is shown).
void FitCameraToMeshes(const std::vector<LMXMeshExt*>& meshes);

}  // namespace LMX
