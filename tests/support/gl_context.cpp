#include "support/gl_context.h"

#include "viewer/shaders.h"

#include "platform/gl/context.h"
#include "platform/gl/wgl.h"
#include "platform/win32/window.h"

#include <cstdlib>
#include <cstring>

namespace kelvane::test {

namespace {
win32::LRESULT SurfaceWindowProc(win32::HWND h, win32::UINT m, win32::WPARAM w, win32::LPARAM l) {
    return win32::DefWindowProcW(h, m, w, l);
}
}  // namespace

HeadlessGL::HeadlessGL(int width, int height) : mWidth(width), mHeight(height) {
    setenv("EGL_PLATFORM", "surfaceless", 0);
    if (!gl::InitDisplay()) {
        mError = "no EGL display: " + gl::LastError();
        return;
    }
    win32::WNDCLASSEXA wc;
    wc.lpfnWndProc = SurfaceWindowProc;
    wc.lpszClassName = "KelvaneTestSurface";
    win32::RegisterClassExA(&wc);  // once per process
    auto window = win32::CreateWindowExA(0, "KelvaneTestSurface", "", 0, 0, 0, width, height, nullptr, nullptr,
                                         nullptr, nullptr);
    if (!window) {
        mError = "no window for the surface";
        return;
    }
    mWindow = window;
    auto dc = win32::GetDC(window);
    mDc = dc;
    if (!gl::CreateSurface(dc, width, height)) {
        mError = "no pbuffer surface: " + gl::LastError();
        return;
    }
    auto context = gl::CreateContext();
    if (!context) {
        mError = "no compatibility-profile context: " + gl::LastError();
        return;
    }
    mContext = context;
    if (!makeCurrent()) {
        mError = "cannot make the context current";
        return;
    }
    if (gl::CurrentVersion() < "4.5") {
        mError = "no compatibility-profile 4.5 context (got " + gl::CurrentVersion() + ")";
        return;
    }
    // glewInit reports the missing GLX display on EGL but loads the entry points.
    if (!gl::LoadEntryPoints() || !glDispatchCompute || !glGenVertexArrays) {
        mError = "OpenGL entry points not loaded";
        return;
    }
    glViewport(0, 0, width, height);
    mOk = true;
}

HeadlessGL::~HeadlessGL() {
    auto context = static_cast<wgl::HGLRC>(mContext);
    auto dc = static_cast<win32::HDC>(mDc);
    auto window = static_cast<win32::HWND>(mWindow);
    if (context && wgl::wglGetCurrentContext() == context) wgl::wglMakeCurrent(nullptr, nullptr);
    if (context) gl::DeleteContext(context);
    if (dc) gl::DestroySurface(dc);
    if (window) {
        win32::ReleaseDC(window, dc);
        win32::DestroyWindow(window);
    }
}

bool HeadlessGL::makeCurrent() {
    return mContext && wgl::wglMakeCurrent(static_cast<win32::HDC>(mDc), static_cast<wgl::HGLRC>(mContext)) != 0;
}

std::vector<uint8_t> HeadlessGL::readPixels() const {
    std::vector<uint8_t> rows(static_cast<size_t>(mWidth) * mHeight * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, mWidth, mHeight, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    std::vector<uint8_t> flipped(rows.size());
    const size_t stride = static_cast<size_t>(mWidth) * 4;
    for (int y = 0; y < mHeight; ++y)
        std::memcpy(&flipped[y * stride], &rows[(mHeight - 1 - y) * stride], stride);
    return flipped;
}

void GLTest::SetUp() {
    mGL = std::make_unique<HeadlessGL>();
    ASSERT_TRUE(mGL->ok()) << mGL->error();
}

void GLTest::TearDown() { mGL.reset(); }

// One compile path for tests and the renderer: the renderer's own, which logs compile errors.
GLuint GLTest::buildProgram(const char* vertex, const char* fragment) {
    const LMX::ShaderProgram p = LMX::CompileShaderProgram(vertex, fragment);
    EXPECT_NE(p.program, 0u) << "program did not build; the log file holds the compiler's message";
    if (p.vertexShader) glDeleteShader(p.vertexShader);  // the linked program keeps what it needs
    if (p.fragmentShader) glDeleteShader(p.fragmentShader);
    return p.program;
}

GLuint GLTest::buildComputeProgram(const char* compute) {
    const GLuint program = LMX::CompileComputeProgram(compute);
    EXPECT_NE(program, 0u) << "compute program did not build; the log file holds the compiler's message";
    return program;
}

}  // namespace kelvane::test
