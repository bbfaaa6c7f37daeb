// The alignment back-ends: sampling, centres, hand-over and ICP of the points back-end, and the
// library back-end over a stand-in library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <cmath>
#include <memory>
#include <random>


#include "analysis/align_backend.h"
#include "align_test_data.h"

using namespace LMX;

namespace {

struct MeshDeleter {
    AlignABI* abi;
    void operator()(AlignMeshABI* m) const { abi->DeleteMesh(m); }
};
using MeshPtr = std::unique_ptr<AlignMeshABI, MeshDeleter>;
MeshPtr NewMesh(AlignABI& abi) { return MeshPtr(abi.NewMesh(), MeshDeleter{&abi}); }

void ExpectNear(Vec3 a, Vec3 b, float tolerance) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

}  // namespace

TEST(AlignBackendTM, SamplingKeepsOrAveragesPointsPerCell) {
    auto abi = MakeAlignInterfaceTM();
    LMXMeshExt source;
    // Two points share the cell around (0, 0, 0), with opposite normals; one sits alone.
    source.vertices = {{0.1f, 0.0f, 0.0f}, {-0.1f, 0.2f, 0.0f}, {3.0f, 0.0f, 0.0f}};
    source.normals = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}};
    source.translation = {1, 2, 3};
    source.UpdateBoundingBox();
    MeshPtr mesh = NewMesh(*abi);

    ASSERT_TRUE(abi->BuildMesh(source, *mesh, 0.0f));
    EXPECT_EQ(mesh->VertexCount(), 3u);
    EXPECT_EQ(mesh->GetMatrix()[12], 1.0f);

    ASSERT_TRUE(abi->BuildMesh(source, *mesh, 1.0f));
    ASSERT_EQ(mesh->VertexCount(), 2u);
    ASSERT_EQ(mesh->NormalCount(), 2u);
    bool merged = false;
    for (size_t i = 0; i < 2; ++i)
        if (mesh->Vertices()[i].x < 1) {
            merged = true;
            ExpectNear(mesh->Vertices()[i], {0.0f, 0.1f, 0.0f}, 1e-6f);
            ExpectNear(mesh->Normals()[i], {0, 0, -1}, 0);  // the normals cancel
        }
    EXPECT_TRUE(merged);
    // The centre is that of the source's box, placed by the matrix.
    ExpectNear(mesh->Center(), {1.0f + 1.45f, 2.1f, 3.0f}, 1e-6f);

    LMXMesh copy;
    copy.faces = {{0, 1, 2}};
    EXPECT_TRUE(abi->CopyToMesh(*mesh, copy));
    EXPECT_EQ(copy.vertices.size(), 2u);
    EXPECT_EQ(copy.normals.size(), 2u);
    EXPECT_TRUE(copy.faces.empty());
}

TEST(AlignBackendTM, SelectionAndRefusedMeshes) {
    auto abi = MakeAlignInterfaceTM();
    MeshPtr mesh = NewMesh(*abi);
    LMXMeshExt source;
    source.vertices = {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}, {30, 0, 0}};
    source.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    source.UpdateBoundingBox();
    source.selection = {2, 3};
    ASSERT_TRUE(abi->BuildMesh(source, *mesh, 0.0f));
    EXPECT_EQ(mesh->VertexCount(), 2u);
    // The box of the selected points, not of the whole source.
    ExpectNear(mesh->Center(), {25, 0, 0}, 0);

    // A mesh without one normal per vertex is refused and left empty, never read past its normals.
    LMXMeshExt bare;
    bare.vertices = source.vertices;
    bare.normals = {{0, 0, 1}};
    bare.translation = {0, 0, 7};
    EXPECT_FALSE(abi->BuildMesh(bare, *mesh, 0.5f));
    EXPECT_TRUE(mesh->IsEmpty());
    // An empty mesh's centre is the origin placed by its matrix.
    ExpectNear(mesh->Center(), {0, 0, 7}, 0);
    EXPECT_FALSE(abi->BuildMesh(LMXMeshExt{}, *mesh, 0.0f));
}

TEST(AlignBackendTM, MoveToHandsOverGeometryAndMatrix) {
    auto tm = MakeAlignInterfaceTM();
    auto ml = MakeAlignInterfaceML();
    MeshPtr a = NewMesh(*tm), b = NewMesh(*tm), other = NewMesh(*ml);
    LMXMeshExt source = test::BoxScan(0.1f, 0.02f);
    source.translation = {5, 0, 0};
    ASSERT_TRUE(tm->BuildMesh(source, *a, 0.0f));
    const size_t n = a->VertexCount();

    a->MoveTo(*other);  // another class: nothing happens
    EXPECT_EQ(a->VertexCount(), n);

    a->MoveTo(*b);
    EXPECT_TRUE(a->IsEmpty());
    EXPECT_TRUE(IsIdentity(a->GetMatrix()));
    EXPECT_EQ(b->VertexCount(), n);
    EXPECT_EQ(b->GetMatrix()[12], 5.0f);
    // The tree moved with the points: b still registers.
    MeshPtr fixed = NewMesh(*tm);
    source.translation = {5.01f, 0, 0};
    ASSERT_TRUE(tm->BuildMesh(source, *fixed, 0.0f));
    float residual = 0;
    EXPECT_TRUE(tm->RunICP(residual, *b, *fixed, 0.01f));
    EXPECT_GE(residual, 0.0f);
    EXPECT_NEAR(b->GetMatrix()[12], 5.01f, 1e-4f);
}

TEST(AlignBackendTM, TooFewPointsGiveResidualMinusOne) {
    auto abi = MakeAlignInterfaceTM();
    MeshPtr two = NewMesh(*abi), box = NewMesh(*abi);
    LMXMeshExt pair;
    pair.vertices = {{0, 0, 0}, {1, 0, 0}};
    pair.normals = {{0, 0, 1}, {0, 0, 1}};
    ASSERT_TRUE(abi->BuildMesh(pair, *two, 0.0f));
    ASSERT_TRUE(abi->BuildMesh(test::BoxScan(0.1f, 0.02f), *box, 0.0f));
    for (auto [moving, fixed] : {std::pair{two.get(), box.get()}, std::pair{box.get(), two.get()}}) {
        const Mat4 before = moving->GetMatrix();
        float residual = 0;
        EXPECT_TRUE(abi->RunICP(residual, *moving, *fixed, 0.1f));
        EXPECT_EQ(residual, -1.0f);
        const Mat4 after = moving->GetMatrix();
        EXPECT_EQ(std::memcmp(&before, &after, sizeof(Mat4)), 0);
    }
}

// ---- the library back-end over the stand-in library ----

namespace {

std::filesystem::path Stub(const char* name) {
    return std::filesystem::path(KELVANE_FACEWELD_STUBS) / (std::string("lib") + name + ".so");
}

template <class F>
F StubFunction(const char* name) {
    void* module = dlopen(Stub("Faceweld").c_str(), RTLD_NOW | RTLD_NOLOAD);
    void* f = module ? dlsym(module, name) : nullptr;
    if (module) dlclose(module);
    return reinterpret_cast<F>(f);
}

// The library is loaded once for the life of a process: each test starts with none loaded.
class AlignBackendML : public ::testing::Test {
protected:
    void SetUp() override { UnloadMeshLibraryForTesting(); }
    void TearDown() override { UnloadMeshLibraryForTesting(); }
};

}  // namespace

TEST_F(AlignBackendML, WithoutItsLibraryNothingIsBuilt) {
    // Nothing lies beside the test program: the default load fails, and again at every call.
    EXPECT_FALSE(LoadMeshLibrary());
    EXPECT_FALSE(LoadMeshLibraryFrom("libFaceweld.so"));  // a bare name is never searched for
    EXPECT_FALSE(LoadMeshLibraryFrom(std::filesystem::path("faceweld") / "libFaceweld.so"));
    auto abi = MakeAlignInterfaceML();
    MeshPtr mesh = NewMesh(*abi);
    EXPECT_FALSE(abi->BuildMesh(test::BoxScan(0.1f, 0.02f), *mesh, 0.0f));
    EXPECT_TRUE(mesh->IsEmpty());
    EXPECT_EQ(mesh->VertexCount(), 0u);
    float residual = 0;
    EXPECT_FALSE(abi->RunICP(residual, *mesh, *mesh, 0.1f));
    EXPECT_FALSE(IsMeshLibraryLoaded());
}

TEST_F(AlignBackendML, ALibraryLackingAnEntryPointIsRefusedAndTheNextLoadTriesAgain) {
    EXPECT_FALSE(LoadMeshLibraryFrom(Stub("FaceweldPartial")));
    EXPECT_FALSE(IsMeshLibraryLoaded());
    EXPECT_TRUE(LoadMeshLibraryFrom(Stub("Faceweld")));
    EXPECT_TRUE(IsMeshLibraryLoaded());
    EXPECT_TRUE(LoadMeshLibraryFrom(Stub("FaceweldPartial")));  // loaded once, for good
}

TEST_F(AlignBackendML, MeshesLiveAsLibraryHandles) {
    ASSERT_TRUE(LoadMeshLibraryFrom(Stub("Faceweld")));
    auto live = StubFunction<int (*)()>("StubLiveHandles");
    auto setResult = StubFunction<void (*)(float)>("StubSetICPResult");
    ASSERT_TRUE(live && setResult);
    auto abi = MakeAlignInterfaceML();
    {
        MeshPtr fixed = NewMesh(*abi), moving = NewMesh(*abi), spare = NewMesh(*abi);
        LMXMeshExt cloud;
        cloud.vertices = {{0, 0, 0}, {2, 0, 0}, {2, 4, 0}, {0, 4, 6}};
        cloud.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
        cloud.colours = {{255, 1, 2, 3}, {255, 4, 5, 6}, {255, 7, 8, 9}, {255, 10, 11, 12}};
        cloud.texcoords = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        cloud.translation = {10, 0, 0};
        // A point set is triangulated by the library, and only the mesh is kept.
        ASSERT_TRUE(abi->BuildMesh(cloud, *fixed, 0.0f));
        EXPECT_EQ(fixed->VertexCount(), 4u);
        EXPECT_EQ(fixed->NormalCount(), 4u);
        EXPECT_EQ(live(), 2);  // mesh and mesh-or-points
        ExpectNear(fixed->Center(), {11, 2, 3}, 0);
        LMXMesh copy;
        ASSERT_TRUE(abi->CopyToMesh(*fixed, copy));
        EXPECT_EQ(copy.vertices.size(), 4u);
        EXPECT_EQ(copy.faces.size(), 2u);
        EXPECT_EQ(copy.vertices[3].z, 6.0f);

        // A selection averaged on a grid: the two selected points fall into one cell.
        cloud.selection = {0, 1};
        cloud.translation = {0, 0, 0};
        ASSERT_TRUE(abi->BuildMesh(cloud, *moving, 10.0f));
        EXPECT_EQ(moving->Vertices().size(), 1u);
        EXPECT_FALSE(abi->CopyToMesh(*spare, copy));  // empty

        // The library's fit is taken only when it reports one.
        float residual = 0;
        setResult(FLT_MAX);
        const Mat4 before = moving->GetMatrix();
        EXPECT_FALSE(abi->RunICP(residual, *moving, *fixed, 0.5f));
        const Mat4 after = moving->GetMatrix();
        EXPECT_EQ(std::memcmp(&before, &after, sizeof(Mat4)), 0);
        setResult(0.25f);
        EXPECT_TRUE(abi->RunICP(residual, *moving, *fixed, 0.5f));
        EXPECT_EQ(residual, 0.25f);
        EXPECT_NE(moving->GetMatrix()[12], 0.0f);

        fixed->MoveTo(*spare);
        EXPECT_TRUE(fixed->IsEmpty());
        EXPECT_EQ(spare->VertexCount(), 4u);
        EXPECT_EQ(spare->GetMatrix()[12], 10.0f);
        spare->Release();
        EXPECT_TRUE(spare->IsEmpty());
    }
    EXPECT_EQ(live(), 0);  // every handle was freed exactly once
}
