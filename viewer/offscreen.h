// Offscreen rendering: pictures of one entity or of the scene, read-backs into images, and
// picking by an id render of one pixel.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "framework/image.h"
#include "framework/math.h"

namespace LMX {

class LMXEntity;

// A framebuffer with an RGBA8 colour texture and a 16-bit depth renderbuffer. It remembers the
// viewport and framebuffer bindings it found and gives them back on teardown.
struct OffscreenTarget {
    std::array<int32_t, 4> savedViewport{0, 0, 0, 0};
    uint32_t framebuffer = 0;
    uint32_t colorTexture = 0;
    uint32_t depthBuffer = 0;
    int32_t savedDrawFramebuffer = 0;
    int32_t savedReadFramebuffer = 0;

    // Size 0 takes the current viewport's. False (logged) when the framebuffer is incomplete;
    // the target must be torn down all the same.
    bool Create(int32_t width, int32_t height);
    void Teardown();
};

bool RenderEntityImage(LMXImage& image, LMXEntity& entity, int32_t width, int32_t height, Vec4 background);
bool RenderSceneImage(LMXImage& image, int32_t width, int32_t height, Vec4 background);
// The current viewport, top row first, as RGBA8.
void ReadFramebufferImage(LMXImage& image);

constexpr uint32_t kNoEntity = 0xFFFFFFFFu;
// Index in the list of the entity drawn at pixel (x, y) from the viewport's top-left, or
// kNoEntity. An empty list picks from the global main project's main list.
uint32_t PickEntityIndex(int32_t x, int32_t y, const std::vector<LMXEntity*>& list);
// The world point under the pixel from the depth buffer; NaN for background.
Vec3 PickSurfacePoint(int32_t x, int32_t y);
// Where the view ray through the position hits the geometry entity drawn there; NaN otherwise.
Vec3 PickGeometryPoint(Vec2 position, Vec3& normal);

// The geometry entities that PickGeometryPoint tries before the meshes, as the layer that owns
// them hands them to the viewer: each one's display entity, in order, and its ray hit test
// (origin, unit direction, normal out; NaN where it has no hit test).
struct PickableGeometry {
    LMXEntity* display = nullptr;
    std::function<Vec3(Vec3 origin, Vec3 direction, Vec3& normal)> intersectRay;
};
using GeometryPickListFn = std::function<std::vector<PickableGeometry>()>;
// Set once by the owner of the geometry entities; empty, there is no geometry to pick.
void SetGeometryPickList(GeometryPickListFn list);

}  // namespace LMX
