// The Faceweld library back-end: alignment meshes as library handles, ICP inside the library.
// The library is loaded from an absolute path beside this module and only when it exports every
// entry point below; calls into it pass the framework's own arrays and 32-bit counts.
#include <dlfcn.h>

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "analysis/align_backend.h"
#include "framework/downsample.h"
#include "framework/log.h"
#include "platform/win32/files.h"

namespace LMX {

namespace LMXMeshLib {

using Handle = uint64_t;  // opaque; 0 = none

// The entry points, in the library's order. Those the back-end calls have their signatures;
// the others are bound only, so that a library lacking any of them is refused.
struct Api {
    void* fnCheckMatrix;
    Handle (*fnCreateMesh)(const Vec3* vertices, uint32_t vertexCount, const Face* faces, uint32_t faceCount);
    void (*fnDeleteMesh)(Handle);
    void* fnSaveMesh;
    Handle (*fnCreatePointCloud)(const Vec3* vertices, uint32_t vertexCount, const Vec3* normals, uint32_t normalCount);
    void (*fnDeletePointCloud)(Handle);
    Handle (*fnCreateMeshOrPointsFromMesh)(Handle mesh);
    Handle (*fnCreateMeshOrPointsFromPoints)(Handle points);
    void (*fnDeleteMeshOrPoints)(Handle);
    Handle (*fnCreateColors)(const Color4* colours, uint32_t count);
    void (*fnDeleteColors)(Handle);
    Handle (*fnCreateUVs)(const Vec2* texcoords, uint32_t count);
    void (*fnDeleteUVs)(Handle);
    uint32_t (*fnMesh_nV)(Handle mesh);
    uint32_t (*fnMesh_nC)(Handle colours);
    uint32_t (*fnMesh_nUV)(Handle texcoords);
    uint32_t (*fnMesh_nF)(Handle mesh);
    void* fnMesh_CopyV;
    void* fnMesh_CopyN;
    void* fnPointCloud_CopyV;
    void* fnPointCloud_CopyN;
    uint32_t (*fnPointCloud_nN)(Handle points);
    uint32_t (*fnPointCloud_nV)(Handle points);
    void (*fnMRMesh_To_LMXMesh)(Handle mesh, Vec3* vertices, uint32_t vertexCount, Vec3* normals, uint32_t normalCount,
                                Face* faces, uint32_t faceCount);
    void (*fnMRPointCloud_To_LMXMesh)(Handle points, Vec3* vertices, uint32_t vertexCount, Vec3* normals,
                                      uint32_t normalCount);
    void (*fnMRVertColors_To_C4)(Handle colours, Color4* out, uint32_t count);
    void (*fnMRVertUVs_To_LMX)(Handle texcoords, Vec2* out, uint32_t count);
    // The box of a mesh or point set; the last argument is a placement (null: local coordinates).
    void (*fnGetBBox)(Handle meshOrPoints, Vec3* min, Vec3* max, const float* placement);
    void* fnEvaluateNormals;
    void* fnDecimateByError;
    void* fnImproveSampling;
    void* fnDecimateToPercentPointCloud;
    Handle (*fnTriangulatePointCloud)(Handle points, const void* parameters);
    void* fnSmooth;
    // Residual of moving onto fixed; writes moving's 16-float matrix in place. Negative or
    // FLT_MAX: no fit.
    float (*fnICP)(Handle moving, Handle fixed, float* movingMatrix, const float* fixedMatrix, float threshold);
    void* fnMultiwayICP;
    void* fnAutoSelectInitialTransformation;
    void* fnRemoveSelfIntersectingFaces;
    void* fnSubdivide;
    void* fnHoleFillAll;
    void* fnHoleFillByEdgeId;
    void* fnHoleFill;
    void* fnHoleFillCreateRepresentiveEdges;
    void* fnHoleFillDeleteRepresentiveEdges;
    void* fnHoleFillCreateIds;
    void* fnHoleFillDeleteIds;
    void* fnHoleFillGetHolesArea;
    void* fnHoleFillCopyIds;
    void* fnHoleFillCreateBridge;
};

namespace {

// Name and slot of every entry point, in the library's order.
template <class T>
void** Slot(T& field) {
    return reinterpret_cast<void**>(&field);
}
struct Entry {
    const char* name;
    void** (*slot)(Api&);
};
#define KLV_ENTRY(f) {#f, [](Api& a) { return Slot(a.f); }}
constexpr Entry kEntries[] = {
    KLV_ENTRY(fnCheckMatrix), KLV_ENTRY(fnCreateMesh), KLV_ENTRY(fnDeleteMesh), KLV_ENTRY(fnSaveMesh),
    KLV_ENTRY(fnCreatePointCloud), KLV_ENTRY(fnDeletePointCloud), KLV_ENTRY(fnCreateMeshOrPointsFromMesh),
    KLV_ENTRY(fnCreateMeshOrPointsFromPoints), KLV_ENTRY(fnDeleteMeshOrPoints), KLV_ENTRY(fnCreateColors),
    KLV_ENTRY(fnDeleteColors), KLV_ENTRY(fnCreateUVs), KLV_ENTRY(fnDeleteUVs), KLV_ENTRY(fnMesh_nV),
    KLV_ENTRY(fnMesh_nC), KLV_ENTRY(fnMesh_nUV), KLV_ENTRY(fnMesh_nF), KLV_ENTRY(fnMesh_CopyV),
    KLV_ENTRY(fnMesh_CopyN), KLV_ENTRY(fnPointCloud_CopyV), KLV_ENTRY(fnPointCloud_CopyN),
    KLV_ENTRY(fnPointCloud_nN), KLV_ENTRY(fnPointCloud_nV), KLV_ENTRY(fnMRMesh_To_LMXMesh),
    KLV_ENTRY(fnMRPointCloud_To_LMXMesh), KLV_ENTRY(fnMRVertColors_To_C4), KLV_ENTRY(fnMRVertUVs_To_LMX),
    KLV_ENTRY(fnGetBBox), KLV_ENTRY(fnEvaluateNormals), KLV_ENTRY(fnDecimateByError), KLV_ENTRY(fnImproveSampling),
    KLV_ENTRY(fnDecimateToPercentPointCloud), KLV_ENTRY(fnTriangulatePointCloud), KLV_ENTRY(fnSmooth),
    KLV_ENTRY(fnICP), KLV_ENTRY(fnMultiwayICP), KLV_ENTRY(fnAutoSelectInitialTransformation),
    KLV_ENTRY(fnRemoveSelfIntersectingFaces), KLV_ENTRY(fnSubdivide), KLV_ENTRY(fnHoleFillAll),
    KLV_ENTRY(fnHoleFillByEdgeId), KLV_ENTRY(fnHoleFill), KLV_ENTRY(fnHoleFillCreateRepresentiveEdges),
    KLV_ENTRY(fnHoleFillDeleteRepresentiveEdges), KLV_ENTRY(fnHoleFillCreateIds), KLV_ENTRY(fnHoleFillDeleteIds),
    KLV_ENTRY(fnHoleFillGetHolesArea), KLV_ENTRY(fnHoleFillCopyIds), KLV_ENTRY(fnHoleFillCreateBridge),
};
#undef KLV_ENTRY
static_assert(std::size(kEntries) == 49, "the library has 49 entry points");
static_assert(sizeof(Api) == std::size(kEntries) * sizeof(void*), "one slot per entry point");

struct Library {
    std::mutex lock;
    void* module = nullptr;
    Api api{};
};
Library& TheLibrary() {
    static Library library;
    return library;
}

// Loaded and complete, or null.
const Api* Loaded() {
    Library& lib = TheLibrary();
    std::lock_guard<std::mutex> guard(lib.lock);
    return lib.module ? &lib.api : nullptr;
}

const Api* Load() { return LoadMeshLibrary() ? Loaded() : nullptr; }

uint32_t Count32(size_t n) { return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n); }

}  // namespace

class LMXMRMesh final : public AlignMeshABI {
public:
    ~LMXMRMesh() { FreeHandles(); }

    Mat4 GetMatrix() const override { return matrix; }
    void SetMatrix(const Mat4& m) override { matrix = m; }
    void Release() override { FreeHandles(); }
    const std::vector<Vec3>& Vertices() const override { return vertices; }
    const std::vector<Vec3>& Normals() const override { return normals; }
    size_t VertexCount() const override {
        const Api* api = Load();
        if (!api || IsEmpty()) return 0;
        return mesh ? api->fnMesh_nV(mesh) : api->fnPointCloud_nV(points);
    }
    size_t NormalCount() const override {
        const Api* api = Load();
        if (!api || IsEmpty()) return 0;
        return mesh ? api->fnMesh_nV(mesh) : api->fnPointCloud_nN(points);
    }
    Vec3 Center() const override {
        Vec3 lo{0, 0, 0}, hi{0, 0, 0};
        const Api* api = Load();
        if (api && meshOrPoints) api->fnGetBBox(meshOrPoints, &lo, &hi, nullptr);
        const Vec3 c = (lo + hi) * 0.5f;
        return IsIdentity(matrix) ? c : Mat4TransformPoint(matrix, c);
    }
    bool IsEmpty() const override { return mesh == 0 && points == 0; }
    void MoveTo(AlignMeshABI& target) override {
        auto* other = dynamic_cast<LMXMRMesh*>(&target);
        if (!other || other == this) return;
        other->FreeHandles();
        other->mesh = mesh, other->points = points, other->meshOrPoints = meshOrPoints;
        other->colours = colours, other->texcoords = texcoords;
        other->matrix = matrix;
        other->vertices = vertices;
        other->normals = normals;
        mesh = points = meshOrPoints = colours = texcoords = 0;
    }

    // Replaces the handles with the source's data; false when the library is missing or the
    // source holds nothing the library could take.
    bool Set(const LMXMesh& source, const Mat4& m) {
        const Api* api = Load();
        if (!api) return false;
        if (source.vertices.empty() && source.faces.empty() && source.normals.empty() && source.colours.empty() &&
            source.texcoords.empty())
            return false;
        FreeHandles();
        const uint32_t nv = Count32(source.vertices.size());
        if (source.faces.empty()) {
            points = api->fnCreatePointCloud(source.vertices.data(), nv, source.normals.data(),
                                             Count32(source.normals.size()));
            if (points) meshOrPoints = api->fnCreateMeshOrPointsFromPoints(points);
        } else {
            mesh = api->fnCreateMesh(source.vertices.data(), nv, source.faces.data(), Count32(source.faces.size()));
            if (mesh) meshOrPoints = api->fnCreateMeshOrPointsFromMesh(mesh);
        }
        if (!source.colours.empty())
            colours = api->fnCreateColors(source.colours.data(), Count32(source.colours.size()));
        if (!source.texcoords.empty())
            texcoords = api->fnCreateUVs(source.texcoords.data(), Count32(source.texcoords.size()));
        matrix = m;
        vertices = source.vertices;
        normals = source.normals;
        return meshOrPoints != 0 && (mesh != 0 || points != 0);
    }

    // A point set becomes a mesh through the library's triangulation; a failed one keeps the points.
    void Triangulate() {
        const Api* api = Load();
        if (!api || !points || mesh) return;
        const uint8_t parameters[8] = {};
        const Handle made = api->fnTriangulatePointCloud(points, parameters);
        if (!made) return;
        FreeHandles();
        mesh = made;
        meshOrPoints = api->fnCreateMeshOrPointsFromMesh(mesh);
    }

    void FreeHandles() {
        const Api* api = Loaded();
        if (api) {
            if (meshOrPoints) api->fnDeleteMeshOrPoints(meshOrPoints);
            if (mesh) api->fnDeleteMesh(mesh);
            if (points) api->fnDeletePointCloud(points);
        }
        meshOrPoints = mesh = points = 0;
        FreeColoursAndTexcoords();
    }

    Mat4 matrix;
    Handle mesh = 0, points = 0, meshOrPoints = 0, colours = 0, texcoords = 0;
    std::vector<Vec3> vertices, normals;

private:
    void FreeColoursAndTexcoords() {
        const Api* api = Loaded();
        if (api) {
            if (colours) api->fnDeleteColors(colours);
            if (texcoords) api->fnDeleteUVs(texcoords);
        }
        colours = texcoords = 0;
    }
};

}  // namespace LMXMeshLib

namespace {

using LMXMeshLib::LMXMRMesh;

class AlignInterfaceML final : public AlignABI {
public:
    AlignMeshABI* NewMesh() override { return new LMXMRMesh(); }
    void DeleteMesh(AlignMeshABI* mesh) override { delete dynamic_cast<LMXMRMesh*>(mesh); }

    bool BuildMesh(const LMXMeshExt& source, AlignMeshABI& mesh, float s) override {
        auto* mr = dynamic_cast<LMXMRMesh*>(&mesh);
        if (!mr) return false;
        bool ok = false;
        if (source.selection.empty() && !(s > 0)) {
            ok = mr->Set(source, source.GetModelMatrix());
        } else {
            LMXMeshExt copy;
            if (source.selection.empty()) static_cast<LMXMesh&>(copy) = static_cast<const LMXMesh&>(source);
            else copy.ExtractPoints(source, source.selection);
            if (s > 0) {
                VoxelGridNormals grid(s);
                grid.AddPoints(copy.vertices, copy.normals);
                copy.Clear();
                grid.ExtractAverages(copy.vertices, copy.normals, 0);
            }
            ok = mr->Set(copy, source.GetModelMatrix());
        }
        if (ok) mr->Triangulate();
        return ok;
    }

    bool CopyToMesh(const AlignMeshABI& mesh, LMXMesh& target) override {
        const auto* mr = dynamic_cast<const LMXMRMesh*>(&mesh);
        const LMXMeshLib::Api* api = LMXMeshLib::Loaded();
        if (!mr || !api || mr->IsEmpty()) return false;
        target.Clear();
        const uint32_t nv = Count(mr->VertexCount());
        const uint32_t nn = Count(mr->NormalCount());
        target.vertices.resize(nv);
        if (nn == nv) target.normals.resize(nn);
        const uint32_t nn2 = Count(target.normals.size());
        if (mr->mesh) {
            target.faces.resize(api->fnMesh_nF(mr->mesh));
            api->fnMRMesh_To_LMXMesh(mr->mesh, target.vertices.data(), nv, target.normals.data(), nn2,
                                     target.faces.data(), Count(target.faces.size()));
        } else {
            api->fnMRPointCloud_To_LMXMesh(mr->points, target.vertices.data(), nv, target.normals.data(), nn2);
        }
        if (mr->colours) {
            target.colours.resize(api->fnMesh_nC(mr->colours));
            api->fnMRVertColors_To_C4(mr->colours, target.colours.data(), Count(target.colours.size()));
        }
        if (mr->texcoords) {
            target.texcoords.resize(api->fnMesh_nUV(mr->texcoords));
            api->fnMRVertUVs_To_LMX(mr->texcoords, target.texcoords.data(), Count(target.texcoords.size()));
        }
        return true;
    }

    bool RunICP(float& residual, AlignMeshABI& moving, AlignMeshABI& fixed, float threshold) override {
        residual = -1.0f;
        auto* m = dynamic_cast<LMXMRMesh*>(&moving);
        auto* f = dynamic_cast<LMXMRMesh*>(&fixed);
        const LMXMeshLib::Api* api = LMXMeshLib::Load();
        if (!m || !f || !api || !m->meshOrPoints || !f->meshOrPoints) return false;
        Mat4 matrix = m->matrix;
        residual = api->fnICP(m->meshOrPoints, f->meshOrPoints, matrix.m, f->matrix.m, threshold);
        if (!(residual >= 0) || residual == FLT_MAX) return false;
        m->matrix = matrix;
        return true;
    }

private:
    static uint32_t Count(size_t n) { return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n); }
};

}  // namespace

std::unique_ptr<AlignABI> MakeAlignInterfaceML() { return std::make_unique<AlignInterfaceML>(); }

bool LoadMeshLibraryFrom(const std::filesystem::path& file) {
    LMXMeshLib::Library& lib = LMXMeshLib::TheLibrary();
    std::lock_guard<std::mutex> guard(lib.lock);
    if (lib.module) return true;
    if (!file.is_absolute()) {
        LogError("LoadMeshLibrary: refusing the library path '" + file.string() + "': not an absolute path.");
        return false;
    }
    void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* why = dlerror();
        LogError("LoadMeshLibrary: cannot load '" + file.string() + "': " + (why ? why : "unknown error"));
        return false;
    }
    LMXMeshLib::Api api{};
    for (const LMXMeshLib::Entry& entry : LMXMeshLib::kEntries) {
        void* symbol = dlsym(module, entry.name);
        if (!symbol) {
            LogError("LoadMeshLibrary: '" + file.string() + "' lacks the entry point " + entry.name +
                     "; the library is not used.");
            dlclose(module);
            return false;
        }
        *entry.slot(api) = symbol;
    }
    lib.api = api;
    lib.module = module;
    return true;
}

bool LoadMeshLibrary() {
    if (IsMeshLibraryLoaded()) return true;
    static const int anchor = 0;
    const std::filesystem::path module = win32::ModulePath(win32::ModuleFromAddress(&anchor));
    if (module.empty() || !module.is_absolute()) {
        LogError("LoadMeshLibrary: the folder of the add-in is unknown.");
        return false;
    }
    return LoadMeshLibraryFrom(module.parent_path() / kMeshLibraryFile);
}

bool IsMeshLibraryLoaded() { return LMXMeshLib::Loaded() != nullptr; }

void UnloadMeshLibraryForTesting() {
    LMXMeshLib::Library& lib = LMXMeshLib::TheLibrary();
    std::lock_guard<std::mutex> guard(lib.lock);
    if (lib.module) dlclose(lib.module);
    lib.module = nullptr;
    lib.api = {};
}

}  // namespace LMX
