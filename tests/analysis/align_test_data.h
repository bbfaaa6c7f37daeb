// Synthetic scans for the alignment tests: points with outward normals on the surface of a box
// with unequal sides (size x 0.7 size x 0.4 size, centred on the origin), and rigid motions.
#pragma once

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <random>

#include "framework/log.h"
#include "framework/math.h"
#include "framework/mesh.h"

namespace test {

// Points with outward normals on the faces of a box (centre, sides) on a grid of about `step`,
// shifted by `shift` steps (so that two scans sample differently), with Gaussian noise of
// deviation `noise` on every coordinate.
inline void AddBoxSurface(LMX::LMXMeshExt& mesh, LMX::Vec3 centre, const float sides[3], float step, float noise,
                          float shift, std::mt19937& gen) {
    std::normal_distribution<float> jitter(0.0f, 1.0f);
    const float c[3] = {centre.x, centre.y, centre.z};
    for (int axis = 0; axis < 3; ++axis)
        for (int side = -1; side <= 1; side += 2) {
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            for (float a = -sides[u] / 2 + shift * step; a < sides[u] / 2; a += step)
                for (float b = -sides[v] / 2 + shift * step; b < sides[v] / 2; b += step) {
                    float p[3], n[3] = {0, 0, 0};
                    p[axis] = c[axis] + side * sides[axis] / 2;
                    p[u] = c[u] + a;
                    p[v] = c[v] + b;
                    n[axis] = static_cast<float>(side);
                    if (noise > 0)
                        for (float& x : p) x += noise * jitter(gen);
                    mesh.vertices.push_back({p[0], p[1], p[2]});
                    mesh.normals.push_back({n[0], n[1], n[2]});
                }
        }
}

inline LMX::LMXMeshExt BoxScan(float size, float step, float noise = 0.0f, float shift = 0.0f, unsigned seed = 1) {
    LMX::LMXMeshExt mesh;
    mesh.name = "Box scan";
    const float sides[3] = {size, 0.7f * size, 0.4f * size};
    std::mt19937 gen(seed);
    AddBoxSurface(mesh, {0, 0, 0}, sides, step, noise, shift, gen);
    mesh.UpdateBoundingBox();
    return mesh;
}

// An L-shaped bracket (no rotation maps it onto itself): a base plate of size x 0.6 size x
// 0.1 size and, at one end, an upright plate 0.1 size thick and 0.6 size high; a rib along one
// side breaks the mirror plane.
inline LMX::LMXMeshExt BracketScan(float size, float step, float noise = 0.0f, float shift = 0.0f,
                                   unsigned seed = 1) {
    LMX::LMXMeshExt mesh;
    mesh.name = "Bracket scan";
    std::mt19937 gen(seed);
    const float base[3] = {size, 0.6f * size, 0.1f * size};
    const float upright[3] = {0.1f * size, 0.6f * size, 0.6f * size};
    const float rib[3] = {0.6f * size, 0.1f * size, 0.2f * size};
    AddBoxSurface(mesh, {0, 0, 0}, base, step, noise, shift, gen);
    AddBoxSurface(mesh, {-0.45f * size, 0, 0.35f * size}, upright, step, noise, shift, gen);
    AddBoxSurface(mesh, {-0.1f * size, 0.25f * size, 0.15f * size}, rib, step, noise, shift, gen);
    mesh.UpdateBoundingBox();
    return mesh;
}

// Rotation by `degrees` about `axis` (through the origin), then the offset.
inline LMX::Mat4 RigidMotion(float degrees, LMX::Vec3 axis, LMX::Vec3 offset) {
    axis = LMX::Normalize(axis);
    const float half = degrees * static_cast<float>(M_PI) / 360.0f;
    const LMX::Quat q{axis.x * std::sin(half), axis.y * std::sin(half), axis.z * std::sin(half), std::cos(half)};
    LMX::Mat3 r;
    LMX::QuatToMat3(r, q);
    return LMX::Mat4FromRotationTranslation(r, offset);
}

// Largest distance between where two placements put the corners of a box of the given size.
inline float CornerError(const LMX::Mat4& a, const LMX::Mat4& b, float size) {
    float worst = 0;
    for (int c = 0; c < 8; ++c) {
        const LMX::Vec3 corner{(c & 1 ? 0.5f : -0.5f) * size, (c & 2 ? 0.35f : -0.35f) * size,
                               (c & 4 ? 0.2f : -0.2f) * size};
        worst = std::max(worst, LMX::Length(LMX::Mat4TransformPoint(a, corner) - LMX::Mat4TransformPoint(b, corner)));
    }
    return worst;
}

// Every log line written so far by this process.
inline std::string LogText() {
    std::string text;
    const std::filesystem::path dir = LMX::LogFile::Instance().GetLogDirectory();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        std::ifstream in(entry.path());
        std::stringstream ss;
        ss << in.rdbuf();
        text += ss.str();
    }
    return text;
}

}  // namespace test
