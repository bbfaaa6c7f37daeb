#include "formats/gltf.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <istream>
#include <limits>
#include <ostream>
#include <utility>

#include <nlohmann/json.hpp>
#include <stb_image.h>
#include <tiny_gltf.h>

#include "formats/bulk_memory.h"
#include "formats/mesh_write_check.h"
#include "formats/stream_bytes.h"
#include "framework/atomic_file.h"
#include "framework/file_values.h"
#include "framework/image.h"
#include "framework/log.h"
#include "framework/stream_holder.h"

namespace LMX {

namespace {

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

// Colours read, and those with a value that is not a finite number (all of the file's colours
// are then left out).
struct ColourTally {
    uint64_t colours = 0, notFinite = 0;
};

// Colours as (alpha, red, green, blue); alpha 255 for three-component colours.
bool ReadColours(const tinygltf::Model& model, int index, std::vector<Color4>& out, ColourTally& tally) {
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
        tally.notFinite += CountNotFinite(c, 4) != 0;
        out[i] = {UnitToByte(c[3]), UnitToByte(c[0]), UnitToByte(c[1]), UnitToByte(c[2])};
    }
    tally.colours += d.count;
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
bool ReadPrimitive(const tinygltf::Model& model, const tinygltf::Primitive& primitive, LMXMeshExt& out,
                   ColourTally& tally) {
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
        if (!ReadColours(model, colour, out.colours, tally) || out.colours.size() != count) return false;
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

// A placement as a column-major 4x4 matrix (row i, column j at index i + 4j) in double, so that
// the placements down a deep tree compose without rounding to single precision on the way.
using Placement = std::array<double, 16>;

constexpr Placement kIdentityPlacement = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

Placement operator*(const Placement& a, const Placement& b) {
    Placement r{};
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            double sum = 0;
            for (int k = 0; k < 4; ++k) sum += a[i + 4 * k] * b[k + 4 * j];
            r[i + 4 * j] = sum;
        }
    return r;
}

template <typename Values>
bool AllFinite(const Values& values) {
    return CountNotFinite(std::data(values), std::size(values)) == 0;
}

std::string NodeName(int index) { return "node " + std::to_string(index); }

// The node's placement in its parent's space: its "matrix" when it has one, otherwise
// translation x rotation x scale (each absent one the identity). Empty when the node's values
// cannot place anything, with the reason in `why`.
bool LocalPlacement(const tinygltf::Node& node, int index, Placement& out, std::string& why) {
    if (!node.matrix.empty()) {
        const std::vector<double>& m = node.matrix;
        if (m.size() != 16 || !AllFinite(m)) {
            why = NodeName(index) + " has a matrix that is not 16 finite numbers";
            return false;
        }
        // Only affine placements (a bottom row of 0 0 0 1) are glTF node matrices.
        constexpr double kTolerance = 1e-9;
        if (std::fabs(m[3]) > kTolerance || std::fabs(m[7]) > kTolerance || std::fabs(m[11]) > kTolerance ||
            std::fabs(m[15] - 1) > kTolerance) {
            why = NodeName(index) + " has a matrix whose bottom row is not 0 0 0 1 (a projection, not a placement)";
            return false;
        }
        std::copy(m.begin(), m.end(), out.begin());
        out[3] = out[7] = out[11] = 0;
        out[15] = 1;
        return true;
    }
    const auto check = [&](const std::vector<double>& v, size_t size, const char* name) {
        if (v.empty() || (v.size() == size && AllFinite(v))) return true;
        why = NodeName(index) + " has a " + name + " that is not " + std::to_string(size) + " finite numbers";
        return false;
    };
    if (!check(node.translation, 3, "translation") || !check(node.rotation, 4, "rotation") ||
        !check(node.scale, 3, "scale"))
        return false;
    double x = 0, y = 0, z = 0, w = 1;
    if (!node.rotation.empty()) {
        x = node.rotation[0], y = node.rotation[1], z = node.rotation[2], w = node.rotation[3];
        const double length = std::sqrt(x * x + y * y + z * z + w * w);
        if (!(length > 0) || !std::isfinite(length)) {
            why = NodeName(index) + " has a rotation quaternion of length " + (length > 0 ? "beyond range" : "zero");
            return false;
        }
        // A unit quaternion by definition: one written with rounding is taken at unit length.
        x /= length, y /= length, z /= length, w /= length;
    }
    const double s[3] = {node.scale.empty() ? 1.0 : node.scale[0], node.scale.empty() ? 1.0 : node.scale[1],
                         node.scale.empty() ? 1.0 : node.scale[2]};
    const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),
                         2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
                         2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y)};
    out = kIdentityPlacement;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) out[i + 4 * j] = r[i + 3 * j] * s[j];
    for (int i = 0; i < 3 && !node.translation.empty(); ++i) out[12 + i] = node.translation[i];
    return true;
}

// Moves a primitive by its node's placement in the scene, in double precision: positions by the
// matrix, normals by the inverse transpose of its linear part (as the cofactor matrix times the
// sign of the determinant, which also holds where a zero scale flattens the mesh), renormalised.
// A placement that mirrors (negative determinant) turns each triangle's corners around, so that
// they keep their front side. False when a finite vertex leaves single precision.
bool PlacePart(LMXMeshExt& part, const Placement& m) {
    if (m == kIdentityPlacement) return true;
    constexpr double kFloatMax = std::numeric_limits<float>::max();
    auto a = [&](int i, int j) { return m[i + 4 * j]; };
    const double cof[9] = {a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1), a(1, 2) * a(2, 0) - a(1, 0) * a(2, 2),
                           a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0), a(0, 2) * a(2, 1) - a(0, 1) * a(2, 2),
                           a(0, 0) * a(2, 2) - a(0, 2) * a(2, 0), a(0, 1) * a(2, 0) - a(0, 0) * a(2, 1),
                           a(0, 1) * a(1, 2) - a(0, 2) * a(1, 1), a(0, 2) * a(1, 0) - a(0, 0) * a(1, 2),
                           a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0)};  // row-major cofactors
    const double det = a(0, 0) * cof[0] + a(0, 1) * cof[1] + a(0, 2) * cof[2];
    const double sign = det < 0 ? -1.0 : 1.0;
    int64_t lost = 0;
    Vec3* v = part.vertices.data();
    const int64_t n = static_cast<int64_t>(part.vertices.size());
#pragma omp parallel for schedule(static) reduction(+ : lost) if (n > 65536)
    for (int64_t i = 0; i < n; ++i) {
        const double p[3] = {v[i].x, v[i].y, v[i].z};
        double q[3];
        for (int r = 0; r < 3; ++r) q[r] = a(r, 0) * p[0] + a(r, 1) * p[1] + a(r, 2) * p[2] + a(r, 3);
        if (IsFinite(v[i]) && !(std::fabs(q[0]) <= kFloatMax && std::fabs(q[1]) <= kFloatMax && std::fabs(q[2]) <= kFloatMax))
            ++lost;
        else
            v[i] = {static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2])};
    }
    if (lost) return false;
    Vec3* nrm = part.normals.data();
    const int64_t nn = static_cast<int64_t>(part.normals.size());
#pragma omp parallel for schedule(static) if (nn > 65536)
    for (int64_t i = 0; i < nn; ++i) {
        const double q[3] = {nrm[i].x, nrm[i].y, nrm[i].z};
        double t[3];
        for (int r = 0; r < 3; ++r) t[r] = sign * (cof[3 * r] * q[0] + cof[3 * r + 1] * q[1] + cof[3 * r + 2] * q[2]);
        const double length = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
        const double scale = length > 0 && std::isfinite(length) ? 1 / length : 0;
        nrm[i] = {static_cast<float>(t[0] * scale), static_cast<float>(t[1] * scale), static_cast<float>(t[2] * scale)};
    }
    if (det < 0)
        for (Face& f : part.faces) std::swap(f[1], f[2]);
    return true;
}

// The node's own primitives, placed by `world`.
bool ImportNodeMesh(const tinygltf::Model& model, int index, const Placement& world, LMXMeshExt& mesh,
                    ColourTally& tally, std::string& why) {
    const int meshIndex = model.nodes[index].mesh;
    if (meshIndex < 0) return true;
    if (static_cast<size_t>(meshIndex) >= model.meshes.size()) {
        why = NodeName(index) + " names mesh " + std::to_string(meshIndex) + ", which the file does not hold";
        return false;
    }
    for (const tinygltf::Primitive& primitive : model.meshes[meshIndex].primitives) {
        LMXMeshExt part;
        if (!ReadPrimitive(model, primitive, part, tally)) {
            why = "mesh " + std::to_string(meshIndex) +
                  " holds geometry that cannot be read (accessors or indices out of range, or of a type it cannot have)";
            return false;
        }
        if (!PlacePart(part, world)) {
            why = NodeName(index) + " places its mesh beyond the range of single-precision coordinates";
            return false;
        }
        AppendPart(mesh, std::move(part));
    }
    return true;
}

// The subtrees of `roots`, each node in its parent's space, in depth-first order (a node's own
// primitives, then its children's subtrees in their order). A node hierarchy is a set of disjoint
// trees: a node reached a second time (a cycle, a shared child, a root listed twice) is refused,
// and the walk keeps its own stack, so no depth of tree can exhaust the call stack.
bool ImportNodes(const tinygltf::Model& model, const std::vector<int>& roots, LMXMeshExt& mesh, ColourTally& tally,
                 std::string& why) {
    std::vector<uint8_t> reached(model.nodes.size(), 0);
    std::vector<std::pair<int, Placement>> pending;
    for (auto it = roots.rbegin(); it != roots.rend(); ++it) pending.emplace_back(*it, kIdentityPlacement);
    while (!pending.empty()) {
        const int index = pending.back().first;
        const Placement parent = pending.back().second;
        pending.pop_back();
        if (index < 0 || static_cast<size_t>(index) >= model.nodes.size()) {
            why = "the node tree names node " + std::to_string(index) + ", which the file does not hold";
            return false;
        }
        if (reached[index]) {
            why = NodeName(index) + " is reached twice (the nodes form a cycle or share a child)";
            return false;
        }
        reached[index] = 1;
        Placement local;
        if (!LocalPlacement(model.nodes[index], index, local, why)) return false;
        const Placement world = parent * local;
        if (!AllFinite(world)) {
            why = NodeName(index) + " is placed beyond the range of numbers";
            return false;
        }
        if (!ImportNodeMesh(model, index, world, mesh, tally, why)) return false;
        const std::vector<int>& children = model.nodes[index].children;
        for (auto it = children.rbegin(); it != children.rend(); ++it) pending.emplace_back(*it, world);
    }
    return true;
}

// The parser keeps the numbers of a node's "matrix", "translation", "rotation" or "scale" array
// only up to its first value that is not a number (a NaN or an infinity written as JSON null): a
// first such value would leave the property empty, as if absent. The JSON itself is read once
// more for these four arrays, and a value in them that is not a number is refused.
class PlacementValueCheck : public nlohmann::json_sax<nlohmann::json> {
public:
    std::string why;

    bool null() override { return Value(false); }
    bool boolean(bool) override { return Value(false); }
    bool number_integer(number_integer_t) override { return Value(true); }
    bool number_unsigned(number_unsigned_t) override { return Value(true); }
    bool number_float(number_float_t, const string_t&) override { return Value(true); }
    bool string(string_t&) override { return Value(false); }
    bool binary(binary_t&) override { return Value(false); }
    bool start_object(std::size_t) override { return Open(false); }
    bool end_object() override { return Close(); }
    bool start_array(std::size_t) override { return Open(true); }
    bool end_array() override { return Close(); }
    bool key(string_t& name) override {
        if (mDepth == 1) mTopKey = name;
        if (mDepth == kNodeDepth && mInNodes) mNodeKey = name;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    static constexpr int kNodeDepth = 3;  // the top object, "nodes", one node
    bool AtPlacementKey() const {
        return mInNodes && mDepth == kNodeDepth &&
               (mNodeKey == "matrix" || mNodeKey == "translation" || mNodeKey == "rotation" || mNodeKey == "scale");
    }
    bool Refuse(const char* what) {
        why = NodeName(mNode) + " has a " + mNodeKey + " " + what;
        return false;
    }
    // A placement is an array of numbers.
    bool Value(bool number) {
        if (AtPlacementKey()) return Refuse("that is not an array of numbers");
        if (mPlacement && !number) return Refuse("with a value that is not a number");
        return true;
    }
    bool Open(bool array) {
        if (mPlacement || (!array && AtPlacementKey())) return Value(false);
        if (array && mDepth == 1 && mTopKey == "nodes") mInNodes = true;
        if (!array && mDepth == 2 && mInNodes) {
            ++mNode;
            mNodeKey.clear();
        }
        mPlacement = array && AtPlacementKey();
        ++mDepth;
        return true;
    }
    bool Close() {
        --mDepth;
        mPlacement = false;
        if (mDepth == 1) mInNodes = false;
        return true;
    }
    int mDepth = 0;
    int mNode = -1;
    bool mInNodes = false;
    bool mPlacement = false;  // inside a placement array (never holds a container)
    std::string mTopKey, mNodeKey;
};

// The JSON text of a .gltf file, or the JSON chunk of a GLB file (whose layout the parser has
// checked).
std::pair<const char*, size_t> JsonText(const uint8_t* bytes, size_t length, bool binary) {
    if (!binary) return {reinterpret_cast<const char*>(bytes), length};
    constexpr size_t kChunkStart = 20;
    if (length < kChunkStart) return {nullptr, 0};
    uint32_t chunk = 0;
    std::memcpy(&chunk, bytes + 12, 4);
    return {reinterpret_cast<const char*>(bytes + kChunkStart), std::min<size_t>(chunk, length - kChunkStart)};
}

bool PlacementValuesAreNumbers(const uint8_t* bytes, size_t length, bool binary, std::string& why) {
    const auto [text, size] = JsonText(bytes, length, binary);
    PlacementValueCheck check;
    if (nlohmann::json::sax_parse(text, text + size, &check) || check.why.empty()) return true;
    why = check.why;
    return false;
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

bool ImportGltfScene(const tinygltf::Model& model, LMXMeshExt& mesh, std::string& why, const std::string& source) {
    // A file that names no scene shows its first one.
    const int scene = model.defaultScene >= 0 ? model.defaultScene : 0;
    if (model.scenes.empty()) {
        why = "it holds no scene";
        return false;
    }
    if (static_cast<size_t>(scene) >= model.scenes.size()) {
        why = "its default scene " + std::to_string(scene) + " is not among its " + std::to_string(model.scenes.size()) +
              " scenes";
        return false;
    }
    if (model.scenes[scene].nodes.empty()) {
        why = "scene " + std::to_string(scene) + " has no node";
        return false;
    }
    ColourTally tally;
    if (!ImportNodes(model, model.scenes[scene].nodes, mesh, tally, why)) return false;
    KeepColoursIfFinite(mesh, tally.notFinite, tally.colours, source);
    return true;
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
    const bool ok = ReadGltfStream(holder, mesh, extra, binary, baseDir, path);
    holder.Close();
    return ok;
}

bool ReadGltfStream(StreamHolder& holder, LMXMesh& mesh, uint64_t extra, bool binary, const std::string& baseDir,
                    const std::string& path) {
    std::istream* in = holder.InputStream();
    if (!in) return false;
    const std::string source = ReadingSource("glTF", path);
    std::unique_ptr<uint8_t[]> bytes;
    size_t length = 0;
    if (!ReadWholeStream(*in, bytes, length) || length > UINT_MAX) {
        LogError(source + ": it could not be read into memory");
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
        LogError(source + ": it could not be parsed: " + err.substr(0, 200));
        return false;
    }
    LMXMeshExt result;
    std::string why;
    if (!PlacementValuesAreNumbers(bytes.get(), length, binary, why) || !ImportGltfScene(model, result, why, source)) {
        LogError(source + ": it is refused: " + why);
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
    // Normals and colours go out only as one per vertex: a glTF attribute must match the positions.
    const size_t N = mesh.normals.size() == V ? V : 0;
    const size_t C = mesh.colours.size() == V ? V : 0;

    // Colours as COLOR_0 of three floats (red, green, blue from 0 to 1; the mesh's alpha byte is
    // no opacity), which every reader of the attribute takes.
    tinygltf::Buffer buffer;
    const size_t colourStart = F * 12 + V * 12 + N * 12;
    buffer.data.resize(colourStart + C * 12);
    std::memcpy(buffer.data.data(), mesh.faces.data(), F * 12);
    std::memcpy(buffer.data.data() + F * 12, mesh.vertices.data(), V * 12);
    if (N) std::memcpy(buffer.data.data() + F * 12 + V * 12, mesh.normals.data(), N * 12);
    for (size_t i = 0; i < C; ++i) {
        const float rgb[3] = {mesh.colours[i][1] / 255.0f, mesh.colours[i][2] / 255.0f, mesh.colours[i][3] / 255.0f};
        std::memcpy(buffer.data.data() + colourStart + i * 12, rgb, 12);
    }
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
    if (C) {
        addView("Colours", colourStart, C * 12, TINYGLTF_TARGET_ARRAY_BUFFER);
        addAccessor("Colours", static_cast<int>(model.bufferViews.size()) - 1, TINYGLTF_COMPONENT_TYPE_FLOAT, C,
                    TINYGLTF_TYPE_VEC3);
        primitive.attributes["COLOR_0"] = static_cast<int>(model.accessors.size()) - 1;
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
