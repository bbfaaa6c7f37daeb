/*
 * Loads PLY files into a mesh and writes meshes back as binary little-endian PLY. ReadPLY first
 * tries a block-wise read of the common binary layout; if that declines, it rewinds the stream,
 * loads the file into memory and walks its elements with PlyParser. Both routes end in
 * FinishPlyMesh, which filters faces, spreads corner texture coordinates and fills in missing
 * normals. In the parser route an element's layout must be settled (lists flattened, types
 * changed) before its data is loaded, and columns are copied only after that. A far offset found
 * while reading is kept in the import state, from which WritePLY adds it back.
 */
#include "formats/ply.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <istream>
#include <ostream>
#include <string>

#include "formats/bulk_memory.h"
#include "formats/mesh_write_check.h"
#include "formats/ply_parser.h"
#include "formats/point_cloud_formats.h"
#include "formats/stream_bytes.h"
#include "formats/text_lines.h"
#include "framework/file_values.h"
#include "framework/import_state.h"
#include "framework/log.h"
#include "framework/mesh_topology.h"
#include "framework/stream_holder.h"

namespace LMX {

namespace {

// Loops over this many rows (32768) or fewer stay on one thread, as starting the others would cost
// more than it gains. In the block-wise code the count compared is that of the block, not of the
// file.
constexpr int64_t kParallel = 1 << 15;

// Groups are tried in the order given and the first one found complete wins, so the order sets the
// priority between naming styles. `out` must have room for the largest group, and its contents
// count only when the result is true.
bool FindGroup(PlyParser& parser, uint32_t* out, std::initializer_list<std::initializer_list<const char*>> groups) {
    for (const auto& group : groups) {
        if (parser.FindPropertyList(out, static_cast<uint32_t>(group.size()), group.begin(), group.size())) return true;
    }
    return false;
}

// One double axis is enough, because the three columns are copied together into one type and the
// widest must not be narrowed. Text files arrive here with their float axes already turned into
// doubles by ReadPLY.
bool HasDoublePositions(PlyParser& parser, const uint32_t* idx) {
    const PlyElementDef& e = parser.Elements()[parser.CurrentElementIndex()];
    for (int k = 0; k < 3; ++k)
        if (e.properties[idx[k]].type == ePlyFloat64) return true;
    return false;
}

// Double positions far from the origin keep their precision as the point-cloud readers keep it:
// the offset decided at the first finite point is taken from every point and left in the import's
// current record, which the import turns into the entity's translation.
void ReadDoublePositions(PlyParser& parser, const uint32_t* idx, std::vector<Vec3>& vertices, const std::string& source) {
    // The caller must have sized `vertices` to the element's row count; it is the only source of
    // the count here.
    const size_t rows = vertices.size();
    std::vector<double> xyz;
    ResizeLarge(xyz, rows * 3);
    parser.CopyProperties(idx, 3, ePlyFloat64, xyz.data());
    double offset[3];
    // The offset is chosen from the whole double array before any value is narrowed. Floats near
    // 4000000 are 0.25 apart, so 4000000.1 would become 4000000.0; with an offset of 4000000 taken
    // off first, 0.1 is what gets stored.
    ChooseFileOffset(xyz.data(), rows, offset, source);
    const int64_t n = static_cast<int64_t>(rows);
#pragma omp parallel for schedule(static) if (n > kParallel)
    for (int64_t i = 0; i < n; ++i) {
        const double* p = &xyz[3 * static_cast<size_t>(i)];
        vertices[static_cast<size_t>(i)] = {FloatOfNumber(p[0] - offset[0]), FloatOfNumber(p[1] - offset[1]),
                                            FloatOfNumber(p[2] - offset[2])};
    }
    KeepFileOffset(offset);
}

// Colours written as real numbers: a value that is not a finite number leaves every colour out.
bool FiniteColours(PlyParser& parser, const uint32_t* idx, LMXMesh& mesh, const std::string& source) {
    const PlyElementDef& e = parser.Elements()[parser.CurrentElementIndex()];
    bool real = false;
    for (int k = 0; k < 3; ++k)
        real = real || e.properties[idx[k]].type == ePlyFloat32 || e.properties[idx[k]].type == ePlyFloat64;
    // Integer columns cannot hold NaN or infinity, so they skip the extra copy below.
    if (!real) return true;
    // The check runs on a float copy because the caller converts to bytes, and a byte can no
    // longer show that its source was not finite. A false result makes ReadVertexElement skip the
    // colours while positions and normals stay.
    const size_t rows = parser.RowCount();
    std::vector<Vec3> rgb;
    ResizeLarge(rgb, rows);
    parser.CopyProperties(idx, 3, ePlyFloat32, rgb.data());
    return KeepColoursIfFinite(mesh, CountNotFinite(rgb.data(), rows), rows, source);
}

// Expects the current element to be loaded. `idx` is reused by each lookup, so every copy has to
// come before the next search overwrites it. Without all of x, y and z the mesh is left untouched;
// the other attributes are optional, and each is sized to the same row count so that entry i
// belongs to vertex i.
void ReadVertexElement(PlyParser& parser, LMXMesh& mesh, bool faceTexcoords, const std::string& source) {
    uint32_t idx[3];
    const size_t rows = parser.RowCount();
    if (!parser.FindProperties(idx, 3, "x", "y", "z")) return;
    ResizeLarge(mesh.vertices, rows);
    if (HasDoublePositions(parser, idx))
        ReadDoublePositions(parser, idx, mesh.vertices, source);
    else
        parser.CopyProperties(idx, 3, ePlyFloat32, mesh.vertices.data());
    if (parser.FindProperties(idx, 3, "nx", "ny", "nz")) {
        ResizeLarge(mesh.normals, rows);
        parser.CopyProperties(idx, 3, ePlyFloat32, mesh.normals.data());
    }
    // The order of the two tests matters: FiniteColours inspects the columns that FindGroup has
    // just put in `idx`.
    if (FindGroup(parser, idx, {{"r", "g", "b"}, {"red", "green", "blue"}}) && FiniteColours(parser, idx, mesh, source)) {
        // The bytes go through a tightly packed three-byte array because Color4 has a fourth
        // component in front of them.
        std::vector<uint8_t> rgb;
        ResizeLarge(rgb, rows * 3);
        parser.CopyProperties(idx, 3, ePlyUInt8, rgb.data());
        ResizeLarge(mesh.colours, rows);
        Color4* out = mesh.colours.data();
        const uint8_t* in = rgb.data();
        const int64_t n = static_cast<int64_t>(rows);
#pragma omp parallel for schedule(static) if (n > kParallel)
        // Component 0 is set to zero and red, green and blue take 1 to 3, the places WritePLY
        // reads them from. Row 2, for example, takes bytes 6, 7 and 8.
        for (int64_t i = 0; i < n; ++i) out[i] = {0, in[3 * i], in[3 * i + 1], in[3 * i + 2]};
    }
    // Vertex pairs are passed over when the faces carry their own, since FinishPlyMesh fills the
    // same array from the corners.
    if (!faceTexcoords && FindGroup(parser, idx, {{"u", "v"}, {"s", "t"}, {"texture_u", "texture_v"},
                                                  {"texture_s", "texture_t"}})) {
        ResizeLarge(mesh.texcoords, rows);
        parser.CopyProperties(idx, 2, ePlyFloat32, mesh.texcoords.data());
    }
}

// Faces of an element whose lists were kept as lists: polygons become triangle fans; each
// corner's texture coordinate pair (when the element carries them) goes with the triangle.
void TriangulateLists(const PlyElementDef& e, uint32_t indexList, uint32_t texList, std::vector<Face>& faces,
                      std::vector<float>& cornerTexcoords) {
    const PlyPropertyDef& list = e.properties[indexList];
    const uint32_t itemSize = PlyTypeSize(list.type);
    const PlyPropertyDef* tex = texList != kPlyNotFound ? &e.properties[texList] : nullptr;
    // Both cursors count list items, not bytes, and run through the lists of all rows laid end to
    // end. After a quad of 4-byte indices `at` is 4, so the next row starts at byte 16.
    size_t at = 0, texAt = 0;
    for (size_t r = 0; r < list.listLengths.size(); ++r) {
        const uint32_t n = list.listLengths[r];
        const uint8_t* items = list.listBytes.data() + at * itemSize;
        // A row without a texture list counts as having zero values, which texValue turns into
        // zeros.
        const uint32_t texCount = tex && r < tex->listLengths.size() ? tex->listLengths[r] : 0;
        const uint8_t* texItems = tex ? tex->listBytes.data() + texAt * PlyTypeSize(tex->type) : nullptr;
        auto corner = [&](uint32_t k) {
            // Going through 64 bits keeps the low 32 bits of a negative index: -1 becomes
            // 4294967295, which no vertex count exceeds, so FinishPlyMesh drops that face.
            return static_cast<uint32_t>(static_cast<uint64_t>(PlyValueAsInteger(items + k * itemSize, list.type)));
        };
        // Values missing from a short list read as 0, so each triangle still adds exactly six
        // floats. FinishPlyMesh relies on that ratio to accept the array.
        auto texValue = [&](uint32_t k) {
            return k < texCount ? static_cast<float>(PlyValueAsReal(texItems + k * PlyTypeSize(tex->type), tex->type))
                                : 0.0f;
        };
        // The fan turns about corner 0: five corners give (0,1,2), (0,2,3) and (0,3,4), and fewer
        // than three give nothing. Writing `k + 1 < n` rather than `k < n - 1` keeps an empty list
        // from wrapping the unsigned count.
        for (uint32_t k = 1; k + 1 < n; ++k) {
            faces.push_back({corner(0), corner(k), corner(k + 1)});
            if (tex) {
                // Corner c owns values 2c and 2c+1, so the second triangle of a quad, corners 0, 2
                // and 3, takes values 0, 1, 4, 5, 6 and 7.
                for (uint32_t c : {0u, k, k + 1}) {
                    cornerTexcoords.push_back(texValue(2 * c));
                    cornerTexcoords.push_back(texValue(2 * c + 1));
                }
            }
        }
        // The cursors move on even for rows that gave no triangle; otherwise every later row would
        // read the wrong items.
        at += n;
        texAt += texCount;
    }
}

// Loads the face element; true when it was used. Rows are first read as fixed triangles (the fast
// path); when any row turns out to hold another number of corners, the element is read again with
// its lists kept as lists.
bool ReadFaceElement(PlyParser& parser, const PlyElementDef& original, bool flattened, bool faceTexcoords,
                     std::vector<Face>& faces, std::vector<float>& cornerTexcoords) {
    PlyElementDef& e = parser.Elements()[parser.CurrentElementIndex()];
    // Flattening replaces the list by a count column followed by its item columns, so the count is
    // found under the list's name with a suffix, and the items are the columns right after it.
    const uint32_t countIndex = e.FindProperty("vertex_indices_count") != kPlyNotFound
                                    ? e.FindProperty("vertex_indices_count")
                                    : e.FindProperty("vertex_index_count");
    const uint32_t texCountIndex = faceTexcoords ? e.FindProperty("texcoord_count") : kPlyNotFound;
    // The tests run left to right, as the columns can be compared only once the data is loaded.
    // Every count must be 3, and every texture count 6 (three corners of two values). In a binary
    // file one quad shifts all rows behind it, so a single mismatch makes the whole pass unusable
    // rather than one row.
    bool fixedOk = flattened && parser.LoadElementData(e) && parser.Valid() && countIndex != kPlyNotFound &&
                   parser.ColumnEquals(countIndex, 3) &&
                   (texCountIndex == kPlyNotFound || parser.ColumnEquals(texCountIndex, 6));
    if (fixedOk) {
        // The three columns after the count are the corners; they are copied straight over the
        // Face array, which therefore has to be three packed 32-bit values.
        const uint32_t items[3] = {countIndex + 1, countIndex + 2, countIndex + 3};
        ResizeLarge(faces, parser.RowCount());
        parser.CopyProperties(items, 3, ePlyInt32, faces.data());
        if (texCountIndex != kPlyNotFound) {
            uint32_t tex[6];
            for (uint32_t k = 0; k < 6; ++k) tex[k] = texCountIndex + 1 + k;
            // Six floats per face in corner order, the same arrangement TriangulateLists produces.
            cornerTexcoords.resize(size_t(parser.RowCount()) * 6);
            parser.CopyProperties(tex, 6, ePlyFloat32, cornerTexcoords.data());
        }
        return true;
    }
    // Read the element again as lists.
    if (!parser.RestartElement(original)) return false;
    // The definition is fetched again because after the restart its columns go by the original
    // list names, not the flattened ones.
    PlyElementDef& again = parser.Elements()[parser.CurrentElementIndex()];
    uint32_t indexList = again.FindProperty("vertex_indices");
    if (indexList == kPlyNotFound) indexList = again.FindProperty("vertex_index");
    // A scalar column of that name has no corners to offer. The false result leaves the parser
    // valid, so ReadPLY goes on without these faces instead of refusing the file.
    if (indexList == kPlyNotFound || again.properties[indexList].listCountType == ePlyNone) return false;
    uint32_t texList = faceTexcoords ? again.FindProperty("texcoord") : kPlyNotFound;
    // A scalar texcoord only costs the texture coordinates; the faces are still read.
    if (texList != kPlyNotFound && again.properties[texList].listCountType == ePlyNone) texList = kPlyNotFound;
    if (!parser.LoadElementData(again) || !parser.Valid()) return false;
    TriangulateLists(again, indexList, texList, faces, cornerTexcoords);
    return true;
}

// ---- Fast path: binary little-endian files of the common layout ---------------------------------
// A vertex element of scalar properties with float x, y, z (and optionally float nx, ny, nz and
// uchar red, green, blue or r, g, b; other scalars are skipped), then optionally a face element of
// triangles as one list of uchar count and int or uint indices. The data is read block by block
// straight from the stream into the mesh, converted on all threads, without a copy of the file.
// Anything else, a short file included, is left to the general parser.

constexpr size_t kFastBlockBytes = size_t(8) << 20;

// Offsets are bytes within one vertex row, and kPlyNotFound marks an absent attribute. One offset
// serves each of position and normal because their three floats are checked to be adjacent; the
// colour bytes may lie apart and so have one each.
struct FastLayout {
    uint64_t dataStart = 0;
    uint32_t vertexRows = 0, rowSize = 0;
    uint32_t position = 0, normal = kPlyNotFound, colour[3] = {kPlyNotFound, kPlyNotFound, kPlyNotFound};
    bool hasFaces = false;
    uint32_t faceRows = 0;
};

// `ok` is only ever lowered, so one flag can gather the outcome of several lookups. An absent
// property leaves it alone, which lets the caller tell a missing optional attribute from one of
// the wrong type.
uint32_t ScalarOffset(const PlyElementDef& e, std::string_view name, PlyScalarType type, bool& ok) {
    const uint32_t i = e.FindProperty(name);
    if (i == kPlyNotFound) return kPlyNotFound;
    if (e.properties[i].type != type || e.properties[i].listCountType != ePlyNone) ok = false;
    return e.properties[i].offset;
}

// Reads the header from the stream and tells whether the fast path can read the file.
bool FastLayoutOf(std::istream& in, uint64_t fileSize, FastLayout& layout) {
    constexpr size_t kHeaderMax = 64 * 1024;
    // One byte more than is read leaves room for the zero at head[got], even when the read fills
    // all the rest.
    std::vector<uint8_t> head(std::min<uint64_t>(fileSize, kHeaderMax) + 1, 0);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size() - 1));
    const size_t got = static_cast<size_t>(in.gcount());
    head[got] = 0;
    PlyParser parser(head.data(), got);
    if (!parser.ParseHeader() || parser.Encoding() != ePlyBinaryLittleEndian) return false;
    const auto& elements = parser.Elements();
    // The face data is expected right behind the last vertex row, so vertices must come first,
    // have a fixed row size and be followed by at most one element.
    if (elements.empty() || elements.size() > 2 || elements[0].name != "vertex" || !elements[0].isFixed) return false;
    const PlyElementDef& v = elements[0];
    bool ok = true;
    const uint32_t x = ScalarOffset(v, "x", ePlyFloat32, ok), y = ScalarOffset(v, "y", ePlyFloat32, ok),
                   z = ScalarOffset(v, "z", ePlyFloat32, ok);
    // The axes must lie side by side in this order, for example at 0, 4 and 8, because each row's
    // position is copied as one run of 12 bytes.
    if (!ok || x == kPlyNotFound || y != x + 4 || z != x + 8) return false;
    layout.position = x;
    const uint32_t nx = ScalarOffset(v, "nx", ePlyFloat32, ok), ny = ScalarOffset(v, "ny", ePlyFloat32, ok),
                   nz = ScalarOffset(v, "nz", ePlyFloat32, ok);
    if (!ok) return false;
    // An incomplete set of normals is ignored like any other scalar; a complete one that is not
    // adjacent sends the file to the general parser.
    if (nx != kPlyNotFound && ny != kPlyNotFound && nz != kPlyNotFound) {
        if (ny != nx + 4 || nz != nx + 8) return false;
        layout.normal = nx;
    }
    for (const auto& names : {std::array<const char*, 3>{"red", "green", "blue"}, std::array<const char*, 3>{"r", "g", "b"}}) {
        uint32_t c[3];
        for (int k = 0; k < 3; ++k) c[k] = ScalarOffset(v, names[k], ePlyUInt8, ok);
        if (!ok) return false;
        // Only a complete triple is taken, and the first one found stays: red, green, blue comes
        // before r, g, b.
        if (c[0] != kPlyNotFound && c[1] != kPlyNotFound && c[2] != kPlyNotFound && layout.colour[0] == kPlyNotFound)
            std::copy_n(c, 3, layout.colour);
    }
    // Texture coordinates and lists in the vertex element go the general way.
    for (const char* name : {"u", "v", "s", "t", "texture_u", "texture_v", "texture_s", "texture_t"})
        if (v.FindProperty(name) != kPlyNotFound) return false;
    layout.vertexRows = v.rowCount;
    layout.rowSize = v.rowSize;
    if (elements.size() == 2) {
        const PlyElementDef& f = elements[1];
        if (f.name != "face" || f.properties.size() != 1) return false;
        const PlyPropertyDef& list = f.properties[0];
        if ((list.name != "vertex_indices" && list.name != "vertex_index") || list.listCountType != ePlyUInt8 ||
            (list.type != ePlyInt32 && list.type != ePlyUInt32))
            return false;
        layout.hasFaces = true;
        layout.faceRows = f.rowCount;
    }
    layout.dataStart = parser.Position();
    // A triangle row takes 13 bytes: one count byte and three 4-byte indices. With a 200-byte
    // header, 1000 vertices of 12 bytes and 2000 faces, 200 + 12000 + 26000 = 38200 bytes are
    // needed. The sums are in 64 bits so that large row counts cannot wrap. Larger polygons can
    // still pass here; their count bytes give them away later.
    const uint64_t need = layout.dataStart + uint64_t{layout.vertexRows} * layout.rowSize + uint64_t{layout.faceRows} * 13;
    // A row size of zero is turned down because ReadRowBlocks divides by it.
    return layout.rowSize > 0 && need <= fileSize;
}

// Reads `rows` rows of `rowBytes` bytes block by block and hands each block to convert(first, count, bytes).
template <typename Convert>
bool ReadRowBlocks(std::istream& in, uint64_t rows, size_t rowBytes, std::vector<uint8_t>& block, Convert convert) {
    // Rows of 12 bytes go 699050 to a block. A row wider than the block size still goes one at a
    // time, so `block` must hold the larger of the two sizes, as ReadPlyFast arranges.
    const uint64_t blockRows = std::max<uint64_t>(1, kFastBlockBytes / rowBytes);
    for (uint64_t first = 0; first < rows; first += blockRows) {
        const uint64_t count = std::min(blockRows, rows - first);
        // Reading goes on from wherever the stream stands, so calls have to follow the order of
        // the data in the file.
        if (!in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(count * rowBytes))) return false;
        if (!convert(first, static_cast<int64_t>(count), block.data())) return false;
    }
    return true;
}

// The mesh is built in a local and moved out only at the end. On any false return the caller's
// mesh is unchanged and ReadPLY can start over with the general parser; only the stream position
// and state have moved.
bool ReadPlyFast(std::istream& in, uint64_t fileSize, LMXMesh& mesh) {
    FastLayout layout;
    if (!FastLayoutOf(in, fileSize, layout)) return false;
    // Reading the header may have left the stream in a failed state, in which seekg would do
    // nothing.
    in.clear();
    in.seekg(static_cast<std::streamoff>(layout.dataStart));
    if (!in) return false;

    LMXMesh result;
    const uint64_t n = layout.vertexRows;
    ResizeLarge(result.vertices, n);
    if (layout.normal != kPlyNotFound) ResizeLarge(result.normals, n);
    if (layout.colour[0] != kPlyNotFound) ResizeLarge(result.colours, n);
    std::vector<uint8_t> block;
    // The same buffer serves the vertex rows and then the 13-byte face rows.
    ResizeLarge(block, std::max<size_t>(kFastBlockBytes, layout.rowSize));
    const size_t rowSize = layout.rowSize;
    Vec3* vertices = result.vertices.data();
    Vec3* normals = result.normals.data();
    Color4* colours = result.colours.data();
    const bool ok = ReadRowBlocks(in, n, rowSize, block, [&](uint64_t first, int64_t count, const uint8_t* src) {
#pragma omp parallel for schedule(static) if (count > kParallel)
        for (int64_t i = 0; i < count; ++i) {
            const uint8_t* row = src + static_cast<size_t>(i) * rowSize;
            // `first` turns the index within the block into the index in the mesh. Each row writes
            // only its own entry, so the threads need no locking.
            const uint64_t k = first + static_cast<uint64_t>(i);
            // Rows are packed, so a float can start at any byte (rows of 15 bytes, for instance,
            // put the second one at 15); memcpy does not depend on alignment.
            std::memcpy(&vertices[k], row + layout.position, 12);
            if (normals) std::memcpy(&normals[k], row + layout.normal, 12);
            if (colours) colours[k] = {0, row[layout.colour[0]], row[layout.colour[1]], row[layout.colour[2]]};
        }
        return true;
    });
    if (!ok) return false;

    if (layout.hasFaces) {
        ResizeLarge(result.faces, layout.faceRows);
        Face* faces = result.faces.data();
        const bool facesOk = ReadRowBlocks(in, layout.faceRows, 13, block, [&](uint64_t first, int64_t count, const uint8_t* src) {
            bool triangles = true;
#pragma omp parallel for schedule(static) reduction(&& : triangles) if (count > kParallel)
            for (int64_t i = 0; i < count; ++i) {
                const uint8_t* row = src + static_cast<size_t>(i) * 13;
                // Each thread keeps its own flag and the reduction joins them. Indices of a row
                // with another count are copied as well, but the false result then discards the
                // whole mesh.
                triangles = triangles && row[0] == 3;
                std::memcpy(&faces[first + static_cast<uint64_t>(i)], row + 1, 12);
            }
            return triangles;
        });
        // Polygons other than triangles take the general way.
        if (!facesOk) return false;
    }
    mesh = std::move(result);
    return true;
}

}  // namespace

namespace {
// Declared ahead because ReadPLY calls it before its definition, which sits in the same unnamed
// namespace further down.
void FinishPlyMesh(LMXMesh& mesh, std::vector<float>& cornerTexcoords, bool faceTexcoords, const std::string& source);
}  // namespace

// A missing stream, a failed read or a bad header returns false with `mesh` as it was; damage
// found later in the data returns false with it cleared.
bool ReadPLY(StreamHolder& holder, LMXMesh& mesh, const std::string& path) {
    std::istream* in = holder.InputStream();
    if (!in) return false;
    const std::string source = ReadingSource("PLY", path);
    if (ReadPlyFast(*in, holder.Size(), mesh)) {
        std::vector<float> noTexcoords;
        FinishPlyMesh(mesh, noTexcoords, false, source);
        return true;
    }
    // The fast attempt may have stopped anywhere, at the end of the stream included, so the state
    // is cleared before going back to the start.
    in->clear();
    in->seekg(0);
    std::unique_ptr<uint8_t[]> bytes;
    size_t length = 0;
    if (!ReadWholeStream(*in, bytes, length)) {
        LogError(source + ": it could not be read into memory");
        return false;
    }
    PlyParser parser(bytes.get(), length);
    if (!parser.ParseHeader()) {
        // The first 64 bytes are enough to look for a text encoding that is not read, so that the
        // log can name it instead of a bad header.
        const std::string_view encoding =
            UnreadTextEncoding(std::string_view(reinterpret_cast<const char*>(bytes.get()), std::min<size_t>(length, 64)));
        LogError(source + ": " + (encoding.empty() ? std::string("it has no valid header") : UnreadEncodingReason(encoding)));
        return false;
    }

    // Faces: the vertex list as three fixed columns, per-face texture coordinates as six.
    PlyElementDef faceOriginal;
    bool flattened = false, faceTexcoords = false;
    for (PlyElementDef& e : parser.Elements()) {
        if (e.name != "face") continue;
        // Copied before flattening changes the definition: ReadFaceElement needs the original to
        // restart with lists, and its name later tells whether the file has faces at all.
        faceOriginal = e;
        uint32_t items[6];
        uint32_t list = e.FindProperty("vertex_indices");
        if (list == kPlyNotFound) list = e.FindProperty("vertex_index");
        if (list != kPlyNotFound) flattened = e.FlattenList(list, 3, items);
        // Looked up only after the vertex list is flattened, since that turns one property into
        // several and can move the index of this one.
        const uint32_t tex = e.FindProperty("texcoord");
        faceTexcoords = tex != kPlyNotFound && e.FlattenList(tex, 6, items);
        break;
    }

    // Every row of the elements the mesh needs must be read: a file that breaks off or holds a
    // value that is not a number is refused, never returned in part.
    auto damaged = [&](const char* what) {
        mesh.Clear();
        LogError(source + ": it is damaged: " + what);
        return false;
    };
    mesh.Clear();
    std::vector<float> cornerTexcoords;
    const bool hasFaces = !faceOriginal.name.empty();
    bool vertexUsed = false, faceUsed = false;
    // The walk ends once vertices and, where the file has them, faces are loaded, so elements
    // after that are not read. Faces may come before vertices, as their indices are not compared
    // with the vertex count until FinishPlyMesh.
    while (parser.Valid() && parser.HasCurrentElement() && !(vertexUsed && (faceUsed || !hasFaces))) {
        PlyElementDef& e = parser.Elements()[parser.CurrentElementIndex()];
        if (e.name == "vertex" && !vertexUsed && e.FindProperty("x") != kPlyNotFound &&
            e.FindProperty("y") != kPlyNotFound && e.FindProperty("z") != kPlyNotFound) {
            // Coordinates written as text keep all their digits, whatever type the header names:
            // they are read in double precision and keep a far offset, as double ones do.
            if (parser.Encoding() == ePlyAscii) {
                // Only text allows this change of type: in a binary file the type also fixes how
                // many bytes a value takes. It makes HasDoublePositions true, which leads to the
                // offset handling.
                for (const char* axis : {"x", "y", "z"})
                    if (PlyPropertyDef& p = e.properties[e.FindProperty(axis)]; p.type == ePlyFloat32) p.type = ePlyFloat64;
                // The columns have grown from 4 to 8 bytes, so the layout must be worked out again
                // before the rows are loaded into it.
                e.UpdateLayout();
            }
            if (!parser.LoadElementData(e) || !parser.Valid())
                return damaged("its vertex rows end early or hold a value that is not a number");
            ReadVertexElement(parser, mesh, faceTexcoords, source);
            vertexUsed = true;
        } else if (e.name == "face" && !faceUsed) {
            // Validity is tested after the call because a false result alone may just mean an
            // element without a usable vertex list.
            faceUsed = ReadFaceElement(parser, faceOriginal, flattened, faceTexcoords, mesh.faces, cornerTexcoords);
            if (!parser.Valid()) return damaged("its face rows end early or hold a value that is not a number");
        }
        parser.AdvanceElement();
    }
    if (!parser.Valid()) return damaged("it ends before its data");
    FinishPlyMesh(mesh, cornerTexcoords, faceTexcoords, source);
    return true;
}

namespace {

// Runs once all elements are in, whichever route read them. Faces are filtered first because both
// later steps use their indices to reach into vertex arrays without a check of their own.
void FinishPlyMesh(LMXMesh& mesh, std::vector<float>& cornerTexcoords, bool faceTexcoords, const std::string& source) {
    // Faces that name a vertex the file does not hold are dropped.
    const uint32_t vertexCount = static_cast<uint32_t>(mesh.vertices.size());
    size_t kept = 0;
    // Taken before the face array shrinks, as the ratio of six floats per face holds only for the
    // unfiltered arrays.
    const bool haveCornerTex = cornerTexcoords.size() == mesh.faces.size() * 6;
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        const Face& face = mesh.faces[f];
        if (face[0] >= vertexCount || face[1] >= vertexCount || face[2] >= vertexCount) continue;
        // Kept faces slide down in place and their six floats with them. If face 1 of 3 is
        // dropped, face 2 moves to slot 1 and floats 12 to 17 move to 6 to 11. Nothing is copied
        // until a face has been dropped, so source and target never overlap.
        if (haveCornerTex && kept != f) std::copy_n(&cornerTexcoords[f * 6], 6, &cornerTexcoords[kept * 6]);
        mesh.faces[kept++] = face;
    }
    if (kept != mesh.faces.size()) {
        LogError(source + ": it names vertices it does not hold: " + std::to_string(mesh.faces.size() - kept) +
                 " faces dropped");
        mesh.faces.resize(kept);
    }
    // Per-corner texture coordinates go to the corners' vertices (the last corner written wins).
    if (faceTexcoords && haveCornerTex && !mesh.vertices.empty()) {
        // Vertices that no face uses keep a zero pair, so the array still has one entry per
        // vertex.
        mesh.texcoords.assign(mesh.vertices.size(), Vec2{});
        for (size_t f = 0; f < mesh.faces.size(); ++f)
            for (int k = 0; k < 3; ++k)
                mesh.texcoords[mesh.faces[f][k]] = {cornerTexcoords[f * 6 + 2 * k], cornerTexcoords[f * 6 + 2 * k + 1]};
    }
    // Normals from the file are kept; a point cloud has no faces to derive them from and stays
    // without.
    if (!mesh.vertices.empty() && !mesh.faces.empty() && mesh.normals.empty())
        ComputeVertexNormals(mesh.normals, mesh.vertices, mesh.faces);
}

}  // namespace

bool WritePLY(StreamHolder& holder, const LMXMesh& mesh) {
    std::ostream* out = holder.OutputStream();
    if (!out || !CanWriteMesh(mesh, "PLY")) return false;
    const size_t n = mesh.vertices.size();
    // An attribute is written only when it has exactly one entry per vertex; an array of any other
    // length is left out of both the header and the records.
    const bool normals = mesh.normals.size() == n;
    const bool colours = mesh.colours.size() == n;
    const bool texcoords = mesh.texcoords.size() == n;
    // The offset an import took from a far-away cloud goes back in: positions in double precision.
    const Vec3 offset = ImportSourceState::Instance().current.offset;
    const bool shifted = ImportSourceState::Instance().current.HasOffset();
    // Three doubles or three floats; the header's property types are chosen by the same flag.
    const size_t position = shifted ? 24 : 12;

    // The properties must be declared in the order in which the record loop below writes them:
    // position, normal, colour, texture coordinates. A change in one place needs the same change
    // in the other.
    std::string header = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(n) + "\n";
    header += shifted ? "property double x\nproperty double y\nproperty double z\n"
                      : "property float x\nproperty float y\nproperty float z\n";
    if (normals) header += "property float nx\nproperty float ny\nproperty float nz\n";
    if (colours) header += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
    if (texcoords) header += "property float u\nproperty float v\n";
    if (!mesh.faces.empty())
        header += "element face " + std::to_string(mesh.faces.size()) + "\nproperty list uchar uint vertex_indices\n";
    header += "end_header\n";
    out->write(header.data(), static_cast<std::streamsize>(header.size()));

    // Bytes per vertex without padding: float positions with all attributes give 12 + 12 + 3 + 8 =
    // 35, shifted positions with normals and colours 24 + 12 + 3 = 39.
    const size_t record = position + (normals ? 12 : 0) + (colours ? 3 : 0) + (texcoords ? 8 : 0);
    constexpr size_t kBlock = size_t(1) << 18;
    // One block of vertex records or of face records, whichever is larger (a closed mesh has about
    // twice as many faces as vertices).
    const size_t f = mesh.faces.size();
    // For 100000 vertices of 12 bytes and 200000 faces this takes the larger of 1200000 and
    // 2600000 bytes. The vertex and face loops share it one after the other.
    std::vector<uint8_t> buffer(std::max(std::min(n, kBlock) * record, std::min(f, kBlock) * 13));
    for (size_t start = 0; start < n; start += kBlock) {
        const int64_t m = static_cast<int64_t>(std::min(kBlock, n - start));
        uint8_t* base = buffer.data();
#pragma omp parallel for schedule(static) if (m > kParallel)
        for (int64_t i = 0; i < m; ++i) {
            const size_t v = start + static_cast<size_t>(i);
            // Each record's place follows from its index alone, so threads can fill a block in any
            // order while the block itself is written in one piece.
            uint8_t* p = base + static_cast<size_t>(i) * record;
            if (shifted) {
                const Vec3& q = mesh.vertices[v];
                // The sum is made in double: 0.1 on an offset of 4000000 would be rounded away in
                // float.
                const double d[3] = {double(q.x) + offset.x, double(q.y) + offset.y, double(q.z) + offset.z};
                std::memcpy(p, d, 24);
            } else {
                std::memcpy(p, &mesh.vertices[v], 12);
            }
            p += position;
            if (normals) {
                std::memcpy(p, &mesh.normals[v], 12);
                p += 12;
            }
            if (colours) {
                // Component 0 is skipped, as the header declares only red, green and blue.
                p[0] = mesh.colours[v][1];
                p[1] = mesh.colours[v][2];
                p[2] = mesh.colours[v][3];
                p += 3;
            }
            if (texcoords) std::memcpy(p, &mesh.texcoords[v], 8);
        }
        out->write(reinterpret_cast<const char*>(base), static_cast<std::streamsize>(m * record));
    }
    for (size_t start = 0; start < f; start += kBlock) {
        const int64_t m = static_cast<int64_t>(std::min(kBlock, f - start));
        uint8_t* base = buffer.data();
#pragma omp parallel for schedule(static) if (m > kParallel)
        for (int64_t i = 0; i < m; ++i) {
            // A face record is the count byte 3 followed by three 4-byte indices, matching the
            // list of uchar count and uint items in the header.
            uint8_t* p = base + static_cast<size_t>(i) * 13;
            p[0] = 3;
            std::memcpy(p + 1, &mesh.faces[start + static_cast<size_t>(i)], 12);
        }
        out->write(reinterpret_cast<const char*>(base), static_cast<std::streamsize>(m * 13));
    }
    return true;
}

}  // namespace LMX
