// The round surfaces a tessellation's faces stand for. A CAD tessellation gives each face of a
// body its own vertices, with the surface's own normal at each: the facets of one face share
// vertices, those of different faces do not. A face whose normals turn is fitted, as a whole, as a
// cylinder or a sphere; the measure of a point against it (SurfaceFitMeter, rounds asked) is then
// taken on that surface itself, not on the chords that stand for it.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/mesh.h"

namespace LMX {

constexpr uint32_t kNoRound = 0xFFFFFFFFu;

// A tessellation cuts a round into chords turning at most 60 degrees (six to a turn at the
// coarsest): the corners' normals of a chord of a round lie within about 61 degrees of each other
// (this cosine), so that a face whose corners turn farther (a box whose corners share normals
// averaged over its faces turns them 70) stands for no round.
constexpr float kLeastCornerCosine = 0.48f;

// A cylinder (about an axis, unbounded along it) or a sphere (about its centre), in double and in
// world coordinates. Every point p of it lies at p = centre + radius n (+ a length along the axis)
// with n its unit normal there: the radius is negative where the surface faces its axis or centre
// (a bore, a spherical seat), so that n is the way the face faces.
struct RoundSurface {
    enum Kind : uint8_t { Cylinder, Sphere };
    Kind kind = Cylinder;
    double centre[3] = {0, 0, 0};  // a point of the axis, or the centre
    double axis[3] = {0, 0, 1};    // unit; cylinders only
    double radius = 0;             // signed, never 0
    // How far inside the round its faces lie at most (their chords' sagitta, or deeper where a
    // face was cut), a length.
    double depth = 0;
};

// The rounds of one mesh with faces and one normal per vertex: its faces are grouped into
// surfaces (the faces connected over shared vertex indices), and each surface whose normals are
// not all alike is fitted as a cylinder (its axis the direction square to every normal) or a sphere
// by p = centre + radius n over its vertices, the radius that of the vertices lying farthest along
// their normals (a face cut by another solid has vertices on its chords, inside the round). A
// surface is a round only where every vertex's normal points along its offset from the axis or the
// centre (to 1e-4 radians), every vertex lies at the radius or inside it by no more than the
// deepest chord of a tessellation (chords turning at most about 61 degrees, as RoundOfFace takes
// them), and no facet's corners' normals turn more than that: a box whose corners' normals are
// averaged over its faces, a cone, or faces welded together are no round. Fitted in double, about
// each surface's own centroid in the mesh's frame, then placed as the mesh is (its model matrix),
// so that the fit holds in any unit and for any radius. Surfaces of the mesh that fit the same
// round (a face cut into pieces, or whose vertices along a cut were not shared) are given one.
// Appends the rounds to `rounds`; roundOf gets one entry per face of the mesh: the index of its
// round in `rounds`, or kNoRound (a face of no round, or one naming a missing vertex). A mesh
// without faces or without one normal per vertex has no rounds.
void FitRoundFaces(const LMXMeshExt& mesh, std::vector<RoundSurface>& rounds, std::vector<uint32_t>& roundOf);

// The nearest point of the round to q (double, world): its point and the round's unit normal
// there (the way the face faces), and q's signed offset along that normal. False where q lies on
// the axis or at the centre (no nearest point is told).
struct RoundPoint {
    double point[3];
    double normal[3];
    double offset;
};
bool NearestOnRound(const RoundSurface& round, const double q[3], RoundPoint& out);

// Whether the round's normal line through a point of it (`at`, from NearestOnRound: the half-line
// from the axis or the centre through it) crosses the triangle (a, b, c), to within the rounding of
// the triangle's float corners. meet: where that half-line meets the triangle's plane; false
// (meet untouched) where it does not meet the plane.
bool NormalLineCrosses(const RoundSurface& round, const RoundPoint& at, Vec3 a, Vec3 b, Vec3 c, double meet[3],
                       bool& crosses);

}  // namespace LMX
