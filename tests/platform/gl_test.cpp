#include <GL/glew.h>
#include <gtest/gtest.h>

#include "platform/gl/context.h"
#include "platform/win32/window.h"

namespace {
win32::LRESULT Proc(win32::HWND h, win32::UINT m, win32::WPARAM w, win32::LPARAM l) {
  return win32::DefWindowProcW(h, m, w, l);
}
}  // namespace

TEST(PlatformGL, BorrowedContextIsCurrentForItsDeviceContext) {
  win32::WNDCLASSEXA wc;
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = "GLTestView";
  win32::RegisterClassExA(&wc);
  auto hwnd = win32::CreateWindowExA(0, "GLTestView", "", 0, 0, 0, 32, 16, nullptr, nullptr, nullptr, nullptr);
  auto dc = win32::GetDC(hwnd);
  auto ctx = gl::CreateContext();
  ASSERT_TRUE(ctx) << gl::LastError();
  EXPECT_FALSE(wgl::wglMakeCurrent(dc, ctx));  // no surface yet
  ASSERT_TRUE(gl::CreateSurface(dc, 32, 16));
  ASSERT_TRUE(wgl::wglMakeCurrent(dc, ctx));
  EXPECT_EQ(wgl::wglGetCurrentContext(), ctx);
  EXPECT_EQ(wgl::wglGetCurrentDC(), dc);
  ASSERT_TRUE(gl::LoadEntryPoints());
  EXPECT_GE(gl::CurrentVersion(), "4.5");
  GLint mask = 0;
  glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
  EXPECT_TRUE(mask & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT);
  EXPECT_NE(glDispatchCompute, nullptr);

  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  unsigned char px[4] = {};
  glReadPixels(31, 15, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
  EXPECT_EQ(px[0], 255);
  EXPECT_EQ(px[1], 0);

  // A second context with a second surface: switching and coming back.
  auto hwnd2 = win32::CreateWindowExA(0, "GLTestView", "", 0, 0, 0, 8, 8, nullptr, nullptr, nullptr, nullptr);
  auto dc2 = win32::GetDC(hwnd2);
  auto ctx2 = gl::CreateContext(ctx);
  ASSERT_TRUE(gl::CreateSurface(dc2, 8, 8));
  ASSERT_TRUE(wgl::wglMakeCurrent(dc2, ctx2));
  EXPECT_EQ(wgl::wglGetCurrentContext(), ctx2);
  EXPECT_EQ(wgl::wglGetCurrentDC(), dc2);
  ASSERT_TRUE(wgl::wglMakeCurrent(nullptr, nullptr));
  EXPECT_EQ(wgl::wglGetCurrentContext(), nullptr);
  gl::DeleteContext(ctx2);
  gl::DestroySurface(dc2);
  gl::DeleteContext(ctx);
  gl::DestroySurface(dc);
  EXPECT_FALSE(wgl::wglMakeCurrent(dc, ctx));
}

TEST(PlatformGL, ScopedContextLoadsEntryPoints) {
  gl::ScopedContext c(16, 16);
  ASSERT_TRUE(c.Ok()) << gl::LastError();
  EXPECT_EQ(wgl::wglGetCurrentContext(), c.Context());
  EXPECT_FALSE(gl::CurrentRenderer().empty());
}

#include "support/gl_context.h"

using SupportGL = kelvane::test::GLTest;

TEST_F(SupportGL, TestContextIsTheBorrowedContext) {
  // Code that captures the current context (as the add-in does) sees the test's context.
  EXPECT_NE(wgl::wglGetCurrentContext(), nullptr);
  EXPECT_NE(wgl::wglGetCurrentDC(), nullptr);
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  auto px = gl().readPixels();
  EXPECT_EQ(px[2], 255);
}
