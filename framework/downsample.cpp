/*
 * Thins meshes and point clouds by averaging per voxel, by random or stepped selection, and by
 * merging close vertices. The voxel grids share one template: Add turns points into records that
 * the table folds into cells, and Extract divides the cell sums by their counts and appends the
 * results. VoxelDownsample picks the grid kind from the mesh's full-length arrays, feeds the mesh
 * in, empties it and refills it. The other operations edit the mesh in place and, when it has
 * faces, must keep face indices and vertex arrays in step.
 */
#include "framework/downsample.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>
#include <random>
#include <type_traits>

#include "framework/kdtree.h"
#include "framework/mesh_parallel.h"
#include "framework/mesh_topology.h"
#include "framework/scratch.h"
#include "framework/spatial.h"

namespace LMX {

using detail::kParallelMin;

// ---- Voxel keys and grids ---------------------------------------------------------------------

namespace {
// The nearest integer, halves away from zero; false when it is not finite or outside int32.
inline bool CellIndex(float c, float cellSize, int32_t& out) {
    // Rounding goes through the remainder instead of adding 0.5, because in float 0.49999997 + 0.5
    // becomes 1. Here 2.5 gives i = 2, r = 0.5 and so 3; -2.5 gives -2, -0.5 and so -3.
    const float q = c / cellSize;
    if (std::fabs(q) < 8388608.0f) {
        // Below 2^23 the fraction q - trunc(q) is exact.
        int32_t i = static_cast<int32_t>(q);
        const float r = q - static_cast<float>(i);
        i += (r >= 0.5f) - (r <= -0.5f);
        out = i;
        return true;
    }
    // From 2^23 on every float is a whole number; NaN fails both tests.
    if (!(q >= -2147483648.0f && q < 2147483648.0f)) return false;
    out = static_cast<int32_t>(q);
    return true;
}
}  // namespace

bool ComputeVoxelKey(Vec3 p, float cellSize, VoxelKey& key) {
    // Evaluation stops at the first axis that fails, so after false the key may be partly written
    // and must not be used.
    return CellIndex(p.x, cellSize, key.x) && CellIndex(p.y, cellSize, key.y) && CellIndex(p.z, cellSize, key.z);
}

namespace detail {

namespace {
struct Nothing {};
// What a point brings to its cell, gathered before the points are sorted by partition.
template <bool N, bool C>
struct VoxelRecord {
    VoxelKey key;
    uint32_t hash;
    Vec3 p;
    [[no_unique_address]] std::conditional_t<N, Vec3, Nothing> n;
    [[no_unique_address]] std::conditional_t<C, Color4, Nothing> c;
    bool hasNormal;
    bool hasColour;
};
}  // namespace

template <class Cell>
void VoxelGridBase<Cell>::Add(const Vec3* points, size_t n, const Vec3* normals, size_t normalCount,
                              const Color4* colours, size_t colourCount) {
    // The cell type alone decides what is gathered: a cell with a normal or colour member switches
    // on the matching code here and in Extract.
    constexpr bool kNormals = requires(Cell c) { c.normal; };
    constexpr bool kColours = requires(Cell c) { c.colour; };
    using Record = VoxelRecord<kNormals, kColours>;
    const float cellSize = mCellSize;
    mTable.template Add<Record>(
        n,
        [&](size_t i, Record& r) {
            r.p = points[i];
            if constexpr (kNormals) {
                // The attribute arrays may be shorter than the points. The flag stops the fold
                // step from reading a normal or colour that was never filled in.
                r.hasNormal = i < normalCount;
                if (r.hasNormal) r.n = normals[i];
            }
            if constexpr (kColours) {
                r.hasColour = i < colourCount;
                if (r.hasColour) r.c = colours[i];
            }
            return ComputeVoxelKey(r.p, cellSize, r.key);
        },
        [&](const Record& r, Cell& c) {
            // The sums and the count rely on a new cell starting at zero. This count is also the
            // divisor for normals and colours, and it includes points that brought neither.
            c.count += 1;
            c.sum[0] += r.p.x;
            c.sum[1] += r.p.y;
            c.sum[2] += r.p.z;
            if constexpr (kNormals) {
                if (r.hasNormal) {
                    c.normal[0] += r.n.x;
                    c.normal[1] += r.n.y;
                    c.normal[2] += r.n.z;
                }
            }
            if constexpr (kColours) {
                // Element 0 of a colour is left out of the sums, and Extract writes it as 0.
                // Integer sums keep the result independent of the order of addition.
                if (r.hasColour)
                    for (int k = 0; k < 3; ++k) c.colour[k] += r.c[k + 1];
            }
        });
}

template <class Cell>
void VoxelGridBase<Cell>::AddMesh(const LMXMesh& mesh) {
    Add(mesh.vertices.data(), mesh.vertices.size(), mesh.normals.data(), mesh.normals.size(), mesh.colours.data(),
        mesh.colours.size());
}

template <class Cell>
void VoxelGridBase<Cell>::Extract(std::vector<Vec3>& vertices, std::vector<Vec3>* normals,
                                  std::vector<Color4>* colours, uint32_t minPoints) const {
    // Works in two passes: count the passing cells per partition, then write. The output is
    // appended, so callers that want only the cells must pass empty vectors.
    constexpr bool kNormals = requires(Cell c) { c.normal; };
    constexpr bool kColours = requires(Cell c) { c.colour; };
    constexpr size_t P = VoxelTable<Cell>::kPartitions;
    const size_t cells = mTable.CellCount();
    vertices.reserve(vertices.size() + cells);
    if (normals) normals->reserve(normals->size() + cells);
    if (colours) colours->reserve(colours->size() + cells);
    // Both sides are widened to 64 bits because the count is signed and minPoints is unsigned; a
    // minimum above the int32 range then simply passes no cell.
    auto passes = [minPoints](const Cell& c) { return minPoints < 2 || int64_t{c.count} >= int64_t{minPoints}; };
    // Cells come out partition by partition, each partition's cells in the order they were made.
    std::vector<size_t> start(P + 1, 0);
#pragma omp parallel for schedule(dynamic, 1) if (cells > kParallelMin) num_threads(::LMX::detail::ThreadCount())
    for (size_t p = 0; p < P; ++p) {
        const auto& list = mTable.Cells(p);
        start[p + 1] = static_cast<size_t>(std::count_if(list.begin(), list.end(), passes));
    }
    // A running sum turns counts into offsets: counts 3, 0, 2 give starts 0, 3, 3, 5. Each
    // partition then owns its own output range, so the threads write without locks.
    for (size_t p = 0; p < P; ++p) start[p + 1] += start[p];
    const size_t base = vertices.size();
    vertices.resize(base + start[P]);
    // All requested arrays get the same final length, which keeps a point's normal and colour at
    // the index of its position.
    if (normals) normals->resize(base + start[P]);
    if (colours) colours->resize(base + start[P]);
#pragma omp parallel for schedule(dynamic, 1) if (cells > kParallelMin) num_threads(::LMX::detail::ThreadCount())
    for (size_t p = 0; p < P; ++p) {
        size_t o = base + start[p];
        for (const Cell& c : mTable.Cells(p)) {
            if (!passes(c)) continue;
            const float count = static_cast<float>(c.count);
            vertices[o] = {c.sum[0] / count, c.sum[1] / count, c.sum[2] / count};
            if (normals) {
                // Grids whose cells hold no normals still write this zero vector when a normal
                // array is requested.
                Vec3 nrm{0, 0, 0};
                if constexpr (kNormals) {
                    const float x = c.normal[0], y = c.normal[1], z = c.normal[2];
                    // Opposite normals can cancel to zero, and dividing by that length would give
                    // NaN. Such sums, and those already NaN, get a fixed unit direction instead.
                    if ((x == 0 && y == 0 && z == 0) || std::isnan(x) || std::isnan(y) || std::isnan(z)) {
                        nrm = {0, 0, -1};
                    } else {
                        const Vec3 m{x / count, y / count, z / count};
                        nrm = m / Length(m);
                    }
                }
                (*normals)[o] = nrm;
            }
            if constexpr (kColours) {
                if (colours) {
                    Color4 col{0, 0, 0, 0};
                    for (int k = 0; k < 3; ++k)
                        col[k + 1] = static_cast<uint8_t>(static_cast<float>(c.colour[k]) / count);
                    (*colours)[o] = col;
                }
            }
            // Moves on only for cells that passed, matching the count that sized this partition's
            // range.
            ++o;
        }
    }
}

// The template bodies are visible only here and the header declares these instantiations extern,
// so a new cell type needs a line in both places.
template class VoxelGridBase<VoxelCell>;
template class VoxelGridBase<VoxelCellNormals>;
template class VoxelGridBase<VoxelCellColors>;
template class VoxelGridBase<VoxelCellNormalsColors>;

}  // namespace detail

void VoxelGrid::ExtractAverages(LMXMesh& out, uint32_t minPoints) const {
    // Extract appends, so the mesh has to be emptied first. The other grid kinds append to the
    // vectors they are given.
    out.Clear();
    Extract(out.vertices, nullptr, nullptr, minPoints);
}

void VoxelGridColors::ExtractAverages(std::vector<Vec3>& vertices, std::vector<Vec3>& normals,
                                      std::vector<Color4>& colours, uint32_t minPoints) const {
    Extract(vertices, &normals, &colours, minPoints);
}

void VoxelGridNormals::AddPoints(const std::vector<Vec3>& points, const std::vector<Vec3>& normals) {
    Add(points.data(), points.size(), normals.data(), normals.size(), nullptr, 0);
}

void VoxelGridNormals::AddTransformedPoints(const Mat4& m, const std::vector<Vec3>& points,
                                            const std::vector<Vec3>& normals) {
    // Works on copies because the transform is done in place and the caller's arrays are const.
    std::vector<Vec3> p = points, n = normals;
    TransformPointsAndNormals(p, n, m, 0);
    AddPoints(p, n);
}

void VoxelGridNormals::ExtractAverages(std::vector<Vec3>& vertices, std::vector<Vec3>& normals,
                                       uint32_t minPoints) const {
    Extract(vertices, &normals, nullptr, minPoints);
}

void VoxelGridNormalsColors::ExtractAverages(std::vector<Vec3>& vertices, std::vector<Vec3>& normals,
                                             std::vector<Color4>& colours, uint32_t minPoints) const {
    Extract(vertices, &normals, &colours, minPoints);
}

// Returns how many vertices went, and 0 without any change when the size is zero, negative or NaN.
// An attribute array whose length differs from the vertex count is not averaged.
uint64_t LMXMesh::VoxelDownsample(float cellSize, uint32_t minPoints) {
    if (!(cellSize > 0)) return 0;
    const size_t n = vertices.size();
    const bool hasNormals = normals.size() == n;
    const bool hasColours = colours.size() == n;
    // The grid reads this mesh, which is then emptied and refilled from the grid.
    auto refill = [&](auto& grid) {
        grid.AddMesh(*this);
        Clear();
        // The overload is found by signature: the plain grid takes the mesh, the two colour kinds
        // take three arrays and the normals grid takes two. A mesh with colours but no normals
        // therefore comes back with zero normals.
        if constexpr (requires { grid.ExtractAverages(*this, minPoints); }) {
            grid.ExtractAverages(*this, minPoints);
        } else if constexpr (requires { grid.ExtractAverages(vertices, normals, colours, minPoints); }) {
            grid.ExtractAverages(vertices, normals, colours, minPoints);
        } else {
            grid.ExtractAverages(vertices, normals, minPoints);
        }
    };
    if (hasNormals && hasColours) {
        VoxelGridNormalsColors grid(cellSize);
        refill(grid);
    } else if (hasNormals) {
        VoxelGridNormals grid(cellSize);
        refill(grid);
    } else if (hasColours) {
        VoxelGridColors grid(cellSize);
        refill(grid);
    } else {
        VoxelGrid grid(cellSize);
        refill(grid);
    }
    return n - vertices.size();
}

// ---- Random and stepped down-sampling ---------------------------------------------------------

namespace {
// Uniform draw in [0, m) from 32-bit outputs, by rejection: the same numbers on every platform.
uint64_t DrawBelow(std::mt19937& gen, uint64_t m) {
    for (;;) {
        uint64_t ret = 0, mask = 0;
        while (mask < m - 1) {
            ret = (ret << 32) | gen();
            mask = (mask << 32) | 0xFFFFFFFFull;
        }
        if (ret / m < mask / m || mask % m == m - 1) return ret % m;
    }
}
}  // namespace

uint64_t LMXMeshExt::RandomSubsample(float keepFraction) {
    const size_t n = vertices.size();
    if (n == 0 || !(keepFraction > 0 && keepFraction < 1)) return 0;
    // Truncates, so 10 vertices at 0.25 keep 2. A result of 0 leaves the mesh alone instead of
    // emptying it.
    const uint64_t keep = static_cast<uint64_t>(static_cast<float>(n) * keepFraction);
    if (keep == 0) return 0;
    std::vector<uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    // The constant seed makes the choice repeatable: the same vertex count and fraction select the
    // same indices.
    std::mt19937 gen(1);
    // A Fisher-Yates shuffle: position t swaps with a draw from 0..t, itself included, so each
    // permutation is equally likely.
    for (size_t t = 1; t < n; ++t) {
        const uint64_t r = DrawBelow(gen, t + 1);
        if (r != t) std::swap(order[t], order[r]);
    }
    // The front of the shuffled order is the list to remove. The minimum guards the subtraction,
    // since converting a large n to float can round it above n.
    order.resize(n - std::min<uint64_t>(keep, n));
    RemoveVertices(std::move(order));
    return n - vertices.size();
}

namespace {
// Keeps elements 0, step, 2 * step and so on: 10 elements with step 3 keep 0, 3, 6 and 9. Copying
// forward in place works because the source index is never behind the target. An empty array stays
// empty.
template <typename T>
void KeepEveryStep(std::vector<T>& array, size_t step) {
    const size_t kept = (array.size() + step - 1) / step;
    for (size_t j = 1; j < kept; ++j) array[j] = array[j * step];
    array.resize(kept);
}
}  // namespace

// The result counts removed vertices for a point cloud but removed faces for a mesh. Steps 0 and 1
// change nothing.
uint64_t LMXMeshExt::DecimateByStep(uint32_t step) {
    if (step < 2) return 0;
    if (faces.empty()) {
        const size_t n = vertices.size();
        // The same step over each full-length array keeps attributes aligned with their vertices.
        KeepEveryStep(vertices, step);
        KeepEveryStep(normals, step);
        KeepEveryStep(colours, step);
        KeepEveryStep(texcoords, step);
        return n - vertices.size();
    }
    const size_t faceCount = faces.size();
    KeepEveryStep(faces, step);
    DropUnreferencedAfterFaceEdit();
    return faceCount - faces.size();
}

// ---- Merging close vertices -------------------------------------------------------------------

namespace {
// One distinct position. The key holds the bit patterns of the coordinates, not a grid cell, so
// only equal positions share an entry.
struct PositionCell {
    VoxelKey key;
    uint32_t hash;
    uint32_t first;
    uint32_t seen;
};
struct PositionRecord {
    VoxelKey key;
    uint32_t hash;
    uint32_t index;
};
}  // namespace

uint64_t LMXMeshExt::MergeCloseVertices(float distance, Vec3 boxMin, Vec3 boxMax) {
    const size_t n = vertices.size();
    // No pair of points is closer than a distance that is not above 0.
    if (n == 0 || !(distance > 0)) return 0;
    const Vec3* v = vertices.data();

    // Vertices at one position are claimed together in the greedy pass (the first of them claims
    // the others, or an earlier point claims them all), so the tree is built over the distinct
    // positions, numbered in order of first occurrence. Non-finite vertices are never near anything.
    constexpr uint32_t kNone = 0xFFFFFFFFu;
    // Filled completely by the two callbacks: non-finite vertices get kNone in the first, the
    // others get their position's first vertex in the second.
    detail::Scratch<uint32_t> firstOf(n);
    detail::VoxelTable<PositionCell> positions;
    positions.Add<PositionRecord>(
        n,
        [&](size_t i, PositionRecord& r) {
            const Vec3 p = v[i];
            if (!IsFinite(p)) {
                firstOf[i] = kNone;
                return false;
            }
            // Adding 0 turns -0 into +0, so both zeros are one position.
            r.key = {std::bit_cast<int32_t>(p.x + 0.0f), std::bit_cast<int32_t>(p.y + 0.0f),
                     std::bit_cast<int32_t>(p.z + 0.0f)};
            r.index = static_cast<uint32_t>(i);
            return true;
        },
        [&](const PositionRecord& r, PositionCell& c) {
            if (!c.seen) {
                c.seen = 1;
                c.first = r.index;
            }
            firstOf[r.index] = c.first;
        });
    std::vector<uint32_t> distinct;  // first vertex of each distinct position, ascending
    detail::ParallelSelect(n, distinct, [&](size_t i) { return firstOf[i] == i; });
    detail::Scratch<uint32_t> number(n);  // distinct number of each first vertex (set at first vertices)
    detail::Scratch<Vec3> points(distinct.size());
    const size_t distinctCount = distinct.size();
#pragma omp parallel for schedule(static) if (distinctCount > kParallelMin) num_threads(::LMX::detail::ThreadCount())
    for (size_t u = 0; u < distinctCount; ++u) {
        number[distinct[u]] = static_cast<uint32_t>(u);
        points[u] = v[distinct[u]];
    }

    std::vector<uint32_t> groupMap;
    {
        // The tree is needed only to fill groupMap, so this block ends its life before the mesh is
        // edited.
        const PointKdTree tree(points.data(), points.size(), boxMin, boxMax);
        BuildMergeMap(tree, distance, groupMap);
    }

    // Every vertex maps to the first vertex of the position that absorbed its own, or to itself.
    detail::Scratch<uint32_t> map(n);
#pragma omp parallel for schedule(static) if (n > kParallelMin) num_threads(::LMX::detail::ThreadCount())
    for (size_t i = 0; i < n; ++i) {
        const uint32_t f = firstOf[i];
        // For positions A, B, A: firstOf is 0, 1, 0 and distinct is 0, 1. If B is absorbed by A,
        // groupMap is 0, 0, so all three vertices map to 0 and two count as merged.
        map[i] = f == kNone ? static_cast<uint32_t>(i) : distinct[groupMap[number[f]]];
    }
    const BitMask merged = detail::ParallelMask(n, [&](size_t i) { return map[i] != i; });
    const uint64_t mergedCount = merged.Count();
    if (mergedCount == 0) return 0;

    if (faces.empty()) return RemovePointsByMask(merged);

    {
        Face* f = faces.data();
        const size_t faceCount = faces.size();
#pragma omp parallel for schedule(static) if (faceCount > kParallelMin) num_threads(::LMX::detail::ThreadCount())
        // The bounds test keeps a corner index outside the vertex array from reading past the map.
        for (size_t i = 0; i < faceCount; ++i)
            for (uint32_t& c : f[i]) c = c < n ? map[c] : 0xFFFFFFFFu;
    }
    // Merging can collapse a face: with 7 mapped to 4, corners (4, 7, 9) become (4, 4, 9). These
    // faces go before the unreferenced vertices are dropped, so vertices only they used go as
    // well.
    std::vector<uint32_t> degenerate;
    FindDegenerateFaces(faces, degenerate);
    EraseAtIndices(faces, degenerate);
    const uint64_t removed = DropUnreferencedAfterFaceEdit();
    // Merged vertices now join faces that were separate, so the old normals no longer fit.
    if (removed > 0) ComputeVertexNormals(normals, vertices, faces);
    return removed;
}

}  // namespace LMX
