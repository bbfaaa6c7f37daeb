// What several benchmarks share: a headless context with the renderer initialised, and a wavy
// height field mesh.
#pragma once

#include <GL/glew.h>

#include <cmath>
#include <cstdlib>

#include "framework/mesh.h"
#include "support/gl_context.h"
#include "viewer/render.h"

namespace kelvane::bench {

// One headless context per program, made current with the renderer's programs built on first
// use; aborts when no context can be made (the figures would mean nothing).
inline kelvane::test::HeadlessGL& RendererContext(int width, int height) {
    static kelvane::test::HeadlessGL gl(width, height);
    static bool initialised = [] {
        if (!gl.ok()) return false;
        LMX::LMXRender::Instance().Init();
        return true;
    }();
    if (!initialised) std::abort();
    return gl;
}

// A wavy height field of n x n vertices over [-1, 1] in x and z: 2 (n - 1)^2 triangles, normals +y.
inline LMX::LMXMesh WavyHeightField(int n) {
    LMX::LMXMesh m;
    m.vertices.reserve(size_t(n) * n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const float x = float(i) / float(n - 1) * 2 - 1, z = float(j) / float(n - 1) * 2 - 1;
            m.vertices.push_back({x, 0.1f * std::sin(6 * x) * std::cos(5 * z), z});
        }
    m.faces.reserve(size_t(n - 1) * (n - 1) * 2);
    for (int j = 0; j + 1 < n; ++j)
        for (int i = 0; i + 1 < n; ++i) {
            const uint32_t a = uint32_t(j * n + i), b = a + 1, c = a + uint32_t(n), d = c + 1;
            m.faces.push_back({a, c, b});
            m.faces.push_back({b, c, d});
        }
    m.normals.assign(m.vertices.size(), {0, 1, 0});
    return m;
}

}  // namespace kelvane::bench
