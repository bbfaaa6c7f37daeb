// Planar sections on the processor: the segments where a mesh crosses a plane, the slab of a point
// cloud near a plane, the convex silhouette of an entity on a plane, and the removal of a mesh's
// part below a plane.
//
// A plane is given as a frame (a column-major Mat4): column 2 is the normal, columns 0 and 1 span
// the plane, column 3 is a point of it. Plane coordinates of a world point come from the frame's
// inverse; a point is below the plane when its plane z is negative. A section is written into an
// output entity as 2D plane coordinates (x, y, 0) with the frame as the entity's model matrix, so
// the points show in place. Each operation takes an offset that moves the plane along its unit
// normal first. Results do not depend on the thread count: segments and points come out in face
// and vertex order.
#pragma once

#include <vector>

#include "viewer/entity.h"
#include "framework/math.h"
#include "framework/mesh.h"

namespace LMX {

// The frame moved by offset along its normalised third column (unchanged for a zero column).
Mat4 OffsetPlaneFrame(const Mat4& frame, float offset);

// The plane equation (n, -n . o): n the frame's third column normalised, o its fourth column.
Vec4 PlaneEquation(const Mat4& frame);

// The signed distance of a world point from a plane equation. A mesh section sorts every vertex
// by this value alone, with no tolerance: below the plane when it is negative, otherwise on or
// above (a vertex exactly on the plane counts as above). The triangle compute program repeats the
// same float expression in the same order, so the processor and the GPU sort alike.
float PlaneSide(const Vec4& plane, Vec3 world);

// Empties the output's vertices, then appends one segment (two points) per triangle that has a
// corner below the plane and one on or above it (PlaneSide), in face order, each oriented by the
// triangle's edge order (0,1), (1,2), (2,0); sets the output's model matrix to the (offset)
// frame. A crossing point is computed per edge from its lower vertex index to the higher, so the
// triangles sharing an edge meet at the same point and the segments of a closed mesh join into
// closed loops; a vertex on the plane is its own crossing point, and a triangle that only touches
// the plane with one corner from below adds nothing. A triangle lying in the plane adds nothing
// (the triangles below it give its outline); an edge in the plane with triangles below it on both
// sides comes once from each. Triangles naming a vertex the mesh lacks, or with a corner whose
// distance is not finite, are skipped. Nothing is uploaded. False, output emptied, when an entity
// is missing or the frame cannot be inverted.
bool SliceMeshByPlane(LMXEntity* output, const Mat4& frame, const LMXEntity* source, float offset);

// Sets the output's model matrix to the (offset) frame and appends, without emptying the output,
// every source vertex whose plane |z| is strictly below tolerance. A tolerance of 0 or less, or
// NaN, selects nothing. False (output unchanged) when an entity is missing or the frame cannot be
// inverted.
bool SlicePointsByPlane(LMXEntity* output, const Mat4& frame, const LMXEntity* source, float tolerance, float offset);

// The convex outline of every source vertex projected onto the plane, as closed segment pairs
// (|H| segments for a hull of |H| points; two points give a segment there and back). With fewer
// than two hull points the output stays empty and is not uploaded; otherwise the output gets the
// frame as model matrix, line width 3, a fresh bounding box and an upload. False when nothing was
// written.
bool ProjectSilhouetteOnPlane(LMXEntity* output, const Mat4& frame, const LMXEntity* source, float offset);

// The convex hull (monotone chain): counter-clockwise from the smallest point (by x, then y),
// without collinear or repeated points. Fewer than three points come back unchanged. Points with
// a NaN coordinate are left out.
std::vector<Vec2> ConvexHull2D(const std::vector<Vec2>& points);

// Removes every vertex of the mesh below the plane through point with the given normal (used as
// it is, not normalised), after moving the point by offset x normal, with the faces that use it.
// Unless the model matrix is exactly the identity, the plane is first brought into the mesh's
// local frame. False, nothing done, for a null mesh. The caller refreshes the box and uploads.
bool CutMeshBelowPlane(Vec3 point, Vec3 normal, float offset, LMXMeshExt* mesh, const Mat4& model);

}  // namespace LMX
