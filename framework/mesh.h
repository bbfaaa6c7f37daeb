// Mesh records: the bare geometry (LMXMesh) and a mesh living in a scene (LMXMeshExt).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/image.h"
#include "framework/math.h"

namespace LMX {

using Face = std::array<uint32_t, 3>;
// Four bytes per vertex: byte 0 alpha (read only by shader mode 8), bytes 1..3 red, green, blue.
using Color4 = std::array<uint8_t, 4>;

// Five parallel arrays; normals, colours and texcoords are empty or hold one element per vertex.
struct LMXMesh {
    std::vector<Vec3> vertices;
    std::vector<Face> faces;
    std::vector<Vec3> normals;
    std::vector<Color4> colours;
    std::vector<Vec2> texcoords;

    void Clear();
    bool HasFaces() const { return !faces.empty(); }
    bool IsPointCloud() const { return faces.empty(); }
};

struct LMXMeshExt : LMXMesh {
    std::string name = "Unnamed";
    Vec3 translation{0, 0, 0};
    Quat rotation{0, 0, 0, 1};
    Vec3 boxMin{0, 0, 0};
    Vec3 boxMax{0, 0, 0};
    LMXImage texture;
    std::vector<uint32_t> selection;

    // Like assignment, but keeps this record's own selection.
    void CopyFrom(const LMXMeshExt& source);
    // Copies the five arrays only (null clears them), then recomputes the box.
    void AssignMesh(const LMXMesh* source);
    void Reset();
    void ResetTransform();
    Mat4 GetModelMatrix() const;
    void SetModelMatrix(const Mat4& m);
    Vec3 GetCenter() const;
    float GetDiagonal() const;
    Vec3 GetWorldCenter() const;
    void UpdateBoundingBox();
    // Bakes the placement into the vertex data; false when the placement is the identity.
    bool ApplyTransform();
    void TranslateVertices(Vec3 offset, size_t firstIndex = 0);
    void TransformVertices(const Mat4& m4, size_t firstIndex = 0);
    void SelectVertices(const std::vector<uint32_t>& indices);
    void DeselectVertices(const std::vector<uint32_t>& indices);
};

}  // namespace LMX
