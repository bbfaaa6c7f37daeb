// Index lists, bit masks, adjacency and normals: the building blocks of mesh clean-up.
// Index lists are uint32 vertex or face indices; an ascending list may hold repeats.
// Indices at or beyond the array they refer to are ignored everywhere, never followed.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "framework/math.h"
#include "framework/mesh.h"

namespace LMX {

// Packed bit array with an explicit length; bits at or beyond the length read as clear.
class BitMask {
public:
    BitMask() = default;
    explicit BitMask(size_t size, bool value = false) { Assign(size, value); }

    size_t size() const { return mSize; }
    bool empty() const { return mSize == 0; }
    void Assign(size_t size, bool value);
    // Grows with clear bits or shrinks.
    void Resize(size_t size);
    bool Get(size_t i) const { return i < mSize && ((mWords[i >> 6] >> (i & 63)) & 1u); }
    bool operator[](size_t i) const { return Get(i); }
    void Set(size_t i) {
        if (i < mSize) mWords[i >> 6] |= uint64_t{1} << (i & 63);
    }
    void Clear(size_t i) {
        if (i < mSize) mWords[i >> 6] &= ~(uint64_t{1} << (i & 63));
    }
    void Set(size_t i, bool value) { value ? Set(i) : Clear(i); }
    size_t Count() const;

    // Word access for bulk loops; the bits past the length in the last word are kept clear.
    size_t WordCount() const { return mWords.size(); }
    uint64_t Word(size_t w) const { return mWords[w]; }
    uint64_t* Words() { return mWords.data(); }
    const uint64_t* Words() const { return mWords.data(); }
    void TrimLastWord();

private:
    std::vector<uint64_t> mWords;
    size_t mSize = 0;
};

// Vertex-face adjacency: for each vertex the faces that name it, ascending, a face once per corner.
class VertexFaceAdjacency {
public:
    size_t size() const { return mStarts.empty() ? 0 : mStarts.size() - 1; }
    std::span<const uint32_t> operator[](size_t v) const {
        return {mFaces.data() + mStarts[v], mFaces.data() + mStarts[v + 1]};
    }
    std::vector<uint64_t> mStarts;  // one entry per vertex plus the end
    std::vector<uint32_t> mFaces;
};

// Face across each edge (0 = c0-c1, 1 = c1-c2, 2 = c2-c0), or -1.
using FaceNeighbours = std::array<int32_t, 3>;

// ---- Array and index operations -------------------------------------------------------------

// Removes the listed positions in place, keeping the order of the rest. The list should be ascending;
// entries that are out of order or at or beyond the array's length are skipped.
template <typename T>
void EraseAtIndices(std::vector<T>& array, const std::vector<uint32_t>& ascending);
// Keeps the elements whose bit is clear; returns the number removed.
template <typename T>
uint64_t EraseByMask(std::vector<T>& array, const BitMask& mask);

BitMask IndicesToMask(const std::vector<uint32_t>& indices, size_t n, bool value);
void MaskToIndices(const BitMask& mask, std::vector<uint32_t>& out, size_t reserveCount);
std::vector<uint32_t> ComplementIndices(const std::vector<uint32_t>& indices, size_t n);
// New index of each kept element, -1 for each removed one.
std::vector<int32_t> MakeRemovalRemap(const BitMask& mask);
// Replaces every corner c by table[c]; a corner beyond the table becomes 0xFFFFFFFF.
void RemapFaceIndices(std::vector<Face>& faces, const std::vector<int32_t>& table);
void RemapFaceIndices(std::vector<Face>& faces, const std::vector<uint32_t>& table);
void EraseFacesAtIndices(std::vector<Face>& faces, std::vector<uint32_t> indices);

// ---- Topology ---------------------------------------------------------------------------------

VertexFaceAdjacency BuildVertexFaceAdjacency(size_t vertexCount, const std::vector<Face>& faces);
std::vector<uint32_t> FacesOfVertices(const LMXMesh& mesh, const std::vector<uint32_t>& vertexIndices);
BitMask FacesTouchingVertices(const std::vector<Face>& faces, const BitMask& vertexMask);
BitMask UnreferencedVertexMask(size_t vertexCount, const std::vector<Face>& faces);
void FindDegenerateFaces(const std::vector<Face>& faces, std::vector<uint32_t>& out);
std::vector<FaceNeighbours> ComputeFaceNeighbours(const LMXMesh& mesh, const std::vector<Face>& faces);

// ---- Normals ----------------------------------------------------------------------------------

void ComputeVertexNormals(std::vector<Vec3>& normals, const std::vector<Vec3>& vertices,
                          const std::vector<Face>& faces);
void FlipFaceWinding(std::vector<Face>& faces);

extern template void EraseAtIndices(std::vector<uint32_t>&, const std::vector<uint32_t>&);
extern template void EraseAtIndices(std::vector<Color4>&, const std::vector<uint32_t>&);
extern template void EraseAtIndices(std::vector<Vec2>&, const std::vector<uint32_t>&);
extern template void EraseAtIndices(std::vector<Vec3>&, const std::vector<uint32_t>&);
extern template void EraseAtIndices(std::vector<Face>&, const std::vector<uint32_t>&);
extern template uint64_t EraseByMask(std::vector<uint32_t>&, const BitMask&);
extern template uint64_t EraseByMask(std::vector<Color4>&, const BitMask&);
extern template uint64_t EraseByMask(std::vector<Vec2>&, const BitMask&);
extern template uint64_t EraseByMask(std::vector<Vec3>&, const BitMask&);
extern template uint64_t EraseByMask(std::vector<Face>&, const BitMask&);

}  // namespace LMX
