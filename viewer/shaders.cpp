/*
 * Supplies the viewer's GLSL programs and feeds them their uniforms and vertex attributes. A
 * shader mode indexes one table of vertex and fragment sources joined from shared pieces, and
 * CompileShaderProgram links such a pair. SetMaterialUniforms makes a program current, writes the
 * material and records the buffer's attribute layout; the transform setters write matrices and
 * clip values but do not select the program, so it has to be current before they run. Lighting and
 * clip settings are read from the LMXRender singleton. The compute sources cut points or triangles
 * with a plane and report plane coordinates; CompileComputeProgram links a source of that kind.
 */
#include "viewer/shaders.h"

#include <GL/glew.h>

#include <cstdio>
#include <string>

#include "framework/log.h"
#include "viewer/camera.h"
#include "viewer/gpu_pool.h"
#include "viewer/render.h"

namespace LMX {

namespace {

// ---- GLSL sources (compatibility profile, old style: attribute / varying / gl_FragColor) ----

#define KLV_GLSL(...) #__VA_ARGS__

// Every vertex stage passes the eye-space position for clipping.
const char* const kVertexCommon = KLV_GLSL(
attribute vec3 position;
uniform mat4 mvp_matrix;
uniform mat4 modelview;
uniform mat4 projection;
varying vec4 vPosition;
);

// Clip planes and sphere, in eye space; the first thing every fragment stage does.
const char* const kFragmentCommon = KLV_GLSL(
varying vec4 vPosition;
uniform vec4 uClipPlane[3];
uniform bool uClipPlaneEnabled[3];
uniform vec4 uClipSphere;
uniform bool uClipSphereEnabled;
void clipFragment() {
    // A fragment is cut on the positive side of an enabled plane; one lying exactly on the plane
    // stays, since the test is strict. The planes have to arrive in eye space, which
    // SetTransformUniforms sees to.
    for (int i = 0; i < 3; ++i)
        if (uClipPlaneEnabled[i] && dot(vPosition, uClipPlane[i]) > 0.0) discard;
    // The sphere keeps its inside: fragments farther from the centre (xyz) than the radius (w) are
    // dropped.
    if (uClipSphereEnabled && length(vPosition.xyz - uClipSphere.xyz) > uClipSphere.w) discard;
}
// Ramp parameter of x over [a, b]; an empty range counts as its end.
float rampParam(float x, float a, float b) {
    float d = b - a;
    // The guard avoids dividing by zero when both ends coincide. A reversed range still works,
    // because x - a and d change sign together: x = 3 over [4, 0] gives -1 / -4 = 0.25.
    return d != 0.0 ? clamp((x - a) / d, 0.0, 1.0) : 1.0;
}
);

// Lit programs (0 and 1) work in eye space.
const char* const kVertexLit = KLV_GLSL(
attribute vec3 normal;
attribute vec4 color;
uniform mat3 normalMat;
varying vec3 normalInterp;
varying vec3 vertPos;
varying vec3 fcolor;
void main() {
    vec4 vertPos4 = modelview * vec4(position, 1.0);
    vertPos = vertPos4.xyz / vertPos4.w;
    normalInterp = normalMat * normal;
    // Vertex colours are stored alpha first, so r holds alpha and gba holds red, green and blue.
    // Reading rgb here would shift every channel by one.
    fcolor = color.gba;
    // clipFragment reads this varying, so every vertex stage has to write it, even one that
    // positions its vertices through mvp_matrix.
    vPosition = vertPos4;
    // OpenGL honours this size only while program point size is enabled; otherwise the fixed point
    // size applies.
    gl_PointSize = 2.0;
    gl_Position = projection * vertPos4;
}
);

// Shared by both lit fragment stages. The varyings must keep the names and types that kVertexLit
// writes, or the link fails. A uniform that one of the stages does not use may be dropped by the
// GLSL compiler, which is why the setters test each location.
const char* const kLightUniforms = KLV_GLSL(
uniform float Ka;
uniform float Kd;
uniform float Ks;
uniform float shininessVal;
uniform vec3 ambientColor;
uniform vec3 diffuseColor;
uniform vec3 specularColor;
uniform vec3 lightPos;
varying vec3 normalInterp;
varying vec3 vertPos;
varying vec3 fcolor;
);

// Blinn-Phong lighting with the viewer at the eye-space origin. Back faces get the complement of
// the ambient and diffuse colours, so the inside of an open mesh stands out: a (1, 0.2, 0) front
// shows as (0, 0.8, 1) behind.
const char* const kFragmentStandard = KLV_GLSL(
void main() {
    clipFragment();
    // Interpolation between vertices shortens the normal, so it is brought back to unit length for
    // each fragment.
    vec3 N = normalize(normalInterp);
    vec3 L = normalize(lightPos - vertPos);
    float lambert = max(dot(N, L), 0.0);
    float specular = 0.0;
    // Surfaces turned away from the light get no highlight; without this test the half vector
    // could still produce one there.
    if (lambert > 0.0) {
        vec3 V = normalize(-vertPos);
        vec3 H = normalize(L + V);
        specular = pow(max(dot(N, H), 0.0), shininessVal);
    }
    if (gl_FrontFacing)
        gl_FragColor = vec4(Ka * ambientColor + Kd * lambert * diffuseColor + Ks * specular * specularColor, 1.0);
    else
        gl_FragColor = vec4(Ka * (1.0 - ambientColor) + Kd * lambert * (1.0 - diffuseColor) +
                            Ks * specular * specularColor, 1.0);
}
);

// Takes both the ambient and the diffuse colour from the vertex colour, so the colour given to
// SetMaterialUniforms has no effect here. There is no highlight, and both sides of a face are
// treated alike.
const char* const kFragmentColor = KLV_GLSL(
void main() {
    clipFragment();
    vec3 N = normalize(normalInterp);
    vec3 L = normalize(lightPos - vertPos);
    float lambert = max(dot(N, L), 0.0);
    gl_FragColor = vec4(Ka * fcolor + Kd * lambert * fcolor, 1.0);
}
);

// Unlit programs: one varying of each kind, set by their own vertex stage.
const char* const kVertexVertexColour = KLV_GLSL(
attribute vec4 color;
varying vec4 vColor;
void main() {
    vColor = color;
    vPosition = modelview * vec4(position, 1.0);
    gl_PointSize = 2.0;
    gl_Position = mvp_matrix * vec4(position, 1.0);
}
);

// Shows the vertex colour unlit and opaque; the stored alpha in r is ignored.
const char* const kFragmentFlatColor = KLV_GLSL(
varying vec4 vColor;
void main() {
    clipFragment();
    gl_FragColor = vec4(vColor.gba, 1.0);
}
);

// Same colour as the flat variant, but the stored alpha is passed on. It only shows as
// transparency while blending is enabled.
const char* const kFragmentColorA = KLV_GLSL(
varying vec4 vColor;
void main() {
    clipFragment();
    gl_FragColor = vec4(vColor.gba, vColor.r);
}
);

const char* const kVertexNormal = KLV_GLSL(
attribute vec3 normal;
varying vec3 vNormalColor;
void main() {
    // Maps each component from [-1, 1] to [0, 1], so a normal of (0, 0, 1) becomes the colour
    // (0.5, 0.5, 1). The normal is left in model space, so the colours do not change as the camera
    // turns.
    vNormalColor = normalize(normal) * 0.5 + 0.5;
    vPosition = modelview * vec4(position, 1.0);
    gl_PointSize = 2.0;
    gl_Position = mvp_matrix * vec4(position, 1.0);
}
);

const char* const kFragmentNormal = KLV_GLSL(
varying vec3 vNormalColor;
void main() {
    clipFragment();
    gl_FragColor = vec4(vNormalColor, 1.0);
}
);

// Height and radial maps read the model-space position.
const char* const kVertexModelPosition = KLV_GLSL(
varying vec3 vModelPos;
void main() {
    // Taken before any transform, so the colours follow the mesh's own coordinates and stay put
    // when the model matrix or camera changes.
    vModelPos = position;
    vPosition = modelview * vec4(position, 1.0);
    gl_PointSize = 2.0;
    gl_Position = mvp_matrix * vec4(position, 1.0);
}
);

// ambientColor = (minY, unused, maxY): blue to green below height 0, green to red above it.
const char* const kFragmentHeightMap = KLV_GLSL(
uniform vec3 ambientColor;
varying vec3 vModelPos;
void main() {
    clipFragment();
    float y = vModelPos.y;
    float minY = ambientColor.x;
    float maxY = ambientColor.z;
    float midN = (minY + 0.0) / 2.0;
    vec3 blue = vec3(0.0, 0.0, 1.0);
    vec3 cyan = vec3(0.0, 1.0, 1.0);
    vec3 green = vec3(0.0, 0.8, 0.0);
    vec3 yellow = vec3(1.0, 1.0, 0.0);
    vec3 red = vec3(1.0, 0.0, 0.0);
    vec3 colour;
    // With minY = -4 and maxY = 10, midN is -2: y = -3 lies halfway from blue to cyan, y = -1
    // halfway from cyan to green, y = 5 is pure yellow and y = 7.5 lies halfway from yellow to
    // red. Neighbouring ramps share their end colour, so no step shows at -2 or 0. A mesh with no
    // negative heights skips the blue ramp.
    if (y <= midN && minY < 0.0) {
        colour = mix(blue, cyan, rampParam(y, minY, midN));
    } else if (y <= 0.0) {
        colour = mix(cyan, green, rampParam(y, midN, 0.0));
    } else {
        float t = rampParam(y, 0.0, maxY);
        colour = t <= 0.5 ? mix(green, yellow, 2.0 * t) : mix(yellow, red, 2.0 * (t - 0.5));
    }
    gl_FragColor = vec4(colour, 1.0);
}
);

// ambientColor = (minY, maxRadius, maxY): hue by distance from the Y axis, brightness by height.
const char* const kFragmentRadialMap = KLV_GLSL(
uniform vec3 ambientColor;
varying vec3 vModelPos;
vec3 hsv2rgb(float h, float s, float v) {
    // Each channel is a trapezoid over the hue circle, offset by 0, 4 and 2 sixths. For h = 2/3
    // the sum is (4, 8, 6), mod 6 gives (4, 2, 0), and the rest yields (0, 0, 1), pure blue.
    vec3 rgb = clamp(abs(mod(h * 6.0 + vec3(0.0, 4.0, 2.0), 6.0) - 3.0) - 1.0, 0.0, 1.0);
    return v * mix(vec3(1.0), rgb, s);
}
void main() {
    clipFragment();
    // Height sets the brightness, so the lowest points are black whatever their hue.
    float v = rampParam(vModelPos.y, ambientColor.x, ambientColor.z);
    float radius = length(vModelPos.xz);
    // A maximum radius of zero or less counts as the axis itself, which avoids the division and
    // shows red.
    float r = ambientColor.y > 0.0 ? clamp(radius / ambientColor.y, 0.0, 1.0) : 0.0;
    // The factor 2/3 stops the hue at blue: red on the axis, green halfway out, blue at the
    // maximum radius and beyond. The full circle would return to red and make the rim look like
    // the axis.
    gl_FragColor = vec4(hsv2rgb(r * 2.0 / 3.0, 1.0, v), 1.0);
}
);

// The smallest vertex stage: position only, for fragment stages that need nothing else from the
// vertex.
const char* const kVertexPlain = KLV_GLSL(
void main() {
    vPosition = modelview * vec4(position, 1.0);
    gl_PointSize = 2.0;
    gl_Position = mvp_matrix * vec4(position, 1.0);
}
);

// One unlit colour for the whole draw. It is read from specularColor, which SetMaterialUniforms
// fills along with the other two colour uniforms.
const char* const kFragmentFlat = KLV_GLSL(
uniform vec3 specularColor;
void main() {
    clipFragment();
    gl_FragColor = vec4(specularColor, 1.0);
}
);

// Passes the texture coordinates through unchanged; BindMeshAttributes supplies them from the last
// block of the vertex buffer.
const char* const kVertexTexture = KLV_GLSL(
attribute vec2 uv;
varying vec2 vUV;
void main() {
    vUV = uv;
    vPosition = modelview * vec4(position, 1.0);
    gl_PointSize = 2.0;
    gl_Position = mvp_matrix * vec4(position, 1.0);
}
);

// Shows the texel unlit, including the texture's own alpha.
const char* const kFragmentTexture = KLV_GLSL(
uniform sampler2D s_texture;
varying vec2 vUV;
void main() {
    clipFragment();
    gl_FragColor = texture2D(s_texture, vUV);
}
);

// Depth pass of region selection: red, alpha 1 on front faces and 0 on back faces.
const char* const kFragmentIndex = KLV_GLSL(
void main() {
    // A discarded fragment writes no depth either, so surface that has been clipped away cannot
    // hide what lies behind it in this pass.
    clipFragment();
    gl_FragColor = vec4(1.0, 0.0, 0.0, gl_FrontFacing ? 1.0 : 0.0);
}
);

// Owns the joined text of one program, so that c_str pointers into it stay usable after the pieces
// are put together.
struct ProgramSources {
    std::string vertex, fragment;
};

// Builds the joined sources on the first call and keeps them for the life of the process. The row
// order is the shader mode's number and must match the labels in ShaderModeLabel. The common piece
// comes first in every row because GLSL needs clipFragment and the shared declarations before
// their use.
const ProgramSources* Table() {
    static const ProgramSources table[eShaderModeCount] = {
        {std::string(kVertexCommon) + kVertexLit, std::string(kFragmentCommon) + kLightUniforms + kFragmentStandard},
        {std::string(kVertexCommon) + kVertexLit, std::string(kFragmentCommon) + kLightUniforms + kFragmentColor},
        {std::string(kVertexCommon) + kVertexVertexColour, std::string(kFragmentCommon) + kFragmentFlatColor},
        {std::string(kVertexCommon) + kVertexNormal, std::string(kFragmentCommon) + kFragmentNormal},
        {std::string(kVertexCommon) + kVertexModelPosition, std::string(kFragmentCommon) + kFragmentHeightMap},
        {std::string(kVertexCommon) + kVertexModelPosition, std::string(kFragmentCommon) + kFragmentRadialMap},
        {std::string(kVertexCommon) + kVertexPlain, std::string(kFragmentCommon) + kFragmentFlat},
        {std::string(kVertexCommon) + kVertexTexture, std::string(kFragmentCommon) + kFragmentTexture},
        {std::string(kVertexCommon) + kVertexVertexColour, std::string(kFragmentCommon) + kFragmentColorA},
        {std::string(kVertexCommon) + kVertexPlain, std::string(kFragmentCommon) + kFragmentIndex},
    };
    return table;
}

// Gives -1 for a name the program does not have or does not use; callers skip the upload in that
// case.
GLint Uniform(GLuint program, const char* name) { return glGetUniformLocation(program, name); }

// Writes to the current program, so program must be the one in use. The matrix is stored column by
// column, hence no transposition.
void SetMat4(GLuint program, const char* name, const Mat4& m) {
    const GLint loc = Uniform(program, name);
    if (loc >= 0) glUniformMatrix4fv(loc, 1, GL_FALSE, m.m);
}

}  // namespace

// Point slab: the points within a threshold of a plane, in plane coordinates.
const char* const kPointSlabComputeSource = R"(#version 430
layout(local_size_x = 256) in;
layout(std430, binding = 0) readonly buffer InPositions { float data[]; };
layout(std430, binding = 1) buffer OutBuf { uint count; float dataOut[]; };
uniform uint uNumPositions;
uniform vec4 uClipPlane;
uniform float uThreshold;
uniform mat4 uModel;
uniform mat4 uWorldToPlane;
void main() {
    uint g = gl_GlobalInvocationID.x;
    if (g >= uNumPositions) return;
    vec3 w = (uModel * vec4(data[3u * g], data[3u * g + 1u], data[3u * g + 2u], 1.0)).xyz;
    float d = dot(uClipPlane, vec4(w, 1.0));
    if (abs(d) <= uThreshold) {
        uint i = atomicAdd(count, 1u);
        vec4 q = uWorldToPlane * vec4(w, 1.0);
        dataOut[2u * i] = q.x;
        dataOut[2u * i + 1u] = q.y;
    }
}
)";

// Triangle section: one segment (two plane points) per triangle that the plane crosses. The
// indices are read as plain uints: the index buffer packs three per triangle without padding.
// Vertices are sorted by the sign of their distance alone (negative below, zero or positive
// above), and an edge's crossing is computed from its lower vertex index to the higher, so the
// triangles of an edge meet at one point. The world point and the distance are written out in the
// order the processor's section uses (Mat4TransformPoint, PlaneSide) and kept unfused, so both
// sort every vertex alike.
const char* const kTriangleSectionComputeSource = R"(#version 430
layout(local_size_x = 256) in;
layout(std430, binding = 0) readonly buffer InPositions { float data[]; };
layout(std430, binding = 1) readonly buffer InTriangleIndices { uint indices[]; };
layout(std430, binding = 2) buffer OutPoints { uint count; float dataOut[]; };
uniform vec4 uClipPlane;
uniform mat4 uModel;
uniform mat4 uWorldToPlane;
vec3 worldVertex(uint i) {
    precise float x = data[3u * i], y = data[3u * i + 1u], z = data[3u * i + 2u];
    precise vec3 w;
    w.x = uModel[0][0] * x + uModel[1][0] * y + uModel[2][0] * z + uModel[3][0];
    w.y = uModel[0][1] * x + uModel[1][1] * y + uModel[2][1] * z + uModel[3][1];
    w.z = uModel[0][2] * x + uModel[1][2] * y + uModel[2][2] * z + uModel[3][2];
    return w;
}
float planeSide(vec3 w) {
    precise float d = uClipPlane.x * w.x + uClipPlane.y * w.y + uClipPlane.z * w.z + uClipPlane.w;
    return d;
}
vec3 crossing(uint i, vec3 wi, float di, uint j, vec3 wj, float dj) {
    if (i > j) {
        uint ti = i; i = j; j = ti;
        vec3 tw = wi; wi = wj; wj = tw;
        float td = di; di = dj; dj = td;
    }
    if (di == 0.0) return wi;
    if (dj == 0.0) return wj;
    precise vec3 p = wi + (wj - wi) * (di / (di - dj));
    return p;
}
void main() {
    uint g = gl_GlobalInvocationID.x;
    if (g >= uint(indices.length()) / 3u) return;
    uint id[3];
    vec3 w[3];
    float d[3];
    for (int k = 0; k < 3; ++k) {
        id[k] = indices[3u * g + uint(k)];
        w[k] = worldVertex(id[k]);
        d[k] = planeSide(w[k]);
        if (isnan(d[k]) || isinf(d[k])) return;
    }
    bool b[3] = bool[3](d[0] < 0.0, d[1] < 0.0, d[2] < 0.0);
    if (b[0] == b[1] && b[1] == b[2]) return;
    vec3 p[2];
    int n = 0;
    for (int e = 0; e < 3; ++e) {
        int a = e, c = (e + 1) % 3;
        if (b[a] != b[c]) p[n++] = crossing(id[a], w[a], d[a], id[c], w[c], d[c]);
    }
    if (p[0] == p[1]) return;
    uint base = atomicAdd(count, 2u);
    vec4 q0 = uWorldToPlane * vec4(p[0], 1.0);
    vec4 q1 = uWorldToPlane * vec4(p[1], 1.0);
    dataOut[2u * base] = q0.x;
    dataOut[2u * base + 1u] = q0.y;
    dataOut[2u * base + 2u] = q1.x;
    dataOut[2u * base + 3u] = q1.y;
}
)";

// Display name of a mode, in the same order as the source table. A number out of range gives an
// empty string, not null.
const char* ShaderModeLabel(int mode) {
    static const char* const labels[eShaderModeCount] = {"Standard", "Color", "Flat Color", "Normal", "Height Map",
                                                         "Radial Map", "Flat", "Texture", "ColorA", "Index"};
    return mode >= 0 && mode < eShaderModeCount ? labels[mode] : "";
}

// The pointer refers to the static table, so the caller must not free it and may keep it. Out of
// range gives an empty string.
const char* ShaderVertexSource(int mode) {
    return mode >= 0 && mode < eShaderModeCount ? Table()[mode].vertex.c_str() : "";
}

const char* ShaderFragmentSource(int mode) {
    return mode >= 0 && mode < eShaderModeCount ? Table()[mode].fragment.c_str() : "";
}

// Returns whether the shader compiled; on failure the driver's message goes to the log file and to
// standard output. The shader object is left for the caller to delete.
bool CheckShaderCompile(uint32_t shader) {
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok) return true;
    char info[512] = {0};
    // The driver cuts the message to fit and terminates it, so at most 511 characters are
    // reported. KLV_GLSL folds a source into a single line, so line numbers in the message do not
    // help to find the spot.
    glGetShaderInfoLog(shader, sizeof info, nullptr, info);
    LogFile::Instance().Log(std::string("ERROR: SHADER::\n") + info, 1);
    std::printf("ERROR::SHADER::\n%s\n", info);
    return false;
}

// Compiles and links a pair of sources. Compile errors are only logged; the link status decides
// the outcome, since a shader that failed to compile cannot link. On success the program is left
// current and the caller takes over all three objects, with the shaders still attached. On failure
// everything is deleted and a default ShaderProgram is returned.
ShaderProgram CompileShaderProgram(const char* vertexSource, const char* fragmentSource) {
    ShaderProgram result;
    const GLuint vs = glCreateShader(GL_VERTEX_SHADER);
    glShaderSource(vs, 1, &vertexSource, nullptr);
    glCompileShader(vs);
    CheckShaderCompile(vs);
    const GLuint fs = glCreateShader(GL_FRAGMENT_SHADER);
    glShaderSource(fs, 1, &fragmentSource, nullptr);
    glCompileShader(fs);
    CheckShaderCompile(fs);
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    // The position drives every draw; in a compatibility context it must be attribute 0.
    glBindAttribLocation(program, 0, "position");
    // Attribute bindings only take effect at link time, so the position has to be bound before
    // this call.
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
        // OpenGL postpones deleting a shader for as long as it is attached, so the shaders are
        // detached first.
        glDetachShader(program, vs);
        glDetachShader(program, fs);
        glDeleteShader(vs);
        glDeleteShader(fs);
        glDeleteProgram(program);
        return result;
    }
    glUseProgram(program);
    result.vertexShader = vs;
    result.fragmentShader = fs;
    result.program = program;
    return result;
}

// Returns the linked program, left current and owned by the caller, or 0 when compiling or linking
// fails. The link status covers both, as a shader that did not compile makes the link fail.
uint32_t CompileComputeProgram(const char* source) {
    const GLuint cs = glCreateShader(GL_COMPUTE_SHADER);
    glShaderSource(cs, 1, &source, nullptr);
    glCompileShader(cs);
    const GLuint program = glCreateProgram();
    glAttachShader(program, cs);
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    glDetachShader(program, cs);
    glDeleteShader(cs);  // the linked program keeps what it needs
    if (!linked) {
        glDeleteProgram(program);
        return 0;
    }
    glUseProgram(program);
    return program;
}

// Makes the program current and fills whichever material uniforms it has, then records the
// buffer's attribute layout. Program 0 leaves all state alone. The height and radial maps read
// ambientColor as their limits, so for them the colour carries (minY, radius, maxY) unless
// ambientColor is written again afterwards.
void SetMaterialUniforms(uint32_t program, const GpuMeshBuffer& buffer, Vec3 colour) {
    if (program == 0) return;
    const LMXRender& r = LMXRender::Instance();
    glUseProgram(program);
    GLint loc;
    if ((loc = Uniform(program, "Ka")) >= 0) glUniform1f(loc, r.ka);
    if ((loc = Uniform(program, "Kd")) >= 0) glUniform1f(loc, r.kd);
    if ((loc = Uniform(program, "Ks")) >= 0) glUniform1f(loc, r.ks);
    if ((loc = Uniform(program, "shininessVal")) >= 0) glUniform1f(loc, r.shininess);
    for (const char* name : {"ambientColor", "specularColor", "diffuseColor"})
        if ((loc = Uniform(program, name)) >= 0) glUniform3f(loc, colour.x, colour.y, colour.z);
    // The lit stages compare this with eye-space positions, so the light stays fixed relative to
    // the camera and does not turn with the scene.
    if ((loc = Uniform(program, "lightPos")) >= 0) glUniform3f(loc, 500.0f, 500.0f, 500.0f);
    BindMeshAttributes(program, buffer);
}

// Records in the buffer's vertex array where this program finds its attributes. The vertex buffer
// holds whole blocks one after another: positions, normals, colours, texture coordinates.
// Locations belong to the program, so the layout has to be recorded again before the same buffer
// is drawn with another program.
void BindMeshAttributes(uint32_t program, const GpuMeshBuffer& buffer) {
    glBindVertexArray(buffer.vao);
    glBindBuffer(GL_ARRAY_BUFFER, buffer.vbo);
    // The vertex array remembers the index buffer, so this must come after the vertex array is
    // bound.
    if (buffer.ebo != 0) glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer.ebo);
    const size_t nV = buffer.vertexCount, nN = buffer.normalCount, nC = buffer.colorCount;
    auto offset = [](size_t bytes) { return reinterpret_cast<const void*>(bytes); };
    // Returns true only when the program reads the attribute and the buffer has data for it. The
    // array buffer bound above is captured by glVertexAttribPointer; a stride of 0 means tightly
    // packed values.
    auto attribute = [&](const char* name, bool present, GLint size, GLenum type, GLboolean normalised,
                         size_t at) {
        const GLint loc = glGetAttribLocation(program, name);
        if (loc < 0) return false;
        if (present) {
            glVertexAttribPointer(static_cast<GLuint>(loc), size, type, normalised, 0, offset(at));
            glEnableVertexAttribArray(static_cast<GLuint>(loc));
        } else {
            // An array left enabled by an earlier program would read from an offset with no such
            // data. Once disabled, the draw uses the attribute's constant current value.
            glDisableVertexAttribArray(static_cast<GLuint>(loc));
        }
        return present;
    };
    attribute("position", nV > 0, 3, GL_FLOAT, GL_FALSE, 0);
    attribute("normal", nN > 0, 3, GL_FLOAT, GL_FALSE, nV * 12);
    // Four bytes per colour, scaled from 0..255 to 0..1. With 100 positions, normals and colours,
    // normals start at byte 1200, colours at 2400 and texture coordinates at 2800.
    attribute("color", nC > 0, 4, GL_UNSIGNED_BYTE, GL_TRUE, nV * 12 + nN * 12);
    if (attribute("uv", buffer.uvCount > 0, 2, GL_FLOAT, GL_FALSE, nV * 12 + nN * 12 + nC * 4)) {
        const GLint loc = glGetUniformLocation(program, "s_texture");
        // The sampler reads texture unit 0, so the texture must be bound there for the draw.
        if (loc >= 0) glUniform1i(loc, 0);
    }
    // Unbinding keeps later buffer calls from changing this vertex array; a draw has to bind it
    // again.
    glBindVertexArray(0);
}

void SetCameraUniforms(uint32_t program, LMXCamera& camera, const Mat4& model) {
    SetTransformUniforms(program, camera.GetProjectionMatrix(), camera.GetViewMatrix(), model);
}

// Uploads the matrices and the clip planes and sphere, converted from world to eye space. It does
// not select the program, so the program must already be current; 0 is ignored.
void SetTransformUniforms(uint32_t program, const Mat4& projection, const Mat4& view, const Mat4& model) {
    if (program == 0) return;
    Mat4 modelview;
    // The product goes into the middle argument: modelview = view * model.
    Mat4Multiply(view, modelview, model);
    SetMatrixUniforms(program, projection, modelview);
    const LMXRender& r = LMXRender::Instance();
    GLint loc = Uniform(program, "uClipPlane");
    if (loc >= 0) {
        // Planes transform by the inverse transpose of the matrix that moves points, which keeps
        // the signed distance of every point. If the view shifts z by -10, the plane (0, 0, 1, -2)
        // becomes (0, 0, 1, 8): a point at world z = 5 has eye z = -5, and both give 3.
        const Mat4 toEye = Mat4InverseTranspose(view);
        // Disabled planes stay zero; their distance is then 0, which would not discard anything
        // even without the flags.
        float planes[12] = {0};
        for (int i = 0; i < 3; ++i) {
            if (!r.IsClipPlaneEnabled(i)) continue;
            const Vec4 p = Mat4TransformVec4(toEye, r.clipPlanes[i]);
            planes[4 * i] = p.x;
            planes[4 * i + 1] = p.y;
            planes[4 * i + 2] = p.z;
            planes[4 * i + 3] = p.w;
        }
        glUniform4fv(loc, 3, planes);
    }
    if ((loc = Uniform(program, "uClipPlaneEnabled")) >= 0) {
        const GLint enabled[3] = {r.IsClipPlaneEnabled(0), r.IsClipPlaneEnabled(1), r.IsClipPlaneEnabled(2)};
        glUniform1iv(loc, 3, enabled);
    }
    const GLint sphere = Uniform(program, "uClipSphere"), sphereOn = Uniform(program, "uClipSphereEnabled");
    if (sphere >= 0 && sphereOn >= 0) {
        const Vec3 c = r.clipSphereCenter;
        // The centre is a point, so w = 1 lets the view's translation act on it. The radius is
        // passed on unscaled, which relies on the view matrix preserving lengths.
        const Vec4 eye = Mat4TransformVec4(view, {c.x, c.y, c.z, 1.0f});
        glUniform4f(sphere, eye.x, eye.y, eye.z, r.clipSphereRadius);
        glUniform1i(sphereOn, r.clipSphereEnabled ? 1 : 0);
    }
}

// Uploads the matrices that the vertex stages read; each program takes only those it declares. The
// program must be current.
void SetMatrixUniforms(uint32_t program, const Mat4& projection, const Mat4& modelview) {
    if (program == 0) return;
    Mat4 mvp;
    Mat4Multiply(projection, mvp, modelview);
    SetMat4(program, "mvp_matrix", mvp);
    SetMat4(program, "projection", projection);
    SetMat4(program, "modelview", modelview);
    const GLint loc = Uniform(program, "normalMat");
    // Only the lit stages use it, so the inversion is skipped for other programs.
    if (loc >= 0) {
        Mat3 inverse;
        Mat3Inverse(Mat4UpperLeft(modelview), inverse);
        Mat3 normalMat;
        // Normals need the inverse transpose to stay perpendicular under uneven scaling.
        // Stretching x by 2 turns the normal (1, 1, 0) into (0.5, 1, 0), whereas the plain matrix
        // would tilt it the wrong way to (2, 1, 0).
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) normalMat.m[i + 3 * j] = inverse.m[j + 3 * i];
        glUniformMatrix3fv(loc, 1, GL_FALSE, normalMat.m);
    }
}

// Inverts first and then swaps rows and columns. SetTransformUniforms uses the result to carry
// planes from world to eye space.
Mat4 Mat4InverseTranspose(const Mat4& m) {
    Mat4 inverse;
    Mat4Inverse(m, inverse);
    Mat4 t;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) t.m[i + 4 * j] = inverse.m[j + 4 * i];
    return t;
}

// Column-major product with the full w: elements 12 to 14 hold the translation and count in
// proportion to v.w. There is no division by w, so plane coefficients can pass through as well as
// points.
Vec4 Mat4TransformVec4(const Mat4& m, Vec4 v) {
    return {m[0] * v.x + m[4] * v.y + m[8] * v.z + m[12] * v.w, m[1] * v.x + m[5] * v.y + m[9] * v.z + m[13] * v.w,
            m[2] * v.x + m[6] * v.y + m[10] * v.z + m[14] * v.w, m[3] * v.x + m[7] * v.y + m[11] * v.z + m[15] * v.w};
}

}  // namespace LMX
