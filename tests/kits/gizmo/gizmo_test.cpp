// The move gizmo driven by ImGui mouse input over a few frames: a press on a handle starts a
// drag, moving the mouse changes the matrix and reports this frame's change, the release ends it.
#include <cmath>
#include <functional>

#include <gtest/gtest.h>
#include <imgui.h>

#include "kits/gizmo/imguizmo.h"

namespace {

constexpr float kWidth = 800, kHeight = 600;

struct Screen {
    float x, y;
};

class GizmoTest : public ::testing::Test {
protected:
    void SetUp() override {
        context = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(kWidth, kHeight);
        io.DeltaTime = 1.0f / 60;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        // A camera at (0, 0, -10) looking along +z, screen-up along -y: world x goes right, y down.
        const float view[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, -10, 1};
        std::copy(view, view + 16, this->view);
        const float t = std::tan(22.5f * 3.14159265f / 180), a = kWidth / kHeight, n = 0.1f, f = 100;
        const float proj[16] = {1 / (t * a), 0, 0, 0, 0, 1 / t, 0, 0, 0, 0, -(f + n) / (f - n), -1,
                                0, 0, -2 * f * n / (f - n), 0};
        std::copy(proj, proj + 16, projection);
    }
    void TearDown() override { ImGui::DestroyContext(context); }

    Screen Project(float x, float y, float z) const {
        float c[4];
        float vp[16];
        for (int col = 0; col < 4; ++col)
            for (int row = 0; row < 4; ++row) {
                float s = 0;
                for (int k = 0; k < 4; ++k) s += projection[row + 4 * k] * view[k + 4 * col];
                vp[row + 4 * col] = s;
            }
        for (int r = 0; r < 4; ++r) c[r] = vp[r] * x + vp[r + 4] * y + vp[r + 8] * z + vp[r + 12];
        return {(c[0] / c[3] * 0.5f + 0.5f) * kWidth, (0.5f - c[1] / c[3] * 0.5f) * kHeight};
    }

    // One frame with the mouse at p and the left button in the given state.
    bool Frame(Screen p, bool down, ImGuizmo::OPERATION operation) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(p.x, p.y);
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        ImGuizmo::SetOrthographic(false);
        ImGuizmo::BeginFrame();
        ImGuizmo::SetRect(0, 0, kWidth, kHeight);
        for (float& d : delta) d = -7;
        const bool changed = ImGuizmo::Manipulate(view, projection, operation, ImGuizmo::LOCAL, matrix, delta);
        over = ImGuizmo::IsOver();
        ImGui::Render();
        return changed;
    }

    bool DeltaIsIdentity() const {
        for (int i = 0; i < 16; ++i)
            if (delta[i] != (i % 5 == 0 ? 1.0f : 0.0f)) return false;
        return true;
    }

    ImGuiContext* context = nullptr;
    float view[16], projection[16];
    float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float delta[16];
    bool over = false;
};

TEST_F(GizmoTest, DraggingTheXArrowTranslatesAlongX) {
    const Screen o = Project(0, 0, 0), x1 = Project(1, 0, 0);
    const float ux = (x1.x - o.x) / std::hypot(x1.x - o.x, x1.y - o.y), uy = (x1.y - o.y) / std::hypot(x1.x - o.x, x1.y - o.y);
    // ImGui takes the mouse at whole pixels.
    const Screen handle{std::floor(o.x + ux * 50), std::floor(o.y + uy * 50)};  // on the 72-pixel arrow

    EXPECT_FALSE(Frame({5, 5}, false, ImGuizmo::TRANSLATE));
    EXPECT_FALSE(over);
    EXPECT_TRUE(DeltaIsIdentity());
    EXPECT_FALSE(Frame(handle, false, ImGuizmo::TRANSLATE));
    EXPECT_TRUE(over);
    EXPECT_FALSE(Frame(handle, true, ImGuizmo::TRANSLATE));  // the press starts the drag
    EXPECT_TRUE(ImGuizmo::IsUsing());
    EXPECT_TRUE(DeltaIsIdentity());

    // 104 pixels along x on the screen, plus some sideways motion that the axis ignores: on the
    // plane z = 0 the world moves 1 / (x1 - o) per pixel.
    const Screen moved{handle.x + 104, handle.y + 20};
    const float expected = 104 / (x1.x - o.x);
    EXPECT_TRUE(Frame(moved, true, ImGuizmo::TRANSLATE));
    EXPECT_NEAR(delta[12], expected, 1e-4f);
    EXPECT_NEAR(delta[13], 0.0f, 1e-6f);
    EXPECT_NEAR(delta[14], 0.0f, 1e-6f);
    EXPECT_EQ(matrix[12], delta[12]);
    EXPECT_EQ(matrix[0], 1.0f);  // no rotation
    // Holding still changes nothing; the release ends the drag.
    EXPECT_FALSE(Frame(moved, true, ImGuizmo::TRANSLATE));
    EXPECT_TRUE(DeltaIsIdentity());
    EXPECT_FALSE(Frame(moved, false, ImGuizmo::TRANSLATE));
    EXPECT_FALSE(ImGuizmo::IsUsing());
    EXPECT_NEAR(matrix[12], expected, 1e-4f);
}

TEST_F(GizmoTest, DraggingTheZRingRotatesAboutZAndKeepsTheTranslation) {
    matrix[12] = 0.5f;  // the object placed off the origin: the ring follows it
    const Screen o = Project(0.5f, 0, 0);
    const float r = 0.12f * kHeight, c = std::cos(3.14159265f / 4);
    // A quarter turn on screen, at whole pixels.
    const Screen start{std::round(o.x + r * c), std::round(o.y + r * c)}, end{std::round(o.x - r * c), std::round(o.y + r * c)};

    Frame(start, false, ImGuizmo::ROTATE);
    EXPECT_TRUE(over);
    Frame(start, true, ImGuizmo::ROTATE);
    EXPECT_TRUE(ImGuizmo::IsUsing());
    EXPECT_TRUE(Frame(end, true, ImGuizmo::ROTATE));
    // A rotation by a quarter turn about z (either sense), with no translation in the delta.
    EXPECT_NEAR(delta[0], 0.0f, 2e-2f);
    EXPECT_NEAR(std::fabs(delta[1]), 1.0f, 2e-2f);
    EXPECT_NEAR(delta[10], 1.0f, 1e-5f);
    EXPECT_EQ(delta[12], 0.0f);
    EXPECT_EQ(delta[13], 0.0f);
    EXPECT_EQ(delta[14], 0.0f);
    EXPECT_EQ(matrix[12], 0.5f);
    EXPECT_EQ(matrix[13], 0.0f);
    EXPECT_NEAR(matrix[1], delta[1], 1e-6f);
    Frame(end, false, ImGuizmo::ROTATE);
    EXPECT_FALSE(ImGuizmo::IsUsing());
}

TEST_F(GizmoTest, TheOtherOperationsHandlesAreNotGrabbed) {
    const Screen o = Project(0, 0, 0);
    const float r = 0.12f * kHeight, c = std::cos(3.14159265f / 4);
    // A point on the z ring: nothing to grab while translating.
    Frame({o.x + r * c, o.y + r * c}, false, ImGuizmo::TRANSLATE);
    EXPECT_FALSE(over);
    Frame({o.x + r * c, o.y + r * c}, true, ImGuizmo::TRANSLATE);
    EXPECT_FALSE(ImGuizmo::IsUsing());
    // A singular projection draws and changes nothing.
    float zero[16] = {};
    std::copy(zero, zero + 16, projection);
    EXPECT_FALSE(Frame(o, true, ImGuizmo::TRANSLATE));
    EXPECT_TRUE(DeltaIsIdentity());
}

}  // namespace
