#include "framework/mesh_edit.h"

#include <algorithm>
#include <cmath>

#include "framework/mesh_parallel.h"
#include "framework/mesh_topology.h"

namespace LMX {

using detail::BlockCount;
using detail::kBlock;
using detail::kParallelMin;

// ---- Append and merge -------------------------------------------------------------------------

void LMXMesh::Append(const LMXMesh& source) {
    if (source.vertices.empty()) return;
    if (&source == this) {
        const LMXMesh copy = *this;
        Append(copy);
        return;
    }
    const size_t n = vertices.size();
    const size_t firstFace = faces.size();
    texcoords.insert(texcoords.end(), source.texcoords.begin(), source.texcoords.end());
    normals.insert(normals.end(), source.normals.begin(), source.normals.end());
    colours.insert(colours.end(), source.colours.begin(), source.colours.end());
    vertices.insert(vertices.end(), source.vertices.begin(), source.vertices.end());
    faces.insert(faces.end(), source.faces.begin(), source.faces.end());
    if (!source.faces.empty() && n != 0) {
        const uint32_t offset = static_cast<uint32_t>(n);
        Face* f = faces.data();
        const size_t end = faces.size();
#pragma omp parallel for schedule(static) if (end - firstFace > kParallelMin) num_threads(::LMX::detail::ThreadCount())
        for (size_t i = firstFace; i < end; ++i)
            for (uint32_t& c : f[i]) c += offset;
    }
    // An attribute that only one side had no longer has one element per vertex.
    const size_t count = vertices.size();
    if (!normals.empty() && normals.size() != count) normals.clear();
    if (!colours.empty() && colours.size() != count) colours.clear();
    if (!texcoords.empty() && texcoords.size() != count) texcoords.clear();
}

bool LMXMesh::MergeMeshes(const std::vector<LMXMeshExt*>& meshes) {
    if (meshes.empty()) return false;
    // A list that names this mesh contributes its content as it was before the merge.
    LMXMesh before;
    for (const LMXMeshExt* mesh : meshes)
        if (static_cast<const LMXMesh*>(mesh) == this) {
            before = *this;
            break;
        }
    for (const LMXMeshExt* mesh : meshes) {
        if (mesh == nullptr) continue;
        const LMXMesh& arrays =
            static_cast<const LMXMesh*>(mesh) == this ? before : static_cast<const LMXMesh&>(*mesh);
        const bool identity = mesh->translation == Vec3{0, 0, 0} && mesh->rotation == Quat{0, 0, 0, 1};
        if (identity) {
            Append(arrays);
        } else if (!arrays.vertices.empty()) {
            LMXMeshExt moved;
            static_cast<LMXMesh&>(moved) = arrays;
            moved.TransformVertices(mesh->GetModelMatrix(), 0);
            Append(moved);
        }
    }
    return true;
}

// ---- Cutting ----------------------------------------------------------------------------------

uint64_t LMXMeshExt::CutBelowPlane(Vec3 point, Vec3 normal) {
    const Vec3* v = vertices.data();
    const BitMask below =
        detail::ParallelMask(vertices.size(), [&](size_t i) { return Dot(v[i] - point, normal) < 0; });
    return RemoveVerticesByMask(below);
}

namespace {

// One vertex of a clipped polygon: a copy of corner a, or the point at t along the edge a -> b.
struct PolygonVertex {
    uint32_t a, b;
    float t;
    bool crossing;
};

class FaceClipper {
public:
    FaceClipper(const LMXMesh& in, Vec3 p, Vec3 n) : mIn(in), mPoint(p), mNormal(n) {}

    // The kept polygon of face i (at most four vertices); faces naming a missing vertex give none.
    int Clip(const Face& f, PolygonVertex out[4]) const {
        const size_t count = mIn.vertices.size();
        if (f[0] >= count || f[1] >= count || f[2] >= count) return 0;
        const Vec3* v = mIn.vertices.data();
        bool kept[3];
        for (int k = 0; k < 3; ++k) kept[k] = Dot(v[f[k]] - mPoint, mNormal) <= 0;
        if (!kept[0] && !kept[1] && !kept[2]) return 0;
        if (kept[0] && kept[1] && kept[2]) {
            for (int k = 0; k < 3; ++k) out[k] = {f[k], f[k], 0.0f, false};
            return 3;
        }
        int m = 0;
        for (int k = 0; k < 3; ++k) {
            const uint32_t a = f[k], b = f[(k + 1) % 3];
            if (kept[k]) out[m++] = {a, a, 0.0f, false};
            if (kept[k] != kept[(k + 1) % 3]) {
                const float d = Dot(v[b] - v[a], mNormal);
                if (std::fabs(d) > 1e-5f) {
                    const float t = Dot(mPoint - v[a], mNormal) / d;
                    if (t >= 0 && t <= 1) out[m++] = {a, b, t, true};
                }
            }
        }
        return m;
    }

    static size_t FacesOf(int vertexCount) { return vertexCount >= 3 ? static_cast<size_t>(vertexCount - 2) : 0; }

private:
    const LMXMesh& mIn;
    Vec3 mPoint, mNormal;
};

}  // namespace

void ClipMeshByPlane(LMXMeshExt& output, const LMXMeshExt& input, Vec3 planePoint, Vec3 planeNormal) {
    if (input.vertices.empty()) return;
    if (&output == &input) {
        const LMXMeshExt copy = input;
        ClipMeshByPlane(output, copy, planePoint, planeNormal);
        return;
    }
    output.CopyFrom(input);
    // The plane in the input's local frame.
    const Quat inverse{-input.rotation.x, -input.rotation.y, -input.rotation.z, input.rotation.w};
    Vec3 p, n;
    QuatRotateVector(p, inverse, planePoint - input.translation);
    QuatRotateVector(n, inverse, planeNormal);
    n = Normalize(n);

    if (input.faces.empty()) {
        output.CutBelowPlane(p, -n);
        output.UpdateBoundingBox();
        return;
    }

    const size_t count = input.vertices.size();
    const bool hasNormals = input.normals.size() == count;
    const bool hasColours = input.colours.size() == count;
    const bool hasTexcoords = input.texcoords.size() == count;
    const FaceClipper clipper(input, p, n);
    const Face* faces = input.faces.data();
    const size_t faceCount = input.faces.size();
    const size_t blocks = BlockCount(faceCount);

    // Pass 1: vertices and faces written by each block of faces, then their offsets.
    std::vector<size_t> vertexStart(blocks + 1, 0), faceStart(blocks + 1, 0);
#pragma omp parallel for schedule(dynamic, 4) if (faceCount > kParallelMin) num_threads(::LMX::detail::ThreadCount())
    for (size_t b = 0; b < blocks; ++b) {
        PolygonVertex poly[4];
        size_t nv = 0, nf = 0;
        const size_t end = std::min(faceCount, (b + 1) * kBlock);
        for (size_t i = b * kBlock; i < end; ++i) {
            const int m = clipper.Clip(faces[i], poly);
            nv += static_cast<size_t>(m);
            nf += FaceClipper::FacesOf(m);
        }
        vertexStart[b + 1] = nv;
        faceStart[b + 1] = nf;
    }
    for (size_t b = 0; b < blocks; ++b) {
        vertexStart[b + 1] += vertexStart[b];
        faceStart[b + 1] += faceStart[b];
    }

    LMXMesh& out = output;
    out.vertices.assign(vertexStart[blocks], Vec3{});
    out.faces.assign(faceStart[blocks], Face{});
    out.normals.assign(hasNormals ? vertexStart[blocks] : 0, Vec3{});
    out.colours.assign(hasColours ? vertexStart[blocks] : 0, Color4{});
    out.texcoords.assign(hasTexcoords ? vertexStart[blocks] : 0, Vec2{});

    // Pass 2: each block writes its polygons at its offsets, fanned from their first vertex.
    const Vec3* iv = input.vertices.data();
    const Vec3* in = input.normals.data();
    const Color4* ic = input.colours.data();
    const Vec2* it = input.texcoords.data();
#pragma omp parallel for schedule(dynamic, 4) if (faceCount > kParallelMin) num_threads(::LMX::detail::ThreadCount())
    for (size_t b = 0; b < blocks; ++b) {
        PolygonVertex poly[4];
        size_t vo = vertexStart[b], fo = faceStart[b];
        const size_t end = std::min(faceCount, (b + 1) * kBlock);
        for (size_t i = b * kBlock; i < end; ++i) {
            const int m = clipper.Clip(faces[i], poly);
            const uint32_t first = static_cast<uint32_t>(vo);
            for (int k = 0; k < m; ++k, ++vo) {
                const PolygonVertex& pv = poly[k];
                if (!pv.crossing) {
                    out.vertices[vo] = iv[pv.a];
                    if (hasNormals) out.normals[vo] = in[pv.a];
                    if (hasColours) out.colours[vo] = ic[pv.a];
                    if (hasTexcoords) out.texcoords[vo] = it[pv.a];
                    continue;
                }
                const float t = pv.t;
                out.vertices[vo] = iv[pv.a] + (iv[pv.b] - iv[pv.a]) * t;
                if (hasNormals) out.normals[vo] = Normalize(in[pv.a] + (in[pv.b] - in[pv.a]) * t);
                if (hasColours)
                    for (int c = 0; c < 4; ++c) {
                        const float from = ic[pv.a][c], to = ic[pv.b][c];
                        out.colours[vo][c] = static_cast<uint8_t>((to - from) * t + from);
                    }
                if (hasTexcoords) {
                    const Vec2 a = it[pv.a], e = it[pv.b];
                    out.texcoords[vo] = {a.x + (e.x - a.x) * t, a.y + (e.y - a.y) * t};
                }
            }
            for (uint32_t k = 2; k < static_cast<uint32_t>(m); ++k) out.faces[fo++] = {first, first + k - 1, first + k};
        }
    }
    output.UpdateBoundingBox();
}

// ---- Extraction -------------------------------------------------------------------------------

uint64_t LMXMeshExt::ExtractPoints(const LMXMesh& source, const std::vector<uint32_t>& indices) {
    const size_t sourceCount = source.vertices.size();
    if (sourceCount == 0) return 0;
    // Indices that name no source vertex are skipped.
    std::vector<uint32_t> valid;
    const std::vector<uint32_t>* list = &indices;
    if (std::any_of(indices.begin(), indices.end(), [&](uint32_t i) { return i >= sourceCount; })) {
        for (uint32_t i : indices)
            if (i < sourceCount) valid.push_back(i);
        list = &valid;
    }
    const uint32_t* idx = list->data();
    const size_t m = list->size();
    auto gather = [&](const auto& from, auto& to) {
        std::remove_cvref_t<decltype(from)> result(m);
#pragma omp parallel for schedule(static) if (m > kParallelMin) num_threads(::LMX::detail::ThreadCount())
        for (size_t j = 0; j < m; ++j) result[j] = from[idx[j]];
        to.swap(result);
    };
    gather(source.vertices, vertices);
    // An attribute the source lacks stays only when it still has one element per vertex.
    if (source.normals.size() == sourceCount) gather(source.normals, normals);
    else if (normals.size() != m) normals.clear();
    if (source.colours.size() == sourceCount) gather(source.colours, colours);
    else if (colours.size() != m) colours.clear();
    if (source.texcoords.size() == sourceCount) gather(source.texcoords, texcoords);
    else if (texcoords.size() != m) texcoords.clear();
    // Faces this mesh kept must not point past its new vertices.
    if (!faces.empty()) {
        const Face* f = faces.data();
        EraseByMask(faces, detail::ParallelMask(faces.size(), [&](size_t i) {
                        return f[i][0] >= m || f[i][1] >= m || f[i][2] >= m;
                    }));
    }
    return vertices.size();
}

uint64_t LMXMeshExt::ExtractByVertices(const LMXMesh& source, const std::vector<uint32_t>& indices) {
    if (source.vertices.empty()) return 0;
    if (source.faces.empty()) return ExtractPoints(source, indices);
    const BitMask listed = IndicesToMask(indices, source.vertices.size(), true);
    const Face* sf = source.faces.data();
    BitMask drop = detail::ParallelMask(source.faces.size(), [&](size_t i) {
        return !(listed.Get(sf[i][0]) || listed.Get(sf[i][1]) || listed.Get(sf[i][2]));
    });
    if (&source != static_cast<const LMXMesh*>(this)) static_cast<LMXMesh&>(*this) = source;
    RemoveFacesByMask(drop);
    return vertices.size();
}

}  // namespace LMX
