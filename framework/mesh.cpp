/*
 * Holds a mesh's geometry together with its placement, bounding box and vertex selection. Vertices
 * and box are in the mesh's own frame, and the model matrix (rotation, then translation) carries
 * them into the world. ApplyTransform bakes that matrix into vertices and normals and then clears
 * it. TranslateVertices, TransformVertices and ScaleAboutOrigin leave the box as it was, so
 * UpdateBoundingBox must follow them before the box is used.
 */
#include "framework/mesh.h"

#include "framework/spatial.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace LMX {

// Swapping with empty temporaries gives the memory back; clear() would keep the capacity.
void LMXMesh::Clear() {
    std::vector<Vec3>().swap(vertices);
    std::vector<Face>().swap(faces);
    std::vector<Vec3>().swap(normals);
    std::vector<Color4>().swap(colours);
    std::vector<Vec2>().swap(texcoords);
}

void LMXMeshExt::CopyFrom(const LMXMeshExt& source) {
    if (this == &source) return;
    // Set aside because the assignment overwrites it. The kept indices are not checked against the
    // new vertex count.
    std::vector<uint32_t> keep = std::move(selection);
    *this = source;
    selection = std::move(keep);
}

void LMXMeshExt::AssignMesh(const LMXMesh* source) {
    if (source == nullptr) {
        LMXMesh::Clear();
    } else if (source != static_cast<const LMXMesh*>(this)) {
        // The cast limits the copy to the LMXMesh part, so placement and name stay.
        static_cast<LMXMesh&>(*this) = *source;
    }
    UpdateBoundingBox();
}

void LMXMeshExt::Reset() {
    LMXMesh::Clear();
    boxMin = boxMax = {0, 0, 0};
    rotation = {0, 0, 0, 1};
    translation = {0, 0, 0};
    name = "Unnamed";
}

void LMXMeshExt::ResetTransform() {
    rotation = {0, 0, 0, 1};
    translation = {0, 0, 0};
}

Mat4 LMXMeshExt::GetModelMatrix() const {
    Mat3 r;
    QuatToMat3(r, rotation);
    return Mat4FromRotationTranslation(r, translation);
}

// Keeps only what a rotation and a translation can hold; GetModelMatrix gives the same matrix back
// only if m was rigid.
void LMXMeshExt::SetModelMatrix(const Mat4& m) {
    translation = {m[12], m[13], m[14]};
    Mat4ToQuat(rotation, m);
}

Vec3 LMXMeshExt::GetCenter() const { return (boxMin + boxMax) * 0.5f; }
float LMXMeshExt::GetDiagonal() const { return Length(boxMax - boxMin); }
// The centre of the local box carried into the world, not the centre of a box around the world
// positions.
Vec3 LMXMeshExt::GetWorldCenter() const { return Mat4TransformPoint(GetModelMatrix(), GetCenter()); }

void LMXMeshExt::UpdateBoundingBox() {
    if (vertices.empty()) {
        boxMin = boxMax = {0, 0, 0};
        return;
    }
    ComputeBoundingBox(boxMin, boxMax, vertices);
}

bool LMXMeshExt::ApplyTransform() {
    const bool zeroT = translation.x == 0 && translation.y == 0 && translation.z == 0;
    // An exact test: the quaternion (0, 0, 0, -1) is also no rotation, but it takes the long way
    // and returns true.
    const bool identR = rotation.x == 0 && rotation.y == 0 && rotation.z == 0 && rotation.w == 1;
    if (zeroT && identR) return false;
    // The matrix must be taken before ResetTransform clears it, and the box measured after the
    // vertices moved.
    TransformVertices(GetModelMatrix(), 0);
    ResetTransform();
    UpdateBoundingBox();
    return true;
}

void LMXMeshExt::TranslateVertices(Vec3 offset, size_t firstIndex) {
    if (offset.x == 0 && offset.y == 0 && offset.z == 0) return;
    TranslatePoints(vertices, offset, firstIndex);
}

// Each vertex ends, up to rounding, at factor times its old world position, whatever frameOffset
// is; the offset (null means zero) picks the mesh point that moves to about the mesh's origin, so
// far vertices become small numbers. Unrotated with factor 2, translation 10, offset 100 and a
// vertex at 103: the new translation is 220, the vertex 6, and the world position 226 = 2 * 113.
void LMXMeshExt::ScaleAboutOrigin(double factor, const double frameOffset[3]) {
    const double o[3] = {frameOffset ? frameOffset[0] : 0.0, frameOffset ? frameOffset[1] : 0.0,
                         frameOffset ? frameOffset[2] : 0.0};
    double r[9];
    QuatToRowMajor(rotation, r);
    // Where the frame offset lies in the world, scaled: the new translation's float-exact part and
    // the rest, which the vertices hold turned back into the mesh's frame.
    double t[3];
    for (int i = 0; i < 3; ++i)
        t[i] = (double(i == 0 ? translation.x : i == 1 ? translation.y : translation.z) + r[3 * i] * o[0] +
                r[3 * i + 1] * o[1] + r[3 * i + 2] * o[2]) *
               factor;
    Vec3 kept;
    double rest[3];
    SplitFarTranslation(t, kept, rest);
    double local[3];
    // Multiplies by the transpose of r, which for a rotation is its inverse.
    for (int i = 0; i < 3; ++i) local[i] = r[i] * rest[0] + r[3 + i] * rest[1] + r[6 + i] * rest[2];
    Vec3* v = vertices.data();
    const int64_t n = static_cast<int64_t>(vertices.size());
#pragma omp parallel for schedule(static) if (n > 65536)
    // The offset is subtracted in double before the result is rounded to float, so no digits are
    // lost to a large offset.
    for (int64_t i = 0; i < n; ++i)
        v[i] = {static_cast<float>((v[i].x - o[0]) * factor + local[0]), static_cast<float>((v[i].y - o[1]) * factor + local[1]),
                static_cast<float>((v[i].z - o[2]) * factor + local[2])};
    translation = kept;
}

void LMXMeshExt::TransformVertices(const Mat4& m4, size_t firstIndex) {
    TransformPointsAndNormals(vertices, normals, m4, firstIndex);
}

namespace {
// Rebuilds a selection through one bit per vertex; indices at or above the vertex count are ignored.
void EditSelection(std::vector<uint32_t>& selection, const std::vector<uint32_t>& indices, size_t vertexCount,
                   bool set) {
    // The bits drop duplicates and bring the result into ascending order. Selection {5, 2} with
    // {2, 9} removed from 6 vertices leaves {5}.
    std::vector<bool> bits(vertexCount, false);
    for (uint32_t i : selection)
        if (i < vertexCount) bits[i] = true;
    for (uint32_t i : indices)
        if (i < vertexCount) bits[i] = set;
    selection.clear();
    for (size_t i = 0; i < vertexCount; ++i)
        if (bits[i]) selection.push_back(static_cast<uint32_t>(i));
}
}  // namespace

// The first list keeps its order and repeats; later ones merge. {4, 1, 4} is stored as given, and
// adding {2} then makes it {1, 2, 4}.
void LMXMeshExt::SelectVertices(const std::vector<uint32_t>& indices) {
    const size_t n = vertices.size();
    if (selection.empty()) {
        // The given list becomes the selection as it stands, minus indices that name no vertex.
        selection.reserve(indices.size());
        for (uint32_t i : indices)
            if (i < n) selection.push_back(i);
        return;
    }
    EditSelection(selection, indices, n, true);
}

void LMXMeshExt::DeselectVertices(const std::vector<uint32_t>& indices) {
    if (selection.empty()) return;
    EditSelection(selection, indices, vertices.size(), false);
}

}  // namespace LMX
