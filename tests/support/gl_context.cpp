#include "support/gl_context.h"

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

namespace {
GLuint Compile(GLenum type, const char* source, std::string& log) {
    GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &source, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char buf[2048];
        glGetShaderInfoLog(s, sizeof buf, nullptr, buf);
        log = buf;
        glDeleteShader(s);
        return 0;
    }
    return s;
}
GLuint Link(std::initializer_list<GLuint> shaders, std::string& log) {
    GLuint p = glCreateProgram();
    for (GLuint s : shaders) glAttachShader(p, s);
    glLinkProgram(p);
    for (GLuint s : shaders) glDeleteShader(s);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        char buf[2048];
        glGetProgramInfoLog(p, sizeof buf, nullptr, buf);
        log = buf;
        glDeleteProgram(p);
        return 0;
    }
    return p;
}
}  // namespace

GLuint GLTest::buildProgram(const char* vertex, const char* fragment) {
    std::string log;
    GLuint vs = Compile(GL_VERTEX_SHADER, vertex, log);
    EXPECT_NE(vs, 0u) << log;
    GLuint fs = Compile(GL_FRAGMENT_SHADER, fragment, log);
    EXPECT_NE(fs, 0u) << log;
    if (!vs || !fs) return 0;
    GLuint p = Link({vs, fs}, log);
    EXPECT_NE(p, 0u) << log;
    return p;
}

GLuint GLTest::buildComputeProgram(const char* compute) {
    std::string log;
    GLuint cs = Compile(GL_COMPUTE_SHADER, compute, log);
    EXPECT_NE(cs, 0u) << log;
    if (!cs) return 0;
    GLuint p = Link({cs}, log);
    EXPECT_NE(p, 0u) << log;
    return p;
}

}  // namespace kelvane::test
