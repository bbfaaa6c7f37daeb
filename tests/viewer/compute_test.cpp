#include "tests/viewer/viewer_fixture.h"

namespace kelvane::test {
namespace {

using namespace LMX;

GLuint Storage(GLuint binding, const void* data, size_t bytes) {
    GLuint b = 0;
    glGenBuffers(1, &b);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, b);
    glBufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(bytes), data, GL_DYNAMIC_COPY);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, b);
    return b;
}

void SetIdentityUniforms(GLuint program, Vec4 plane) {
    const Mat4 identity;
    glUniform4f(glGetUniformLocation(program, "uClipPlane"), plane.x, plane.y, plane.z, plane.w);
    glUniformMatrix4fv(glGetUniformLocation(program, "uModel"), 1, GL_FALSE, identity.m);
    glUniformMatrix4fv(glGetUniformLocation(program, "uWorldToPlane"), 1, GL_FALSE, identity.m);
}

// The slicing programs read an entity's own buffers: positions packed three floats per point and
// faces three uint32 per triangle without padding.
TEST_F(ViewerTest, TriangleSectionReadsPackedIndicesAndEmitsOneSegmentPerCrossedTriangle) {
    const GLuint program = LMXRender::Instance().computePrograms[1];
    ASSERT_NE(program, 0u);
    // Triangle 0 is crossed by z = 0 through its vertex 0; triangle 1 lies wholly behind.
    const float positions[] = {0, 0, 0, 1, 0, 1, 1, 1, -1, 0, 0, -2, 1, 0, -2, 0, 1, -3};
    const uint32_t indices[] = {0, 1, 2, 3, 4, 5};
    std::vector<float> out(1 + 16, 0);
    GLuint bufs[3] = {Storage(0, positions, sizeof positions), Storage(1, indices, sizeof indices),
                      Storage(2, out.data(), out.size() * 4)};
    glUseProgram(program);
    SetIdentityUniforms(program, {0, 0, 1, 0});
    glDispatchCompute(1, 1, 1);
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, bufs[2]);
    glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, GLsizeiptr(out.size() * 4), out.data());
    uint32_t count = 0;
    std::memcpy(&count, out.data(), 4);
    ASSERT_EQ(count, 2u);
    // Vertex 0 on the plane counts as above it, so edges (1,2) and (2,0) are crossed, in that order:
    // at (1, 0.5), then at vertex 0 itself.
    EXPECT_FLOAT_EQ(out[1], 1);
    EXPECT_FLOAT_EQ(out[2], 0.5f);
    EXPECT_FLOAT_EQ(out[3], 0);
    EXPECT_FLOAT_EQ(out[4], 0);
    glDeleteBuffers(3, bufs);
}

TEST_F(ViewerTest, PointSlabKeepsThePointsNearThePlane) {
    const GLuint program = LMXRender::Instance().computePrograms[0];
    ASSERT_NE(program, 0u);
    const float positions[] = {1, 2, 0.05f, 3, 4, 0.5f, 5, 6, -0.1f};
    std::vector<float> out(1 + 6, 0);
    GLuint bufs[2] = {Storage(0, positions, sizeof positions), Storage(1, out.data(), out.size() * 4)};
    glUseProgram(program);
    SetIdentityUniforms(program, {0, 0, 1, 0});
    glUniform1ui(glGetUniformLocation(program, "uNumPositions"), 3);
    glUniform1f(glGetUniformLocation(program, "uThreshold"), 0.1f);
    glDispatchCompute(1, 1, 1);
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, bufs[1]);
    glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, GLsizeiptr(out.size() * 4), out.data());
    uint32_t count = 0;
    std::memcpy(&count, out.data(), 4);
    ASSERT_EQ(count, 2u);
    const float sum = out[1] + out[3];  // the order is unspecified
    EXPECT_FLOAT_EQ(sum, 6.0f);
    glDeleteBuffers(2, bufs);
}

}  // namespace
}  // namespace kelvane::test
