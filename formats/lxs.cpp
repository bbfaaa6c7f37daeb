/*
 * Converts between a mesh and the LXS layout: an 80-byte header with eight counts, then the arrays
 * in the order of those counts. The reader checks the counts against the stream's size before it
 * allocates, reads the arrays strictly in sequence into a local mesh, repairs what can be dropped,
 * and only then replaces the caller's mesh. The writer mirrors that order and leaves three of the
 * arrays empty. Both pass positions through a block of doubles and turn texture coordinates by
 * inverse formulas, so a change on one side needs its counterpart on the other.
 */
#include "formats/lxs.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <istream>
#include <limits>
#include <ostream>
#include <string>

#include "formats/bulk_memory.h"
#include "formats/mesh_write_check.h"
#include "formats/point_cloud_formats.h"
#include "framework/file_values.h"
#include "framework/import_state.h"
#include "framework/log.h"
#include "framework/stream_holder.h"

namespace LMX {

static_assert(std::endian::native == std::endian::little, "LXS arrays are read in place");

namespace {

constexpr int32_t kVersion = 9;
constexpr size_t kHeaderBytes = 80;
// Counts vertices, not bytes: a full block of 1048576 positions of 24 bytes takes 24 MiB.
constexpr size_t kBlock = size_t(1) << 20;

// Copies bytes instead of casting the pointer, since offsets such as 28 are not aligned for a
// double.
template <typename T>
void Put(uint8_t* header, size_t offset, T value) {
    std::memcpy(header + offset, &value, sizeof value);
}

template <typename T>
T Get(const uint8_t* header, size_t offset) {
    T value;
    std::memcpy(&value, header + offset, sizeof value);
    return value;
}

// False when the stream ends inside the array. The count must already be bounded by the caller,
// because the vector is sized before anything is read.
template <typename T>
bool ReadArray(std::istream& in, std::vector<T>& out, size_t count) {
    ResizeLarge(out, count);
    if (count == 0) return true;
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(count * sizeof(T)));
    return static_cast<size_t>(in.gcount()) == count * sizeof(T);
}

template <typename T>
void WriteArray(std::ostream& out, const std::vector<T>& array) {
    if (!array.empty())
        out.write(reinterpret_cast<const char*>(array.data()), static_cast<std::streamsize>(array.size() * sizeof(T)));
}

}  // namespace

bool ReadLXS(StreamHolder& holder, LMXMesh& mesh, const std::string& path) {
    std::istream* in = holder.InputStream();
    if (!in) return false;
    const std::string source = ReadingSource("LXS", path);
    uint8_t header[kHeaderBytes];
    in->read(reinterpret_cast<char*>(header), 4);
    // Another version is refused without a log line, after four bytes have been consumed; damage
    // found later in the header is logged.
    if (in->gcount() != 4 || Get<int32_t>(header, 0) != kVersion) return false;
    in->read(reinterpret_cast<char*>(header + 4), kHeaderBytes - 4);
    if (static_cast<size_t>(in->gcount()) != kHeaderBytes - 4) {
        LogError(source + ": it is damaged: its header is cut short");
        return false;
    }
    // Counts, in body order, with the bytes of one entry each.
    static constexpr size_t kOffsets[8] = {48, 52, 56, 60, 64, 68, 72, 76};
    // These sizes must agree with the reads below: 24 is three doubles, 12 a face or a normal, and
    // the skipped arrays are read as P * 8 and A * 12 + B * 4. Three vertices and one face
    // announce 3 * 24 + 12 = 84 bytes.
    static constexpr uint64_t kEntry[8] = {24, 12, 8, 8, 12, 4, 4, 12};
    uint64_t counts[8];
    uint64_t total = 0;
    for (int i = 0; i < 8; ++i) {
        const int32_t c = Get<int32_t>(header, kOffsets[i]);
        // Tested before the cast to unsigned, which would turn -1 into an enormous count. Eight
        // non-negative 32-bit counts cannot overflow the 64-bit total.
        if (c < 0) {
            LogError(source + ": it is damaged: a negative array count");
            return false;
        }
        counts[i] = static_cast<uint64_t>(c);
        total += counts[i] * kEntry[i];
    }
    if (total > holder.Size()) {
        LogError(source + ": it is damaged: its counts announce " + std::to_string(total) + " bytes that it does not hold");
        return false;
    }
    const size_t V = counts[0], F = counts[1], P = counts[2], T = counts[3], A = counts[4], B = counts[5],
                 C = counts[6], N = counts[7];

    // Positions are doubles: far from the origin they keep the import's offset, as every reader of
    // coordinates does.
    LMXMesh result;
    FarOffset offset;
    ResizeLarge(result.vertices, V);
    std::vector<double> block(std::min(V, kBlock) * 3);
    // The last block may be short: 2500000 vertices are read as 1048576, 1048576 and 402848.
    for (size_t start = 0; start < V; start += kBlock) {
        const size_t m = std::min(kBlock, V - start);
        in->read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(m * 24));
        if (static_cast<size_t>(in->gcount()) != m * 24) return false;
        for (size_t i = 0; i < m; ++i) result.vertices[start + i] = offset.Take(&block[3 * i]);
    }
    std::vector<uint8_t> scratch;
    if (!ReadArray(*in, result.faces, F)) return false;
    // This array and the two read together further down have no place in the mesh; they are read
    // into scratch only to bring the stream to the next array.
    if (!ReadArray(*in, scratch, P * 8)) return false;
    if (!ReadArray(*in, result.texcoords, T)) return false;
    if (!ReadArray(*in, scratch, A * 12 + B * 4)) return false;
    if (!ReadArray(*in, result.colours, C)) return false;
    if (!ReadArray(*in, result.normals, N)) return false;
    // Undone by WriteLXS: a stored (0.25, 0.5) becomes (0.5, 0.75) here, and is written as (1 -
    // 0.75, 0.5), the stored pair again.
    for (Vec2& t : result.texcoords) t = {t.y, 1.0f - t.x};

    // One attribute per vertex, and faces that stay inside the vertex array.
    auto keepPerVertex = [&](auto& array, const char* what) {
        if (!array.empty() && array.size() != V) {
            LogError(source + ": its " + what + " do not match the vertex count and are left out");
            array.clear();
        }
    };
    keepPerVertex(result.texcoords, "texture coordinates");
    keepPerVertex(result.colours, "colours");
    keepPerVertex(result.normals, "normals");
    // The remaining faces keep their order. No vertex is removed, so their indices stay valid.
    const auto bad = std::remove_if(result.faces.begin(), result.faces.end(),
                                    [V](const Face& f) { return f[0] >= V || f[1] >= V || f[2] >= V; });
    if (bad != result.faces.end()) {
        LogError(source + ": it names vertices it does not hold: " +
                 std::to_string(result.faces.end() - bad) + " faces dropped");
        result.faces.erase(bad, result.faces.end());
    }
    // Comes after the last return of false, so a read that fails never gets as far as finishing
    // the offset, and the caller's mesh is still untouched.
    offset.Finish(result.vertices, 0, source);
    mesh = std::move(result);
    return true;
}

bool WriteLXS(StreamHolder& holder, const LMXMesh& mesh) {
    std::ostream* out = holder.OutputStream();
    if (!out || !CanWriteMesh(mesh, "LXS")) return false;
    // The header holds counts as int32_t, so a larger vertex, face or normal count is refused
    // before the first byte is written.
    constexpr size_t kMax = static_cast<size_t>(std::numeric_limits<int32_t>::max());
    if (mesh.vertices.size() > kMax || mesh.faces.size() > kMax || mesh.normals.size() > kMax) return false;
    // Starts as zeros, so the counts at 56, 64 and 68, which are not set below, announce empty
    // arrays and the reader takes no bytes for them.
    uint8_t header[kHeaderBytes] = {};
    Put<int32_t>(header, 0, kVersion);
    Put<int32_t>(header, 12, 1);
    Put<int32_t>(header, 16, 1);
    Put<double>(header, 28, 0.0);
    Put<double>(header, 40, -1.0);
    Put<int32_t>(header, 48, static_cast<int32_t>(mesh.vertices.size()));
    Put<int32_t>(header, 52, static_cast<int32_t>(mesh.faces.size()));
    Put<int32_t>(header, 60, static_cast<int32_t>(mesh.texcoords.size()));
    Put<int32_t>(header, 72, static_cast<int32_t>(mesh.colours.size()));
    Put<int32_t>(header, 76, static_cast<int32_t>(mesh.normals.size()));
    out->write(reinterpret_cast<const char*>(header), kHeaderBytes);

    // Positions are doubles: the offset an import took from a far-away file goes back in.
    const Vec3 offset = ImportSourceState::Instance().current.offset;
    const size_t V = mesh.vertices.size();
    std::vector<double> block(std::min(V, kBlock) * 3);
    for (size_t start = 0; start < V; start += kBlock) {
        const size_t m = std::min(kBlock, V - start);
        for (size_t i = 0; i < m; ++i) {
            const Vec3& v = mesh.vertices[start + i];
            // Widened before the addition: 0.01 with an offset of 500000 keeps its fraction as a
            // double, while a float sum would round to 500000.
            block[3 * i] = double(v.x) + offset.x;
            block[3 * i + 1] = double(v.y) + offset.y;
            block[3 * i + 2] = double(v.z) + offset.z;
        }
        out->write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(m * 24));
    }
    WriteArray(*out, mesh.faces);
    std::vector<Vec2> stored(mesh.texcoords.size());
    for (size_t i = 0; i < stored.size(); ++i) stored[i] = {1.0f - mesh.texcoords[i].y, mesh.texcoords[i].x};
    WriteArray(*out, stored);
    WriteArray(*out, mesh.colours);
    WriteArray(*out, mesh.normals);
    return true;
}

}  // namespace LMX
