// Voxel grids: one averaged point per occupied cubic cell, with averaged normals and colours when
// the grid kind carries them. The mesh operations (voxel, random and stepped down-sampling, merging
// of close vertices) are members of the mesh records (framework/mesh.h).
#pragma once

#include <cstdint>
#include <vector>

#include "framework/math.h"
#include "framework/mesh.h"
#include "framework/voxel_table.h"

namespace LMX {

// Cell of a coordinate: c / cellSize in single precision, rounded half away from zero. False when
// a quotient is not finite or does not fit in int32: such a point belongs to no cell.
bool ComputeVoxelKey(Vec3 p, float cellSize, VoxelKey& key);

namespace detail {
struct VoxelCell {
    VoxelKey key;
    uint32_t hash;
    float sum[3];
    int32_t count;
};
struct VoxelCellNormals : VoxelCell {
    float normal[3];
};
struct VoxelCellColors : VoxelCell {
    uint64_t colour[3];
};
struct VoxelCellNormalsColors : VoxelCellNormals {
    uint64_t colour[3];
};

template <class Cell>
class VoxelGridBase {
public:
    explicit VoxelGridBase(float cellSize) : mCellSize(cellSize) {}
    float CellSize() const { return mCellSize; }
    size_t CellCount() const { return mTable.CellCount(); }
    // Adds every vertex; normals and colours are added where the arrays hold an element for it.
    void AddMesh(const LMXMesh& mesh);

protected:
    void Add(const Vec3* points, size_t n, const Vec3* normals, size_t normalCount, const Color4* colours,
             size_t colourCount);
    void Extract(std::vector<Vec3>& vertices, std::vector<Vec3>* normals, std::vector<Color4>* colours,
                 uint32_t minPoints) const;

    float mCellSize;
    VoxelTable<Cell> mTable;
};

extern template class VoxelGridBase<VoxelCell>;
extern template class VoxelGridBase<VoxelCellNormals>;
extern template class VoxelGridBase<VoxelCellColors>;
extern template class VoxelGridBase<VoxelCellNormalsColors>;
}  // namespace detail

// Positions only.
class VoxelGrid : public detail::VoxelGridBase<detail::VoxelCell> {
public:
    using VoxelGridBase::VoxelGridBase;
    // Empties the mesh and fills its vertices: one point per cell of at least minPoints points
    // (every cell when minPoints is below 2).
    void ExtractAverages(LMXMesh& out, uint32_t minPoints) const;
};

// Positions and colours; the points come out with zero normals.
class VoxelGridColors : public detail::VoxelGridBase<detail::VoxelCellColors> {
public:
    using VoxelGridBase::VoxelGridBase;
    void ExtractAverages(std::vector<Vec3>& vertices, std::vector<Vec3>& normals, std::vector<Color4>& colours,
                         uint32_t minPoints) const;
};

// Positions and normals.
class VoxelGridNormals : public detail::VoxelGridBase<detail::VoxelCellNormals> {
public:
    using VoxelGridBase::VoxelGridBase;
    // Adds each point with the normal of the same index (points beyond the normals add no normal).
    void AddPoints(const std::vector<Vec3>& points, const std::vector<Vec3>& normals);
    // Adds copies of the arrays transformed by the matrix as a mesh's vertices and normals are.
    void AddTransformedPoints(const Mat4& m, const std::vector<Vec3>& points, const std::vector<Vec3>& normals);
    void ExtractAverages(std::vector<Vec3>& vertices, std::vector<Vec3>& normals, uint32_t minPoints) const;
};

// Positions, normals and colours.
class VoxelGridNormalsColors : public detail::VoxelGridBase<detail::VoxelCellNormalsColors> {
public:
    using VoxelGridBase::VoxelGridBase;
    void ExtractAverages(std::vector<Vec3>& vertices, std::vector<Vec3>& normals, std::vector<Color4>& colours,
                         uint32_t minPoints) const;
};

}  // namespace LMX
