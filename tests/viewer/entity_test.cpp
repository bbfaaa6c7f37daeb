#include <GL/glew.h>

#include "support/gl_context.h"
#include "viewer/entity.h"
#include "viewer/gpu_pool.h"
#include "viewer/project.h"
#include "viewer/render.h"

namespace kelvane::test {
namespace {

using namespace LMX;

class EntityTest : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        LMXRender::Instance().ResetSettingsForTesting();
        ASSERT_TRUE(LMXRender::Instance().Init());
    }
    static LMXMesh Cloud(size_t n) {
        LMXMesh m;
        for (size_t i = 0; i < n; ++i) m.vertices.push_back({float(i), 0, 0});
        return m;
    }
    static LMXMesh Triangles(size_t n) {
        LMXMesh m = Cloud(n);
        for (uint32_t i = 0; i + 2 < n; i += 3) m.faces.push_back({i, i + 1, i + 2});
        return m;
    }
};

TEST_F(EntityTest, ANewEntityHasItsDefaults) {
    LMXEntity e;
    EXPECT_EQ(e.GetName(), "Unnamed");
    EXPECT_TRUE(e.draw);
    EXPECT_FALSE(e.locked);
    EXPECT_FALSE(e.IsSelected());
    EXPECT_TRUE(e.color == (Vec3{0.7f, 0.7f, 0.7f}));
    EXPECT_EQ(e.type, ePrimary);
    EXPECT_EQ(e.lineWidth, 1.0f);
    EXPECT_EQ(e.pointSize, 1.0f);
    EXPECT_EQ(e.decimationStep, 1);
    for (int slot : {eSlotMesh, eSlotCoarse, eSlotSelection}) EXPECT_NE(e.gpu[slot], nullptr);
    EXPECT_EQ(e.gpu[eSlotLines], nullptr);
    EXPECT_EQ(e.gpu[eSlotAxis], nullptr);
    EXPECT_EQ(e.thumbnail, nullptr);
    EXPECT_EQ(e.GetInfoString(),
              "Name: Unnamed, Type: Primary; nV: 0, nF: 0, nN: 0, nC: 0, nUV: 0; Selected: 0; "
              "Min: (0.000000,0.000000,0.000000)  Max: (0.000000,0.000000,0.000000); Draw: yes  Locked: no");
}

TEST_F(EntityTest, DestructionHandsEveryBufferBackToThePool) {
    auto& pool = GpuPool::Instance();
    const size_t before = pool.BufferCount();
    {
        LMXEntity e;
        LMXMesh m = Triangles(9);
        e.SetMesh(&m);
        e.ShowBoundingBox(true);
        e.ShowAxis(true);
        e.mesh.selection = {0};
        e.UpdateSelectionBuffer();
        EXPECT_EQ(pool.BufferCount(), before + 5);
    }
    EXPECT_EQ(pool.BufferCount(), before);
}

TEST_F(EntityTest, UploadThinsLargePrimaryPointCloudsOnly) {
    struct Case {
        LMXMesh mesh;
        EntityType type;
        uint32_t slot0, slot1;
        int step;
    } cases[] = {
        {Cloud(5000), ePrimary, 5000, 1667, 3},
        {Cloud(1000), ePrimary, 1000, 1000, 1},
        {Triangles(5001), ePrimary, 5001, 5001, 1},
        {Cloud(5000), eSystem, 5000, 5000, 1},
    };
    for (Case& c : cases) {
        LMXEntity e;
        e.type = c.type;
        e.SetMesh(&c.mesh);
        EXPECT_EQ(e.gpu[eSlotMesh]->vertexCount, c.slot0);
        EXPECT_EQ(e.gpu[eSlotCoarse]->vertexCount, c.slot1);
        EXPECT_EQ(e.decimationStep, c.step);
    }
    LMXRender::Instance().renderSkip = 2;
    LMXEntity e;
    LMXMesh big = Cloud(100000);
    e.SetMesh(&big);
    EXPECT_EQ(e.gpu[eSlotMesh]->vertexCount, 50000u);
    EXPECT_EQ(e.gpu[eSlotCoarse]->vertexCount, 10000u);  // then every 5th
    EXPECT_EQ(e.decimationStep, 5);
}

TEST_F(EntityTest, NonPositiveRenderSkipEmptiesSlotZeroAndKeepsTheCoarseCopy) {
    LMXEntity e;
    LMXMesh m = Cloud(10);
    e.SetMesh(&m);
    LMXRender::Instance().renderSkip = 0;
    LMXMesh other = Cloud(20);
    e.SetMesh(&other);
    EXPECT_EQ(e.gpu[eSlotMesh]->vertexCount, 0u);
    EXPECT_EQ(e.gpu[eSlotCoarse]->vertexCount, 10u);
}

TEST_F(EntityTest, SuspendedUploadsChangeNothingNotEvenTheSelection) {
    LMXEntity e;
    LMXMesh m = Cloud(10);
    e.SetMesh(&m);
    e.mesh.selection = {1, 2};
    LMXRender::Instance().suspendUploads = true;
    LMXMesh other = Cloud(30);
    e.SetMesh(&other);
    EXPECT_EQ(e.gpu[eSlotMesh]->vertexCount, 10u);
    EXPECT_EQ(e.mesh.selection.size(), 2u);
    LMXRender::Instance().suspendUploads = false;
}

TEST_F(EntityTest, SelectionIsDroppedWhenTheVertexCountChangesAndKeptOtherwise) {
    LMXEntity e;
    LMXMesh m = Triangles(9);
    e.SetMesh(&m);
    e.mesh.selection = {0};
    e.UploadMesh(e.mesh);
    EXPECT_EQ(e.mesh.selection.size(), 1u);
    EXPECT_EQ(e.gpu[eSlotSelection]->vertexCount, 3u);  // the face touching vertex 0
    LMXMesh fewer = Triangles(6);
    e.SetMesh(&fewer);
    EXPECT_TRUE(e.mesh.selection.empty());
    EXPECT_EQ(e.gpu[eSlotSelection]->vertexCount, 0u);
}

TEST_F(EntityTest, AThinnedPointCloudKeepsItsSelectionAcrossReuploads) {
    LMXRender::Instance().renderSkip = 4;
    LMXEntity e;
    LMXMesh m = Cloud(8000);
    e.SetMesh(&m);
    ASSERT_EQ(e.gpu[eSlotMesh]->vertexCount, 2000u);
    e.mesh.selection = {5, 6, 7};
    e.UploadMesh(e.mesh);
    EXPECT_EQ(e.mesh.selection.size(), 3u);
    EXPECT_EQ(e.gpu[eSlotSelection]->vertexCount, 3u);
    e.ClearSelection();
    EXPECT_EQ(e.gpu[eSlotSelection]->vertexCount, 0u);
}

TEST_F(EntityTest, AxisTriadIsAQuarterOfTheDiagonalAndBoundingBoxFollowsTheMesh) {
    LMXEntity e;
    LMXMesh m;
    m.vertices = {{0, 0, 0}, {0, 0, 4}};
    e.SetMesh(&m);
    e.ShowAxis(true);
    ASSERT_NE(e.gpu[eSlotAxis], nullptr);
    EXPECT_EQ(e.gpu[eSlotAxis]->vertexCount, 18u);
    EXPECT_EQ(e.gpu[eSlotAxis]->drawMode, eDrawLines);
    float tip[3] = {0, 0, 0};
    glBindBuffer(GL_ARRAY_BUFFER, e.gpu[eSlotAxis]->vbo);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, sizeof tip, tip);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    EXPECT_EQ(tip[0], 1.0f);  // diagonal 4: axes of length 1
    e.ShowAxis(false);
    EXPECT_EQ(e.gpu[eSlotAxis], nullptr);

    e.ShowBoundingBox(true);
    ASSERT_NE(e.gpu[eSlotLines], nullptr);
    EXPECT_EQ(e.gpu[eSlotLines]->vertexCount, 24u);
    EXPECT_EQ(e.gpu[eSlotLines]->program, LMXRender::Instance().ProgramOf(eShaderFlat));
    GpuMeshBuffer* lines = e.gpu[eSlotLines];
    e.UploadMesh(e.mesh);
    EXPECT_EQ(e.gpu[eSlotLines], lines);
    e.ShowBoundingBox(false);
    EXPECT_EQ(e.gpu[eSlotLines], nullptr);
    e.SetLineMesh(nullptr);
    EXPECT_EQ(e.gpu[eSlotLines], nullptr);
}

TEST_F(EntityTest, ModesReachTheMeshSlots) {
    LMXEntity e;
    LMXMesh m = Triangles(3);
    e.SetMesh(&m);
    e.SetShaderMode(4);
    e.SetDrawMode(eDrawWireframe);
    for (int slot : {eSlotMesh, eSlotCoarse, eSlotSelection}) {
        EXPECT_EQ(e.gpu[slot]->program, LMXRender::Instance().ProgramOf(4));
        EXPECT_EQ(e.gpu[slot]->drawMode, eDrawWireframe);
    }
    EXPECT_EQ(e.shaderMode, 4);
}

// Faces deleted and brought back: the faceless upload draws points, the next upload with faces
// draws them in the entity's own mode again, the one it had or the one its project gave meanwhile.
TEST_F(EntityTest, FacesBackAfterAFacelessUploadDrawInTheEntitysMode) {
    for (const bool projectChangesMode : {false, true}) {
        SCOPED_TRACE(projectChangesMode ? "project mode changed meanwhile" : "own mode");
        LMXProject project;
        const LMXMesh faces = Triangles(6);
        LMXEntity* e = project.AddEntity(eMainList, &faces);
        e->SetDrawMode(eDrawWireframe);
        e->mesh.faces.clear();
        e->UploadMesh(e->mesh);
        EXPECT_EQ(e->gpu[eSlotMesh]->drawMode, eDrawPoints);
        if (projectChangesMode) project.SetDrawMode(eDrawTriangles);
        EXPECT_EQ(e->gpu[eSlotMesh]->drawMode, eDrawPoints);
        e->mesh.faces = faces.faces;
        e->UploadMesh(e->mesh);
        const int want = projectChangesMode ? eDrawTriangles : eDrawWireframe;
        for (int slot : {eSlotMesh, eSlotCoarse}) EXPECT_EQ(e->gpu[slot]->drawMode, want) << "slot " << slot;
    }
}

TEST_F(EntityTest, ClearKeepsTheTextureImageButStartsFromNewBuffers) {
    LMXEntity e;
    LMXMesh m = Triangles(3);
    m.texcoords.assign(3, {0, 0});
    e.SetMesh(&m);
    e.mesh.texture.width = 1, e.mesh.texture.height = 1, e.mesh.texture.format = 24;
    e.mesh.texture.pixels = {1, 2, 3, 4};
    ASSERT_TRUE(e.UpdateTexture());
    e.locked = true;
    e.Clear();
    EXPECT_EQ(e.GetName(), "Unnamed");
    EXPECT_FALSE(e.locked);
    EXPECT_TRUE(e.mesh.vertices.empty());
    EXPECT_EQ(e.mesh.texture.pixels.size(), 4u);
    EXPECT_EQ(e.gpu[eSlotMesh]->texture, nullptr);
    EXPECT_EQ(e.gpu[eSlotMesh]->vertexCount, 0u);
}

TEST_F(EntityTest, NamesAreMadeUniqueWithinTheMainList) {
    LMXProject project;
    auto* a = project.AddEntity(eMainList, nullptr);
    auto* b = project.AddEntity(eMainList, nullptr);
    auto* c = project.AddEntity(eMainList, nullptr);
    a->SetName("Scan");
    b->SetName("Scan (1)");
    c->SetName("Scan");
    EXPECT_EQ(c->GetName(), "Scan (2)");
    c->SetName("Scan (2)");
    EXPECT_EQ(c->GetName(), "Scan (2)");
    auto* system = project.AddEntity(eSystemList, nullptr);
    system->SetName("Scan");
    EXPECT_EQ(system->GetName(), "Scan");
    LMXEntity loose;
    loose.SetName("Scan");
    EXPECT_EQ(loose.GetName(), "Scan");
    EXPECT_EQ(c->GetInfoString().substr(0, 36), "Name: Scan (2), Type: Primary; nV: 0");
}

}  // namespace
}  // namespace kelvane::test
