// Generated solid shapes: parametric surfaces (cone, cylinder, plane) on a slices x stacks grid and
// a subdivided icosphere. Every mesh carries positions, outward normals and 32-bit triangle indices;
// the parametric ones also carry their (u, v) grid coordinates as texture coordinates.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace shapes {

struct Mesh {
    std::vector<float> points;        // 3 per point
    std::vector<uint32_t> triangles;  // 3 per triangle, counter-clockwise seen from outside
    std::vector<float> normals;       // 3 per point, or empty
    std::vector<float> tcoords;       // 2 per point, or empty

    uint32_t PointCount() const { return static_cast<uint32_t>(points.size() / 3); }
    uint32_t TriangleCount() const { return static_cast<uint32_t>(triangles.size() / 3); }
};

// Cone of radius 1 at z = 0 narrowing to its tip at (0, 0, 1). Null for slices < 3 or stacks < 1.
std::unique_ptr<Mesh> CreateParametricCone(int slices, int stacks);
// Open cylinder of radius 1 around the Z axis, z from 0 to 1. Null for slices < 3 or stacks < 1.
std::unique_ptr<Mesh> CreateParametricCylinder(int slices, int stacks);
// Unit square [0, 1] x [0, 1] in the plane z = 0, facing +Z. Null for slices < 1 or stacks < 1.
std::unique_ptr<Mesh> CreateParametricPlane(int slices, int stacks);
// Icosahedron subdivided `subdivisions` times, projected onto the unit sphere, with shared
// vertices (20 * 4^n triangles, 10 * 4^n + 2 points). Null for a negative count or above 8.
std::unique_ptr<Mesh> CreateSubdividedSphere(int subdivisions);

// Scales the points; normals follow the inverse transpose and are renormalised. A zero scale
// flattens the mesh along that axis, and its normals then point along that axis.
void Scale(Mesh& mesh, float x, float y, float z);
void Translate(Mesh& mesh, float x, float y, float z);

}  // namespace shapes
