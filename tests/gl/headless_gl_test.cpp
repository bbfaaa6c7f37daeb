/*
 * Exercises a GL context end to end, once through the graphics pipeline and once through a compute
 * shader. Each test builds a program, uploads its input, runs it, and copies the result back to
 * the CPU to compare with known values. The GLTest fixture provides the context, the program
 * builders and the pixel readback.
 */
#include "support/gl_context.h"

namespace kelvane::test {
namespace {

using HeadlessGLTest = GLTest;

TEST_F(HeadlessGLTest, DrawsATriangleIntoThePbuffer) {
    const char* vs = R"(#version 330 core
layout(location = 0) in vec2 pos;
void main() { gl_Position = vec4(pos, 0.0, 1.0); })";
    const char* fs = R"(#version 330 core
out vec4 color;
void main() { color = vec4(1.0, 0.0, 0.0, 1.0); })";
    GLuint program = buildProgram(vs, fs);
    ASSERT_NE(program, 0u);
    // Covers the lower-left half of the view.
    const float tri[] = {-1, -1, 1, -1, -1, 1};
    GLuint vao, vbo;
    glGenVertexArrays(1, &vao);
    // The attribute setup below is recorded in the bound vertex array, which a core profile
    // requires.
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof tri, tri, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    // The null pointer is an offset of 0 into the buffer bound to GL_ARRAY_BUFFER, so that binding
    // must come first.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(program);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glFinish();
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    const auto px = gl().readPixels();
    const int w = gl().width(), h = gl().height();
    // Pixels are four bytes each, stored row by row; the cast makes the index arithmetic run in
    // size_t.
    auto at = [&](int x, int y) { return &px[(static_cast<size_t>(y) * w + x) * 4]; };
    // Bottom-left (top-row-first image: last rows) is red, top-right is the blue clear colour.
    const uint8_t* inside = at(10, h - 10);
    EXPECT_EQ(inside[0], 255);
    EXPECT_EQ(inside[2], 0);
    const uint8_t* outside = at(w - 10, 10);
    EXPECT_EQ(outside[0], 0);
    EXPECT_EQ(outside[2], 255);
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    glDeleteProgram(program);
}

TEST_F(HeadlessGLTest, RunsAComputeShaderAndReadsItsBufferBack) {
    const char* cs = R"(#version 430
layout(local_size_x = 64) in;
layout(std430, binding = 0) buffer Data { float values[]; };
void main() { uint i = gl_GlobalInvocationID.x; values[i] = values[i] * 2.0 + float(i); })";
    GLuint program = buildComputeProgram(cs);
    ASSERT_NE(program, 0u);
    std::vector<float> data(256);
    for (size_t i = 0; i < data.size(); ++i) data[i] = float(i) * 0.5f;
    GLuint ssbo;
    glGenBuffers(1, &ssbo);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, ssbo);
    glBufferData(GL_SHADER_STORAGE_BUFFER, data.size() * sizeof(float), data.data(), GL_DYNAMIC_COPY);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, ssbo);
    glUseProgram(program);
    // Dispatch counts groups, not elements: 256 / 64 gives 4 groups. The data size must stay a
    // multiple of 64, or the division would leave the tail unprocessed.
    glDispatchCompute(static_cast<GLuint>(data.size() / 64), 1, 1);
    // Shader writes to a storage buffer are not ordered with later buffer reads; this barrier
    // makes them visible to glGetBufferSubData.
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    std::vector<float> out(data.size());
    glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, out.size() * sizeof(float), out.data());
    // Doubling i * 0.5 and adding i gives 2i: element 3 goes from 1.5 to 6.
    for (size_t i = 0; i < out.size(); ++i) ASSERT_FLOAT_EQ(out[i], float(i) * 2.0f) << i;
    glDeleteBuffers(1, &ssbo);
    glDeleteProgram(program);
}

}  // namespace
}  // namespace kelvane::test
