// Closest points on a triangle surface: a bounding-volume hierarchy over the faces of a mesh and
// exact nearest-surface queries. Distances are squared Euclidean, in the mesh's own coordinates.
// The hierarchy keeps its own copy of the triangles: the mesh may change or go once it is built.
// Queries are read-only and may run on many threads at once; their answers never depend on the
// order of queries, on hints or on the number of threads.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "framework/math.h"
#include "framework/mesh.h"
#include "framework/scratch.h"

namespace LMX {

constexpr uint32_t kNoFace = 0xFFFFFFFFu;

// Inline vector products for the hot loops of the distance queries.
inline float DotOf(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 CrossOf(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// The closest point of one face.
struct SurfaceHit {
    float squaredDistance = std::numeric_limits<float>::infinity();
    uint32_t face = kNoFace;  // index in the mesh's face array; kNoFace when nothing was found
    Vec3 point{0, 0, 0};      // the closest point on that face
    bool interior = false;    // the point lies inside the face, not on one of its edges or corners
    uint32_t slot = kNoFace;  // where the hierarchy keeps the face (for Corners and as a hint)
};

// Closest point of p on triangle (a, b, c), exact up to float rounding; degenerate triangles (a
// segment or a point) give the closest point of what they are.
SurfaceHit ClosestPointOnTriangle(Vec3 p, Vec3 a, Vec3 b, Vec3 c);

class TriangleBvh {
public:
    // Builds over the faces; a face naming a missing vertex or a non-finite one is left out.
    // The build runs in parallel on large meshes; the hierarchy it makes does not depend on that.
    TriangleBvh(const std::vector<Vec3>& vertices, const std::vector<Face>& faces);
    ~TriangleBvh();
    TriangleBvh(const TriangleBvh&) = delete;
    TriangleBvh& operator=(const TriangleBvh&) = delete;

    // Faces held (faces left out at the build do not count).
    size_t FaceCount() const { return mFaceIndex.size(); }
    bool Empty() const { return mFaceIndex.empty(); }

    // The closest surface point of q among the faces whose squared distance is at most
    // maxSquaredDistance; of equally near faces, the one with the lowest index. False (hit left
    // with face kNoFace) when no face is that near. The hint, the slot of an earlier hit or
    // kNoFace, is where the search starts (the previous query's hit for a neighbouring point): it
    // changes only the speed.
    bool Closest(Vec3 q, SurfaceHit& hit, float maxSquaredDistance = std::numeric_limits<float>::infinity(),
                 uint32_t hint = kNoFace) const;
    // The same among the faces that `accept` takes (given a face's index in the mesh's array).
    bool Closest(Vec3 q, SurfaceHit& hit, float maxSquaredDistance, uint32_t hint,
                 const std::function<bool(uint32_t face)>& accept) const;
    // Whether `crosses` holds for some face whose box the segment from p to q meets (each box
    // grown by `slack` on every side); crosses is given the face's index in the mesh's array and
    // its corners. The hint's face (a slot) is tried first. The faces along a line: which of them it
    // crosses is for `crosses` to tell.
    bool AnyAlong(Vec3 p, Vec3 q, float slack, uint32_t hint,
                  const std::function<bool(uint32_t face, Vec3 a, Vec3 b, Vec3 c)>& crosses) const;
    // Replaces out by the closest points of every face whose squared distance is at most the bound,
    // in ascending face order.
    void FacesWithin(Vec3 q, float squaredBound, std::vector<SurfaceHit>& out) const;

    // The corners of the face of a hit; false for a hit without one.
    bool Corners(const SurfaceHit& hit, Vec3& a, Vec3& b, Vec3& c) const;

    // Storage, public for the builder only. An inner node (count 0) has its children at first and
    // first + 1; a leaf holds the slots first .. first + count - 1.
    struct Node {
        Vec3 min;
        uint32_t first;
        Vec3 max;
        uint32_t count;
    };
    struct Triangle {
        Vec3 a, b, c;
    };

private:
    template <class Accept>
    bool ClosestOf(Vec3 q, SurfaceHit& hit, float maxSquaredDistance, uint32_t hint, const Accept& accept) const;

    detail::Scratch<Node> mNodes;
    detail::Scratch<Triangle> mTriangles;  // in leaf order (slots)
    detail::Scratch<uint32_t> mFaceIndex;  // face index of each slot
};

}  // namespace LMX
