// An ImGui context for viewer tests, optionally with a headless GL context and the OpenGL 3 back
// end, driven one frame at a time with input written through ImGui 1.86's IO fields.
#pragma once

#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "support/gl_context.h"

namespace kelvane::test {

class ImGuiTest : public ::testing::Test {
protected:
    // withGL: a headless context of width x height and the OpenGL 3 back end ("#version 130").
    void StartImGui(bool withGL, int width = 640, int height = 480);
    void TearDown() override;

    // NewFrame with the display size and a fixed time step (the back end's when present).
    void BeginFrame();
    // FinishUIFrame and, with GL, RenderUIDrawData over a cleared framebuffer.
    void EndFrame();
    void Frame(const std::function<void()>& body = {});
    // Pixels of the last frame, top row first (GL only).
    std::vector<uint8_t> Pixels() const { return mGL->readPixels(); }
    int Width() const { return mWidth; }
    int Height() const { return mHeight; }
    // Left mouse click at (x, y): a frame with the button down, then one with it released.
    void Click(float x, float y, const std::function<void()>& body = {});

private:
    std::unique_ptr<HeadlessGL> mGL;
    ImGuiContext* mContext = nullptr;
    bool mBackend = false;
    int mWidth = 0, mHeight = 0;
};

// Pixels matching pred within [x0, x1) x [y0, y1).
int CountPixels(const std::vector<uint8_t>& rgba, int width, int x0, int y0, int x1, int y1,
                const std::function<bool(const uint8_t*)>& pred);

}  // namespace kelvane::test
