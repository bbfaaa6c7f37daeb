// Generated display meshes: axis triads, box outlines, the ground's grid and chessboard, and
// the solid shapes of the geometry entities.
#include <cmath>
#include <utility>

#include "framework/mesh.h"
#include "kits/shapes/shapes.h"
#include "framework/mesh_topology.h"

namespace LMX {

namespace {
// Color4 takes alpha first, then red, green and blue.
Color4 WithAlpha(RGB8 c, uint8_t alpha) { return {alpha, c[0], c[1], c[2]}; }

// 255 at the grid centre falling to 0 at the grid's half extent r and beyond.
uint8_t FadeAlpha(Vec3 p, Vec3 centre, float r) {
    // Written as a negated test so that a NaN radius also ends here, before the division.
    if (!(r > 0)) return 0;
    const float d = Length(p - centre);
    // Halfway out, r = 10 and d = 5 give 127.5, floored to 127. The clamp to 0 keeps points beyond
    // r, such as the grid's corners, from turning into a negative value that the cast could not
    // hold.
    return static_cast<uint8_t>(std::floor(std::max(0.0f, r - d) / r * 255.0f));
}
}  // namespace

// Each axis is three separate segments from the tip: the shaft and two barbs, so 18 vertices in
// all. For length 2 the barbs of x run from (2, 0, 0) to (1.9, 0.1, 0) and (1.9, -0.1, 0).
// Vertices and colours are appended, so the mesh should start empty.
void LMXMesh::MakeAxes(float length, RGB8 x, RGB8 y, RGB8 z) {
    const float L = length, h = 0.05f * length;
    const Vec3 tips[3] = {{L, 0, 0}, {0, L, 0}, {0, 0, L}};
    const Vec3 arrows[3][2] = {{{L - h, h, 0}, {L - h, -h, 0}},
                               {{0, L - h, h}, {0, L - h, -h}},
                               {{h, 0, L - h}, {-h, 0, L - h}}};
    const RGB8 axisColours[3] = {x, y, z};
    for (int axis = 0; axis < 3; ++axis) {
        const Vec3 tip = tips[axis];
        for (Vec3 v : {tip, Vec3{0, 0, 0}, tip, arrows[axis][0], tip, arrows[axis][1]}) {
            vertices.push_back(v);
            colours.push_back(WithAlpha(axisColours[axis], 255));
        }
    }
}

void LMXMesh::MakeBoxLines(Vec3 mn, Vec3 mx) {
    const Vec3 c[8] = {{mn.x, mn.y, mn.z}, {mn.x, mx.y, mn.z}, {mx.x, mn.y, mn.z}, {mx.x, mx.y, mn.z},
                       {mn.x, mn.y, mx.z}, {mx.x, mn.y, mx.z}, {mn.x, mx.y, mx.z}, {mx.x, mx.y, mx.z}};
    // Corners 5 and 6 do not follow the order of corners 1 and 2, which is why the Z edges are {1,
    // 6} and {2, 5}. Changing the corner table means changing these indices too.
    static const int edges[12][2] = {{0, 1}, {0, 2}, {1, 3}, {2, 3}, {4, 5}, {4, 6},
                                     {5, 7}, {6, 7}, {0, 4}, {1, 6}, {2, 5}, {3, 7}};
    vertices.clear();
    vertices.reserve(24);
    for (const auto& e : edges) {
        vertices.push_back(c[e[0]]);
        vertices.push_back(c[e[1]]);
    }
}

// n counts cells on each side of the centre, and y stays constant. Lines are cut at each cell so
// that the fade, stored per vertex, can follow the distance along them; a whole line would blend
// only between its two ends. The result is 8n(2n + 1) vertices, 1680 for n = 10.
void LMXMesh::MakeGridLines(Vec3 centre, int n, float s, RGB8 colour) {
    if (n <= 0) return;
    const float r = float(n) * s, y = centre.y;
    auto add = [&](Vec3 p) {
        vertices.push_back(p);
        colours.push_back(WithAlpha(colour, FadeAlpha(p, centre, r)));
    };
    for (int i = -n; i <= n; ++i)
        for (int j = -n; j < n; ++j) {
            const float z = centre.z + float(i) * s;
            add({centre.x + float(j) * s, y, z});
            add({centre.x + float(j + 1) * s, y, z});
        }
    for (int j = -n; j < n; ++j)
        for (int k = -n; k <= n; ++k) {
            const float x = centre.x + float(k) * s;
            add({x, y, centre.z + float(j) * s});
            add({x, y, centre.z + float(j + 1) * s});
        }
}

void LMXMesh::MakeChessGrid(Vec3 centre, int n, float s, RGB8 a, RGB8 b) {
    if (n <= 0) return;
    const float r = float(n) * s, y = centre.y;
    for (int i = -n; i < n; ++i)
        for (int j = -n; j < n; ++j) {
            const float x0 = centre.x + float(j) * s, x1 = x0 + s;
            const float z0 = centre.z + float(i) * s, z1 = z0 + s;
            // The & 1 test also works for the negative indices: -1 & 1 is 1, while -1 % 2 would be
            // -1 and would not match the 1 of a positive odd index.
            const RGB8 colour = ((i & 1) != (j & 1)) ? b : a;
            // Two triangles without shared indices, six vertices per cell. The colour is the same
            // over the cell, but alpha is taken at each corner, so neighbouring cells fade without
            // a step.
            for (Vec3 p : {Vec3{x0, y, z0}, Vec3{x0, y, z1}, Vec3{x1, y, z1}, Vec3{x0, y, z0}, Vec3{x1, y, z1},
                           Vec3{x1, y, z0}}) {
                vertices.push_back(p);
                colours.push_back(WithAlpha(colour, FadeAlpha(p, centre, r)));
            }
        }
}

bool LMXMesh::MakeDisc(float radius) {
    auto kit = shapes::CreateParametricCone(100, 100);
    if (!kit) return false;
    // Scaling Z to zero flattens the cone into the disc; the radius is applied afterwards.
    shapes::Scale(*kit, 1, 1, 0);
    shapes::Scale(*kit, radius, radius, 1);
    return FromParShapes(std::move(kit));
}

bool LMXMesh::MakeCylinder(float radius, float height) {
    auto kit = shapes::CreateParametricCylinder(100, 100);
    if (!kit) return false;
    // Centred while still at unit size: a Z span of 0 to 1 becomes -0.5 to 0.5, and a height of 4
    // then gives -2 to 2. After the scaling the shift would have to depend on the height.
    shapes::Translate(*kit, 0, 0, -0.5f);
    shapes::Scale(*kit, radius, radius, height);
    return FromParShapes(std::move(kit));
}

bool LMXMesh::MakePlane(Vec2 extent, float thickness, int slices, int stacks) {
    auto kit = shapes::CreateParametricPlane(slices, stacks);
    if (!kit) return false;
    shapes::Translate(*kit, -0.5f, -0.5f, 0);
    shapes::Scale(*kit, extent.x, extent.y, thickness);
    return FromParShapes(std::move(kit));
}

bool LMXMesh::MakeSphere(float radius) {
    auto kit = shapes::CreateSubdividedSphere(4);
    if (!kit) return false;
    shapes::Scale(*kit, radius, radius, radius);
    return FromParShapes(std::move(kit));
}

// Takes ownership of the kit mesh and replaces the geometry with it. Normals and texture
// coordinates are copied only when there is one for each point; otherwise the array is left empty,
// so it never has a length that disagrees with vertices.
bool LMXMesh::FromParShapes(std::unique_ptr<shapes::Mesh> kit) {
    if (!kit) return false;
    const size_t n = kit->PointCount();
    vertices.resize(n);
    for (size_t i = 0; i < n; ++i) vertices[i] = {kit->points[3 * i], kit->points[3 * i + 1], kit->points[3 * i + 2]};
    normals.clear();
    if (kit->normals.size() == n * 3) {
        normals.resize(n);
        for (size_t i = 0; i < n; ++i)
            normals[i] = {kit->normals[3 * i], kit->normals[3 * i + 1], kit->normals[3 * i + 2]};
    }
    texcoords.clear();
    if (kit->tcoords.size() == n * 2) {
        texcoords.resize(n);
        for (size_t i = 0; i < n; ++i) texcoords[i] = {kit->tcoords[2 * i], kit->tcoords[2 * i + 1]};
    }
    faces.resize(kit->TriangleCount());
    for (size_t f = 0; f < faces.size(); ++f)
        faces[f] = {kit->triangles[3 * f], kit->triangles[3 * f + 1], kit->triangles[3 * f + 2]};
    colours.clear();
    kit.reset();
    // Has to come after the faces are filled, as the normals are computed from them.
    if (normals.empty()) ComputeVertexNormals(normals, vertices, faces);
    return true;
}

}  // namespace LMX
