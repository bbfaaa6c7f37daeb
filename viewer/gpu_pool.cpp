/*
 * Owns the GPU copies of meshes and images. The pool creates buffers and textures, lists them and
 * is the one to delete them; others hold plain pointers, which it checks against its lists before
 * use. A mesh upload packs the vertex arrays into one buffer, with faces in a second, and Draw
 * sets the uniforms before issuing the call that fits the draw mode. The GL calls need the context
 * to be current.
 */
#include "viewer/gpu_pool.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "viewer/camera.h"
#include "viewer/render.h"
#include "viewer/shaders.h"

namespace LMX {

namespace {
// Writes the mesh's non-empty arrays one after another into the bound vertex buffer. Writing
// through a mapping of the fresh storage avoids the driver's wait on glBufferSubData.
void FillVertexBuffer(const LMXMesh& mesh, GLsizeiptr total) {
    // The block order is fixed, and an empty array takes no room, so the next one moves up: with
    // 10 vertices and no normals, the colours start at 10 * sizeof(Vec3).
    const std::pair<const void*, size_t> blocks[4] = {
        {mesh.vertices.data(), mesh.vertices.size() * sizeof(Vec3)},
        {mesh.normals.data(), mesh.normals.size() * sizeof(Vec3)},
        {mesh.colours.data(), mesh.colours.size() * sizeof(Color4)},
        {mesh.texcoords.data(), mesh.texcoords.size() * sizeof(Vec2)}};
    // The invalidate flag discards the old contents, so the blocks must cover the whole range;
    // total is therefore the sum of the same four sizes.
    auto* mapped = static_cast<uint8_t*>(
        glMapBufferRange(GL_ARRAY_BUFFER, 0, total, GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT));
    if (mapped != nullptr) {
        size_t offset = 0;
        for (const auto& [data, bytes] : blocks) {
            if (bytes > 0) std::memcpy(mapped + offset, data, bytes);
            offset += bytes;
        }
        // GL_FALSE means the driver lost the mapped contents, so the data is then written again by
        // the copies below.
        if (glUnmapBuffer(GL_ARRAY_BUFFER) == GL_TRUE) return;
    }
    GLintptr offset = 0;  // no mapping (or its contents were lost): plain copies
    for (const auto& [data, bytes] : blocks) {
        if (bytes > 0) glBufferSubData(GL_ARRAY_BUFFER, offset, static_cast<GLsizeiptr>(bytes), data);
        offset += static_cast<GLintptr>(bytes);
    }
}
}  // namespace

// ---- GpuTexture ----

bool GpuTexture::Upload(const LMXImage& image) {
    const bool grey = image.format == 0, rgb = image.format == 16, rgba = image.format == 24;
    if (!grey && !rgb && !rgba) return false;
    // Widened before multiplying so that large pictures don't wrap. A 360 x 360 RGB image needs
    // 360 * 360 * 3 = 388800 bytes.
    const size_t needed = size_t(image.width) * image.height * (rgba ? 4 : grey ? 1 : 3);
    if (image.pixels.size() < needed) return false;  // a damaged record is refused, never over-read
    // Holds the RGB version of a grey image. It must live until glTexImage2D has read it, as
    // source may point to it.
    LMXImage expanded;
    const LMXImage* source = &image;
    if (grey) {
        image.ExpandGreyToRGB(expanded);
        source = &expanded;
    }
    // Comes after the checks, so a refused image leaves the present texture as it was.
    Release();
    width = static_cast<int32_t>(image.width);
    height = static_cast<int32_t>(image.height);
    Create();
    const GLenum glFormat = rgba ? GL_RGBA : GL_RGB;
    // GL expects rows to start at multiples of 4 bytes by default. An RGB row of width 5 has 15
    // bytes, so GL would step 16 and skew the picture; RGBA rows always fit.
    if (glFormat == GL_RGB && width % 4 != 0) glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(glFormat), width, height, 0, glFormat, GL_UNSIGNED_BYTE,
                 source->pixels.empty() ? nullptr : source->pixels.data());
    format = glFormat;
    return true;
}

// Leaves the new texture bound, which the glTexImage2D call in Upload relies on. The linear
// minifying filter matters: GL's default one needs mipmaps, and none are made here.
void GpuTexture::Create() {
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// Zeroing the id makes a second call harmless.
void GpuTexture::Release() {
    if (id != 0) glDeleteTextures(1, &id);
    id = 0;
    width = height = 0;
}

// ---- GpuMeshBuffer ----

bool GpuMeshBuffer::Upload(const LMXMesh& mesh) {
    // Drops the old arrays but keeps program, texture and depth test, so a buffer can be refilled
    // in place. An empty mesh then succeeds without GL objects, and Draw skips it for its vertex
    // count of 0.
    Release();
    if (mesh.vertices.empty() && mesh.faces.empty() && mesh.normals.empty() && mesh.colours.empty() &&
        mesh.texcoords.empty())
        return true;
    vertexCount = static_cast<uint32_t>(mesh.vertices.size());
    normalCount = static_cast<uint32_t>(mesh.normals.size());
    faceCount = static_cast<uint32_t>(mesh.faces.size());
    colorCount = static_cast<uint32_t>(mesh.colours.size());
    uvCount = static_cast<uint32_t>(mesh.texcoords.size());
    const GLsizeiptr total = static_cast<GLsizeiptr>(mesh.vertices.size() * sizeof(Vec3) +
                                                     mesh.normals.size() * sizeof(Vec3) +
                                                     mesh.colours.size() * sizeof(Color4) +
                                                     mesh.texcoords.size() * sizeof(Vec2));
    glGenVertexArrays(1, &vao);
    // Bound before the index buffer, because the vertex array object records the element buffer
    // binding.
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, total, nullptr, GL_STATIC_DRAW);
    FillVertexBuffer(mesh, total);
    if (!mesh.faces.empty()) {
        glGenBuffers(1, &ebo);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(mesh.faces.size() * sizeof(Face)),
                     mesh.faces.data(), GL_STATIC_DRAW);
    }
    // Unbound first, so that later buffer bindings can't alter this vertex array object.
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // Overwrites the earlier mode. A later upload with faces doesn't bring it back, so the owner
    // has to set it again.
    if (mesh.faces.empty()) drawMode = eDrawPoints;
    return true;
}

void GpuMeshBuffer::Release() {
    // GLEW's function pointers are null until it is initialised, so the test lets a buffer be
    // released where GL was never loaded.
    if (vao != 0 && glDeleteVertexArrays != nullptr) {
        glDeleteVertexArrays(1, &vao);
        glDeleteBuffers(1, &vbo);
        if (ebo != 0) glDeleteBuffers(1, &ebo);
    }
    vertexCount = normalCount = faceCount = colorCount = uvCount = 0;
    vao = vbo = ebo = 0;
}

// Only forgets the texture pointer. The pool owns the texture, and ReleaseBuffer hands it back
// before calling this.
void GpuMeshBuffer::Reset() {
    depthTest = true;
    program = 0;
    drawMode = eDrawTriangles;
    texture = nullptr;
    Release();
}

void GpuMeshBuffer::Draw(const Mat4& model, Vec3 colour, uint32_t withProgram) {
    if (vertexCount == 0 || withProgram == 0) return;  // a program that failed to link draws nothing
    SetMaterialUniforms(withProgram, *this, colour);
    SetCameraUniforms(withProgram, LMXCamera::Instance(), model);
    DrawPrimitives();
    // Puts the model matrix back to the identity, so that a later draw with the same program
    // doesn't inherit this placement.
    SetCameraUniforms(withProgram, LMXCamera::Instance(), Mat4Identity());
}

void GpuMeshBuffer::DrawPrimitives() {
    if (depthTest)
        glEnable(GL_DEPTH_TEST);
    else
        glDisable(GL_DEPTH_TEST);
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    if (uvCount > 0 && texture != nullptr) {
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture->id);
    } else {
        glBindTexture(GL_TEXTURE_2D, 0);
        glDisable(GL_TEXTURE_2D);
    }
    // With faces, triangles and wireframe go through the index buffer and points use the vertices
    // directly; line mode draws nothing.
    if (faceCount > 0 && (drawMode == eDrawTriangles || drawMode == eDrawWireframe)) {
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo);
        glPolygonMode(GL_FRONT_AND_BACK, drawMode == eDrawWireframe ? GL_LINE : GL_FILL);
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(size_t(faceCount) * 3), GL_UNSIGNED_INT, nullptr);
        // The polygon mode is global GL state; left at GL_LINE it would turn later draws into
        // wireframe.
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    } else if (faceCount == 0 || drawMode == eDrawPoints) {
        const GLsizei n = static_cast<GLsizei>(vertexCount);
        switch (drawMode) {
            case eDrawLines: glDrawArrays(GL_LINES, 0, n); break;
            case eDrawPoints: glDrawArrays(GL_POINTS, 0, n); break;
            case eDrawTriangles: glDrawArrays(GL_TRIANGLES, 0, n); break;
            default: break;  // wireframe needs faces
        }
    }
    glBindVertexArray(0);
}

// ---- GpuPool ----

GpuPool& GpuPool::Instance() {
    static GpuPool pool;
    return pool;
}

GpuPool::~GpuPool() { Clear(); }

// The list entry makes the pool the owner: give the buffer back through ReleaseBuffer, never with
// delete.
GpuMeshBuffer* GpuPool::NewBuffer() {
    auto* buffer = new GpuMeshBuffer;
    buffer->program = LMXRender::Instance().ProgramOf(0);
    buffers.push_back(buffer);
    return buffer;
}

GpuMeshBuffer* GpuPool::CreateBuffer(const LMXMesh& mesh) {
    GpuMeshBuffer* buffer = NewBuffer();
    if (!buffer->Upload(mesh)) {
        ReleaseBuffer(buffer);
        return nullptr;
    }
    return buffer;
}

void GpuPool::ReleaseBuffer(GpuMeshBuffer* buffer) {
    if (buffer == nullptr) return;
    auto it = std::find(buffers.begin(), buffers.end(), buffer);
    if (it == buffers.end()) return;  // not ours (or already handed back): never delete twice
    // Done while the buffer is still listed. ReleaseTexture clears the pointer in every buffer
    // that uses the texture, so others sharing it lose it as well.
    ReleaseTexture(buffer->texture);
    buffer->Reset();
    buffers.erase(it);
    delete buffer;
}

GpuTexture* GpuPool::CreateTexture(const LMXImage* image) {
    if (image == nullptr) return nullptr;
    auto* texture = new GpuTexture;
    // Listed before the upload, since ReleaseTexture ignores a texture it can't find and a failed
    // one would leak.
    textures.push_back(texture);
    if (!texture->Upload(*image)) {
        ReleaseTexture(texture);
        return nullptr;
    }
    return texture;
}

// Refills a texture the pool owns, so other holders of the pointer see the new image, and a
// refused image keeps the old one. Otherwise the slot gets a new texture, or null on failure.
void GpuPool::SetTexture(GpuTexture*& slot, const LMXImage& image) {
    if (slot != nullptr && Owns(slot))
        slot->Upload(image);
    else
        slot = CreateTexture(&image);
}

void GpuPool::ReleaseTexture(GpuTexture* texture) {
    if (texture == nullptr) return;
    auto it = std::find(textures.begin(), textures.end(), texture);
    if (it == textures.end()) return;
    for (GpuMeshBuffer* b : buffers)
        if (b->texture == texture) b->texture = nullptr;
    texture->Release();
    textures.erase(it);
    delete texture;
}

// Each call removes the front entry, so the loops end. Buffers go first and take their textures
// along; the second loop releases those attached to no buffer.
void GpuPool::Clear() {
    while (!buffers.empty()) ReleaseBuffer(buffers.front());
    while (!textures.empty()) ReleaseTexture(textures.front());
}

// Compares addresses without reading through the pointer, so it may be asked about a buffer that
// is already deleted.
bool GpuPool::Owns(const GpuMeshBuffer* buffer) const {
    return buffer && std::find(buffers.begin(), buffers.end(), buffer) != buffers.end();
}

bool GpuPool::Owns(const GpuTexture* texture) const {
    return texture && std::find(textures.begin(), textures.end(), texture) != textures.end();
}

}  // namespace LMX
