/*
 * Renders into a temporary framebuffer and reads pixels back, for pictures and for picking. The
 * picture functions follow one path: create an OffscreenTarget, draw, read the viewport, flip the
 * rows, tear down. PickEntityIndex draws entity indices as colours into such a target and decodes
 * one pixel; PickGeometryPoint builds on it to choose which geometry gets a ray test. All of it
 * works on the current GL context and its viewport, so reading has to happen before Teardown
 * restores the previous bindings.
 */
#include "viewer/offscreen.h"

#include <GL/glew.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "framework/log.h"
#include "viewer/camera.h"
#include "viewer/entity.h"
#include "viewer/project.h"
#include "viewer/render.h"

namespace LMX {

namespace {
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

GeometryPickListFn& GeometryPickList() {
    static GeometryPickListFn list;
    return list;
}

std::array<int32_t, 4> CurrentViewport() {
    GLint v[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, v);
    return {v[0], v[1], v[2], v[3]};
}

// Sizes the image to the current viewport and fills it in GL's order, bottom row first. The format
// number given must have the same bytes per pixel as the GL format and type, because Resize
// allocates from the one and glReadPixels writes by the other. A viewport without area leaves the
// image empty and skips the read.
void ReadViewport(LMXImage& image, int32_t format, GLenum glFormat, GLenum type) {
    const auto vp = CurrentViewport();
    image.width = static_cast<uint32_t>(std::max(vp[2], 0));
    image.height = static_cast<uint32_t>(std::max(vp[3], 0));
    image.format = format;
    image.Resize();
    if (image.pixels.empty()) return;
    // Alignment 1 packs rows without padding, which the row arithmetic on these images relies on.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(vp[0], vp[1], vp[2], vp[3], glFormat, type, image.pixels.data());
}
}  // namespace

// ---- image read-backs ----

bool LMXImage::ExpandGreyToRGB(LMXImage& target) const {
    // The result is built in a separate image and moved at the end, so target may be this very
    // image. Each grey byte is written three times: the value at i = 2 fills bytes 6 to 8.
    if (format != 0) return false;
    const size_t n = size_t(width) * height;
    LMXImage out;
    out.width = width;
    out.height = height;
    out.format = 16;
    out.Resize();
    for (size_t i = 0; i < n && i < pixels.size(); ++i) std::memset(&out.pixels[3 * i], pixels[i], 3);
    target = std::move(out);
    return true;
}

bool LMXImage::CopyFlipped(LMXImage& target) const {
    // Flipping in place would overwrite rows that are still to be read, so the image itself is
    // refused as target.
    if (&target == this) return false;
    target.width = width;
    target.height = height;
    target.format = format;
    target.Resize();
    const size_t row = size_t(width) * BytesPerPixel();
    if (pixels.size() < row * height) return true;  // nothing whole to copy
    for (uint32_t i = 0; i < height; ++i)
        std::memcpy(&target.pixels[(height - 1 - i) * row], &pixels[i * row], row);
    return true;
}

void LMXImage::ReadColorBuffer() { ReadViewport(*this, 24, GL_RGBA, GL_UNSIGNED_BYTE); }

void LMXImage::ReadDepthBuffer() { ReadViewport(*this, 5, GL_DEPTH_COMPONENT, GL_FLOAT); }

// Writes -1 into a float depth image wherever the mask's alpha is below 128; depth itself runs
// from 0 to 1, so the mark cannot be mistaken for one. The sizes may differ: only the overlap is
// visited, and each image is indexed with its own width.
void LMXImage::MaskByAlpha(const LMXImage& mask) {
    if (format != 5 || mask.format != 24) return;
    float* values = reinterpret_cast<float*>(pixels.data());
    const uint32_t w = std::min(width, mask.width), h = std::min(height, mask.height);
    if (pixels.size() < size_t(width) * height * 4 || mask.pixels.size() < size_t(mask.width) * mask.height * 4) return;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            if (mask.pixels[(size_t(y) * mask.width + x) * 4 + 3] < 128) values[size_t(y) * width + x] = -1.0f;
}

void LMXImage::ClearPixels() {
    const size_t words = size_t(width) * height * (BytesPerPixel() / 4);
    std::memset(pixels.data(), 0, std::min(words * 4, pixels.size()));
}

// ---- OffscreenTarget ----

bool OffscreenTarget::Create(int32_t width, int32_t height) {
    // The old state is read before anything is bound, both for Teardown and because a size of 0
    // takes the saved viewport's. Draw and read framebuffers are saved apart since GL lets them
    // differ.
    savedViewport = CurrentViewport();
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &savedDrawFramebuffer);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &savedReadFramebuffer);
    if (width == 0) width = savedViewport[2];
    if (height == 0) height = savedViewport[3];
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glGenTextures(1, &colorTexture);
    glBindTexture(GL_TEXTURE_2D, colorTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colorTexture, 0);
    glGenRenderbuffers(1, &depthBuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, depthBuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthBuffer);
    const GLenum drawBuffer = GL_COLOR_ATTACHMENT0;
    glDrawBuffers(1, &drawBuffer);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glViewport(0, 0, width, height);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        LogError("OffscreenTarget::Create: framebuffer incomplete (status " + std::to_string(status) + ", size " +
                 std::to_string(width) + " x " + std::to_string(height) + ")");
        return false;
    }
    return true;
}

// Needs a Create before it, even a failed one: the viewport and bindings come from what Create
// saved, and without it the viewport would become 0 x 0. The names are zeroed after deletion, so a
// second call deletes nothing.
void OffscreenTarget::Teardown() {
    glDisable(GL_CULL_FACE);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(savedDrawFramebuffer));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(savedReadFramebuffer));
    if (colorTexture) glDeleteTextures(1, &colorTexture);
    if (depthBuffer) glDeleteRenderbuffers(1, &depthBuffer);
    if (framebuffer) glDeleteFramebuffers(1, &framebuffer);
    colorTexture = depthBuffer = framebuffer = 0;
    glViewport(savedViewport[0], savedViewport[1], savedViewport[2], savedViewport[3]);
}

// ---- pictures ----

void ReadFramebufferImage(LMXImage& image) {
    // GL delivers the bottom row first, so the read goes through a second image that CopyFlipped
    // turns top row first.
    LMXImage raw;
    raw.ReadColorBuffer();
    raw.CopyFlipped(image);
}

bool RenderEntityImage(LMXImage& image, LMXEntity& entity, int32_t width, int32_t height, Vec4 background) {
    OffscreenTarget target;
    if (!target.Create(width, height)) {
        target.Teardown();
        return false;
    }
    LMXRender& render = LMXRender::Instance();
    LMXCamera& camera = LMXCamera::Instance();
    render.BeginDraw();
    render.ClearBuffers(background);
    // Framing the entity moves the shared camera, so its state is saved first and restored after
    // drawing; otherwise the user's view would jump with each picture.
    camera.SaveState();
    camera.FitToMesh(&entity.mesh);
    camera.Zoom(1.0f);
    render.DrawEntity(&entity, true);
    render.EndDraw();
    camera.RestoreState();
    ReadFramebufferImage(image);
    target.Teardown();
    return true;
}

bool RenderSceneImage(LMXImage& image, int32_t width, int32_t height, Vec4 background) {
    OffscreenTarget target;
    if (!target.Create(width, height)) {
        target.Teardown();
        return false;
    }
    LMXRender& render = LMXRender::Instance();
    render.BeginDraw();
    render.ClearBuffers(background);
    render.DrawScene();
    render.EndDraw();
    ReadFramebufferImage(image);
    target.Teardown();
    return true;
}

// ---- picking ----

namespace {
// An entry that is no LMXEntity becomes null but keeps its place, so an index into this list is
// also a position in the project's main list.
std::vector<LMXEntity*> MainListEntities() {
    std::vector<LMXEntity*> out;
    for (LMXEntityBase* e : LMXProject::Global().entities) out.push_back(dynamic_cast<LMXEntity*>(e));
    return out;
}
}  // namespace

// Draws the entities with their list index as colour, scissored to the one pixel asked for, and
// decodes that pixel. Points are drawn 8 larger so that a near miss still hits. Point size,
// scissor box and scissor test are put back on the failure path too.
uint32_t PickEntityIndex(int32_t x, int32_t y, const std::vector<LMXEntity*>& list) {
    const auto vp = CurrentViewport();
    if (x < 0 || y < 0 || x >= vp[2] || y >= vp[3]) return kNoEntity;
    LMXRender& render = LMXRender::Instance();
    const float savedPointSize = render.pointSize;
    render.pointSize += 8.0f;
    GLint savedScissor[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_SCISSOR_BOX, savedScissor);
    const GLboolean scissorWasOn = glIsEnabled(GL_SCISSOR_TEST);

    // Starts as white, the background colour, so that a target that could not be created ends as
    // kNoEntity.
    uint8_t rgba[4] = {255, 255, 255, 255};
    OffscreenTarget target;
    if (target.Create(vp[2], vp[3])) {
        // In a viewport 600 high, y = 0 becomes row 599 and y = 599 becomes row 0.
        const GLint row = vp[3] - 1 - y;  // row 0 of the window is the framebuffer's top row
        glScissor(x, row, 1, 1);
        glEnable(GL_SCISSOR_TEST);
        render.BeginDraw();
        render.ClearBuffers({1, 1, 1, 1});
        render.DrawEntityIds(list.empty() ? MainListEntities() : list);
        render.EndDraw();
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(x, row, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    }
    if (!scissorWasOn) glDisable(GL_SCISSOR_TEST);
    glScissor(savedScissor[0], savedScissor[1], savedScissor[2], savedScissor[3]);
    target.Teardown();
    render.pointSize = savedPointSize;
    glPointSize(savedPointSize);
    // White means nothing was drawn, which leaves indices up to 0xFFFFFE usable. Red is the high
    // byte: (0, 1, 2) decodes to 258.
    if (rgba[0] == 255 && rgba[1] == 255 && rgba[2] == 255) return kNoEntity;
    return uint32_t(rgba[0]) << 16 | uint32_t(rgba[1]) << 8 | uint32_t(rgba[2]);
}

Vec3 PickSurfacePoint(int32_t x, int32_t y) {
    Vec3 point;
    if (!LMXCamera::Instance().UnprojectPixel(x, y, point)) return {kNaN, kNaN, kNaN};
    return point;
}

void SetGeometryPickList(GeometryPickListFn list) { GeometryPickList() = std::move(list); }

Vec3 PickGeometryPoint(Vec2 position, Vec3& normal) {
    std::vector<LMXEntity*> list;
    std::vector<PickableGeometry> geometry;
    if (GeometryPickList()) geometry = GeometryPickList()();
    for (const PickableGeometry& g : geometry) list.push_back(g.display);
    // Geometry comes first in the list, so an index below this count is also an index into
    // geometry. Meshes follow so that they take part in the pick: with two geometries, index 1 is
    // geometry[1], while index 3 is a mesh and gives NaN.
    const size_t geometryCount = list.size();
    for (LMXEntity* e : MainListEntities()) list.push_back(e);
    if (list.empty()) return {kNaN, kNaN, kNaN};
    // Floor sends -0.5 to -1, which the pick rejects; a plain cast would give 0 and hit the edge
    // pixel.
    const uint32_t i = PickEntityIndex(int32_t(std::floor(position.x)), int32_t(std::floor(position.y)), list);
    if (i == kNoEntity || i >= geometryCount) return {kNaN, kNaN, kNaN};
    const LMXCamera& camera = LMXCamera::Instance();
    // Depth 0 and depth 1 under the same position give the two ends of the view ray, whose
    // normalised difference is the direction.
    const Vec3 origin = camera.Unproject(position.x, position.y, 0.0f);
    const Vec3 end = camera.Unproject(position.x, position.y, 1.0f);
    if (!geometry[i].intersectRay) return {kNaN, kNaN, kNaN};
    return geometry[i].intersectRay(origin, Normalize(end - origin), normal);
}

}  // namespace LMX
