// The borrowed OpenGL context: the wgl calls over EGL. A rendering context (HGLRC) is an EGL
// context; a device context (HDC) gets its drawing surface (a pbuffer) from whoever owns the
// window, which on this machine is the host simulator (see context.h).
#pragma once

#include "platform/win32/types.h"

struct HGLRC__;

namespace wgl {

using HGLRC = HGLRC__*;
using win32::BOOL;
using win32::HDC;

// The context current on the calling thread, null when none.
HGLRC wglGetCurrentContext();
// The device context current on the calling thread, null when none.
HDC wglGetCurrentDC();
// Makes `context` current with the surface of `dc`; null context releases the current one.
// Fails (0) for an unknown context, or a device context without a surface.
BOOL wglMakeCurrent(HDC dc, HGLRC context);

}  // namespace wgl
