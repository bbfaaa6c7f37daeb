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
#include "formats/point_cloud_formats.h"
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

// Tokens of one line split at blanks and tabs; up to `maxTokens` kept, all counted.
int Tokenize(std::string_view line, std::string_view* tokens, int maxTokens) {
    int count = 0;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (count < maxTokens) tokens[count] = line.substr(start, i - start);
        ++count;
    }
    return count;
}

// A keyword of the text form, whatever the case of its letters ("SOLID", "Facet"): `word` is
// written in lower case.
bool IsKeyword(std::string_view token, std::string_view word) {
    if (token.size() != word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if ((token[i] | 0x20) != word[i]) return false;
    return true;
}

// A token that opens with the keyword: the name may follow "solid" and "endsolid" without a blank
// ("solidpart"), as some writers put it.
bool OpensWithKeyword(std::string_view token, std::string_view word) {
    return token.size() >= word.size() && IsKeyword(token.substr(0, word.size()), word);
}

// Whether text that opens with `first` (its first bytes) spells "solid" in UTF-16, after a
// byte-order mark or without one.
bool SolidInUtf16(std::string_view first, std::string_view encoding) {
    if (first.starts_with("\xFF\xFE") || first.starts_with("\xFE\xFF")) first.remove_prefix(2);
    const size_t at = encoding.find("little") != std::string_view::npos ? 0 : 1;
    std::string text;
    for (size_t i = at; i < first.size() && text.size() < 5; i += 2) text += first[i];
    return OpensWithKeyword(text, "solid");
}

// The text form, read by its keywords (in any case of their letters): "solid name", then facets
// of "facet normal nx ny nz", "outer loop", three "vertex x y z", "endloop", "endfacet", then
// "endsolid name"; as many solids as the file holds; blank lines anywhere. A file that ends after
// a complete facet without its "endsolid" is read. Coordinates are read in double precision and
// keep a far offset (FarOffset).
enum class TextStl { kNotText, kRead, kRefused };

TextStl ReadText(std::istream& in, LMXMesh& mesh, std::string& why, const std::string& source) {
    LineReader reader(in, size_t(1) << 20);
    const std::string_view encoding = reader.UnreadEncoding();
    if (!encoding.empty()) {
        std::string first(256, '\0');
        in.clear();
        in.seekg(0);
        in.read(first.data(), std::streamsize(first.size()));
        first.resize(static_cast<size_t>(in.gcount()));
        if (!SolidInUtf16(first, encoding)) return TextStl::kNotText;
        why = UnreadEncodingReason(encoding);
        return TextStl::kRefused;
    }
    LMXMesh result;
    FarOffset offset;
    std::string_view line, t[5];
    size_t lineNumber = 0, facetLine = 0, endLine = 0;
    bool opened = false, inSolid = false;
    int corners = -1;  // the vertices of the open facet; -1: no facet open
    Vec3 normal, corner[3];
    auto refuse = [&](const std::string& detail) {
        const size_t facets = result.faces.size();
        why = facets == 0 ? "it starts as text STL but holds no complete facet: " + detail
                          : "it is text STL, and after its " + std::to_string(facets) + " complete facet" +
                                (facets == 1 ? "" : "s") + " " + detail;
        return TextStl::kRefused;
    };
    auto at = [&] { return "line " + std::to_string(lineNumber); };
    auto holds = [&](std::string_view text) { return at() + " holds " + QuotedToken(text); };
    while (reader.Next(line)) {
        ++lineNumber;
        const int count = Tokenize(line, t, 5);
        if (count == 0) continue;
        if (!opened) {
            if (!OpensWithKeyword(t[0], "solid")) return TextStl::kNotText;
            opened = inSolid = true;
            continue;
        }
        // After an "endsolid", only another solid is read; what follows instead is no STL.
        const bool solid = OpensWithKeyword(t[0], "solid"), endSolid = OpensWithKeyword(t[0], "endsolid");
        if (!inSolid && !solid) {
            LogInfo(source + ": what follows its \"endsolid\" on line " + std::to_string(endLine) + " is not read: " +
                    holds(line) + ", where another solid would begin");
            break;
        }
        if (IsKeyword(t[0], "vertex")) {
            if (corners < 0) return refuse(at() + " holds a vertex outside a facet");
            if (corners == 3) return refuse("the facet on line " + std::to_string(facetLine) + " has more than three vertices (" + at() + ")");
            double p[3];
            for (int k = 0; k < 3; ++k)
                if (count < 4 || !TokenToDouble(t[1 + k], p[k]))
                    return refuse(holds(count < 4 ? line : t[1 + k]) + " where a vertex line holds three numbers (vertex x y z)");
            corner[corners++] = offset.Take(p);
        } else if (IsKeyword(t[0], "facet")) {
            if (corners >= 0) return refuse("the facet on line " + std::to_string(facetLine) + " is not closed before " + at());
            if (count < 5) return refuse(holds(line) + " where a facet line holds its normal (facet normal nx ny nz)");
            // A facet normal that is not a number ("-1.#IND00", as older runtimes print a NaN) is
            // read as NaN: the import's check of the file's values then leaves the normals out and
            // computes them from the facets, saying so.
            for (int k = 0; k < 3; ++k) {
                float& value = k == 0 ? normal.x : k == 1 ? normal.y : normal.z;
                if (!TokenToFloat(t[2 + k], value)) value = std::numeric_limits<float>::quiet_NaN();
            }
            facetLine = lineNumber;
            corners = 0;
        } else if (IsKeyword(t[0], "outer") || IsKeyword(t[0], "endloop")) {
            if (corners < 0) return refuse(holds(line) + " outside a facet");
        } else if (IsKeyword(t[0], "endfacet")) {
            if (corners != 3)
                return refuse(corners < 0 ? holds(line) + " outside a facet"
                                          : "the facet on line " + std::to_string(facetLine) + " has " +
                                                std::to_string(corners) + " vertices where it ends (" + at() + ")");
            if (result.vertices.size() + 3 > std::numeric_limits<uint32_t>::max())
                return refuse("it holds more facets than a mesh holds (" + at() + ")");
            const uint32_t base = static_cast<uint32_t>(result.vertices.size());
            // A zero normal is computed once the far offset is settled (below), from the corners
            // where they are kept.
            const Vec3 n = normal;
            result.vertices.insert(result.vertices.end(), {corner[0], corner[1], corner[2]});
            result.faces.push_back({base, base + 1, base + 2});
            result.normals.insert(result.normals.end(), {n, n, n});
            corners = -1;
        } else if (solid || endSolid) {
            if (corners >= 0) return refuse("the facet on line " + std::to_string(facetLine) + " is not closed before " + at());
            inSolid = solid;
            endLine = lineNumber;
        } else {
            return refuse(holds(line) + ", which is no line of a text STL");
        }
    }
    if (!opened) return TextStl::kNotText;
    if (corners >= 0) return refuse("it ends inside the facet on line " + std::to_string(facetLine));
    if (result.faces.empty())
        return refuse("it holds no facet line, three vertex lines and the lines that close them");
    offset.Finish(result.vertices, 0, source);
    for (size_t f = 0; f < result.faces.size(); ++f) {
        Vec3* n = &result.normals[3 * f];
        const Vec3* v = &result.vertices[3 * f];
        n[0] = n[1] = n[2] = FacetNormal(n[0], v[0], v[1], v[2]);
    }
    mesh = std::move(result);
    return TextStl::kRead;
}

}  // namespace

bool ReadSTLAscii(StreamHolder& holder, LMXMesh& mesh, std::string* why, const std::string& path) {
    std::istream* in = holder.InputStream();
    if (!in) return false;
    std::string reason;
    const TextStl read = ReadText(*in, mesh, reason, ReadingSource("STL", path));
    if (why) *why = read == TextStl::kRefused ? reason : std::string();
    return read == TextStl::kRead;
}

bool IsBinarySTLLayout(StreamHolder& holder) {
    std::istream* in = holder.InputStream();
    if (!in) return false;
    unsigned char header[kHeaderBytes + 4];
    const bool read = static_cast<bool>(in->read(reinterpret_cast<char*>(header), sizeof header));
    in->clear();
    in->seekg(0);
    if (!read) return false;
    uint32_t count;
    std::memcpy(&count, header + kHeaderBytes, 4);
    return holder.Size() == uint64_t{count} * kFacetBytes + sizeof header;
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
