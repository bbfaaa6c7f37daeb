// Small inputs shared by the deviation tests: a colour scale and a flat square mesh.
#pragma once

#include "analysis/deviation_scale.h"
#include "framework/mesh.h"

namespace kelvane::test {

// A scale with the band [nominalMin, nominalMax] and `steps` steps of `step` on each side.
inline LMX::DeviationSettings DeviationScale(float nominalMax, float nominalMin, int steps = 5, float step = 0.05f,
                                             bool asym = false) {
    LMX::DeviationSettings s;
    s.NominalMax = nominalMax;
    s.NominalMin = nominalMin;
    s.Steps = steps;
    s.StepSize = step;
    s.EnableNominalAsym = asym;
    return s;
}

// A unit square in the plane z, normals up (held in one static slot, so its address can be passed;
// each call replaces the previous square).
inline const LMX::LMXMesh* UnitSquare(float z) {
    static LMX::LMXMesh m;
    m = LMX::LMXMesh{};
    m.vertices = {{0, 0, z}, {1, 0, z}, {1, 1, z}, {0, 1, z}};
    m.faces = {{0, 1, 2}, {0, 2, 3}};
    m.normals.assign(4, LMX::Vec3{0, 0, 1});
    return &m;
}

}  // namespace kelvane::test
