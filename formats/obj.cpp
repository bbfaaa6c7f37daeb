#include "formats/obj.h"

#include <algorithm>
#include <cmath>
#include <istream>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <tiny_obj_loader.h>

#include "formats/mesh_write_check.h"
#include "formats/point_cloud_formats.h"
#include "formats/text_lines.h"
#include "framework/file_values.h"
#include "framework/import_state.h"
#include "framework/log.h"
#include "framework/stream_holder.h"
#include "framework/text.h"

namespace LMX {

namespace {

// A colour value as a byte: rounded to the nearest integer (so that c / 255 printed with six
// decimals reads back as c), its low 8 bits kept, without an undefined conversion for values
// outside the integer range.
uint8_t ColourByte(double value) {
    if (std::isnan(value)) return 0;
    value = std::clamp(std::round(value), -2147483648.0, 2147483647.0);
    return static_cast<uint8_t>(static_cast<uint32_t>(static_cast<int32_t>(value)) & 0xFF);
}

// Colours as bytes by the largest value m of the file: 0 to 1 scaled to 255, up to 255 taken as
// they are, up to 65535 reduced from 16 bits. Larger values are no colours anyone wrote on
// purpose: every colour is left out, with a log line.
void ConvertColours(const std::vector<Vec3>& colors, std::vector<Color4>& out, const std::string& source) {
    double m = 0;
    for (const Vec3& c : colors) m = std::max({m, double(c.x), double(c.y), double(c.z)});
    if (m > 65535.0) {
        LogInfo(source + ": its vertex colours reach " + ToShortestText(m) +
                ", beyond the 16-bit range of colour values: its colours are left out");
        return;
    }
    const double scale = m <= 1.0 ? 255.0 : (m <= 255.0 ? 1.0 : 1.0 / 257.0);
    out.resize(colors.size());
    for (size_t i = 0; i < colors.size(); ++i)
        out[i] = {255, ColourByte(colors[i].x * scale), ColourByte(colors[i].y * scale), ColourByte(colors[i].z * scale)};
}

// The numbers of the file's "v" lines (position, and colour when the line gives three values
// after it), "vn" lines (normals) and "vt" lines (texture coordinates), in order, each read as the
// standard conversion reads it, and a number only when all of its token converts:
// tinyobjloader turns what its own parser does not take ("nan", "inf", "1e") into 0 and reads
// "0.:" as 0, and a value read as NaN or infinite must reach the checks of the file's values as
// such. Positions are read in double precision and keep a far offset (FarOffset). Lines end by
// the rule of every text reader (NextLineStart), as tinyobjloader ends them; a NUL ends a line's
// text, and a '#' its values (a comment follows). As there, a line without three values after its
// position has no colour (white), and a normal's or a texture coordinate's missing value is 0; an
// attribute's value that is there but is not a number is NaN, so that the check of the file's
// values leaves that attribute out, saying so. False, with a log line, when a position lacks a
// coordinate that reads as a number (leaving the line out would renumber every later position the
// faces name), or when a face's corner holds an index that is not a whole number (the parser reads
// "3x" as 3).
struct ObjNumbers {
    std::vector<Vec3> positions, colours, normals;
    std::vector<Vec2> texcoords;
};

bool ReadNumbers(std::istream& in, ObjNumbers& out, FarOffset& offset, const std::string& source) {
    LineReader reader(in);
    const std::string_view encoding = reader.UnreadEncoding();
    if (!encoding.empty()) {
        LogError(source + ": " + UnreadEncodingReason(encoding));
        return false;
    }
    std::string_view line;
    size_t lineNumber = 0;
    auto nextToken = [](std::string_view& piece) {
        piece.remove_prefix(std::min(piece.find_first_not_of(" \t"), piece.size()));
        const size_t end = std::min(piece.find_first_of(" \t"), piece.size());
        const std::string_view token = piece.substr(0, end);
        piece.remove_prefix(end);
        return token;
    };
    auto three = [&](std::string_view& piece, double* v) {
        return TokenToDouble(nextToken(piece), v[0]) && TokenToDouble(nextToken(piece), v[1]) &&
               TokenToDouble(nextToken(piece), v[2]);
    };
    // An attribute's value: `missing` when the line has no more tokens, NaN when it is not a number.
    auto attributeValue = [&](std::string_view& piece, float missing) {
        const std::string_view token = nextToken(piece);
        float value = missing;
        if (!token.empty() && !TokenToFloat(token, value)) value = std::numeric_limits<float>::quiet_NaN();
        return value;
    };
    while (reader.Next(line)) {
        std::string_view piece = line;
        ++lineNumber;
        piece = piece.substr(0, piece.find('\0'));
        const size_t start = std::min(piece.find_first_not_of(" \t"), piece.size());
        piece.remove_prefix(start);
        // A comment may follow a line's values ("v 0 0 0 # corner").
        piece = piece.substr(0, piece.find('#'));
        if (piece.size() > 1 && piece[0] == 'v' && (piece[1] == ' ' || piece[1] == '\t')) {
            piece.remove_prefix(2);
            double p[3];
            Vec3 c;
            if (!three(piece, p)) {
                LogError(source + ": the position on line " + std::to_string(lineNumber) +
                         " does not hold three numbers (x y z)");
                return false;
            }
            out.positions.push_back(offset.Take(p));
            // A colour needs three values; one or two are taken for no colour, as a "w" is.
            std::string_view rest = piece;
            const bool colour = !nextToken(rest).empty() && !nextToken(rest).empty() && !nextToken(rest).empty();
            if (colour)
                for (float* value : {&c.x, &c.y, &c.z}) *value = attributeValue(piece, 1);
            out.colours.push_back(colour ? c : Vec3{1, 1, 1});
        } else if (piece.size() > 1 && piece[0] == 'f' && (piece[1] == ' ' || piece[1] == '\t')) {
            piece.remove_prefix(2);
            for (std::string_view corner = nextToken(piece); !corner.empty(); corner = nextToken(piece)) {
                // v, v/vt, v//vn or v/vt/vn: the position's index is there, the others may be empty.
                int index = 0;
                bool whole = true;
                for (size_t part = 0; whole; ++part) {
                    const size_t slash = corner.find('/');
                    const std::string_view value = corner.substr(0, slash);
                    if (!value.empty() || part == 0) whole = TokenToInt(value, index);
                    if (slash == std::string_view::npos) break;
                    corner.remove_prefix(slash + 1);
                }
                if (!whole) {
                    LogError(source + ": the face on line " + std::to_string(lineNumber) +
                             " names a corner whose index is not a whole number");
                    return false;
                }
            }
        } else if (piece.size() > 2 && piece[0] == 'v' && piece[1] == 'n' && (piece[2] == ' ' || piece[2] == '\t')) {
            piece.remove_prefix(3);
            Vec3 n;
            for (float* value : {&n.x, &n.y, &n.z}) *value = attributeValue(piece, 0);
            out.normals.push_back(n);
        } else if (piece.size() > 2 && piece[0] == 'v' && piece[1] == 't' && (piece[2] == ' ' || piece[2] == '\t')) {
            piece.remove_prefix(3);
            Vec2 uv;
            for (float* value : {&uv.x, &uv.y}) *value = attributeValue(piece, 0);
            out.texcoords.push_back(uv);
        }
    }
    return true;
}

// The file as tinyobjloader is given it: its lines as every text reader takes them (LineReader:
// without a byte-order mark before the first, which it takes for the start of an unknown line,
// losing that vertex), each ended by a line feed, and without comments, which may follow the
// values of any line ("f 1 2 3 # top", read by it as a corner 0). Nothing the reader uses is ever
// written after a '#'.
class ParserText : public std::streambuf {
public:
    explicit ParserText(std::istream& source) : mLines(source, size_t(1) << 16) {}

protected:
    int_type underflow() override {
        mOut.clear();
        std::string_view line;
        while (mOut.size() < (size_t(1) << 16) && mLines.Next(line)) {
            mOut.append(line.substr(0, line.find('#')));
            mOut.push_back('\n');
        }
        if (mOut.empty()) return traits_type::eof();
        setg(mOut.data(), mOut.data(), mOut.data() + mOut.size());
        return traits_type::to_int_type(mOut[0]);
    }

private:
    LineReader mLines;
    std::string mOut;
};

inline bool Differs(Vec3 a, Vec3 b) { return !(a.x == b.x) || !(a.y == b.y) || !(a.z == b.z); }
inline bool Differs(Vec2 a, Vec2 b) { return !(a.x == b.x) || !(a.y == b.y); }

}  // namespace

bool ReadOBJ(StreamHolder& holder, LMXMesh& mesh, const std::string& path) {
    std::istream* in = holder.InputStream();
    if (!in) return false;
    const std::string source = ReadingSource("OBJ", path);
    const std::istream::pos_type start = in->tellg();
    ObjNumbers numbers;
    FarOffset offset;
    if (!ReadNumbers(*in, numbers, offset, source)) return false;
    offset.Settle(numbers.positions, 0, source);
    in->clear();
    if (start == std::istream::pos_type(-1) || !in->seekg(start)) {
        LogError(source + ": it could not be read: the stream cannot be read twice");
        return false;
    }
    ParserText text(*in);
    std::istream parserInput(&text);
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warn, err;
    if (!tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, &parserInput, nullptr, false, true)) {
        LogError(source + ": it could not be parsed: " + err.substr(0, 200));
        return false;
    }

    mesh.Clear();
    const size_t V = attrib.vertices.size() / 3;
    if (numbers.positions.size() != V || numbers.normals.size() != attrib.normals.size() / 3 ||
        numbers.texcoords.size() != attrib.texcoords.size() / 2) {
        LogError(source + ": it could not be read: its parser found " + std::to_string(V) + " positions, " +
                 std::to_string(attrib.normals.size() / 3) + " normals and " +
                 std::to_string(attrib.texcoords.size() / 2) + " texture coordinates, its lines " +
                 std::to_string(numbers.positions.size()) + ", " + std::to_string(numbers.normals.size()) + " and " +
                 std::to_string(numbers.texcoords.size()));
        return false;
    }
    mesh.vertices = std::move(numbers.positions);
    if (KeepColoursIfFinite(mesh, CountNotFinite(numbers.colours.data(), numbers.colours.size()), V, source))
        ConvertColours(numbers.colours, mesh.colours, source);
    // A normal or a texture coordinate that is not a finite number leaves every one of the file out
    // before the faces are walked (a NaN differs from itself, and would split its vertex at every
    // corner); so does a face corner that names one the file does not hold. The mesh's normals are
    // then computed afresh from its faces (below), as for a file without normals.
    const std::vector<Vec3>& normals = numbers.normals;
    const std::vector<Vec2>& texcoords = numbers.texcoords;
    size_t faceCount = 0, unheldNormals = 0, unheldTexcoords = 0;
    auto unheld = [](int index, size_t held) { return index < -1 || (index >= 0 && static_cast<size_t>(index) >= held); };
    for (const tinyobj::shape_t& shape : shapes) {
        faceCount += shape.mesh.num_face_vertices.size();
        for (const tinyobj::index_t& corner : shape.mesh.indices) {
            unheldNormals += unheld(corner.normal_index, normals.size());
            unheldTexcoords += unheld(corner.texcoord_index, texcoords.size());
        }
    }
    const uint64_t badNormals = CountNotFinite(normals.data(), normals.size());
    const uint64_t badTexcoords = CountNotFinite(texcoords.data(), texcoords.size());
    if (badNormals) LogNormalsLeftOut(source, badNormals, normals.size(), faceCount > 0);
    if (badTexcoords) LogTexcoordsLeftOut(source, badTexcoords, texcoords.size());
    auto logUnheld = [&](size_t corners, size_t held, const char* things, const char* leftOut) {
        if (corners)
            LogInfo(source + ": " + std::to_string(corners) + (corners == 1 ? " face corner names " : " face corners name ") +
                    things + " it does not hold (it holds " + std::to_string(held) + "): its " + things + " are left out" +
                    leftOut);
    };
    logUnheld(unheldNormals, normals.size(), "normals", " and computed afresh from its faces");
    logUnheld(unheldTexcoords, texcoords.size(), "texture coordinates", "");
    const size_t normalCount = badNormals || unheldNormals ? 0 : normals.size();
    const size_t texCount = badTexcoords || unheldTexcoords ? 0 : texcoords.size();
    auto fileNormal = [&](int i) { return normals[static_cast<size_t>(i)]; };
    auto fileTexcoord = [&](int i) { return texcoords[static_cast<size_t>(i)]; };

    if (faceCount == 0) {
        // A point cloud: its normals and texture coordinates, when the file lists one for every
        // position, belong to the positions in order.
        if (normalCount == V && V > 0) {
            mesh.normals.resize(V);
            for (size_t i = 0; i < V; ++i) mesh.normals[i] = fileNormal(static_cast<int>(i));
        }
        if (texCount == V && V > 0) {
            mesh.texcoords.resize(V);
            for (size_t i = 0; i < V; ++i) mesh.texcoords[i] = fileTexcoord(static_cast<int>(i));
        }
        offset.Keep();
        return true;
    }

    mesh.normals.assign(V, Vec3{0, 0, 0});
    mesh.texcoords.assign(V, Vec2{0, 0});
    // Whether each file position already carries the first normal / texture coordinate seen.
    std::vector<uint8_t> hasNormal(V, 0), hasTexcoord(V, 0);
    size_t n = 0, t = 0, skippedFaces = 0;

    auto splitVertex = [&](int p) {
        mesh.vertices.push_back(mesh.vertices[p]);
        if (!mesh.colours.empty()) mesh.colours.push_back(mesh.colours[p]);
        mesh.normals.push_back(mesh.normals[p]);
        mesh.texcoords.push_back({0, 0});
        return static_cast<uint32_t>(mesh.vertices.size() - 1);
    };

    for (const tinyobj::shape_t& shape : shapes) {
        const std::vector<tinyobj::index_t>& corners = shape.mesh.indices;
        size_t at = 0;
        for (const auto count : shape.mesh.num_face_vertices) {
            if (count != 3) {
                LogError(source + ": it holds a face of " + std::to_string(count) + " corners; only triangles are read");
                return false;
            }
            if (at + 3 > corners.size()) break;
            const tinyobj::index_t* c = &corners[at];
            at += 3;
            // Indices outside the parsed arrays: the face is skipped for a position, the
            // attribute is taken as absent otherwise.
            if (c[0].vertex_index < 0 || c[1].vertex_index < 0 || c[2].vertex_index < 0 ||
                static_cast<size_t>(c[0].vertex_index) >= V || static_cast<size_t>(c[1].vertex_index) >= V ||
                static_cast<size_t>(c[2].vertex_index) >= V) {
                ++skippedFaces;
                continue;
            }
            Face face;
            for (int k = 0; k < 3; ++k) {
                const int p = c[k].vertex_index;
                face[k] = static_cast<uint32_t>(p);
                bool split = false;
                const int ni = c[k].normal_index;
                if (ni >= 0 && static_cast<size_t>(ni) < normalCount) {
                    const Vec3 normal = fileNormal(ni);
                    if (!hasNormal[p]) {
                        mesh.normals[p] = normal;
                        hasNormal[p] = 1;
                        ++n;
                    } else if (Differs(mesh.normals[p], normal)) {
                        face[k] = splitVertex(p);
                        mesh.normals[face[k]] = normal;
                        split = true;
                        ++n;
                    }
                }
                const int ti = c[k].texcoord_index;
                if (ti >= 0 && static_cast<size_t>(ti) < texCount) {
                    const Vec2 tc = fileTexcoord(ti);
                    if (split) {
                        mesh.texcoords[face[k]] = tc;
                        ++t;
                    } else if (!hasTexcoord[p]) {
                        mesh.texcoords[p] = tc;
                        hasTexcoord[p] = 1;
                        ++t;
                    } else if (Differs(mesh.texcoords[p], tc)) {
                        face[k] = splitVertex(p);
                        mesh.texcoords[face[k]] = tc;
                        ++t;
                        // The copy carries the file's normal of its position: it counts as given.
                        if (hasNormal[p]) ++n;
                    }
                }
            }
            mesh.faces.push_back(face);
        }
    }
    if (skippedFaces)
        LogError(source + ": it names positions it does not hold: " + std::to_string(skippedFaces) + " faces skipped");

    // Normals or texture coordinates that the faces give some vertices only are left out, saying so
    // (the normals are then computed afresh from the faces, as for a file without any).
    bool result = true;
    if (mesh.vertices.size() != n) {
        if (n > 0) LogAttributeLeftOutForSomePoints(source, n, mesh.vertices.size(), "normal", "normals", true);
        mesh.normals.clear();
        result = mesh.ComputeNormals();
    }
    if (mesh.vertices.size() != t) {
        if (t > 0)
            LogAttributeLeftOutForSomePoints(source, t, mesh.vertices.size(), "texture coordinate", "texture coordinates");
        mesh.texcoords.clear();
    }
    if (result) offset.Keep();
    return result;
}

bool WriteOBJ(StreamHolder& holder, const LMXMesh& mesh) {
    std::ostream* out = holder.OutputStream();
    if (!out || !CanWriteMesh(mesh, "OBJ")) return false;
    const size_t V = mesh.vertices.size();
    const bool colours = V > 0 && mesh.colours.size() == V;
    // Faces refer to normals and texture coordinates only when there is one per vertex, so that
    // the indices agree.
    const bool faceNormals = V > 0 && mesh.normals.size() == V;
    const bool faceTexcoords = V > 0 && mesh.texcoords.size() == V;
    // The offset an import took from a far-away file goes back in, in double precision.
    const Vec3 offset = ImportSourceState::Instance().current.offset;
    LineWriter w(*out);
    char* p = w.Begin();
    p = AppendText(p, "# LMX Mesh to OBJ export\n# https://www.lumeno.com\no LMXExport\n");
    w.Commit(p);
    for (size_t i = 0; i < V; ++i) {
        const Vec3& v = mesh.vertices[i];
        p = w.Begin();
        char* end = w.End();
        p = AppendText(p, "v ");
        p = AppendPosition(p, end, v, offset, " ");
        if (colours) {
            for (int k = 1; k <= 3; ++k) {
                *p++ = ' ';
                p = AppendFixed(p, end, static_cast<float>(mesh.colours[i][k]) / 255.0f);
            }
        }
        *p++ = '\n';
        w.Commit(p);
    }
    for (const Vec3& nrm : mesh.normals) {
        p = w.Begin();
        char* end = w.End();
        p = AppendText(p, "vn ");
        p = AppendFixed(p, end, nrm.x);
        *p++ = ' ';
        p = AppendFixed(p, end, nrm.y);
        *p++ = ' ';
        p = AppendFixed(p, end, nrm.z);
        *p++ = '\n';
        w.Commit(p);
    }
    for (const Vec2& tc : mesh.texcoords) {
        p = w.Begin();
        char* end = w.End();
        p = AppendText(p, "vt ");
        p = AppendFixed(p, end, tc.x);
        *p++ = ' ';
        p = AppendFixed(p, end, tc.y);
        *p++ = '\n';
        w.Commit(p);
    }
    for (const Face& f : mesh.faces) {
        p = w.Begin();
        char* end = w.End();
        *p++ = 'f';
        for (int k = 0; k < 3; ++k) {
            const long long index = static_cast<long long>(f[k]) + 1;
            *p++ = ' ';
            p = AppendInt(p, end, index);
            if (faceTexcoords || faceNormals) {
                *p++ = '/';
                if (faceTexcoords) p = AppendInt(p, end, index);
                if (faceNormals) {
                    *p++ = '/';
                    p = AppendInt(p, end, index);
                }
            }
        }
        *p++ = '\n';
        w.Commit(p);
    }
    return true;
}

}  // namespace LMX
