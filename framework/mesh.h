// Mesh records: the bare geometry (LMXMesh) and a mesh living in a scene (LMXMeshExt).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/image.h"
#include "framework/math.h"

namespace shapes {
struct Mesh;
}

namespace LMX {

using Face = std::array<uint32_t, 3>;
// Four bytes per vertex: byte 0 alpha (read only by shader mode 8), bytes 1..3 red, green, blue.
using Color4 = std::array<uint8_t, 4>;
// Three bytes red, green, blue: the colours given to the display-mesh generators.
using RGB8 = std::array<uint8_t, 3>;

class BitMask;
struct LMXMeshExt;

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

    // Mesh algorithms (mesh_topology.cpp, mesh_edit.cpp, downsample.cpp).
    // Area-weighted vertex normals from the faces; false for a point cloud.
    bool ComputeNormals();
    // Appends the source's arrays; an attribute survives only when both sides have it.
    void Append(const LMXMesh& source);
    // Appends every listed mesh in world space; false for an empty list.
    bool MergeMeshes(const std::vector<LMXMeshExt*>& meshes);
    // One averaged point per occupied cell; faces and texcoords are dropped. Returns the vertices removed.
    uint64_t VoxelDownsample(float cellSize, uint32_t minPoints);

    // Display meshes of the viewer. The line and grid generators append vertices and colours
    // (MakeBoxLines replaces the vertices); the solid shapes replace vertices, faces, normals and
    // texture coordinates and answer false when no shape could be made.
    void MakeAxes(float length, RGB8 x, RGB8 y, RGB8 z);
    void MakeBoxLines(Vec3 min, Vec3 max);
    void MakeGridLines(Vec3 centre, int n, float cellSize, RGB8 colour);
    void MakeChessGrid(Vec3 centre, int n, float cellSize, RGB8 a, RGB8 b);
    bool MakeDisc(float radius);
    bool MakeCylinder(float radius, float height);
    bool MakePlane(Vec2 extent, float thickness, int slices, int stacks);
    bool MakeSphere(float radius);
    bool FromParShapes(std::unique_ptr<shapes::Mesh> kitMesh);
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
    // Scales the placed mesh about the world origin by a unit factor, in double precision: the
    // translation becomes the float-exact part of its scaled value (FloatExactPart) and the
    // vertices, in the mesh's own frame, carry the rest, so a mesh far from the origin keeps its
    // precision in any unit. With `frameOffset` (in the mesh's own frame, where its vertices lie
    // far from that frame's origin: ChooseVertexOffset), the vertices less that offset are scaled
    // and the offset goes into the translation, so that they keep their digits too. Rotation and
    // normals are unchanged; the box is not updated.
    void ScaleAboutOrigin(double factor, const double frameOffset[3] = nullptr);
    void TransformVertices(const Mat4& m4, size_t firstIndex = 0);
    void SelectVertices(const std::vector<uint32_t>& indices);
    void DeselectVertices(const std::vector<uint32_t>& indices);

    // Mesh algorithms, in local coordinates; counts are of removed elements unless said otherwise.
    bool FlipNormals(const std::vector<uint32_t>& indices);
    uint64_t RemoveVerticesByMask(const BitMask& vertexMask);
    uint64_t RemovePointsByMask(const BitMask& vertexMask);
    uint64_t RemoveUnreferencedVertices();
    uint64_t RemoveFacesByMask(const BitMask& faceMask);
    uint64_t RemoveVertices(std::vector<uint32_t> indices);
    uint64_t ErodeBorder(int32_t passes);
    uint64_t CutBelowPlane(Vec3 point, Vec3 normal);
    // Both return this mesh's resulting vertex count.
    uint64_t ExtractByVertices(const LMXMesh& source, const std::vector<uint32_t>& indices);
    uint64_t ExtractPoints(const LMXMesh& source, const std::vector<uint32_t>& indices);
    uint64_t RandomSubsample(float keepFraction);
    uint64_t DecimateByStep(uint32_t step);
    uint64_t MergeCloseVertices(float distance, Vec3 boxMin, Vec3 boxMax);
    // Mean point spacing (point cloud) or mean face edge length (mesh); NaN without vertices.
    float GetAveragePointDistance(uint64_t sampleCount) const;
    float GetAveragePointDistance(Vec3 boxMin, Vec3 boxMax, uint64_t sampleCount) const;

private:
    // Drops every vertex that no face names; a mesh whose faces are all gone loses all its vertices.
    uint64_t DropUnreferencedAfterFaceEdit();
};

}  // namespace LMX
