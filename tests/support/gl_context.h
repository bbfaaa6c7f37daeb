// Headless OpenGL for tests and benchmarks: EGL on Mesa's surfaceless platform, a pbuffer surface
// and a compatibility-profile 4.5 context with GLEW's entry points loaded, made through the
// platform layer, so wglGetCurrentContext and wglGetCurrentDC answer it while it is current.
#pragma once

#include <GL/glew.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kelvane::test {

class HeadlessGL {
public:
    HeadlessGL(int width = 256, int height = 256);
    ~HeadlessGL();
    HeadlessGL(const HeadlessGL&) = delete;
    HeadlessGL& operator=(const HeadlessGL&) = delete;
    bool ok() const { return mOk; }
    const std::string& error() const { return mError; }
    bool makeCurrent();
    int width() const { return mWidth; }
    int height() const { return mHeight; }
    // RGBA pixels of the default framebuffer, top row first.
    std::vector<uint8_t> readPixels() const;

private:
    void* mWindow = nullptr;   // the platform window whose device context holds the surface
    void* mDc = nullptr;
    void* mContext = nullptr;  // the platform's rendering context (wgl over EGL)
    int mWidth, mHeight;
    bool mOk = false;
    std::string mError;
};

// Fixture: a current context for each test; tests fail (not skip) when none can be made.
class GLTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    HeadlessGL& gl() { return *mGL; }
    // Compiles and links a program from sources; fails the test on error.
    GLuint buildProgram(const char* vertex, const char* fragment);
    GLuint buildComputeProgram(const char* compute);

private:
    std::unique_ptr<HeadlessGL> mGL;
};

}  // namespace kelvane::test
