// Shared fixture of the viewer tests: a headless context with the renderer's programs built and
// small meshes placed in front of the default camera (which looks along +Z from z = -3).
#pragma once

#include <GL/glew.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "support/gl_context.h"
#include "viewer/camera.h"
#include "viewer/entity.h"
#include "viewer/ground.h"
#include "viewer/gpu_pool.h"
#include "viewer/project.h"
#include "viewer/render.h"

namespace kelvane::test {

struct Pixel {
    int r, g, b, a;
};

class ViewerTest : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        LMX::LMXCamera::Instance().Reset();
        LMX::LMXRender::Instance().ResetSettingsForTesting();
        LMX::LMXProject::Global().ResetDisplayForTesting();
        ASSERT_TRUE(LMX::LMXRender::Instance().Init());
        for (int mode = 0; mode < LMX::eShaderModeCount; ++mode)
            ASSERT_NE(LMX::LMXRender::Instance().ProgramOf(mode), 0u) << LMX::ShaderModeLabel(mode);
    }
    // The main project's entities, the ground and any system or process entity a test added hold
    // buffers of this test's context: they go while it is current, so the next test starts from an
    // empty project and builds the ground afresh.
    void TearDown() override {
        LMX::LMXGround::Instance().Clear();
        LMX::LMXProject& project = LMX::LMXProject::Global();
        for (auto* list : {&project.systemEntities, &project.processEntities})
            while (!list->empty()) project.RemoveEntity(list->back());
        project.Clear();
        GLTest::TearDown();
    }

    // A square of side 2 * half in the plane z, facing the camera (normal (0, 0, -1)); with
    // flip the winding and normals face away.
    static LMX::LMXMesh Quad(float cx, float cy, float z, float half, bool flip = false) {
        LMX::LMXMesh m;
        m.vertices = {{cx - half, cy - half, z}, {cx + half, cy - half, z}, {cx + half, cy + half, z},
                      {cx - half, cy + half, z}};
        // Seen from the camera, +X is right and +Y is down, so this winding is counter-clockwise.
        m.faces = flip ? std::vector<LMX::Face>{{0, 1, 2}, {0, 2, 3}} : std::vector<LMX::Face>{{0, 2, 1}, {0, 3, 2}};
        const LMX::Vec3 n{0, 0, flip ? 1.0f : -1.0f};
        m.normals.assign(4, n);
        m.texcoords = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        return m;
    }

    LMX::LMXEntity* Add(const LMX::LMXMesh& mesh, int shaderMode = 6, LMX::Vec3 colour = {1, 0, 0}) {
        LMX::LMXEntity* e = LMX::LMXProject::Global().AddEntity(LMX::eMainList, &mesh);
        e->SetShaderMode(shaderMode);
        e->color = colour;
        return e;
    }

    void Frame(const std::vector<LMX::LMXEntity*>& entities, LMX::Vec4 background = {0, 0, 0, 1}) {
        auto& r = LMX::LMXRender::Instance();
        r.BeginDraw();
        r.ClearBuffers(background);
        for (auto* e : entities) r.DrawEntity(e);
        r.EndDraw();
        glFinish();
        pixels = gl().readPixels();
    }

    Pixel At(int x, int y) {
        const uint8_t* p = &pixels[(size_t(y) * gl().width() + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
    // The pixel under a world point.
    Pixel AtWorld(LMX::Vec3 p) {
        const LMX::Vec3 s = LMX::LMXCamera::Instance().WorldToScreen(p);
        return At(int(s.x), int(s.y));
    }

    std::vector<uint8_t> pixels;
};

inline int ToByte(float v) { return int(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

}  // namespace kelvane::test

#define EXPECT_PIXEL_NEAR(pixel, R, G, B, tol)      \
    do {                                            \
        const auto _p = (pixel);                    \
        EXPECT_NEAR(_p.r, (R), (tol)) << "red";     \
        EXPECT_NEAR(_p.g, (G), (tol)) << "green";   \
        EXPECT_NEAR(_p.b, (B), (tol)) << "blue";    \
    } while (0)
