// Pooled GPU objects: one vertex array with one vertex buffer (and an optional index buffer) per
// mesh, and 2D textures. The process-wide pool creates, owns and destroys them all; entities and
// panels hold plain pointers into it.
#pragma once

#include <cstdint>
#include <list>

#include "framework/image.h"
#include "framework/math.h"
#include "framework/mesh.h"

namespace LMX {

// Primitive modes of a buffer.
enum DrawMode : int32_t { eDrawTriangles = 0, eDrawPoints = 1, eDrawLines = 2, eDrawWireframe = 3 };

struct GpuTexture {
    uint32_t id = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t format = 0;  // GL_RGB or GL_RGBA once uploaded

    // Accepts grey (0), RGB (16) and RGBA (24) 8-bit images; false, nothing changed, for others.
    bool Upload(const LMXImage& image);
    void Create();
    void Release();
};

struct GpuMeshBuffer {
    uint32_t program = 0;
    int32_t drawMode = eDrawTriangles;
    GpuTexture* texture = nullptr;
    bool depthTest = true;
    uint32_t vertexCount = 0, normalCount = 0, faceCount = 0, colorCount = 0, uvCount = 0;
    uint32_t vao = 0, vbo = 0, ebo = 0;

    // Replaces the GPU data by the mesh's arrays, packed one after another in one vertex buffer.
    // A mesh without faces turns the draw mode into points.
    bool Upload(const LMXMesh& mesh);
    // Drops the GPU data; the texture pointer and the draw mode stay.
    void Release();
    void Reset();
    // Draws with the given program, model matrix and colour under the global camera.
    void Draw(const Mat4& model, Vec3 colour, uint32_t withProgram);
    void DrawPrimitives();
};

class GpuPool {
public:
    static GpuPool& Instance();

    GpuPool() = default;
    ~GpuPool();
    GpuPool(const GpuPool&) = delete;
    GpuPool& operator=(const GpuPool&) = delete;

    GpuMeshBuffer* CreateBuffer(const LMXMesh& mesh);
    GpuMeshBuffer* NewBuffer();
    // Hands the buffer back with its texture; null is ignored.
    void ReleaseBuffer(GpuMeshBuffer* buffer);
    GpuTexture* CreateTexture(const LMXImage* image);
    // Re-uploads into the slot's texture, or creates one for an empty slot.
    void SetTexture(GpuTexture*& slot, const LMXImage& image);
    // Deletes the texture and detaches it from every buffer that still holds it. A texture the
    // pool does not hold (null, or already released) is ignored, so a shared texture goes once.
    void ReleaseTexture(GpuTexture* texture);
    void Clear();

    bool Owns(const GpuMeshBuffer* buffer) const;
    bool Owns(const GpuTexture* texture) const;
    size_t BufferCount() const { return buffers.size(); }
    size_t TextureCount() const { return textures.size(); }

private:
    std::list<GpuMeshBuffer*> buffers;
    std::list<GpuTexture*> textures;
};

}  // namespace LMX
