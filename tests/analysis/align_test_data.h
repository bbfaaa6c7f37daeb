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

// A grid of about `step` on each face, shifted by `shift` steps (so that two scans sample
// differently), with Gaussian noise of deviation `noise` on every coordinate.
inline LMX::LMXMeshExt BoxScan(float size, float step, float noise = 0.0f, float shift = 0.0f, unsigned seed = 1) {
    LMX::LMXMeshExt mesh;
    mesh.name = "Box scan";
    const float sides[3] = {size, 0.7f * size, 0.4f * size};
    std::mt19937 gen(seed);
    std::normal_distribution<float> jitter(0.0f, 1.0f);
    for (int axis = 0; axis < 3; ++axis)
        for (int side = -1; side <= 1; side += 2) {
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            for (float a = -sides[u] / 2 + shift * step; a < sides[u] / 2; a += step)
                for (float b = -sides[v] / 2 + shift * step; b < sides[v] / 2; b += step) {
                    float p[3], n[3] = {0, 0, 0};
                    p[axis] = side * sides[axis] / 2;
                    p[u] = a;
                    p[v] = b;
                    n[axis] = static_cast<float>(side);
                    if (noise > 0)
                        for (float& c : p) c += noise * jitter(gen);
                    mesh.vertices.push_back({p[0], p[1], p[2]});
                    mesh.normals.push_back({n[0], n[1], n[2]});
                }
        }
    mesh.UpdateBoundingBox();
    return mesh;
}

// The box with a half-sphere knob (radius 0.15 size) on its top face, off the centre, so that no
// rotation maps the shape onto itself.
inline LMX::LMXMeshExt KnobBoxScan(float size, float step, float noise = 0.0f, float shift = 0.0f, unsigned seed = 1) {
    LMX::LMXMeshExt mesh = BoxScan(size, step, noise, shift, seed);
    mesh.name = "Knob box scan";
    const float radius = 0.15f * size;
    const LMX::Vec3 centre{0.25f * size, 0.15f * size, 0.2f * size};
    std::mt19937 gen(seed + 1);
    std::normal_distribution<float> jitter(0.0f, 1.0f);
    const int rings = static_cast<int>(std::ceil(radius * static_cast<float>(M_PI) / 2 / step));
    for (int i = 0; i <= rings; ++i) {
        const float polar = (static_cast<float>(i) + shift) / static_cast<float>(rings + 1) * static_cast<float>(M_PI) / 2;
        const int around = std::max(1, static_cast<int>(std::ceil(2 * static_cast<float>(M_PI) * radius * std::sin(polar) / step)));
        for (int j = 0; j < around; ++j) {
            const float azimuth = (static_cast<float>(j) + shift) * 2 * static_cast<float>(M_PI) / static_cast<float>(around);
            const LMX::Vec3 n{std::sin(polar) * std::cos(azimuth), std::sin(polar) * std::sin(azimuth), std::cos(polar)};
            LMX::Vec3 p = centre + n * radius;
            if (noise > 0) p += LMX::Vec3{jitter(gen), jitter(gen), jitter(gen)} * noise;
            mesh.vertices.push_back(p);
            mesh.normals.push_back(n);
        }
    }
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
