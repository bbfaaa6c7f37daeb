// Synthetic scans for the alignment tests: points with outward normals on the surface of a box
// with unequal sides (size x 0.7 size x 0.4 size, centred on the origin), and rigid motions.
#pragma once

#include <cmath>
#include <random>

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

// Rotation by `degrees` about `axis` (through the origin), then the offset.
inline LMX::Mat4 RigidMotion(float degrees, LMX::Vec3 axis, LMX::Vec3 offset) {
    axis = LMX::Normalize(axis);
    const float half = degrees * static_cast<float>(M_PI) / 360.0f;
    const LMX::Quat q{axis.x * std::sin(half), axis.y * std::sin(half), axis.z * std::sin(half), std::cos(half)};
    LMX::Mat3 r;
    LMX::QuatToMat3(r, q);
    return LMX::Mat4FromRotationTranslation(r, offset);
}

}  // namespace test
