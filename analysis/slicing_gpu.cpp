#include "analysis/slicing_gpu.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "analysis/sections.h"
#include "viewer/gpu_pool.h"
#include "viewer/render.h"

namespace LMX {

namespace {

constexpr GLuint kGroupSize = 256;
constexpr size_t kFloatsPerVertex = 3;

struct PlaneUniforms {
    Vec4 clip;
    Mat4 model;
    Mat4 toPlane;
};

// The plane equation (n, -n . o) and the transforms; false for a frame without a usable normal
// or inverse. Sets the renderer's clip plane 0 to the plane.
bool PreparePlane(const LMXEntity& source, const Mat4& frame, PlaneUniforms& u) {
    const Vec3 axis{frame[8], frame[9], frame[10]}, origin{frame[12], frame[13], frame[14]};
    const float length = Length(axis);
    if (!(length > 0) || !std::isfinite(length) || !std::isfinite(origin.x) || !std::isfinite(origin.y) ||
        !std::isfinite(origin.z))
        return false;
    const float det = Mat4Determinant(frame);
    if (!(det != 0) || !std::isfinite(det)) return false;
    Mat4Inverse(frame, u.toPlane);
    if (!IsFinite(u.toPlane)) return false;
    u.clip = PlaneEquation(frame);
    u.model = source.mesh.GetModelMatrix();
    LMXRender::Instance().SetClipPlaneFromMatrix(0, frame);
    return true;
}

void SetPlaneUniforms(GLuint program, const PlaneUniforms& u) {
    glUniform4f(glGetUniformLocation(program, "uClipPlane"), u.clip.x, u.clip.y, u.clip.z, u.clip.w);
    glUniformMatrix4fv(glGetUniformLocation(program, "uModel"), 1, GL_FALSE, u.model.m);
    glUniformMatrix4fv(glGetUniformLocation(program, "uWorldToPlane"), 1, GL_FALSE, u.toPlane.m);
}

// The output block: a zeroed counter followed by room for `floats` floats.
GLuint MakeOutput(GLuint binding, size_t floats) {
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
    glBufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(sizeof(GLuint) + floats * sizeof(float)), nullptr, GL_DYNAMIC_COPY);
    const GLuint zero = 0;
    glBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, sizeof zero, &zero);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, buffer);
    return buffer;
}

// Reads the counter's points (at most capacity) into out and deletes the buffer.
void ReadOutput(GLuint buffer, size_t capacity, std::vector<Vec2>& out) {
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
    GLuint count = 0;
    glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, sizeof count, &count);
    const size_t n = std::min<size_t>(count, capacity);
    if (n > 0) {
        const size_t old = out.size();
        out.resize(old + n);
        glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, sizeof(GLuint), GLsizeiptr(n * sizeof(Vec2)), out.data() + old);
    }
    glDeleteBuffers(1, &buffer);
}

// Dispatches one invocation per element in chunks no larger than one dispatch may hold; a chunk
// of elements whose offset the storage-buffer alignment allows. bindChunk binds the chunk's input
// (the whole buffer when there is one chunk) and sets its count.
void DispatchChunks(size_t n, const std::function<void(size_t first, size_t count, bool whole)>& bindChunk) {
    GLint maxGroups = 0, align = 1;
    glGetIntegeri_v(GL_MAX_COMPUTE_WORK_GROUP_COUNT, 0, &maxGroups);
    glGetIntegerv(GL_SHADER_STORAGE_BUFFER_OFFSET_ALIGNMENT, &align);
    size_t chunk = size_t(std::max(maxGroups, 1)) * kGroupSize;
    if (GpuSliceChunkLimit() > 0) chunk = std::min(chunk, GpuSliceChunkLimit());
    // A chunk's byte offset is 12 x its first element: a multiple of the alignment keeps it aligned.
    chunk -= chunk % size_t(std::max(align, 1));
    if (chunk == 0) chunk = size_t(std::max(align, 1));
    glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT);
    for (size_t first = 0; first < n; first += chunk) {
        const size_t count = std::min(chunk, n - first);
        bindChunk(first, count, count == n);
        glDispatchCompute(GLuint((count + kGroupSize - 1) / kGroupSize), 1, 1);
    }
    glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT);
}

const GpuMeshBuffer* UploadedMesh(const LMXEntity* source) {
    if (source == nullptr) return nullptr;
    const GpuMeshBuffer* buffer = source->gpu[eSlotMesh];
    return buffer != nullptr && buffer->vbo != 0 && buffer->vertexCount > 0 ? buffer : nullptr;
}

GLuint ComputeProgram(size_t index) {
    const std::vector<uint32_t>& programs = LMXRender::Instance().computePrograms;
    return index < programs.size() ? programs[index] : 0;
}

}  // namespace

size_t& GpuSliceChunkLimit() {
    static size_t limit = 0;
    return limit;
}

bool SlicePointsByPlaneGpu(std::vector<Vec2>& out, const LMXEntity* source, const Mat4& frame, float threshold) {
    const GpuMeshBuffer* buffer = UploadedMesh(source);
    const GLuint program = ComputeProgram(0);
    if (buffer == nullptr || program == 0) return false;
    PlaneUniforms u;
    if (!PreparePlane(*source, frame, u)) return false;
    // Only the positions that were uploaded: a thinned cloud's buffer holds fewer than its record.
    const size_t n = buffer->vertexCount;
    glUseProgram(program);
    const GLuint output = MakeOutput(1, 2 * n);
    SetPlaneUniforms(program, u);
    glUniform1f(glGetUniformLocation(program, "uThreshold"), threshold);
    const GLint count = glGetUniformLocation(program, "uNumPositions");
    DispatchChunks(n, [&](size_t first, size_t chunk, bool whole) {
        if (whole)
            glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffer->vbo);
        else
            glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 0, buffer->vbo,
                              GLintptr(first * kFloatsPerVertex * sizeof(float)),
                              GLsizeiptr(chunk * kFloatsPerVertex * sizeof(float)));
        glUniform1ui(count, GLuint(chunk));
    });
    ReadOutput(output, n, out);
    return true;
}

bool SliceMeshByPlaneGpu(std::vector<Vec2>& out, const LMXEntity* source, const Mat4& frame) {
    const GpuMeshBuffer* buffer = UploadedMesh(source);
    const GLuint program = ComputeProgram(1);
    if (buffer == nullptr || buffer->ebo == 0 || buffer->faceCount == 0 || program == 0) return false;
    PlaneUniforms u;
    if (!PreparePlane(*source, frame, u)) return false;
    const size_t f = buffer->faceCount;
    glUseProgram(program);
    const GLuint output = MakeOutput(2, 4 * f);
    SetPlaneUniforms(program, u);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffer->vbo);
    DispatchChunks(f, [&](size_t first, size_t chunk, bool whole) {
        // The program takes its triangle count from the length of the bound index range.
        if (whole)
            glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, buffer->ebo);
        else
            glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 1, buffer->ebo, GLintptr(first * 3 * sizeof(uint32_t)),
                              GLsizeiptr(chunk * 3 * sizeof(uint32_t)));
    });
    ReadOutput(output, 2 * f, out);
    return true;
}

}  // namespace LMX
