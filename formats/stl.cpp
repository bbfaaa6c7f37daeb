#include "formats/stl.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <istream>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>

#include "formats/bulk_memory.h"
#include "formats/mesh_write_check.h"
#include "formats/text_lines.h"
#include "framework/file_values.h"
#include "framework/log.h"
#include "framework/stream_holder.h"

namespace LMX {

static_assert(std::endian::native == std::endian::little, "STL and LXB layouts are read in place");

namespace {

constexpr size_t kHeaderBytes = 80;
constexpr size_t kFacetBytes = 50;
constexpr size_t kBlockFacets = 1 << 18;  // 13 MB a block

// The unit normal of the triangle a, b, c (counter-clockwise seen from its front), in double
// precision; (0, 0, 0) for a degenerate triangle.
inline Vec3 TriangleNormal(Vec3 a, Vec3 b, Vec3 c) {
    const double ux = double(b.x) - a.x, uy = double(b.y) - a.y, uz = double(b.z) - a.z;
    const double vx = double(c.x) - a.x, vy = double(c.y) - a.y, vz = double(c.z) - a.z;
    const double x = uy * vz - uz * vy, y = uz * vx - ux * vz, z = ux * vy - uy * vx;
    const double len = std::sqrt(x * x + y * y + z * z);
    if (!(len > 0) || !std::isfinite(len)) return {0, 0, 0};
    return {float(x / len), float(y / len), float(z / len)};
}

// The file's normal unless it is exactly zero (what many writers store for none); then the unit
// normal of the corners, (0, 0, 1) for a degenerate facet. A normal that is not a finite number is
// kept for the import's check of the file's values, which leaves out the normals of such a file
// and computes them afresh, as in every other format.
inline Vec3 FacetNormal(Vec3 n, Vec3 a, Vec3 b, Vec3 c) {
    if (!(n.x == 0 && n.y == 0 && n.z == 0)) return n;
    const Vec3 t = TriangleNormal(a, b, c);
    return t.x == 0 && t.y == 0 && t.z == 0 ? Vec3{0, 0, 1} : t;
}

// Tokens of one line split at blanks, tabs and line ends.
int Tokenize(const char* line, std::string_view* tokens, int maxTokens) {
    int count = 0;
    const char* p = line;
    while (*p && count < maxTokens) {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
        if (!*p) break;
        const char* start = p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') ++p;
        tokens[count++] = std::string_view(start, size_t(p - start));
    }
    return count;
}

// Three numbers from token `first` on. With `notNumberIsNaN`, a value that is there but is not a
// number reads as NaN ("-1.#IND00", as older runtimes print a NaN) rather than failing.
bool ThreeFloats(const char* line, int first, Vec3& out, bool notNumberIsNaN = false) {
    std::string_view tokens[5];
    const int count = Tokenize(line, tokens, first + 3);
    if (count < first + 3) return false;
    for (int k = 0; k < 3; ++k) {
        float& value = k == 0 ? out.x : k == 1 ? out.y : out.z;
        if (TokenToFloat(tokens[first + k], value)) continue;
        if (!notNumberIsNaN) return false;
        value = std::numeric_limits<float>::quiet_NaN();
    }
    return true;
}

bool Contains(const char* line, const char* word) { return std::strstr(line, word) != nullptr; }

bool IsBlank(const char* line) {
    for (; *line; ++line)
        if (*line != ' ' && *line != '\t' && *line != '\r') return false;
    return true;
}

// Next line that is not blank (some writers put an empty line between facets). False when the
// stream fails: no more lines, or a line longer than the buffer.
template <size_t N>
bool NextLine(std::istream& in, char (&line)[N]) {
    do {
        in.getline(line, N);
        if (in.fail()) return false;
    } while (IsBlank(line) && !in.eof());
    return true;
}

}  // namespace

bool ReadSTLAscii(StreamHolder& holder, LMXMesh& mesh) {
    std::istream* in = holder.InputStream();
    if (!in) return false;
    char line[255];
    in->getline(line, sizeof line);
    if (in->bad() || in->fail() || in->eof()) return false;
    if (!Contains(line, "solid")) return false;

    LMXMesh result;
    bool first = true;
    for (;;) {
        if (in->eof()) break;
        if (!NextLine(*in, line)) return false;
        if (first && !Contains(line, "facet")) return false;
        first = false;
        if (Contains(line, "endsolid")) break;
        if (IsBlank(line)) break;  // blank lines up to the end of the stream
        Vec3 normal, corner[3];
        // A facet normal that is not a number is read as NaN: the import's check of the file's
        // values then leaves the normals out and computes them from the facets, saying so.
        if (!ThreeFloats(line, 2, normal, true)) return false;
        if (!NextLine(*in, line)) return false;  // outer loop
        for (Vec3& c : corner)
            if (!NextLine(*in, line) || !ThreeFloats(line, 1, c)) return false;
        if (!NextLine(*in, line)) return false;  // endloop
        if (!NextLine(*in, line)) return false;  // endfacet
        if (result.vertices.size() + 3 > std::numeric_limits<uint32_t>::max()) return false;
        const uint32_t base = static_cast<uint32_t>(result.vertices.size());
        const Vec3 n = FacetNormal(normal, corner[0], corner[1], corner[2]);
        result.vertices.insert(result.vertices.end(), {corner[0], corner[1], corner[2]});
        result.faces.push_back({base, base + 1, base + 2});
        result.normals.insert(result.normals.end(), {n, n, n});
    }
    mesh = std::move(result);
    return true;
}

bool ReadSTLBinary(StreamHolder& holder, LMXMesh& mesh, const std::string& path) {
    std::istream* in = holder.InputStream();
    if (!in) return false;
    const std::string source = ReadingSource("STL", path);
    unsigned char header[kHeaderBytes + 4];
    if (!in->read(reinterpret_cast<char*>(header), sizeof header)) return false;
    int32_t count;
    std::memcpy(&count, header + kHeaderBytes, 4);
    if (count < 0) return false;
    const uint64_t n = static_cast<uint64_t>(count);
    // The facets must fill the rest of the file exactly: a count smaller than the facets the file
    // holds would drop triangles without a word, a larger one would read past its end.
    const uint64_t bytes = holder.Size();
    if (bytes != n * kFacetBytes || 3 * n > std::numeric_limits<uint32_t>::max()) {
        const uint64_t held = bytes / kFacetBytes, extra = bytes % kFacetBytes;
        LogError(source + ": it is damaged: its count announces " + std::to_string(n) + " facets, and the " +
                 std::to_string(bytes) + " bytes after its header hold " + std::to_string(held) + " facets of " +
                 std::to_string(kFacetBytes) + " bytes" +
                 (extra ? " and " + std::to_string(extra) + " bytes more" : std::string()));
        return false;
    }

    LMXMesh result;
    ResizeLarge(result.vertices, 3 * n);
    ResizeLarge(result.normals, 3 * n);
    ResizeLarge(result.faces, n);
    std::vector<unsigned char> block;
    ResizeLarge(block, std::min<uint64_t>(n, kBlockFacets) * kFacetBytes);
    Vec3* vertices = result.vertices.data();
    Vec3* normals = result.normals.data();
    Face* faces = result.faces.data();
    for (uint64_t start = 0; start < n; start += kBlockFacets) {
        const int64_t m = static_cast<int64_t>(std::min<uint64_t>(kBlockFacets, n - start));
        if (!in->read(reinterpret_cast<char*>(block.data()), std::streamsize(m * kFacetBytes))) {
            LogError(source + ": it is damaged: it ends before its last facet");
            return false;
        }
        const unsigned char* src = block.data();
#pragma omp parallel for schedule(static) if (m > 4096)
        for (int64_t i = 0; i < m; ++i) {
            float f[12];
            std::memcpy(f, src + i * kFacetBytes, sizeof f);
            const Vec3 a{f[3], f[4], f[5]}, b{f[6], f[7], f[8]}, c{f[9], f[10], f[11]};
            const Vec3 nrm = FacetNormal({f[0], f[1], f[2]}, a, b, c);
            const uint64_t k = start + static_cast<uint64_t>(i);
            Vec3* v = vertices + 3 * k;
            v[0] = a;
            v[1] = b;
            v[2] = c;
            Vec3* nn = normals + 3 * k;
            nn[0] = nn[1] = nn[2] = nrm;
            const uint32_t base = static_cast<uint32_t>(3 * k);
            faces[k] = {base, base + 1, base + 2};
        }
    }
    mesh = std::move(result);
    return true;
}

bool WriteSTLBinary(StreamHolder& holder, const LMXMesh& mesh) {
    std::ostream* out = holder.OutputStream();
    if (!out) return false;
    if (!CanWriteMesh(mesh, "STL", true)) return false;
    const uint64_t n = mesh.faces.size();
    if (n > std::numeric_limits<uint32_t>::max()) {
        LogError("STL export refused: the mesh has more triangles than binary STL can count");
        return false;
    }
    const Face* faces = mesh.faces.data();

    char header[kHeaderBytes + 4] = {};
    std::memcpy(header, "BINARY STL FILE", 15);
    const uint32_t count32 = static_cast<uint32_t>(n);
    std::memcpy(header + kHeaderBytes, &count32, 4);
    out->write(header, sizeof header);

    const Vec3* vertices = mesh.vertices.data();
    std::vector<unsigned char> block;
    ResizeLarge(block, std::min<uint64_t>(n, kBlockFacets) * kFacetBytes);
    for (uint64_t start = 0; start < n; start += kBlockFacets) {
        const int64_t m = static_cast<int64_t>(std::min<uint64_t>(kBlockFacets, n - start));
        unsigned char* dst = block.data();
#pragma omp parallel for schedule(static) if (m > 4096)
        for (int64_t i = 0; i < m; ++i) {
            const Face& f = faces[start + static_cast<uint64_t>(i)];
            // The facet's own normal, whatever the vertex normals of its corners say.
            const Vec3 nrm = TriangleNormal(vertices[f[0]], vertices[f[1]], vertices[f[2]]);
            float values[12] = {nrm.x, nrm.y, nrm.z};
            for (int k = 0; k < 3; ++k) {
                const Vec3& v = vertices[f[k]];
                values[3 + 3 * k] = v.x;
                values[4 + 3 * k] = v.y;
                values[5 + 3 * k] = v.z;
            }
            unsigned char* rec = dst + i * kFacetBytes;
            std::memcpy(rec, values, sizeof values);
            rec[48] = rec[49] = 0;
        }
        out->write(reinterpret_cast<const char*>(dst), std::streamsize(m * kFacetBytes));
    }
    return true;
}

}  // namespace LMX
