// The renderer's GLSL programs and the uniforms and attributes through which buffers feed them.
#pragma once

#include <cstdint>

#include "framework/math.h"

namespace LMX {

struct GpuMeshBuffer;
class LMXCamera;

// Vertex shader, fragment shader and linked program names; all 0 when linking failed.
struct ShaderProgram {
    uint32_t vertexShader = 0;
    uint32_t fragmentShader = 0;
    uint32_t program = 0;
};

// Shader modes: the index of a program in the renderer's table.
enum ShaderMode : int {
    eShaderStandard = 0,
    eShaderColor = 1,
    eShaderFlatColor = 2,
    eShaderNormal = 3,
    eShaderHeightMap = 4,
    eShaderRadialMap = 5,
    eShaderFlat = 6,
    eShaderTexture = 7,
    eShaderColorA = 8,
    eShaderIndex = 9,
    eShaderModeCount = 10
};

// The label shown for a shader mode ("Standard" ... "Index"); empty outside 0..9.
const char* ShaderModeLabel(int mode);
// Sources of the table's programs (vertex, fragment) and of the two compute programs.
const char* ShaderVertexSource(int mode);
const char* ShaderFragmentSource(int mode);
extern const char* const kPointSlabComputeSource;
extern const char* const kTriangleSectionComputeSource;

ShaderProgram CompileShaderProgram(const char* vertexSource, const char* fragmentSource);
bool CheckShaderCompile(uint32_t shader);
uint32_t CompileComputeProgram(const char* source);

void SetMaterialUniforms(uint32_t program, const GpuMeshBuffer& buffer, Vec3 colour);
void BindMeshAttributes(uint32_t program, const GpuMeshBuffer& buffer);
void SetCameraUniforms(uint32_t program, LMXCamera& camera, const Mat4& model);
void SetTransformUniforms(uint32_t program, const Mat4& projection, const Mat4& view, const Mat4& model);
void SetMatrixUniforms(uint32_t program, const Mat4& projection, const Mat4& modelview);

Mat4 Mat4InverseTranspose(const Mat4& m);
Vec4 Mat4TransformVec4(const Mat4& m, Vec4 v);

}  // namespace LMX
