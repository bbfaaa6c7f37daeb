/*
 * Provides OpenGL contexts and offscreen pbuffer surfaces through EGL, behind WGL-style handles.
 * One mutex-guarded process-wide state holds the display, the chosen config and the tables of live
 * contexts and surfaces, while each thread remembers its own current pair. The display is opened
 * on first need. A context and a surface for the HDC must both exist before wglMakeCurrent can
 * bind them, and only then can the entry points be loaded. ScopedContext runs that whole sequence
 * on a window of its own.
 */
#include "platform/gl/context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glew.h>

#include <map>
#include <mutex>

#include "platform/win32/window.h"

struct HGLRC__ {
  EGLContext context = EGL_NO_CONTEXT;
};

namespace gl {

namespace {
struct Surface {
  EGLSurface surface = EGL_NO_SURFACE;
  int width = 0, height = 0;
};

struct State {
  std::mutex m;
  // Set on the first attempt, so a failed initialisation is not repeated.
  bool tried = false;
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLConfig config = nullptr;
  std::map<HDC, Surface> surfaces;
  std::map<HGLRC, bool> contexts;
  std::string error;
};
// Allocated once and never deleted, so the mutex and tables stay usable during static destruction.
State& S() {
  static State* s = new State;
  return *s;
}

thread_local HGLRC t_context = nullptr;
thread_local HDC t_dc = nullptr;

// Must directly follow the failing call, because eglGetError resets the thread's error code as it
// reads it.
std::string EglError(const char* what) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s failed (EGL error 0x%04X)", what, eglGetError());
  return buf;
}

// The caller holds s.m. The display is stored only after every step has succeeded, so a non-empty
// s.display also means that s.config is valid.
bool InitLocked(State& s) {
  if (s.tried) return s.display != EGL_NO_DISPLAY;
  s.tried = true;
  EGLDisplay d = EGL_NO_DISPLAY;
  auto getPlatformDisplay =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  // The surfaceless platform needs no window system; the default display is the fallback.
  if (getPlatformDisplay) d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (d == EGL_NO_DISPLAY) d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (d == EGL_NO_DISPLAY) { s.error = "no EGL display"; return false; }
  EGLint major = 0, minor = 0;
  if (!eglInitialize(d, &major, &minor)) { s.error = EglError("eglInitialize"); return false; }
  if (!eglBindAPI(EGL_OPENGL_API)) { s.error = EglError("eglBindAPI"); return false; }
  const EGLint attribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                            EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                            EGL_DEPTH_SIZE, 24, EGL_STENCIL_SIZE, 8, EGL_NONE};
  EGLint n = 0;
  // eglChooseConfig can succeed with zero matches, so n is tested as well.
  if (!eglChooseConfig(d, attribs, &s.config, 1, &n) || n < 1) { s.error = EglError("eglChooseConfig"); return false; }
  s.display = d;
  return true;
}
}  // namespace

bool InitDisplay() {
  auto& s = S();
  std::lock_guard lock(s.m);
  return InitLocked(s);
}

std::string LastError() {
  std::lock_guard lock(S().m);
  return S().error;
}

HGLRC CreateContext(HGLRC share) {
  auto& s = S();
  std::lock_guard lock(s.m);
  if (!InitLocked(s)) return nullptr;
  // The bound API is per-thread state in EGL, and InitLocked may have run on another thread.
  eglBindAPI(EGL_OPENGL_API);
  EGLContext shared = share ? share->context : EGL_NO_CONTEXT;
  // Tried from newest to oldest: if 4.6 is refused and 4.5 accepted, the loop stops at 4.5. When
  // all fail, the error describes the 2.1 attempt.
  const int versions[][2] = {{4, 6}, {4, 5}, {4, 3}, {3, 3}, {3, 0}, {2, 1}};
  EGLContext c = EGL_NO_CONTEXT;
  for (auto& v : versions) {
    const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION, v[0], EGL_CONTEXT_MINOR_VERSION, v[1],
                              EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                              EGL_NONE};
    c = eglCreateContext(s.display, s.config, shared, attribs);
    if (c != EGL_NO_CONTEXT) break;
  }
  if (c == EGL_NO_CONTEXT) { s.error = EglError("eglCreateContext"); return nullptr; }
  auto* h = new HGLRC__{c};
  s.contexts[h] = true;
  return h;
}

void DeleteContext(HGLRC context) {
  auto& s = S();
  std::lock_guard lock(s.m);
  // Erasing from the table doubles as the validity check, so a null, unknown or already deleted
  // handle is ignored before it is dereferenced.
  if (!context || !s.contexts.erase(context)) return;
  if (t_context == context) {
    eglMakeCurrent(s.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    t_context = nullptr;
    t_dc = nullptr;
  }
  eglDestroyContext(s.display, context->context);
  delete context;
}

// Creates or replaces the surface for dc; sizes from 1 to 16384 are accepted. A pbuffer has a
// fixed size, so a resize means a new surface. It is created before the old one is touched, so a
// failure leaves the old one in place.
bool CreateSurface(HDC dc, int width, int height) {
  if (!dc || width <= 0 || height <= 0 || width > 16384 || height > 16384) return false;
  auto& s = S();
  std::lock_guard lock(s.m);
  if (!InitLocked(s)) return false;
  const EGLint attribs[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
  EGLSurface surf = eglCreatePbufferSurface(s.display, s.config, attribs);
  if (surf == EGL_NO_SURFACE) { s.error = EglError("eglCreatePbufferSurface"); return false; }
  auto it = s.surfaces.find(dc);
  if (it != s.surfaces.end()) {
    if (t_dc == dc && t_context) {
      // Keep the thread current on the new surface.
      eglMakeCurrent(s.display, surf, surf, t_context->context);
    }
    eglDestroySurface(s.display, it->second.surface);
  }
  s.surfaces[dc] = {surf, width, height};
  return true;
}

void DestroySurface(HDC dc) {
  auto& s = S();
  std::lock_guard lock(s.m);
  auto it = s.surfaces.find(dc);
  if (it == s.surfaces.end()) return;
  // Unbinds first if this thread is drawing to the surface, which also leaves the thread without a
  // current context.
  if (t_dc == dc) {
    eglMakeCurrent(s.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    t_dc = nullptr;
    t_context = nullptr;
  }
  eglDestroySurface(s.display, it->second.surface);
  s.surfaces.erase(it);
}

bool SurfaceSize(HDC dc, int* width, int* height) {
  auto& s = S();
  std::lock_guard lock(s.m);
  auto it = s.surfaces.find(dc);
  if (it == s.surfaces.end()) return false;
  if (width) *width = it->second.width;
  if (height) *height = it->second.height;
  return true;
}

// Needs a context current on this thread. Success is judged by the loaded function pointers and a
// readable version string, not by glewInit's result.
bool LoadEntryPoints() {
  if (!eglGetCurrentContext()) return false;
  glewExperimental = GL_TRUE;
  GLenum rc = glewInit();
  // Without a GLX display glewInit answers an error after loading the entry points.
  (void)rc;
  return glCreateShader != nullptr && glGenBuffers != nullptr &&
         glBindVertexArray != nullptr && glGetString(GL_VERSION) != nullptr;
}

// The zeros remain if the queries are not supported, as in a 2.1 context, giving "0.0".
std::string CurrentVersion() {
  GLint major = 0, minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  return std::to_string(major) + "." + std::to_string(minor);
}

std::string CurrentRenderer() {
  const GLubyte* r = glGetString(GL_RENDERER);
  return r ? reinterpret_cast<const char*>(r) : "";
}

namespace {
win32::LRESULT SurfaceWindowProc(win32::HWND h, win32::UINT m, win32::WPARAM w, win32::LPARAM l) {
  return win32::DefWindowProcW(h, m, w, l);
}
}  // namespace

ScopedContext::ScopedContext(int width, int height) {
  win32::WNDCLASSEXA wc;
  wc.lpfnWndProc = SurfaceWindowProc;
  wc.lpszClassName = "KelvaneGLSurface";
  win32::RegisterClassExA(&wc);  // fails harmlessly when registered already
  win32::HWND hwnd = win32::CreateWindowExA(0, "KelvaneGLSurface", "", 0, 0, 0, width, height, nullptr, nullptr,
                                            nullptr, nullptr);
  window_ = hwnd;
  if (!hwnd) return;
  dc_ = win32::GetDC(hwnd);
  context_ = CreateContext();
  // The order matters: binding needs both the context and the surface registered, and loading
  // needs the binding. The first failure stops the chain and leaves ok_ false.
  ok_ = context_ && CreateSurface(dc_, width, height) && wgl::wglMakeCurrent(dc_, context_) && LoadEntryPoints();
}

// Also cleans up after a partly failed constructor. The context is unbound first, and the window
// goes last because dc_ belongs to it.
ScopedContext::~ScopedContext() {
  if (wgl::wglGetCurrentContext() == context_) wgl::wglMakeCurrent(nullptr, nullptr);
  if (dc_) DestroySurface(dc_);
  if (context_) DeleteContext(context_);
  auto hwnd = static_cast<win32::HWND>(window_);
  if (hwnd) {
    win32::ReleaseDC(hwnd, dc_);
    win32::DestroyWindow(hwnd);
  }
}

}  // namespace gl

namespace wgl {

HGLRC wglGetCurrentContext() {
  // The context is current only while EGL agrees (someone may have switched behind our back).
  if (gl::t_context && eglGetCurrentContext() != gl::t_context->context) return nullptr;
  return gl::t_context;
}

HDC wglGetCurrentDC() {
  if (gl::t_context && eglGetCurrentContext() != gl::t_context->context) return nullptr;
  return gl::t_dc;
}

// A null context releases the thread's binding, whatever dc is, and succeeds even before the
// display is opened. Otherwise both handles must be registered. On failure the remembered pair is
// left unchanged.
BOOL wglMakeCurrent(HDC dc, HGLRC context) {
  auto& s = gl::S();
  std::lock_guard lock(s.m);
  if (!context) {
    if (s.display != EGL_NO_DISPLAY) eglMakeCurrent(s.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    gl::t_context = nullptr;
    gl::t_dc = nullptr;
    return 1;
  }
  if (!s.contexts.count(context)) return 0;
  auto it = s.surfaces.find(dc);
  if (it == s.surfaces.end()) return 0;
  eglBindAPI(EGL_OPENGL_API);
  if (!eglMakeCurrent(s.display, it->second.surface, it->second.surface, context->context)) {
    s.error = gl::EglError("eglMakeCurrent");
    return 0;
  }
  gl::t_context = context;
  gl::t_dc = dc;
  return 1;
}

}  // namespace wgl
