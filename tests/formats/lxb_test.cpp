/*
 * Checks the LXB container format from both sides: bytes from the writers are compared with the
 * expected layout, and intact, damaged or hand-made bytes are fed to the readers. A container is
 * an 8-byte header, an index of 32-byte entries and the chunks, and the entries hold positions
 * counted from the start of the stream. That is why containers spliced behind others or moved need
 * their offsets adjusted. The fixture owns the meshes its factory creates for the project reader;
 * the Laid helpers build containers together with the list of their offset fields for the
 * relocation test.
 */
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "formats/lxb_container.h"
#include "formats/lxb_file.h"
#include "framework/stream_holder.h"
#include "support/temp_dir.h"

using namespace LMX;
namespace fs = std::filesystem;

namespace {

class Lxb : public kelvane::test::TempDirTest {
protected:
    // Owns what the factory hands out.
    std::vector<std::unique_ptr<LMXMeshExt>> made;
    // The reader gets raw pointers while `made` keeps ownership, so they stay valid as `made`
    // grows but dangle once it is cleared. The size of `made` also tells how often the factory
    // ran.
    LXBMeshFactory Factory() {
        return [this] {
            made.push_back(std::make_unique<LMXMeshExt>());
            return made.back().get();
        };
    }
    // The cast needs a holder whose stream is a std::stringstream, as after OpenMemory. The result
    // is a copy of the whole stream, wherever its read position stands.
    static std::string Bytes(StreamHolder& holder) {
        return static_cast<std::stringstream*>(holder.OutputStream())->str();
    }
    static void Fill(StreamHolder& holder, const std::string& bytes) {
        holder.OpenMemory();
        holder.OutputStream()->write(bytes.data(), std::streamsize(bytes.size()));
        holder.InputStream()->seekg(0);
    }
    bool ReadProject(const std::string& bytes, std::vector<LMXMeshExt*>& meshes, std::string& text) {
        StreamHolder holder;
        Fill(holder, bytes);
        return ReadLXBFile(&holder, Factory(), meshes, text);
    }
    // The per-vertex arrays have four items each to match the four vertices, and the two faces use
    // indices 0 to 3. Written without a texture this gives seven chunks, ids 1 to 7; clearing an
    // array takes away its chunk.
    static LMXMeshExt Full(const std::string& name) {
        LMXMeshExt m;
        m.name = name;
        m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        m.faces = {{0, 1, 2}, {0, 2, 3}};
        m.normals = {{0, 0, 1}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
        m.colours = {{255, 1, 2, 3}, {255, 4, 5, 6}, {255, 7, 8, 9}, {255, 10, 11, 12}};
        m.texcoords = {{0, 0}, {1, 0}, {0, 1}, {0.5f, 0.5f}};
        return m;
    }
    static std::vector<int32_t> Ids(StreamHolder& holder, int64_t at) {
        holder.InputStream()->seekg(at);
        LXBChunkFile file(&holder);
        uint32_t count;
        uint8_t kind, version;
        EXPECT_TRUE(file.ReadHeader(count, kind, version));
        std::vector<int32_t> ids;
        for (uint32_t i = 0; i < count; ++i) {
            LXBChunkEntry e;
            file.GetEntry(int(i), e);
            ids.push_back(e.id);
        }
        return ids;
    }
};

}  // namespace

TEST_F(Lxb, ContainerHeaderAndIndexLayout) {
    StreamHolder holder;
    holder.OpenMemory();
    const LMXMeshExt mesh = Full("m");
    ASSERT_TRUE(WriteLXBMesh(&holder, &mesh, nullptr, mesh.name, mesh.GetModelMatrix()));
    const std::string bytes = Bytes(holder);
    // The length 8 is given because the text holds zero bytes, which would otherwise end it. After
    // the two mark bytes come version 2, kind 2 and the count 7, low byte first.
    EXPECT_EQ(bytes.substr(0, 8), std::string("\xEF\xBE\x02\x02\x07\x00\x00\x00", 8));
    // Each entry records its chunk; the chunks follow one another right after the index.
    int64_t expectedOffset = 8 + 32 * 7;
    for (int i = 0; i < 7; ++i) {
        LXBChunkEntry e;
        std::memcpy(&e, bytes.data() + 8 + 32 * i, 32);
        EXPECT_EQ(e.id, i + 1);
        EXPECT_EQ(e.number, i);
        EXPECT_EQ(e.offset, expectedOffset);
        expectedOffset += e.size;
    }
    EXPECT_EQ(expectedOffset, int64_t(bytes.size()));

    // A container without chunks is exactly its header, and reads back.
    StreamHolder empty;
    empty.OpenMemory();
    LXBChunkFile writer(&empty);
    ASSERT_TRUE(writer.WriteHeader(0, LXBKind::eText));
    EXPECT_EQ(Bytes(empty).size(), 8u);
    LXBChunkFile reader(&empty);
    uint32_t count = 9;
    uint8_t kind = 0, version = 0;
    EXPECT_TRUE(reader.ReadHeader(count, kind, version));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(version, 2);
    LXBChunkEntry e;
    EXPECT_FALSE(reader.GetEntry(0, e));
    EXPECT_FALSE(reader.GetEntry(-1, e));
    LXBChunkFile none(nullptr);
    EXPECT_FALSE(none.WriteHeader(1, LXBKind::eMesh));
    EXPECT_FALSE(none.ReadHeader(count, kind, version));
}

TEST_F(Lxb, ContainersAtLaterPositionsAndPeek) {
    StreamHolder holder;
    holder.OpenMemory();
    holder.OutputStream()->write(std::string(1000, 'x').data(), 1000);
    const LMXMeshExt mesh = Full("later");
    ASSERT_TRUE(WriteLXBMesh(&holder, &mesh, nullptr, mesh.name, Mat4{}));
    holder.InputStream()->seekg(1000);
    LXBChunkFile file(&holder);
    uint32_t count = 0;
    uint8_t kind = 0;
    // Peeking makes the index available but puts the read position back, so entries can be
    // inspected before ReadLXBMesh reads the same container from 1000.
    ASSERT_TRUE(file.PeekHeader(count, kind));
    EXPECT_EQ(holder.InputStream()->tellg(), 1000);
    EXPECT_EQ(count, 7u);
    for (int i = 0; i < 7; ++i) {
        LXBChunkEntry e;
        ASSERT_TRUE(file.GetEntry(i, e));
        // Offsets count from the start of the stream: the first chunk lies at 1232, not at 232.
        EXPECT_GE(e.offset, 1000 + 8 + 32 * 7);
    }
    LMXMesh back;
    std::string name;
    Mat4 transform;
    ASSERT_TRUE(ReadLXBMesh(&holder, &back, nullptr, &name, &transform));
    EXPECT_EQ(name, "later");
    EXPECT_EQ(back.colours, mesh.colours);
    EXPECT_EQ(back.faces, mesh.faces);
    EXPECT_EQ(holder.InputStream()->tellg(), std::streampos(Bytes(holder).size()));
}

TEST_F(Lxb, MeshChunksFollowTheArraysPresent) {
    const struct {
        const char* what;
        bool faces, normals, colours, texcoords, texture;
        std::vector<int32_t> ids;
    } cases[] = {
        {"vertices and faces", true, false, false, false, false, {1, 2, 3, 4}},
        {"coloured point cloud", false, false, true, false, false, {1, 2, 3, 6}},
        {"textured mesh", true, false, false, true, true, {1, 2, 3, 4, 7, 8}},
    };
    LMXImage texture;
    texture.width = 2;
    texture.height = 1;
    texture.format = 16;
    texture.pixels = {1, 2, 3, 4, 5, 6};
    for (const auto& c : cases) {
        LMXMeshExt m = Full("x");
        if (!c.faces) m.faces.clear();
        if (!c.normals) m.normals.clear();
        if (!c.colours) m.colours.clear();
        if (!c.texcoords) m.texcoords.clear();
        StreamHolder holder;
        holder.OpenMemory();
        ASSERT_TRUE(WriteLXBMesh(&holder, &m, c.texture ? &texture : nullptr, "", Mat4{})) << c.what;
        EXPECT_EQ(Ids(holder, 0), c.ids) << c.what;
        if (c.texture) {
            // The texture chunk's size is the whole nested container.
            holder.InputStream()->seekg(0);
            LXBChunkFile file(&holder);
            uint32_t count;
            uint8_t kind, version;
            ASSERT_TRUE(file.ReadHeader(count, kind, version));
            LXBChunkEntry e;
            ASSERT_TRUE(file.GetEntry(int(count) - 1, e));
            // The nested image takes 8 bytes for its header, 64 for two entries, 12 for its first
            // chunk, then 8 for the pixel count and 6 for the pixels: 98 in all.
            EXPECT_EQ(e.size, 8 + 2 * 32 + 12 + 8 + 6);
            EXPECT_EQ(e.offset + e.size, int64_t(Bytes(holder).size()));
        }
    }
    // An empty name is a zero count.
    LMXMeshExt m = Full("");
    StreamHolder holder;
    holder.OpenMemory();
    ASSERT_TRUE(WriteLXBMesh(&holder, &m, nullptr, "", Mat4{}));
    LXBChunkEntry e;
    // The name is chunk 1, so its entry directly follows the header. Bytes returns a temporary
    // copy that lasts until the end of the full expression, long enough for the memcpy.
    std::memcpy(&e, Bytes(holder).data() + 8, 32);
    EXPECT_EQ(e.size, 8);
    EXPECT_EQ(Bytes(holder).substr(size_t(e.offset), 8), std::string(8, '\0'));
}

TEST_F(Lxb, ProjectFileRoundTrip) {
    LMXMeshExt a = Full("Scan Ä");
    a.translation = {10, -20, 30.5f};
    QuatFromTwoVectors(a.rotation, {0, 0, 1}, Normalize({1, 1, 0}));
    a.texture.width = 1;
    a.texture.height = 2;
    a.texture.format = 24;
    a.texture.pixels = {1, 2, 3, 4, 5, 6, 7, 8};
    LMXMeshExt b = Full("cloud");
    b.faces.clear();
    b.texture.width = b.texture.height = 0;  // empty texture: not written
    const std::string text = R"({"ProjectExtra":{"name":"Ä"}})";
    StreamHolder holder;
    holder.OpenMemory();
    // The null entry is skipped without failing the write: two meshes are expected back, not
    // three.
    ASSERT_TRUE(WriteLXBFile(&holder, {&a, nullptr, &b}, text));

    std::vector<LMXMeshExt*> meshes;
    std::string readText;
    ASSERT_TRUE(ReadProject(Bytes(holder), meshes, readText));
    ASSERT_EQ(meshes.size(), 2u);
    EXPECT_EQ(readText, text);
    const LMXMeshExt& ra = *meshes[0];
    EXPECT_EQ(ra.name, "Scan Ä");
    EXPECT_EQ(ra.vertices.size(), 4u);
    EXPECT_EQ(ra.normals[2], (Vec3{1, 0, 0}));
    EXPECT_EQ(ra.texcoords[3], (Vec2{0.5f, 0.5f}));
    EXPECT_EQ(ra.texture.pixels, a.texture.pixels);
    EXPECT_EQ(ra.texture.format, 24);
    const Mat4 expected = a.GetModelMatrix(), got = ra.GetModelMatrix();
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(got[i], expected[i], 1e-6) << i;
    EXPECT_TRUE(meshes[1]->faces.empty());
    EXPECT_TRUE(meshes[1]->texture.pixels.empty());
    EXPECT_EQ(meshes[1]->colours, b.colours);

    // Two meshes and no text: two containers, the text stays empty.
    holder.OpenMemory();
    // OpenMemory started the stream afresh, so this second write alone is read back. Meshes and
    // text are cleared afterwards to keep the first read from distorting the checks.
    ASSERT_TRUE(WriteLXBFile(&holder, {&a, &b}, ""));
    meshes.clear();
    readText.clear();
    ASSERT_TRUE(ReadProject(Bytes(holder), meshes, readText));
    EXPECT_EQ(meshes.size(), 2u);
    EXPECT_TRUE(readText.empty());
}

// Foreign bytes are judged by where they stand: at the start they make the read fail without a
// call to the factory; after two meshes and a text they just end it with success.
TEST_F(Lxb, ProjectFileEndsAtForeignBytesAndEmptyFilesFail) {
    std::vector<LMXMeshExt*> meshes;
    std::string text;
    EXPECT_FALSE(ReadProject("", meshes, text));
    EXPECT_FALSE(ReadProject("this is not a project file", meshes, text));
    EXPECT_TRUE(made.empty());

    LMXMeshExt a = Full("a");
    StreamHolder holder;
    holder.OpenMemory();
    ASSERT_TRUE(WriteLXBFile(&holder, {&a, &a}, "{}"));
    ASSERT_TRUE(ReadProject(Bytes(holder) + "trailing garbage", meshes, text));
    EXPECT_EQ(meshes.size(), 2u);
    EXPECT_EQ(text, "{}");
    StreamHolder closed;
    EXPECT_FALSE(ReadLXBFile(&closed, Factory(), meshes, text));
    EXPECT_FALSE(ReadLXBFile(&holder, nullptr, meshes, text));
}

// A chunk the reader does not know, last in its container, must not hide the containers after it.
TEST_F(Lxb, UnknownChunksAreSkippedAlsoAtTheEnd) {
    StreamHolder holder;
    holder.OpenMemory();
    LXBChunkFile file(&holder);
    const LMXMeshExt m = Full("custom");
    // The number of chunks has to be announced before the first one is written. Each EndChunk uses
    // up one of the four places, which is why a fifth is refused below.
    ASSERT_TRUE(file.WriteHeader(4, LXBKind::eMesh));
    file.BeginChunk();
    file.WriteCounted("custom", 6, 1);
    file.EndChunk(1);
    file.BeginChunk();
    file.WriteBytes("future data", 11);
    file.EndChunk(42);
    file.BeginChunk();
    // 12 is the size of one vertex in bytes, three 4-byte coordinates. No transform or faces are
    // written, and the mesh must still be accepted.
    file.WriteCounted(m.vertices.data(), m.vertices.size(), 12);
    file.EndChunk(3);
    file.BeginChunk();
    file.WriteBytes("trailing chunk of a later version", 33);
    file.EndChunk(77);
    EXPECT_FALSE(file.EndChunk(5)) << "beyond the announced count";
    const LMXMeshExt second = Full("second");
    ASSERT_TRUE(WriteLXBFile(&holder, {const_cast<LMXMeshExt*>(&second)}, "{\"a\":1}"));

    std::vector<LMXMeshExt*> meshes;
    std::string text;
    ASSERT_TRUE(ReadProject(Bytes(holder), meshes, text));
    ASSERT_EQ(meshes.size(), 2u);
    EXPECT_EQ(meshes[0]->name, "custom");
    EXPECT_EQ(meshes[0]->vertices.size(), 4u);
    EXPECT_EQ(meshes[1]->name, "second");
    EXPECT_EQ(text, "{\"a\":1}");
}

TEST_F(Lxb, ReadLXBMeshKeepsWhatTheFileDoesNotHold) {
    LMXMeshExt cloud = Full("c");
    cloud.faces.clear();
    cloud.normals.clear();
    cloud.texcoords.clear();
    StreamHolder holder;
    holder.OpenMemory();
    ASSERT_TRUE(WriteLXBMesh(&holder, &cloud, nullptr, "c", Mat4{}));
    // The target's four normals still fit the four vertices read, so they may stay although the
    // file has none. With one normal against four vertices, as further down, the arrays would
    // disagree.
    LMXMesh target;
    target.vertices = {{9, 9, 9}, {8, 8, 8}, {7, 7, 7}, {6, 6, 6}};
    target.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    holder.InputStream()->seekg(0);
    ASSERT_TRUE(ReadLXBMesh(&holder, &target, nullptr, nullptr, nullptr));
    EXPECT_EQ(target.vertices, cloud.vertices);
    EXPECT_EQ(target.normals.size(), 4u) << "no normals chunk: the normals stay";
    // Arrays that would no longer match are refused, and nothing changes.
    LMXMesh mismatched;
    mismatched.normals = {{0, 0, 1}};
    holder.InputStream()->seekg(0);
    EXPECT_FALSE(ReadLXBMesh(&holder, &mismatched, nullptr, nullptr, nullptr));
    EXPECT_TRUE(mismatched.vertices.empty());
}

// Damaged files: never a crash, a hang or a huge allocation; a damaged mesh is never handed out
// half read, and the meshes around it survive.
TEST_F(Lxb, DamagedContainersAreRefused) {
    const LMXMeshExt good = Full("good");
    StreamHolder holder;
    holder.OpenMemory();
    ASSERT_TRUE(WriteLXBMesh(&holder, &good, nullptr, good.name, Mat4{}));
    const std::string mesh = Bytes(holder);
    // Position of entry i's offset field: 8 for the header, 32 per entry, 8 into the entry; entry
    // 2 gives 80. The size field lies 8 further on.
    auto entryOffset = [](int i) { return 8 + 32 * i + 8; };
    auto patched = [&](size_t at, const void* data, size_t size) {
        std::string s = mesh;
        std::memcpy(s.data() + at, data, size);
        return s;
    };
    // The container starts at byte 0 here, so the absolute offsets stored in the index also serve
    // as positions in `mesh`.
    int64_t chunk3;
    std::memcpy(&chunk3, mesh.data() + entryOffset(2), 8);
    int64_t chunk4;
    std::memcpy(&chunk4, mesh.data() + entryOffset(3), 8);
    const uint64_t hugeCount = uint64_t(1) << 60;
    const uint32_t hugeIndex = 1000;
    // With 32-byte entries this count asks for an index of 2^33 bytes, a product that would wrap
    // to zero in 32-bit arithmetic.
    const uint32_t entryCount = 0x10000000;
    const int64_t backwards = 0, beyond = int64_t(mesh.size()) + 100, negativeSize = -5;
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"vertex count far beyond the chunk", patched(size_t(chunk3), &hugeCount, 8)},
        {"face index out of range", patched(size_t(chunk4) + 8, &hugeIndex, 4)},
        {"index larger than the file", patched(4, &entryCount, 4)},
        {"chunk offset pointing back at the header", patched(size_t(entryOffset(0)), &backwards, 8)},
        {"chunk offset beyond the end", patched(size_t(entryOffset(2)), &beyond, 8)},
        {"negative chunk size", patched(size_t(entryOffset(1)) + 8, &negativeSize, 8)},
        {"truncated", mesh.substr(0, mesh.size() - 5)},
    };
    for (const auto& c : cases) {
        made.clear();
        std::vector<LMXMeshExt*> meshes;
        std::string text;
        // The damaged mesh sits between two good ones.
        StreamHolder before;
        before.OpenMemory();
        WriteLXBFile(&before, {const_cast<LMXMeshExt*>(&good)}, "");
        std::string file = Bytes(before);
        const size_t at = file.size();
        // Positions are absolute: the damaged container is shifted to where it now lies.
        std::string damaged = c.bytes;
        // Deliberately wrong offsets are shifted too: `backwards` becomes the start of the damaged
        // container, and `beyond` still points 100 bytes past its end. Without the shift, a case
        // could fail merely for being misplaced. The size test keeps the loop inside the bytes
        // present.
        for (int i = 0; i < 7 && damaged.size() >= size_t(8 + 32 * (i + 1)); ++i) {
            int64_t off;
            std::memcpy(&off, damaged.data() + entryOffset(i), 8);
            off += int64_t(at);
            std::memcpy(damaged.data() + entryOffset(i), &off, 8);
        }
        file += damaged;
        // The result is not checked: what counts is which meshes come out, and the good one in
        // front must be among them.
        ReadProject(file, meshes, text);
        ASSERT_GE(meshes.size(), 1u) << c.what;
        EXPECT_EQ(meshes[0]->vertices.size(), 4u) << c.what;
        for (const LMXMeshExt* m : meshes) {
            EXPECT_EQ(m->name, "good") << c.what << ": only whole meshes are handed out";
            EXPECT_EQ(m->vertices, good.vertices) << c.what;
        }
        EXPECT_EQ(made.size(), meshes.size()) << c.what << ": the factory runs only for whole meshes";
    }
}

// Every single-byte change of a small project file reads without a crash or a hang, and every
// mesh handed out is consistent.
TEST_F(Lxb, ByteDamageNeverBreaksTheReader) {
    LMXMeshExt a = Full("a");
    a.texture.width = 1;
    a.texture.height = 1;
    a.texture.format = 24;
    a.texture.pixels = {1, 2, 3, 4};
    StreamHolder holder;
    holder.OpenMemory();
    ASSERT_TRUE(WriteLXBFile(&holder, {&a, &a}, "{\"x\":1}"));
    const std::string original = Bytes(holder);
    for (size_t i = 0; i < original.size(); ++i) {
        for (unsigned char value : {0x00, 0xFF, 0x80}) {
            std::string damaged = original;
            // A byte that already has the test value gets its lowest bit flipped instead, so each
            // round really changes it: where 0x00 stood, the value 0x00 becomes 0x01.
            damaged[i] = char(value ^ (value == uint8_t(damaged[i]) ? 1 : 0));
            made.clear();
            std::vector<LMXMeshExt*> meshes;
            std::string text;
            ReadProject(damaged, meshes, text);
            ASSERT_LE(meshes.size(), 2u);
            for (const LMXMeshExt* m : meshes) {
                const uint64_t n = m->vertices.size();
                // An index equal to the vertex count is already out of range, and without vertices
                // no face may remain.
                for (const Face& f : m->faces) ASSERT_TRUE(f[0] < n && f[1] < n && f[2] < n) << "byte " << i;
                ASSERT_TRUE(m->normals.empty() || m->normals.size() == n) << "byte " << i;
                ASSERT_TRUE(m->colours.empty() || m->colours.size() == n) << "byte " << i;
                // The width is widened before multiplying. With a damaged width of 0x80000001,
                // height 1 and 4 bytes per pixel, a 32-bit product would wrap to 4 and match the
                // four pixel bytes stored.
                ASSERT_GE(m->texture.pixels.size(),
                          uint64_t(m->texture.width) * m->texture.height * m->texture.BytesPerPixel());
            }
        }
    }
}

TEST_F(Lxb, ImageContainer) {
    LMXImage image;
    image.width = 2;
    image.height = 2;
    image.format = 0;
    image.pixels = {1, 2, 3, 4};
    StreamHolder holder;
    holder.OpenMemory();
    ASSERT_TRUE(WriteLXBImage(&holder, &image));
    EXPECT_EQ(Ids(holder, 0), (std::vector<int32_t>{1, 2}));
    holder.InputStream()->seekg(0);
    LMXImage back;
    ASSERT_TRUE(ReadLXBImage(&holder, &back));
    EXPECT_EQ(back.pixels, image.pixels);
    EXPECT_EQ(back.width, 2u);
    // Fewer pixel bytes than the size needs: refused, the image unchanged.
    image.width = 100;
    holder.OpenMemory();
    ASSERT_TRUE(WriteLXBImage(&holder, &image));
    holder.InputStream()->seekg(0);
    EXPECT_FALSE(ReadLXBImage(&holder, &back));
    EXPECT_EQ(back.width, 2u);
    // A mesh container is not an image.
    const LMXMeshExt m = Full("m");
    holder.OpenMemory();
    // The reader has to go by the kind in the header, since chunk ids 1 and 2 occur in mesh
    // containers too.
    WriteLXBMesh(&holder, &m, nullptr, "", Mat4{});
    holder.InputStream()->seekg(0);
    EXPECT_FALSE(ReadLXBImage(&holder, &back));
    EXPECT_FALSE(WriteLXBImage(&holder, nullptr));
}

TEST_F(Lxb, SaveReplacesTheFileOnlyWhenEveryMeshWasWritten) {
    const std::string path = tempFile("part.lxb");
    LMXMeshExt a = Full("a");
    ASSERT_TRUE(SaveLXBFile(path, {&a}, "{}"));
    const auto size = fs::file_size(path);
    LMXMeshExt broken = Full("broken");
    // Three normals for four vertices spoil the second mesh while the first in the list is fine,
    // so a save that wrote straight into the target could have overwritten it before failing.
    broken.normals.pop_back();  // would be refused when read back
    EXPECT_FALSE(SaveLXBFile(path, {&a, &broken}, "{}"));
    EXPECT_EQ(fs::file_size(path), size);
    EXPECT_EQ(std::distance(fs::directory_iterator(tempDir()), fs::directory_iterator()), 2) << "part.lxb and xdg-data";

    StreamHolder holder;
    ASSERT_TRUE(holder.Open(path, StreamHolder::kRead));
    std::vector<LMXMeshExt*> meshes;
    std::string text;
    ASSERT_TRUE(ReadLXBFile(&holder, Factory(), meshes, text));
    ASSERT_EQ(meshes.size(), 1u);
    EXPECT_EQ(meshes[0]->faces, a.faces);
}

namespace {

// Containers laid out by hand, with the places of their chunk offsets.
struct Laid {
    std::string bytes;
    std::vector<int64_t> fields;  // where the offsets lie in `bytes`
};
// A chunk's bytes and offsets when it begins at the given absolute position.
using LaidChunk = std::function<Laid(int64_t)>;

LaidChunk Raw(std::string bytes) {
    return [bytes](int64_t) { return Laid{bytes, {}}; };
}

// A container whose first byte lies at absolute position `at`, `base` bytes into what is built.
Laid LayOut(uint8_t kind, const std::vector<std::pair<int32_t, LaidChunk>>& chunks, int64_t at, int64_t base = 0) {
    Laid out;
    const uint32_t count = uint32_t(chunks.size());
    out.bytes.assign("\xEF\xBE\x02", 3);
    out.bytes += char(kind);
    out.bytes.append(reinterpret_cast<const char*>(&count), 4);
    out.bytes.append(32 * chunks.size(), '\0');
    for (uint32_t i = 0; i < count; ++i) {
        const int64_t offset = at + int64_t(out.bytes.size());
        const Laid chunk = chunks[i].second(offset);
        // A chunk reports its fields from its own first byte, so they are shifted by the bytes
        // already laid out; this must happen before the chunk is appended.
        for (int64_t f : chunk.fields) out.fields.push_back(base + int64_t(out.bytes.size()) + f);
        const LXBChunkEntry entry{chunks[i].first, 0, offset, int64_t(chunk.bytes.size()), int32_t(i), 0};
        std::memcpy(out.bytes.data() + 8 + 32 * i, &entry, 32);
        out.fields.push_back(base + 8 + 32 * i + 8);
        out.bytes += chunk.bytes;
    }
    return out;
}

// The chunks are captured by value, since the function can run after the caller's list is gone.
LaidChunk Nested(uint8_t kind, std::vector<std::pair<int32_t, LaidChunk>> chunks) {
    return [kind, chunks](int64_t at) { return LayOut(kind, chunks, at); };
}

// Takes 96 bytes: 8 of header, 64 of index and two chunks of 12. The contents are filler, as the
// relocation test is concerned with the layout.
LaidChunk Image() { return Nested(3, {{1, Raw(std::string(12, '\1'))}, {2, Raw(std::string(12, '\2'))}}); }

}  // namespace

// Bytes carried to another place change only in their containers' offsets, each moved by the
// distance: nested images found after a count, a container without chunks, a damaged nested index
// (all its entries, so that it stays damaged where it lands); never a chunk's bytes that another
// chunk overlaps, nor data before the first container.
TEST_F(Lxb, RelocationChangesOnlyOffsets) {
    const int64_t storedAt = 100;
    const std::string name = std::string("\4\0\0\0\0\0\0\0", 8) + "good";
    const std::string transform(64, '\0');
    const std::string vertices = std::string("\1\0\0\0\0\0\0\0", 8) + std::string(12, '\x3f');
    const struct {
        const char* what;
        std::function<Laid(int64_t)> build;  // from absolute position `storedAt`
    } cases[] = {
        {"a textured mesh",
         [&](int64_t at) { return LayOut(2, {{1, Raw(name)}, {2, Raw(transform)}, {3, Raw(vertices)}, {8, Image()}}, at); }},
        {"scan images after a count",
         [&](int64_t at) {
             return LayOut(4,
                           {{5, [](int64_t chunkAt) {
                                 Laid out{std::string("\2\0\0\0\0\0\0\0", 8), {}};
                                 // The first image begins 8 bytes into the chunk, behind the
                                 // count, and the second at 104, as an image takes 96.
                                 for (int i = 0; i < 2; ++i) {
                                     const Laid image = Image()(chunkAt + int64_t(out.bytes.size()));
                                     for (int64_t f : image.fields) out.fields.push_back(int64_t(out.bytes.size()) + f);
                                     out.bytes += image.bytes;
                                 }
                                 return out;
                             }}},
                           at);
         }},
        {"a container without chunks, then a text",
         [&](int64_t at) {
             Laid out = LayOut(2, {}, at);
             // An empty container is 8 bytes long, so the text lies 8 further on both in the
             // stream and in the bytes built; the two arguments carry the same distance.
             const Laid text = LayOut(1, {{1, Raw(name)}}, at + 8, 8);
             out.bytes += text.bytes;
             out.fields.insert(out.fields.end(), text.fields.begin(), text.fields.end());
             return out;
         }},
        {"a nested index pointing past the data",
         [&](int64_t at) {
             Laid out = LayOut(2, {{1, Raw(name)}, {8, Image()}}, at);
             // The texture begins at 84, behind the header, two entries and the 12-byte name; its
             // first entry's offset field is 16 further. That field stays in the list, so the
             // damaged value is expected to move like the others.
             const int64_t texture = 8 + 64 + int64_t(name.size());
             const int64_t far = int64_t(1) << 40;
             std::memcpy(out.bytes.data() + texture + 8 + 8, &far, 8);
             return out;
         }},
        {"a texture chunk overlapping the vertices",
         [&](int64_t at) {
             Laid out = LayOut(2, {{3, Raw(vertices)}, {8, Image()}}, at);
             // The vertex chunk runs on over the texture: the texture's index is its data too.
             const int64_t size = int64_t(out.bytes.size()) - (8 + 64);
             std::memcpy(out.bytes.data() + 8 + 16, &size, 8);
             // The nested image's fields are dropped: as bytes of the vertex chunk they must stay
             // as they are.
             out.fields = {8 + 8, 8 + 32 + 8};  // the outer entries only
             return out;
         }},
        {"bytes that are no container, then a mesh",
         [&](int64_t at) {
             Laid out = LayOut(2, {{1, Raw(name)}, {3, Raw(vertices)}}, at + 10, 10);
             // Each filler byte equals the first byte of the header mark, so matching that byte
             // alone is not enough to find the mesh at 10.
             out.bytes = std::string(10, '\xEF') + out.bytes;
             return out;
         }},
        {"a container of 1-byte chunks",
         [&](int64_t at) {
             // A 1-byte chunk cannot hold an 8-byte header, so the 600 offsets in the index are
             // all that may change.
             std::vector<std::pair<int32_t, LaidChunk>> chunks(600, {1, Raw("\x7f")});
             return LayOut(6, chunks, at);
         }},
        {"a header every 32 bytes, each index inside the bytes but none laid out, then a mesh",
         [&](int64_t at) {
             // A slot is 32 bytes, the size of an entry, so a header's index falls on the slots
             // behind it. From slot 0 the count is 199 and the index ends at 6386, before the mesh
             // at 6410.
             const int64_t slots = 200, mesh = 10 + 32 * slots;
             Laid out = LayOut(2, {{1, Raw(name)}, {3, Raw(vertices)}}, at + mesh, mesh);
             std::string field(size_t(mesh), '\xEF');
             const int64_t end = at + mesh + int64_t(out.bytes.size());
             for (int64_t k = 0; k < slots; ++k) {
                 // As a header: the count reaches the last slot; as an entry: an empty chunk at the end.
                 const uint32_t count = uint32_t(slots - k - 1);
                 const int64_t slot = 10 + 32 * k, empty = 0;
                 field.replace(size_t(slot), 4, "\xEF\xBE\x02\x02", 4);
                 std::memcpy(field.data() + slot + 4, &count, 4);
                 std::memcpy(field.data() + slot + 16, &end, 8);
                 std::memcpy(field.data() + slot + 24, &empty, 8);
             }
             out.bytes = field + out.bytes;
             return out;
         }},
    };
    for (const auto& c : cases) {
        const Laid stored = c.build(storedAt);
        // The moves are 900 bytes forward, 93 back and none at all; in the last case nothing may
        // change. Moving back turns a stored offset of 140 into 47.
        for (const int64_t writtenAt : {int64_t(1000), int64_t(7), storedAt}) {
            SCOPED_TRACE(std::string(c.what) + ", written at " + std::to_string(writtenAt));
            std::string expected = stored.bytes;
            for (const int64_t f : stored.fields) {
                int64_t offset;
                std::memcpy(&offset, expected.data() + f, 8);
                offset += writtenAt - storedAt;
                std::memcpy(expected.data() + f, &offset, 8);
            }
            std::string moved = stored.bytes;
            RelocateLXBContainers(moved, storedAt, writtenAt);
            EXPECT_TRUE(moved == expected);
        }
    }
}
