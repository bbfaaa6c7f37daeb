#include "tests/viewer/viewer_fixture.h"

namespace kelvane::test {
namespace {

using namespace LMX;

TEST_F(ViewerTest, UploadPacksTheArraysAndPointCloudsTurnIntoPoints) {
    auto& pool = GpuPool::Instance();
    LMXMesh mesh = Quad(0, 0, 0, 0.5f);
    mesh.colours.assign(4, Color4{255, 1, 2, 3});
    GpuMeshBuffer* b = pool.CreateBuffer(mesh);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->program, LMXRender::Instance().ProgramOf(0));
    EXPECT_EQ(b->vertexCount, 4u);
    EXPECT_EQ(b->normalCount, 4u);
    EXPECT_EQ(b->faceCount, 2u);
    EXPECT_EQ(b->colorCount, 4u);
    EXPECT_EQ(b->uvCount, 4u);
    EXPECT_NE(b->ebo, 0u);
    GLint64 size = 0;
    glBindBuffer(GL_ARRAY_BUFFER, b->vbo);
    glGetBufferParameteri64v(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    EXPECT_EQ(size, 4 * 12 + 4 * 12 + 4 * 4 + 4 * 8);
    uint8_t colour[4] = {0, 0, 0, 0};
    glGetBufferSubData(GL_ARRAY_BUFFER, 96, 4, colour);  // colours follow positions and normals
    EXPECT_EQ(colour[1], 1);
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    b->drawMode = eDrawTriangles;
    mesh.faces.clear();
    ASSERT_TRUE(b->Upload(mesh));
    EXPECT_EQ(b->drawMode, eDrawPoints);
    EXPECT_EQ(b->ebo, 0u);
    ASSERT_TRUE(b->Upload(LMXMesh{}));
    EXPECT_EQ(b->vao, 0u);
    EXPECT_EQ(b->vertexCount, 0u);
    pool.ReleaseBuffer(b);
    pool.ReleaseBuffer(b);  // already handed back: ignored
    pool.ReleaseBuffer(nullptr);
    EXPECT_FALSE(pool.Owns(b));
}

TEST_F(ViewerTest, DrawModesOfBuffersWithAndWithoutFaces) {
    // Unindexed triangles: the quad's corners as two triangles without faces.
    LMXMesh soup;
    const LMXMesh q = Quad(-0.5f, 0, 0, 0.3f);
    for (const Face& f : q.faces)
        for (uint32_t i : f) soup.vertices.push_back(q.vertices[i]);
    auto* unindexed = Add(soup, eShaderFlat, {1, 0, 0});
    unindexed->gpu[eSlotMesh]->drawMode = eDrawTriangles;
    unindexed->gpu[eSlotCoarse]->drawMode = eDrawTriangles;
    auto* lines = Add(Quad(0.5f, 0, 0, 0.3f), eShaderFlat, {0, 1, 0});
    lines->SetDrawMode(eDrawLines);  // a buffer with faces draws nothing as lines
    Frame({unindexed, lines});
    EXPECT_PIXEL_NEAR(AtWorld({-0.5f, 0, 0}), 255, 0, 0, 0);
    EXPECT_PIXEL_NEAR(AtWorld({0.5f, 0, 0}), 0, 0, 0, 0);
    EXPECT_PIXEL_NEAR(AtWorld({0.5f, -0.3f, 0}), 0, 0, 0, 0);
    lines->SetDrawMode(eDrawWireframe);
    Frame({lines});
    EXPECT_PIXEL_NEAR(AtWorld({0.5f, 0, 0}), 0, 0, 0, 0);  // inside the wireframe: empty
}

TEST_F(ViewerTest, TexturesRefuseUnsupportedFormatsAndSharedOnesAreReleasedOnce) {
    auto& pool = GpuPool::Instance();
    LMXImage grey;
    grey.width = 2, grey.height = 1, grey.format = 0, grey.pixels = {10, 20};
    GpuTexture* t = pool.CreateTexture(&grey);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->format, static_cast<uint32_t>(GL_RGB));
    LMXImage floats;
    floats.width = 1, floats.height = 1, floats.format = 5, floats.pixels = {0, 0, 0, 0};
    EXPECT_EQ(pool.CreateTexture(&floats), nullptr);
    EXPECT_EQ(pool.CreateTexture(nullptr), nullptr);
    pool.SetTexture(t, floats);  // refused: the old contents stay
    EXPECT_EQ(t->width, 2);
    LMXImage truncated;
    truncated.width = 64, truncated.height = 64, truncated.format = 24, truncated.pixels = {1, 2, 3};
    EXPECT_EQ(pool.CreateTexture(&truncated), nullptr);  // fewer pixels than its size says

    // A textured entity: slots 0 and 1 share one texture.
    LMXMesh quad = Quad(0, 0, 0, 0.5f);
    auto* e = LMXProject::Global().AddEntity(eMainList, &quad);
    e->mesh.texture.width = 1, e->mesh.texture.height = 1, e->mesh.texture.format = 24;
    e->mesh.texture.pixels = {1, 2, 3, 4};
    ASSERT_TRUE(e->UpdateTexture());
    GpuTexture* shared = e->gpu[eSlotMesh]->texture;
    ASSERT_EQ(shared, e->gpu[eSlotCoarse]->texture);
    ASSERT_TRUE(e->UpdateTexture());  // replaces it: the old one goes back once
    EXPECT_FALSE(pool.Owns(shared) && shared != e->gpu[eSlotMesh]->texture);
    pool.ReleaseTexture(e->gpu[eSlotMesh]->texture);
    EXPECT_EQ(e->gpu[eSlotMesh]->texture, nullptr);  // detached from both slots
    EXPECT_EQ(e->gpu[eSlotCoarse]->texture, nullptr);
    ASSERT_TRUE(e->UpdateTexture());
    pool.Clear();
    EXPECT_EQ(pool.BufferCount(), 0u);
    EXPECT_EQ(pool.TextureCount(), 0u);
    // The pool stays usable, and the entity's stale slots are not handed back twice.
    EXPECT_NE(pool.NewBuffer(), nullptr);
    LMXProject::Global().RemoveEntity(e);
    EXPECT_EQ(pool.BufferCount(), 1u);
}

TEST_F(ViewerTest, EntityTexturesNeedPixelsAndTextureCoordinates) {
    LMXMesh quad = Quad(0, 0, 0, 0.5f);
    quad.texcoords.clear();
    auto* e = LMXProject::Global().AddEntity(eMainList, &quad);
    e->mesh.texture.width = 1, e->mesh.texture.height = 1, e->mesh.texture.format = 24;
    e->mesh.texture.pixels = {1, 2, 3, 4};
    EXPECT_FALSE(e->UpdateTexture());
    EXPECT_EQ(e->gpu[eSlotMesh]->texture, nullptr);
    EXPECT_EQ(e->gpu[eSlotCoarse]->texture, nullptr);
}

}  // namespace
}  // namespace kelvane::test
