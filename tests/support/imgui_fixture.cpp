#include "support/imgui_fixture.h"

#include <imgui_impl_opengl3.h>

#include "viewer/imgui_compat.h"
#include "viewer/ui_frame.h"

namespace kelvane::test {

void ImGuiTest::StartImGui(bool withGL, int width, int height) {
    mWidth = width;
    mHeight = height;
    if (withGL) {
        mGL = std::make_unique<HeadlessGL>(width, height);
        ASSERT_TRUE(mGL->ok()) << mGL->error();
        ASSERT_TRUE(mGL->makeCurrent());
    }
    IMGUI_CHECKVERSION();
    mContext = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    LMX::ui::MapVirtualKeys(io);
    if (withGL) {
        ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 130"));
        mBackend = true;
    }
    LMX::RebuildFonts(1.0f);
}

void ImGuiTest::TearDown() {
    if (mBackend) ImGui_ImplOpenGL3_Shutdown();
    if (mContext) ImGui::DestroyContext(mContext);
    mContext = nullptr;
    mBackend = false;
    mGL.reset();
}

void ImGuiTest::BeginFrame() {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(float(mWidth), float(mHeight));
    io.DeltaTime = 1.0f / 60.0f;
    if (mBackend) ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
}

void ImGuiTest::EndFrame() {
    LMX::FinishUIFrame();
    if (mGL) {
        glViewport(0, 0, mWidth, mHeight);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        LMX::RenderUIDrawData();
        glFinish();
    }
}

void ImGuiTest::Frame(const std::function<void()>& body) {
    BeginFrame();
    if (body) body();
    EndFrame();
}

void ImGuiTest::Click(float x, float y, const std::function<void()>& body) {
    ImGuiIO& io = ImGui::GetIO();
    LMX::ui::SetMousePosition(io, x, y);
    Frame(body);  // hover first, as a real pointer would
    LMX::ui::SetMouseButton(io, 0, true);
    Frame(body);
    LMX::ui::SetMouseButton(io, 0, false);
    Frame(body);
}

int CountPixels(const std::vector<uint8_t>& rgba, int width, int x0, int y0, int x1, int y1,
                const std::function<bool(const uint8_t*)>& pred) {
    int count = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (pred(&rgba[(size_t(y) * size_t(width) + size_t(x)) * 4])) ++count;
    return count;
}

}  // namespace kelvane::test
