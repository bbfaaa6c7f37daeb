#include "formats/gltf.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <istream>
#include <limits>
#include <ostream>

#include <stb_image.h>
#include <tiny_gltf.h>

#include "formats/bulk_memory.h"
#include "formats/mesh_write_check.h"
#include "formats/stream_bytes.h"
#include "framework/atomic_file.h"
#include "framework/image.h"
#include "framework/log.h"
#include "framework/stream_holder.h"

namespace LMX {

namespace {

constexpr int kMaxNodeDepth = 256;

// One accessor's elements inside its buffer, checked against the buffer's bounds.
struct AccessorData {
    const uint8_t* base = nullptr;
    size_t stride = 0;
    size_t count = 0;
    int componentType = 0;
    int components = 0;
    bool normalized = false;
};

bool GetAccessor(const tinygltf::Model& model, int index, AccessorData& out) {
    if (index < 0 || static_cast<size_t>(index) >= model.accessors.size()) return false;
    const tinygltf::Accessor& a = model.accessors[index];
    if (a.sparse.isSparse) return false;
    if (a.bufferView < 0 || static_cast<size_t>(a.bufferView) >= model.bufferViews.size()) return false;
    const tinygltf::BufferView& view = model.bufferViews[a.bufferView];
    if (view.buffer < 0 || static_cast<size_t>(view.buffer) >= model.buffers.size()) return false;
    const std::vector<unsigned char>& data = model.buffers[view.buffer].data;
    const int componentSize = tinygltf::GetComponentSizeInBytes(static_cast<uint32_t>(a.componentType));
    const int components = tinygltf::GetNumComponentsInType(static_cast<uint32_t>(a.type));
    if (componentSize <= 0 || components <= 0) return false;
    const size_t element = static_cast<size_t>(componentSize) * static_cast<size_t>(components);
    const size_t stride = view.byteStride ? view.byteStride : element;
    if (stride < element) return false;
    if (view.byteOffset > data.size() || view.byteLength > data.size() - view.byteOffset) return false;
    if (a.byteOffset > view.byteLength) return false;
    if (a.count > 0) {
        const size_t room = view.byteLength - a.byteOffset;
        if (room < element || (a.count - 1) > (room - element) / stride) return false;
    }
    out.base = data.data() + view.byteOffset + a.byteOffset;
    out.stride = stride;
    out.count = a.count;
    out.componentType = a.componentType;
    out.components = components;
    out.normalized = a.normalized;
    return true;
}

// A component as a float: floats as they are, normalised integers mapped to [0, 1] or [-1, 1],
// other integers by value.
float ComponentAsFloat(const uint8_t* p, int type, bool normalized) {
    switch (type) {
        case TINYGLTF_COMPONENT_TYPE_FLOAT: { float v; std::memcpy(&v, p, 4); return v; }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return normalized ? *p / 255.0f : *p;
        case TINYGLTF_COMPONENT_TYPE_BYTE: {
            const int8_t v = static_cast<int8_t>(*p);
            return normalized ? std::max(v / 127.0f, -1.0f) : v;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: { uint16_t v; std::memcpy(&v, p, 2); return normalized ? v / 65535.0f : v; }
        case TINYGLTF_COMPONENT_TYPE_SHORT: {
            int16_t v;
            std::memcpy(&v, p, 2);
            return normalized ? std::max(v / 32767.0f, -1.0f) : v;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: { uint32_t v; std::memcpy(&v, p, 4); return static_cast<float>(v); }
        default: return 0.0f;
    }
}

// Vector attributes of `components` floats (vec3 positions and normals, vec2 texture coordinates).
template <typename V>
bool ReadVectors(const tinygltf::Model& model, int index, int components, std::vector<V>& out) {
    AccessorData d;
    if (!GetAccessor(model, index, d) || d.components != components) return false;
    const int size = tinygltf::GetComponentSizeInBytes(static_cast<uint32_t>(d.componentType));
    ResizeLarge(out, d.count);
    float* dst = reinterpret_cast<float*>(out.data());
    if (d.componentType == TINYGLTF_COMPONENT_TYPE_FLOAT && d.stride == sizeof(V)) {
        if (d.count) std::memcpy(dst, d.base, d.count * sizeof(V));
        return true;
    }
    const int64_t n = static_cast<int64_t>(d.count);
#pragma omp parallel for schedule(static) if (n > 65536)
    for (int64_t i = 0; i < n; ++i) {
        const uint8_t* e = d.base + static_cast<size_t>(i) * d.stride;
        for (int c = 0; c < components; ++c) dst[i * components + c] = ComponentAsFloat(e + c * size, d.componentType, d.normalized);
    }
    return true;
}

inline uint8_t UnitToByte(float v) {
    if (!(v > 0)) return 0;
    if (v >= 1) return 255;
    return static_cast<uint8_t>(std::lround(v * 255.0f));
}

// Colours as (alpha, red, green, blue); alpha 255 for three-component colours.
bool ReadColours(const tinygltf::Model& model, int index, std::vector<Color4>& out) {
    AccessorData d;
    if (!GetAccessor(model, index, d) || (d.components != 3 && d.components != 4)) return false;
    const int size = tinygltf::GetComponentSizeInBytes(static_cast<uint32_t>(d.componentType));
    const bool normalizedInts = d.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE ||
                                d.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT;
    if (d.componentType != TINYGLTF_COMPONENT_TYPE_FLOAT && !normalizedInts) return false;
    out.resize(d.count);
    for (size_t i = 0; i < d.count; ++i) {
        const uint8_t* e = d.base + i * d.stride;
        float c[4] = {0, 0, 0, 1};
        for (int k = 0; k < d.components; ++k) c[k] = ComponentAsFloat(e + k * size, d.componentType, normalizedInts);
        out[i] = {UnitToByte(c[3]), UnitToByte(c[0]), UnitToByte(c[1]), UnitToByte(c[2])};
    }
    return true;
}

bool ReadIndices(const tinygltf::Model& model, int index, std::vector<uint32_t>& out) {
    AccessorData d;
    if (!GetAccessor(model, index, d) || d.components != 1) return false;
    out.resize(d.count);
    switch (d.componentType) {
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
            for (size_t i = 0; i < d.count; ++i) out[i] = d.base[i * d.stride];
            return true;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
            for (size_t i = 0; i < d.count; ++i) {
                uint16_t v;
                std::memcpy(&v, d.base + i * d.stride, 2);
                out[i] = v;
            }
            return true;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
            if (d.stride == 4) {
                if (d.count) std::memcpy(out.data(), d.base, d.count * 4);
            } else {
                for (size_t i = 0; i < d.count; ++i) std::memcpy(&out[i], d.base + i * d.stride, 4);
            }
            return true;
        default:
            return false;
    }
}

int AttributeIndex(const tinygltf::Primitive& primitive, const char* name) {
    const auto it = primitive.attributes.find(name);
    return it == primitive.attributes.end() ? -1 : it->second;
}

// One primitive into its own mesh: triangles (lists, strips and fans, indexed or not); points and
// lines give vertices only.
bool ReadPrimitive(const tinygltf::Model& model, const tinygltf::Primitive& primitive, LMXMeshExt& out) {
    const int position = AttributeIndex(primitive, "POSITION");
    if (position < 0) return true;  // nothing to take
    if (!ReadVectors(model, position, 3, out.vertices)) return false;
    const size_t count = out.vertices.size();
    if (count > std::numeric_limits<uint32_t>::max()) return false;
    const int normal = AttributeIndex(primitive, "NORMAL");
    if (normal >= 0 && (!ReadVectors(model, normal, 3, out.normals) || out.normals.size() != count)) return false;
    const int texcoord = AttributeIndex(primitive, "TEXCOORD_0");
    const int colour = AttributeIndex(primitive, "COLOR_0");
    if (texcoord >= 0) {
        if (!ReadVectors(model, texcoord, 2, out.texcoords) || out.texcoords.size() != count) return false;
    } else if (colour >= 0) {
        if (!ReadColours(model, colour, out.colours) || out.colours.size() != count) return false;
    }

    const int mode = primitive.mode < 0 ? TINYGLTF_MODE_TRIANGLES : primitive.mode;
    if (mode != TINYGLTF_MODE_TRIANGLES && mode != TINYGLTF_MODE_TRIANGLE_STRIP && mode != TINYGLTF_MODE_TRIANGLE_FAN)
        return true;
    // The common case, packed 32-bit triangle indices, goes straight into the faces.
    AccessorData packed;
    if (mode == TINYGLTF_MODE_TRIANGLES && primitive.indices >= 0 && GetAccessor(model, primitive.indices, packed) &&
        packed.components == 1 && packed.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT && packed.stride == 4) {
        ResizeLarge(out.faces, packed.count / 3);
        if (!out.faces.empty()) std::memcpy(out.faces.data(), packed.base, out.faces.size() * sizeof(Face));
        const uint32_t* first = reinterpret_cast<const uint32_t*>(out.faces.data());
        const int64_t n = static_cast<int64_t>(out.faces.size() * 3);
        int64_t outside = 0;
#pragma omp parallel for reduction(+ : outside) if (n > 65536)
        for (int64_t i = 0; i < n; ++i) outside += first[i] >= count;
        return outside == 0;
    }
    std::vector<uint32_t> indices;
    if (primitive.indices >= 0) {
        if (!ReadIndices(model, primitive.indices, indices)) return false;
        for (uint32_t i : indices)
            if (i >= count) return false;
    } else {
        indices.resize(count);
        for (size_t i = 0; i < count; ++i) indices[i] = static_cast<uint32_t>(i);
    }
    const size_t n = indices.size();
    if (mode == TINYGLTF_MODE_TRIANGLES) {
        ResizeLarge(out.faces, n / 3);
        if (!out.faces.empty()) std::memcpy(out.faces.data(), indices.data(), out.faces.size() * sizeof(Face));
    } else if (mode == TINYGLTF_MODE_TRIANGLE_STRIP) {
        for (size_t i = 0; i + 2 < n; ++i) {
            if (i % 2 == 0) out.faces.push_back({indices[i], indices[i + 1], indices[i + 2]});
            else out.faces.push_back({indices[i + 1], indices[i], indices[i + 2]});
        }
    } else {
        for (size_t i = 1; i + 1 < n; ++i) out.faces.push_back({indices[0], indices[i], indices[i + 1]});
    }
    return true;
}

// LMXMesh::Append, without the copy when the mesh is still empty.
void AppendPart(LMXMeshExt& mesh, LMXMeshExt&& part) {
    if (part.vertices.empty()) return;
    if (mesh.vertices.empty()) {
        static_cast<LMXMesh&>(mesh) = std::move(static_cast<LMXMesh&>(part));
        return;
    }
    mesh.Append(part);
}

bool ImportNode(const tinygltf::Model& model, int index, LMXMeshExt& mesh, int depth) {
    if (index < 0 || static_cast<size_t>(index) >= model.nodes.size() || depth > kMaxNodeDepth) return false;
    const tinygltf::Node& node = model.nodes[index];
    for (int child : node.children) {
        LMXMeshExt part;
        if (!ImportNode(model, child, part, depth + 1)) return false;
        AppendPart(mesh, std::move(part));
    }
    if (node.mesh >= 0) {
        if (static_cast<size_t>(node.mesh) >= model.meshes.size()) return false;
        for (const tinygltf::Primitive& primitive : model.meshes[node.mesh].primitives) {
            LMXMeshExt part;
            if (!ReadPrimitive(model, primitive, part)) return false;
            AppendPart(mesh, std::move(part));
        }
    }
    if (node.matrix.size() == 16) {
        Mat4 m;
        for (int i = 0; i < 16; ++i) m[i] = static_cast<float>(node.matrix[i]);
        mesh.TransformVertices(m, 0);
    }
    return true;
}

void AppendImageError(std::string* err, const char* what, int index, const tinygltf::Image* image, bool fullStop) {
    if (!err) return;
    (*err) += std::string(what) + std::to_string(index) + "] name = \"" + (image ? image->name : std::string()) + "\"" +
              (fullStop ? "." : "") + "\n";
}

// The image loader given to the parser: only the first image is decoded, and only when the
// caller asked for it.
bool LoadGltfImage(tinygltf::Image* image, const int index, std::string* err, std::string* /*warn*/, int reqWidth,
                   int reqHeight, const unsigned char* bytes, int size, void* userData) {
    if (userData == nullptr || index != 0) return true;
    LMXImage* target = static_cast<LMXImage*>(userData);
    if (stbi_is_16_bit_from_memory(bytes, size)) return true;
    int w = 0, h = 0, comp = 0;
    unsigned char* pixels = stbi_load_from_memory(bytes, size, &w, &h, &comp, 3);
    if (!pixels) {
        AppendImageError(err, "Unknown image format. STB cannot decode image data for image[", index, image, true);
        return false;
    }
    bool ok = true;
    if (w < 1 || h < 1) {
        AppendImageError(err, "Invalid image data for image[", index, image, false);
        ok = false;
    } else if (reqWidth > 0 && reqWidth != w) {
        AppendImageError(err, "Image width mismatch for image[", index, image, false);
        ok = false;
    } else if (reqHeight > 0 && reqHeight != h) {
        AppendImageError(err, "Image height mismatch. for image[", index, image, false);
        ok = false;
    }
    if (ok) {
        target->width = static_cast<uint32_t>(w);
        target->height = static_cast<uint32_t>(h);
        target->format = LMXImage::FormatCode(0, 3);
        const size_t row = static_cast<size_t>(w) * 3;
        target->pixels.resize(row * static_cast<size_t>(h));
        for (int y = 0; y < h; ++y)
            std::memcpy(target->pixels.data() + static_cast<size_t>(y) * row, pixels + static_cast<size_t>(h - 1 - y) * row, row);
    }
    stbi_image_free(pixels);
    return ok;
}

// File access of the parser, for buffers and images that a glTF file names by URI. A URI is
// taken as a plain path (no home-folder or variable expansion), and only files inside the glTF
// file's own folder are read: a file cannot make the reader open any other path. A stream without
// a folder reads no outside file.
bool InsideFolder(const std::string& path, const std::string& folder) {
    if (folder.empty()) return false;
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::weakly_canonical(std::filesystem::u8path(folder), ec);
    if (ec) return false;
    const std::filesystem::path target = std::filesystem::weakly_canonical(std::filesystem::u8path(path), ec);
    if (ec) return false;
    const std::filesystem::path relative = target.lexically_relative(base);
    return !relative.empty() && *relative.begin() != ".." && !relative.is_absolute();
}

bool FileExistsInFolder(const std::string& path, void* folder) {
    return InsideFolder(path, *static_cast<const std::string*>(folder)) && tinygltf::FileExists(path, nullptr);
}

std::string PlainPath(const std::string& path, void*) { return path; }

bool ReadFileInFolder(std::vector<unsigned char>* out, std::string* err, const std::string& path, void* folder) {
    if (!InsideFolder(path, *static_cast<const std::string*>(folder))) {
        if (err) *err += "File outside the glTF file's folder refused: " + path + "\n";
        return false;
    }
    return tinygltf::ReadWholeFile(out, err, path, nullptr);
}

bool WriteNoFile(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
    if (err) *err += "glTF reading writes no file\n";
    return false;
}

}  // namespace

bool ImportGltfNode(const tinygltf::Model& model, int node, LMXMeshExt& mesh) {
    return ImportNode(model, node, mesh, 0);
}

bool ReadGltfFile(const std::string& path, LMXMesh& mesh, uint64_t extra, bool binary) {
    StreamHolder holder;
    holder.Open(path, StreamHolder::kRead);
    std::string baseDir;
    try {
        baseDir = std::filesystem::u8path(path).parent_path().string();
    } catch (const std::exception&) {
        return false;
    }
    const bool ok = ReadGltfStream(holder, mesh, extra, binary, baseDir);
    holder.Close();
    return ok;
}

bool ReadGltfStream(StreamHolder& holder, LMXMesh& mesh, uint64_t extra, bool binary, const std::string& baseDir) {
    std::istream* in = holder.InputStream();
    if (!in) return false;
    std::unique_ptr<uint8_t[]> bytes;
    size_t length = 0;
    if (!ReadWholeStream(*in, bytes, length) || length > UINT_MAX) {
        LogError("glTF file could not be read into memory");
        return false;
    }
    tinygltf::TinyGLTF loader;
    std::string folder = baseDir;
    loader.SetFsCallbacks({&FileExistsInFolder, &PlainPath, &ReadFileInFolder, &WriteNoFile, &folder});
    loader.SetImageLoader(&LoadGltfImage, reinterpret_cast<void*>(static_cast<uintptr_t>(extra)));
    tinygltf::Model model;
    std::string err, warn;
    bool parsed = false;
    try {
        // The loader throws on some damaged files (a GLB whose binary buffer declares no byte, for one).
        parsed = binary ? loader.LoadBinaryFromMemory(&model, &err, &warn, bytes.get(), static_cast<unsigned>(length), baseDir)
                        : loader.LoadASCIIFromString(&model, &err, &warn, reinterpret_cast<const char*>(bytes.get()),
                                                     static_cast<unsigned>(length), baseDir);
    } catch (const std::exception& e) {
        err = e.what();
    }
    if (!parsed || !err.empty()) {
        LogError("glTF file could not be parsed: " + err.substr(0, 200));
        return false;
    }
    // A file without a default scene shows its first scene.
    const int scene = model.defaultScene >= 0 ? model.defaultScene : (model.scenes.empty() ? -1 : 0);
    if (scene < 0 || static_cast<size_t>(scene) >= model.scenes.size() || model.scenes[scene].nodes.empty()) {
        LogError("glTF file has no scene with a node");
        return false;
    }
    LMXMeshExt result;
    if (!ImportGltfNode(model, model.scenes[scene].nodes[0], result)) {
        LogError("glTF file holds geometry that cannot be read (accessors, indices or nodes out of range)");
        return false;
    }
    if (mesh.vertices.empty()) {
        mesh = static_cast<LMXMesh&&>(std::move(result));
    } else {
        mesh.Append(result);
    }
    return true;
}

bool BuildGltfModel(tinygltf::Model& model, const LMXMesh& mesh) {
    model.asset.version = "2.0";
    model.asset.generator = "Lumeno Quillon";
    model.defaultScene = 0;
    const size_t F = mesh.faces.size(), V = mesh.vertices.size();
    if (!CanWriteMesh(mesh, "glTF", true)) return false;
    // Normals go out only as one per vertex: a glTF attribute must match the positions.
    const size_t N = mesh.normals.size() == V ? V : 0;

    tinygltf::Buffer buffer;
    buffer.data.resize(F * 12 + V * 12 + N * 12);
    std::memcpy(buffer.data.data(), mesh.faces.data(), F * 12);
    std::memcpy(buffer.data.data() + F * 12, mesh.vertices.data(), V * 12);
    if (N) std::memcpy(buffer.data.data() + F * 12 + V * 12, mesh.normals.data(), N * 12);
    model.buffers.push_back(std::move(buffer));

    auto addView = [&](const char* name, size_t offset, size_t length, int target) {
        tinygltf::BufferView view;
        view.name = name;
        view.buffer = 0;
        view.byteOffset = offset;
        view.byteLength = length;
        view.target = target;
        model.bufferViews.push_back(std::move(view));
    };
    auto addAccessor = [&](const char* name, int view, int componentType, size_t count, int type) {
        tinygltf::Accessor a;
        a.name = name;
        a.bufferView = view;
        a.byteOffset = 0;
        a.componentType = componentType;
        a.count = count;
        a.type = type;
        model.accessors.push_back(std::move(a));
    };
    addView("Indices", 0, F * 12, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
    addView("Vertices", F * 12, V * 12, TINYGLTF_TARGET_ARRAY_BUFFER);
    addAccessor("Indices", 0, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, 3 * F, TINYGLTF_TYPE_SCALAR);
    addAccessor("Vertices", 1, TINYGLTF_COMPONENT_TYPE_FLOAT, V, TINYGLTF_TYPE_VEC3);
    Vec3 lo = mesh.vertices[0], hi = mesh.vertices[0];
    for (const Vec3& v : mesh.vertices) {
        lo = Min(lo, v);
        hi = Max(hi, v);
    }
    model.accessors[1].minValues = {lo.x, lo.y, lo.z};
    model.accessors[1].maxValues = {hi.x, hi.y, hi.z};

    tinygltf::Primitive primitive;
    primitive.indices = 0;
    primitive.attributes["POSITION"] = 1;
    if (N) {
        addView("Normals", F * 12 + V * 12, N * 12, TINYGLTF_TARGET_ARRAY_BUFFER);
        addAccessor("Normals", 2, TINYGLTF_COMPONENT_TYPE_FLOAT, N, TINYGLTF_TYPE_VEC3);
        primitive.attributes["NORMAL"] = 2;
    }
    primitive.mode = TINYGLTF_MODE_TRIANGLES;
    primitive.material = 0;
    tinygltf::Mesh gltfMesh;
    gltfMesh.primitives.push_back(std::move(primitive));
    model.meshes.push_back(std::move(gltfMesh));

    tinygltf::Material material;
    material.pbrMetallicRoughness.baseColorFactor = {1.0, static_cast<double>(0.9f), static_cast<double>(0.9f), 1.0};
    material.doubleSided = true;
    model.materials.push_back(std::move(material));

    tinygltf::Node node;
    node.name = "GL_Model";
    node.mesh = 0;
    model.nodes.push_back(std::move(node));
    tinygltf::Scene scene;
    scene.nodes.push_back(0);
    model.scenes.push_back(std::move(scene));
    return true;
}

bool WriteGltfStream(StreamHolder& holder, const LMXMesh& mesh, bool binary) {
    std::ostream* out = holder.OutputStream();
    if (!out) return false;
    tinygltf::Model model;
    if (!BuildGltfModel(model, mesh)) return false;
    tinygltf::TinyGLTF writer;
    // The writer answers true whatever the stream did with the bytes: ask the stream.
    return writer.WriteGltfSceneToStream(&model, *out, true, binary) && out->flush().good();
}

bool SaveGltfFile(const std::string& path, const LMXMesh& mesh, bool binary) {
    return WriteFileThroughHolder(path, [&](StreamHolder& holder) { return WriteGltfStream(holder, mesh, binary); });
}

}  // namespace LMX
