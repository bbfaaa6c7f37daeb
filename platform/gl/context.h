// Headless OpenGL through EGL (EGL_PLATFORM=surfaceless): compatibility-profile 4.5 contexts,
// pbuffer surfaces bound to device contexts, and loading of the entry points.
#pragma once

#include <string>

#include "platform/gl/wgl.h"

namespace gl {

using wgl::HGLRC;
using win32::HDC;

// Initialises the EGL display once per process; false when EGL is not usable.
bool InitDisplay();
std::string LastError();

// A new compatibility-profile context (4.5 when offered, else the highest compatibility
// version), sharing objects with `share` when given. Null on failure (see LastError).
HGLRC CreateContext(HGLRC share = nullptr);
void DeleteContext(HGLRC context);

// Gives a device context a pbuffer surface of the given size (replacing an earlier one); the
// surface is made for the configuration that every context here uses.
bool CreateSurface(HDC dc, int width, int height);
void DestroySurface(HDC dc);
bool SurfaceSize(HDC dc, int* width, int* height);

// Loads the OpenGL entry points with GLEW in the current context. glewInit reports a missing
// GLX display on this platform while the entry points are loaded, so success is judged by the
// functions themselves. Needs a current context.
bool LoadEntryPoints();

// The "major.minor" version and renderer of the current context.
std::string CurrentVersion();
std::string CurrentRenderer();

// A context with a small surface of its own, current on the calling thread while it lives
// (tests and tools that need any OpenGL context). Restores nothing when destroyed but releases
// the context.
class ScopedContext {
 public:
  ScopedContext(int width = 64, int height = 64);
  ~ScopedContext();
  ScopedContext(const ScopedContext&) = delete;
  ScopedContext& operator=(const ScopedContext&) = delete;
  bool Ok() const { return ok_; }
  HGLRC Context() const { return context_; }
  HDC Dc() const { return dc_; }

 private:
  bool ok_ = false;
  HGLRC context_ = nullptr;
  HDC dc_ = nullptr;
  void* window_ = nullptr;
};

}  // namespace gl
