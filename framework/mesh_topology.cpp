#include "framework/mesh_topology.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>

#include <omp.h>

#include "framework/mesh_parallel.h"

namespace LMX {

using detail::kParallelMin;

// ---- BitMask --------------------------------------------------------------------------------

void BitMask::Assign(size_t size, bool value) {
    mSize = size;
    mWords.assign((size + 63) / 64, value ? ~uint64_t{0} : 0);
    TrimLastWord();
}

void BitMask::Resize(size_t size) {
    if (size < mSize) {
        mSize = size;
        mWords.resize((size + 63) / 64);
        TrimLastWord();
    } else {
        mWords.resize((size + 63) / 64, 0);
        mSize = size;
    }
}

void BitMask::TrimLastWord() {
    if ((mSize & 63) != 0 && !mWords.empty()) mWords.back() &= (uint64_t{1} << (mSize & 63)) - 1;
}

size_t BitMask::Count() const {
    size_t c = 0;
    for (uint64_t w : mWords) c += static_cast<size_t>(std::popcount(w));
    return c;
}

// ---- Array and index operations -------------------------------------------------------------

template <typename T>
void EraseAtIndices(std::vector<T>& array, const std::vector<uint32_t>& list) {
    const size_t n = array.size();
    if (n == 0 || list.empty() || list[0] >= n) return;
    T* a = array.data();
    size_t dst = list[0];
    size_t i = 0;
    const size_t m = list.size();
    while (i < m && list[i] < n) {
        // A run of removed positions: repeats, out-of-order entries and consecutive indices extend it.
        size_t last = list[i++];
        while (i < m && list[i] <= last + 1 && list[i] < n) {
            last = std::max<size_t>(last, list[i]);
            ++i;
        }
        const size_t blockStart = last + 1;
        const size_t blockEnd = (i < m && list[i] < n) ? list[i] : n;
        if (blockEnd > blockStart) {
            std::copy(a + blockStart, a + blockEnd, a + dst);
            dst += blockEnd - blockStart;
        }
        if (blockEnd == n) break;
    }
    array.resize(dst);
}

template <typename T>
uint64_t EraseByMask(std::vector<T>& array, const BitMask& mask) {
    const size_t n = array.size();
    if (n == 0) return 0;
    T* a = array.data();
    const size_t words = std::min(mask.WordCount(), (n + 63) / 64);
    size_t dst = 0;
    for (size_t w = 0; w < words; ++w) {
        const size_t first = w * 64;
        const size_t end = std::min(n, first + 64);
        const uint64_t bits = mask.Word(w);
        if (bits == 0) {
            if (dst != first) std::copy(a + first, a + end, a + dst);
            dst += end - first;
            continue;
        }
        for (size_t i = first; i < end; ++i)
            if (!((bits >> (i - first)) & 1u)) a[dst++] = a[i];
    }
    // Past the mask every element is kept.
    const size_t rest = words * 64;
    if (rest < n) {
        if (dst != rest) std::copy(a + rest, a + n, a + dst);
        dst += n - rest;
    }
    array.resize(dst);
    return n - dst;
}

template void EraseAtIndices(std::vector<uint32_t>&, const std::vector<uint32_t>&);
template void EraseAtIndices(std::vector<Color4>&, const std::vector<uint32_t>&);
template void EraseAtIndices(std::vector<Vec2>&, const std::vector<uint32_t>&);
template void EraseAtIndices(std::vector<Vec3>&, const std::vector<uint32_t>&);
template void EraseAtIndices(std::vector<Face>&, const std::vector<uint32_t>&);
template uint64_t EraseByMask(std::vector<uint32_t>&, const BitMask&);
template uint64_t EraseByMask(std::vector<Color4>&, const BitMask&);
template uint64_t EraseByMask(std::vector<Vec2>&, const BitMask&);
template uint64_t EraseByMask(std::vector<Vec3>&, const BitMask&);
template uint64_t EraseByMask(std::vector<Face>&, const BitMask&);

BitMask IndicesToMask(const std::vector<uint32_t>& indices, size_t n, bool value) {
    BitMask mask(n, !value);
    for (uint32_t i : indices) mask.Set(i, value);  // indices at or beyond n are ignored
    return mask;
}

void MaskToIndices(const BitMask& mask, std::vector<uint32_t>& out, size_t reserveCount) {
    out.clear();
    out.reserve(reserveCount);
    for (size_t w = 0; w < mask.WordCount(); ++w) {
        uint64_t bits = mask.Word(w);
        while (bits) {
            const int b = std::countr_zero(bits);
            out.push_back(static_cast<uint32_t>(w * 64 + static_cast<size_t>(b)));
            bits &= bits - 1;
        }
    }
}

std::vector<uint32_t> ComplementIndices(const std::vector<uint32_t>& indices, size_t n) {
    const BitMask mask = IndicesToMask(indices, n, false);
    std::vector<uint32_t> out;
    // The exact count: a list with repeats may be longer than n.
    MaskToIndices(mask, out, mask.Count());
    return out;
}

std::vector<int32_t> MakeRemovalRemap(const BitMask& mask) {
    const size_t n = mask.size();
    std::vector<int32_t> remap(n);
    const size_t words = mask.WordCount();
    // Kept elements before each word, then every word filled on its own.
    std::vector<int64_t> before(words + 1, 0);
    for (size_t w = 0; w < words; ++w) {
        const size_t len = std::min<size_t>(64, n - w * 64);
        before[w + 1] = before[w] + static_cast<int64_t>(len) - std::popcount(mask.Word(w));
    }
#pragma omp parallel for schedule(static) if (n > kParallelMin) num_threads(::LMX::detail::ThreadCount())
    for (size_t w = 0; w < words; ++w) {
        int64_t next = before[w];
        const uint64_t bits = mask.Word(w);
        const size_t end = std::min(n, w * 64 + 64);
        for (size_t i = w * 64; i < end; ++i)
            remap[i] = ((bits >> (i & 63)) & 1u) ? -1 : static_cast<int32_t>(next++);
    }
    return remap;
}

namespace {
template <typename Table>
void RemapFaces(std::vector<Face>& faces, const Table& table) {
    const size_t n = faces.size();
    const size_t size = table.size();
    Face* f = faces.data();
    const auto* t = table.data();
#pragma omp parallel for schedule(static) if (n > kParallelMin) num_threads(::LMX::detail::ThreadCount())
    for (size_t i = 0; i < n; ++i)
        for (uint32_t& c : f[i]) c = c < size ? static_cast<uint32_t>(t[c]) : 0xFFFFFFFFu;
}
}  // namespace

void RemapFaceIndices(std::vector<Face>& faces, const std::vector<int32_t>& table) { RemapFaces(faces, table); }
void RemapFaceIndices(std::vector<Face>& faces, const std::vector<uint32_t>& table) { RemapFaces(faces, table); }

void EraseFacesAtIndices(std::vector<Face>& faces, std::vector<uint32_t> indices) {
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    EraseAtIndices(faces, indices);
}

// ---- Topology ---------------------------------------------------------------------------------

VertexFaceAdjacency BuildVertexFaceAdjacency(size_t vertexCount, const std::vector<Face>& faces) {
    VertexFaceAdjacency adj;
    adj.mStarts.assign(vertexCount + 1, 0);
    uint64_t* starts = adj.mStarts.data();
    for (const Face& f : faces)
        for (uint32_t c : f)
            if (c < vertexCount) ++starts[c + 1];
    for (size_t v = 0; v < vertexCount; ++v) starts[v + 1] += starts[v];
    adj.mFaces.resize(starts[vertexCount]);
    // Filled in face order, so each vertex's faces come out ascending.
    std::vector<uint64_t> fill(adj.mStarts.begin(), adj.mStarts.end() - 1);
    for (size_t i = 0; i < faces.size(); ++i)
        for (uint32_t c : faces[i])
            if (c < vertexCount) adj.mFaces[fill[c]++] = static_cast<uint32_t>(i);
    return adj;
}

BitMask FacesTouchingVertices(const std::vector<Face>& faces, const BitMask& vertexMask) {
    const Face* f = faces.data();
    return detail::ParallelMask(faces.size(), [&](size_t i) {
        return vertexMask.Get(f[i][0]) || vertexMask.Get(f[i][1]) || vertexMask.Get(f[i][2]);
    });
}

BitMask detail::FacesToDrop(const std::vector<Face>& faces, const BitMask& vertexMask, size_t vertexCount) {
    const Face* f = faces.data();
    return ParallelMask(faces.size(), [&](size_t i) {
        const Face& c = f[i];
        return c[0] >= vertexCount || c[1] >= vertexCount || c[2] >= vertexCount || vertexMask.Get(c[0]) ||
               vertexMask.Get(c[1]) || vertexMask.Get(c[2]);
    });
}

std::vector<uint32_t> FacesOfVertices(const LMXMesh& mesh, const std::vector<uint32_t>& vertexIndices) {
    // A face belongs to the result exactly when one of its corners is listed.
    const BitMask listed = IndicesToMask(vertexIndices, mesh.vertices.size(), true);
    std::vector<uint32_t> out;
    const Face* f = mesh.faces.data();
    detail::ParallelSelect(mesh.faces.size(), out, [&](size_t i) {
        return listed.Get(f[i][0]) || listed.Get(f[i][1]) || listed.Get(f[i][2]);
    });
    return out;
}

BitMask UnreferencedVertexMask(size_t vertexCount, const std::vector<Face>& faces) {
    BitMask mask(vertexCount, true);
    uint64_t* words = mask.Words();
    const Face* f = faces.data();
    const size_t n = faces.size();
#pragma omp parallel for schedule(static) if (n > kParallelMin) num_threads(::LMX::detail::ThreadCount())
    for (size_t i = 0; i < n; ++i)
        for (uint32_t c : f[i])
            if (c < vertexCount) {
                std::atomic_ref<uint64_t> word(words[c >> 6]);
                const uint64_t bit = uint64_t{1} << (c & 63);
                if (word.load(std::memory_order_relaxed) & bit) word.fetch_and(~bit, std::memory_order_relaxed);
            }
    return mask;
}

void FindDegenerateFaces(const std::vector<Face>& faces, std::vector<uint32_t>& out) {
    const Face* f = faces.data();
    detail::ParallelSelect(faces.size(), out, [&](size_t i) {
        const Face& c = f[i];
        return c[0] == c[1] || c[1] == c[2] || c[2] == c[0];
    });
}

std::vector<FaceNeighbours> ComputeFaceNeighbours(const LMXMesh& mesh, const std::vector<Face>& faces) {
    const size_t vertexCount = mesh.vertices.size();
    const VertexFaceAdjacency adj = BuildVertexFaceAdjacency(vertexCount, faces);
    std::vector<FaceNeighbours> table(faces.size(), FaceNeighbours{-1, -1, -1});
    for (size_t i = 0; i < faces.size(); ++i) {
        const Face& fi = faces[i];
        for (int k = 0; k < 3; ++k) {
            if (table[i][k] != -1) continue;
            const uint32_t a = fi[k], b = fi[(k + 1) % 3];
            if (a >= vertexCount) continue;
            // No early stop: on an edge of more than two faces the last match in face order wins.
            for (uint32_t f : adj[a]) {
                if (f == i) continue;
                const Face& ff = faces[f];
                for (int e = 0; e < 3; ++e) {
                    if (table[f][e] != -1) continue;
                    const uint32_t p = ff[e], q = ff[(e + 1) % 3];
                    if ((p == a && q == b) || (p == b && q == a)) {
                        table[i][k] = static_cast<int32_t>(f);
                        table[f][e] = static_cast<int32_t>(i);
                        break;
                    }
                }
            }
        }
    }
    return table;
}

// ---- Normals ----------------------------------------------------------------------------------

void ComputeVertexNormals(std::vector<Vec3>& normals, const std::vector<Vec3>& vertices,
                          const std::vector<Face>& faces) {
    if (faces.empty() || vertices.empty()) return;
    const size_t n = vertices.size();
    const size_t faceCount = faces.size();
    normals.assign(n, Vec3{0, 0, 0});
    const Vec3* v = vertices.data();
    const Face* f = faces.data();
    Vec3* out = normals.data();
    // Each thread owns a range of vertices and walks every face in order, so each normal is summed
    // in face order whatever the thread count.
#pragma omp parallel if (faceCount > kParallelMin) num_threads(::LMX::detail::ThreadCount())
    {
        const size_t threads = static_cast<size_t>(omp_get_num_threads());
        const size_t t = static_cast<size_t>(omp_get_thread_num());
        const size_t lo = n * t / threads, hi = n * (t + 1) / threads;
        for (size_t i = 0; i < faceCount; ++i) {
            const uint32_t a = f[i][0], b = f[i][1], c = f[i][2];
            if (a >= n || b >= n || c >= n) continue;
            const bool ina = a >= lo && a < hi, inb = b >= lo && b < hi, inc = c >= lo && c < hi;
            if (!(ina || inb || inc)) continue;
            const Vec3 fn = Cross(v[b] - v[a], v[c] - v[a]);
            if (ina) out[a] += fn;
            if (inb) out[b] += fn;
            if (inc) out[c] += fn;
        }
    }
#pragma omp parallel for schedule(static) if (n > kParallelMin) num_threads(::LMX::detail::ThreadCount())
    for (size_t i = 0; i < n; ++i) {
        const Vec3 s = out[i];
        const float len = std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z);
        Vec3 r{s.x / len, s.y / len, s.z / len};
        if (std::isnan(r.x) || std::isnan(r.y) || std::isnan(r.z)) r = {0, 0, 1};
        out[i] = r;
    }
}

void FlipFaceWinding(std::vector<Face>& faces) {
    const size_t n = faces.size();
    Face* f = faces.data();
#pragma omp parallel for schedule(static) if (n > kParallelMin) num_threads(::LMX::detail::ThreadCount())
    for (size_t i = 0; i < n; ++i) std::swap(f[i][1], f[i][2]);
}

bool LMXMesh::ComputeNormals() {
    if (faces.empty()) return false;
    ComputeVertexNormals(normals, vertices, faces);
    return true;
}

bool LMXMeshExt::FlipNormals(const std::vector<uint32_t>& indices) {
    if (normals.empty()) return false;
    if (indices.empty()) {
        const size_t n = normals.size();
        Vec3* p = normals.data();
#pragma omp parallel for schedule(static) if (n > kParallelMin) num_threads(::LMX::detail::ThreadCount())
        for (size_t i = 0; i < n; ++i) p[i] = -p[i];
    } else {
        for (uint32_t i : indices)
            if (i < normals.size()) normals[i] = -normals[i];
    }
    if (!faces.empty()) FlipFaceWinding(faces);
    return true;
}

// ---- Removal ----------------------------------------------------------------------------------

uint64_t LMXMeshExt::RemovePointsByMask(const BitMask& vertexMask) {
    if (vertices.empty() || vertexMask.empty()) return 0;
    const uint64_t removed = EraseByMask(vertices, vertexMask);
    EraseByMask(normals, vertexMask);
    EraseByMask(colours, vertexMask);
    EraseByMask(texcoords, vertexMask);
    return removed;
}

uint64_t LMXMeshExt::RemoveVerticesByMask(const BitMask& vertexMask) {
    const size_t n = vertices.size();
    const uint64_t removed = RemovePointsByMask(vertexMask);
    if (removed == 0 || faces.empty()) return removed;
    if (vertices.empty()) {
        faces.clear();
        return removed;
    }
    // Faces that use a removed vertex go, and so do faces naming a vertex that never existed.
    EraseByMask(faces, detail::FacesToDrop(faces, vertexMask, n));
    if (vertexMask.size() == n) {
        RemapFaceIndices(faces, MakeRemovalRemap(vertexMask));
    } else {
        BitMask full = vertexMask;
        full.Resize(n);
        RemapFaceIndices(faces, MakeRemovalRemap(full));
    }
    return removed;
}

uint64_t LMXMeshExt::DropUnreferencedAfterFaceEdit() {
    const size_t n = vertices.size();
    if (n == 0) return 0;
    if (faces.empty()) {
        LMXMesh::Clear();
        return n;
    }
    return RemoveVerticesByMask(UnreferencedVertexMask(n, faces));
}

uint64_t LMXMeshExt::RemoveUnreferencedVertices() {
    // A point cloud has no faces to reference its points: it is left as it is.
    if (faces.empty()) return 0;
    return DropUnreferencedAfterFaceEdit();
}

uint64_t LMXMeshExt::RemoveFacesByMask(const BitMask& faceMask) {
    if (faces.empty()) return 0;
    const uint64_t removed = EraseByMask(faces, faceMask);
    DropUnreferencedAfterFaceEdit();
    return removed;
}

uint64_t LMXMeshExt::RemoveVertices(std::vector<uint32_t> indices) {
    const size_t n = vertices.size();
    if (faces.empty()) {
        if (n == 0 || indices.empty()) return 0;
        std::sort(indices.begin(), indices.end());
        EraseAtIndices(vertices, indices);
        EraseAtIndices(normals, indices);
        EraseAtIndices(colours, indices);
        EraseAtIndices(texcoords, indices);
        return n - vertices.size();
    }
    const BitMask listed = IndicesToMask(indices, n, true);
    EraseByMask(faces, FacesTouchingVertices(faces, listed));
    return DropUnreferencedAfterFaceEdit();
}

uint64_t LMXMeshExt::ErodeBorder(int32_t passes) {
    uint64_t total = 0;
    std::vector<uint32_t> border;
    for (int32_t pass = 0; pass < passes && !faces.empty(); ++pass) {
        const std::vector<FaceNeighbours> table = ComputeFaceNeighbours(*this, faces);
        border.clear();
        const FaceNeighbours* t = table.data();
        detail::ParallelSelect(table.size(), border,
                               [&](size_t i) { return t[i][0] == -1 || t[i][1] == -1 || t[i][2] == -1; });
        // A pass that removes nothing leaves the mesh as it was: later passes would repeat it.
        if (border.empty()) break;
        total += border.size();
        EraseAtIndices(faces, border);
        DropUnreferencedAfterFaceEdit();
    }
    return total;
}

}  // namespace LMX
