#include "support/gl_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdlib>
#include <cstring>

namespace kelvane::test {

HeadlessGL::HeadlessGL(int width, int height) : mWidth(width), mHeight(height) {
    setenv("EGL_PLATFORM", "surfaceless", 0);
    EGLDisplay display = EGL_NO_DISPLAY;
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay) display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY) display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) {
        mError = "no EGL display";
        return;
    }
    mDisplay = display;
    const EGLint configAttribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8,
                                    EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_DEPTH_SIZE, 24, EGL_STENCIL_SIZE, 8,
                                    EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config;
    EGLint count = 0;
    if (!eglChooseConfig(display, configAttribs, &config, 1, &count) || count < 1) {
        mError = "no pbuffer config";
        return;
    }
    const EGLint surfaceAttribs[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    mSurface = eglCreatePbufferSurface(display, config, surfaceAttribs);
    if (mSurface == EGL_NO_SURFACE) {
        mError = "no pbuffer surface";
        return;
    }
    eglBindAPI(EGL_OPENGL_API);
    const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
                                     EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                                     EGL_NONE};
    mContext = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
    if (mContext == EGL_NO_CONTEXT) {
        mError = "no compatibility-profile 4.5 context";
        return;
    }
    if (!makeCurrent()) {
        mError = "cannot make the context current";
        return;
    }
    glewExperimental = GL_TRUE;
    glewInit();  // reports the missing GLX display on EGL, but loads the entry points
    if (!glCreateShader || !glDispatchCompute || !glGenVertexArrays) {
        mError = "OpenGL entry points not loaded";
        return;
    }
    glViewport(0, 0, width, height);
    mOk = true;
}

HeadlessGL::~HeadlessGL() {
    if (!mDisplay) return;
    eglMakeCurrent(mDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (mContext) eglDestroyContext(mDisplay, mContext);
    if (mSurface) eglDestroySurface(mDisplay, mSurface);
    eglTerminate(mDisplay);
}

bool HeadlessGL::makeCurrent() {
    return mDisplay && eglMakeCurrent(mDisplay, mSurface, mSurface, mContext) == EGL_TRUE;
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
