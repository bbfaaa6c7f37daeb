#include "formats/lxb_file.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "formats/lxb_container.h"
#include "formats/mesh_write_check.h"
#include "framework/atomic_file.h"
#include "framework/file_values.h"
#include "framework/log.h"
#include "framework/stream_holder.h"

namespace LMX {

namespace {

enum MeshChunk : int32_t { kName = 1, kTransform = 2, kVertices = 3, kFaces = 4, kNormals = 5, kColours = 6,
                           kTexcoords = 7, kTexture = 8 };
enum ImageChunk : int32_t { kImageSize = 1, kImagePixels = 2 };

// Faces refer to existing vertices and every attribute array is empty or one per vertex.
bool MeshIsConsistent(const std::vector<Vec3>& vertices, const std::vector<Face>& faces,
                      const std::vector<Vec3>& normals, const std::vector<Color4>& colours,
                      const std::vector<Vec2>& texcoords, std::string& problem) {
    const uint64_t n = vertices.size();
    auto attributeOk = [n](size_t size) { return size == 0 || size == n; };
    if (!attributeOk(normals.size()) || !attributeOk(colours.size()) || !attributeOk(texcoords.size())) {
        problem = "an attribute array does not match the vertex count";
        return false;
    }
    if (FacesInRange(faces, n)) return true;
    problem = "a face refers to a vertex the mesh does not have";
    return false;
}

template <class T>
void WriteArrayChunk(LXBChunkFile& file, int32_t id, const std::vector<T>& array) {
    if (array.empty()) return;
    file.BeginChunk();
    file.WriteCounted(array.data(), array.size(), sizeof(T));
    file.EndChunk(id);
}

// Reads an image container at the input position; limit (when not negative) is the end of the
// chunk that holds it.
bool ReadImageContainer(StreamHolder* holder, LMXImage* image, int64_t limit) {
    LXBChunkFile file(holder);
    file.SetLimit(limit);
    uint32_t count = 0;
    uint8_t kind = 0, version = 0;
    if (!file.ReadHeader(count, kind, version) || kind != static_cast<uint8_t>(LXBKind::eImage)) return false;
    LMXImage result = *image;
    for (uint32_t i = 0; i < count; ++i, file.NextChunk()) {
        LXBChunkEntry entry;
        file.GetEntry(static_cast<int>(i), entry);
        if (entry.id != kImageSize && entry.id != kImagePixels) continue;
        if (!file.SeekChunk()) return false;
        if (entry.id == kImageSize) {
            uint32_t size[2];
            if (!file.ReadBytes(size, sizeof size) || !file.ReadBytes(&result.format, sizeof result.format))
                return false;
            result.width = size[0];
            result.height = size[1];
        } else if (!file.ReadCounted(result.pixels)) {
            return false;
        }
    }
    // Pixel bytes beyond the size are harmless; fewer would be read past their end by every user.
    const uint64_t needed = uint64_t(result.width) * result.height * result.BytesPerPixel();
    if (result.pixels.size() < needed) {
        LogError("LXB image is damaged: it holds fewer pixel bytes than its size needs");
        return false;
    }
    file.SeekEnd();
    *image = std::move(result);
    return true;
}


// The stream's bytes from `from` to `to` (positions the container checks have bounded).
bool ReadSpan(std::istream& in, int64_t from, int64_t to, std::string& out) {
    in.clear();
    in.seekg(from);
    out.resize(size_t(to - from));
    return out.empty() || static_cast<bool>(in.read(out.data(), std::streamsize(out.size())));
}

// The name that the mesh container at `position` stores (its last name chunk), or empty.
std::string StoredMeshName(StreamHolder* holder, int64_t position) {
    std::istream& in = *holder->InputStream();
    in.clear();
    in.seekg(position);
    LXBChunkFile file(holder);
    uint32_t count = 0;
    uint8_t kind = 0;
    std::string name;
    if (!file.PeekHeader(count, kind)) return name;
    for (uint32_t i = 0; i < count; ++i) {
        LXBChunkEntry entry;
        std::string read;
        if (file.GetEntry(int(i), entry) && entry.id == kName && file.SeekChunk(int(i)) && file.ReadCounted(read))
            name = std::move(read);
    }
    return name;
}

template <class T>
T Load(const std::string& bytes, size_t at) {
    T value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

template <class T>
void Store(std::string& bytes, size_t at, const T& value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

// ---- Moving stored containers ----
// Chunk offsets are absolute stream positions, so bytes stored at one position and written at
// another keep their containers (and the containers nested in their chunks) readable only when
// every index entry moves by that distance. The relocator walks the bytes as a reader would and
// changes nothing but entries' offsets:
// - a container whose index a reader takes (it fits, and every chunk lies after it and inside the
//   bytes) has all its entries moved, and the containers its chunks hold are looked for inside them
//   (a chunk another chunk overlaps, as in a damaged file, is left alone: its bytes are that chunk's
//   too);
// - a container a reader stops at (its index damaged) keeps its place relative to its chunks, so a
//   reader still stops there: the entries that lie before every chunk the earlier ones point at
//   (an index claiming more entries than it holds ends where its data begins) are moved, no others;
// - past such a container, or in data, the next container is one laid out as a writer lays it out
//   (its chunks fill the bytes from its index to its end, in the order of its index), which data
//   does not imitate: its absolute offsets would have to name its own place.
// Each byte is looked at a bounded number of times: the search for the next laid-out container
// remembers the run of entries that follow one another it last walked in each 32-byte row (a
// search goes forward), and the chunks of a container are compared in their order of place.
class Relocator {
public:
    Relocator(std::string& bytes, int64_t storedAt, int64_t shift) : mBytes(bytes), mStoredAt(storedAt), mShift(shift) {}

    // Relocates what lies in [from, limit). `expected`: a container is due at `from` (the start of
    // the bytes, a mesh's texture chunk), rather than data that may hold one further on.
    void Region(int64_t from, int64_t limit, bool expected, int depth) {
        int64_t at = from;
        Runs runs;
        while (at < limit) {
            int64_t end = 0;
            if (expected && Walkable(at, limit, end)) {
                Container(at, end, depth);
                at = end;
                continue;
            }
            const int64_t next = NextLaidOut(expected ? at + 1 : at, limit, runs);
            if (expected) DamagedIndex(at, next);
            at = next;
            expected = true;
        }
    }

private:
    static constexpr int kMaxDepth = 4;  // the layouts nest one level; deeper nesting is left as stored

    uint32_t Count(int64_t at) const { return Load<LXBHeader>(mBytes, size_t(at)).count; }
    LXBChunkEntry Entry(int64_t at, int64_t i) const { return Load<LXBChunkEntry>(mBytes, size_t(at + 8 + 32 * i)); }
    void Move(int64_t at, int64_t i) {
        LXBChunkEntry entry = Entry(at, i);
        entry.offset = int64_t(uint64_t(entry.offset) + uint64_t(mShift));  // a damaged offset may wrap
        Store(mBytes, size_t(at + 8 + 32 * i), entry);
    }
    bool HasMagic(int64_t at, int64_t limit) const {
        return at >= 0 && at + int64_t(sizeof(LXBHeader)) <= limit && Load<LXBHeader>(mBytes, size_t(at)).magic == kLXBMagic;
    }
    // Where the chunk of `entry` begins in the bytes; false when it does not lie inside [first, limit).
    bool ChunkInside(const LXBChunkEntry& entry, int64_t first, int64_t limit, int64_t& begin) const {
        if (entry.size < 0 || entry.offset < mStoredAt + first || entry.offset > mStoredAt + limit) return false;
        begin = entry.offset - mStoredAt;
        return entry.size <= limit - begin;
    }

    // The container at `at` as a reader checks its index, inside `limit`; `end` is where its last
    // chunk ends.
    bool Walkable(int64_t at, int64_t limit, int64_t& end) const {
        if (!HasMagic(at, limit)) return false;
        const int64_t count = Count(at), data = at + 8 + 32 * count;
        if (data > limit) return false;
        end = data;
        for (int64_t i = 0; i < count; ++i) {
            const LXBChunkEntry entry = Entry(at, i);
            int64_t begin = 0;
            if (!ChunkInside(entry, data, limit, begin)) return false;
            end = std::max(end, begin + entry.size);
        }
        return true;
    }

    // The runs of entries a search met, one per place of an entry in a 32-byte row: from `first` to
    // `last` (entry places), each entry's chunk begins where the one before ends. A search goes
    // forward, so that each entry is walked once.
    struct Runs {
        int64_t first[32], last[32];
        Runs() {
            std::fill(std::begin(first), std::end(first), -1);
            std::fill(std::begin(last), std::end(last), -2);
        }
    };

    // The chunk of the entry at byte `slot`, an entry that lies before `limit`: its place in the
    // bytes and its size; false when it names no place inside them.
    bool StoredChunk(int64_t slot, int64_t limit, int64_t& begin, int64_t& size) const {
        if (slot < 0 || slot + 32 > limit) return false;
        const LXBChunkEntry entry = Load<LXBChunkEntry>(mBytes, size_t(slot));
        if (entry.size < 0 || entry.offset < mStoredAt || entry.offset - mStoredAt > limit) return false;
        begin = entry.offset - mStoredAt;
        size = entry.size;
        return size <= limit - begin;
    }

    // How many entries from the one at byte `slot` on (32 bytes apart, before `limit`) each begin
    // where the one before ends, as a writer lays them out; 0 when that entry names no chunk.
    int64_t Run(int64_t slot, int64_t limit, Runs& runs) const {
        const size_t row = size_t(slot % 32);
        if (runs.first[row] <= slot && slot <= runs.last[row]) return (runs.last[row] - slot) / 32 + 1;
        int64_t begin = 0, size = 0;
        if (!StoredChunk(slot, limit, begin, size)) return 0;
        int64_t last = slot, nextBegin = 0, nextSize = 0;
        while (StoredChunk(last + 32, limit, nextBegin, nextSize) && nextBegin == begin + size) {
            last += 32;
            begin = nextBegin;
            size = nextSize;
        }
        runs.first[row] = slot;
        runs.last[row] = last;
        return (last - slot) / 32 + 1;
    }

    // A container with chunks that fill its bytes from its index on, inside `limit`, in the order
    // of its index (none overlaps another or leaves a gap).
    bool LaidOut(int64_t at, int64_t limit, Runs& runs) const {
        if (!HasMagic(at, limit) || Count(at) == 0) return false;
        const int64_t count = Count(at), data = at + 8 + 32 * count;
        int64_t begin = 0, size = 0, lastBegin = 0, lastSize = 0;
        if (data > limit || !StoredChunk(at + 8, limit, begin, size) || begin != data) return false;
        return Run(at + 8, limit, runs) >= count && StoredChunk(at + 8 + 32 * (count - 1), limit, lastBegin, lastSize) &&
               lastBegin + lastSize <= limit;
    }

    // The first place from `from` on that holds a laid-out container; `limit` when none does.
    int64_t NextLaidOut(int64_t from, int64_t limit, Runs& runs) const {
        const char magic[2] = {char(kLXBMagic & 0xFF), char(kLXBMagic >> 8)};
        for (int64_t at = from; at + 1 < limit; ++at) {
            const void* found = std::memchr(mBytes.data() + at, magic[0], size_t(limit - 1 - at));
            if (!found) break;
            at = static_cast<const char*>(found) - mBytes.data();
            if (mBytes[size_t(at + 1)] == magic[1] && LaidOut(at, limit, runs)) return at;
        }
        return limit;
    }

    void Container(int64_t at, int64_t end, int depth) {
        const int64_t count = Count(at);
        const bool mesh = Load<LXBHeader>(mBytes, size_t(at)).kind == static_cast<uint8_t>(LXBKind::eMesh);
        std::vector<LXBChunkEntry> entries(static_cast<size_t>(count));
        for (int64_t i = 0; i < count; ++i) {
            entries[size_t(i)] = Entry(at, i);
            Move(at, i);
        }
        if (depth >= kMaxDepth) return;
        // A chunk is looked into when no other chunk shares its bytes (the same chunk named twice
        // is looked into once, at its first entry): its neighbours in order of place tell.
        std::vector<size_t> order(entries.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        auto place = [&](size_t i) { return std::pair(entries[i].offset, entries[i].size); };
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return place(a) < place(b); });
        // One chunk per place (its first entry), in order of place; a chunk without bytes shares none.
        std::vector<size_t> chunks;
        for (size_t k = 0; k < order.size(); ++k)
            if (entries[order[k]].size > 0 && (k == 0 || place(order[k]) != place(order[k - 1]))) chunks.push_back(order[k]);
        std::vector<bool> alone(entries.size(), false);
        int64_t reach = std::numeric_limits<int64_t>::min();  // the furthest end of the chunks before
        for (size_t k = 0; k < chunks.size(); ++k) {
            const LXBChunkEntry& chunk = entries[chunks[k]];
            const int64_t chunkEnd = chunk.offset + chunk.size;
            const bool after = k + 1 < chunks.size() && entries[chunks[k + 1]].offset < chunkEnd;
            alone[chunks[k]] = reach <= chunk.offset && !after;
            reach = std::max(reach, chunkEnd);
        }
        for (size_t i = 0; i < entries.size(); ++i) {
            if (!alone[i]) continue;
            const LXBChunkEntry& chunk = entries[i];
            const int64_t begin = chunk.offset - mStoredAt;
            Region(begin, std::min(end, begin + chunk.size), mesh && chunk.id == kTexture, depth + 1);
        }
    }

    // The entries of a damaged index at `at` that are entries: those before every chunk the earlier
    // ones point at, and before `bound` (the next container).
    void DamagedIndex(int64_t at, int64_t bound) {
        if (!HasMagic(at, bound)) return;
        int64_t data = std::numeric_limits<int64_t>::max();
        for (int64_t i = 0; i < int64_t(Count(at)); ++i) {
            const int64_t slot = at + 8 + 32 * i;
            if (slot + 32 > bound || slot + 32 > data) break;
            const int64_t offset = Entry(at, i).offset;
            if (offset > mStoredAt + slot) data = std::min(data, offset - mStoredAt);
            Move(at, i);
        }
    }

    std::string& mBytes;
    const int64_t mStoredAt;
    const int64_t mShift;
};

// Why the container at the input position is not one that a project file holds (empty when it is
// one); the input stays at it.
std::string ProjectContainerProblem(LXBChunkFile& file, uint32_t& count, uint8_t& kind) {
    if (!file.PeekHeader(count, kind)) return file.Problem();
    if (kind != static_cast<uint8_t>(LXBKind::eText) && kind != static_cast<uint8_t>(LXBKind::eMesh))
        return "a container of kind " + std::to_string(kind) + ", which a project file does not hold";
    return std::string();
}

// Writes a mesh container kept as stored at the output position, its offsets moved to where it now
// lies; a name changed since goes in a chunk appended to it, which its name entries then point at.
// The other bytes are written as they were stored.
bool WriteUnreadMesh(StreamHolder* holder, const LXBUnreadMesh& mesh) {
    std::ostream* out = holder->OutputStream();
    if (!out) return false;
    const int64_t at = static_cast<int64_t>(out->tellp());
    if (at < 0 || mesh.bytes.size() < sizeof(LXBHeader)) return false;
    std::string bytes = mesh.bytes;
    const uint32_t count = Load<LXBHeader>(bytes, 0).count;
    if (8 + 32 * int64_t(count) > int64_t(bytes.size())) return false;
    RelocateLXBContainers(bytes, mesh.position, at);
    if (mesh.name != mesh.storedName) {
        const uint64_t length = mesh.name.size();
        std::string nameChunk(reinterpret_cast<const char*>(&length), sizeof length);
        nameChunk += mesh.name;
        for (uint32_t i = 0; i < count; ++i) {
            auto entry = Load<LXBChunkEntry>(bytes, 8 + 32 * size_t(i));
            if (entry.id != kName) continue;
            entry.offset = at + int64_t(mesh.bytes.size());
            entry.size = int64_t(nameChunk.size());
            Store(bytes, 8 + 32 * size_t(i), entry);
        }
        bytes += nameChunk;
    }
    out->write(bytes.data(), std::streamsize(bytes.size()));
    return static_cast<bool>(*out);
}

}  // namespace

void RelocateLXBContainers(std::string& bytes, int64_t storedAt, int64_t writtenAt) {
    if (storedAt == writtenAt) return;
    Relocator(bytes, storedAt, writtenAt - storedAt).Region(0, int64_t(bytes.size()), true, 0);
}

bool WriteLXBImage(StreamHolder* holder, const LMXImage* image) {
    if (!holder || !image) return false;
    LXBChunkFile file(holder);
    if (!file.WriteHeader(2, LXBKind::eImage)) return false;
    file.BeginChunk();
    const uint32_t size[2] = {image->width, image->height};
    file.WriteBytes(size, sizeof size);
    file.WriteBytes(&image->format, sizeof image->format);
    file.EndChunk(kImageSize);
    file.BeginChunk();
    file.WriteCounted(image->pixels.data(), image->pixels.size(), 1);
    file.EndChunk(kImagePixels);
    return true;
}

bool ReadLXBImage(StreamHolder* holder, LMXImage* image) {
    if (!holder || !image) return false;
    return ReadImageContainer(holder, image, -1);
}

bool WriteLXBMesh(StreamHolder* holder, const LMXMesh* mesh, const LMXImage* texture, const std::string& name,
                  const Mat4& transform) {
    if (!holder || !mesh) return false;
    std::string problem;
    if (!MeshIsConsistent(mesh->vertices, mesh->faces, mesh->normals, mesh->colours, mesh->texcoords, problem)) {
        LogError("Mesh \"" + name + "\" not written: " + problem);
        return false;
    }
    const uint32_t count = 2 + !mesh->vertices.empty() + !mesh->faces.empty() + !mesh->normals.empty() +
                           !mesh->colours.empty() + !mesh->texcoords.empty() + (texture != nullptr);
    LXBChunkFile file(holder);
    if (!file.WriteHeader(count, LXBKind::eMesh)) return false;
    file.BeginChunk();
    file.WriteCounted(name.data(), name.size(), 1);
    file.EndChunk(kName);
    file.BeginChunk();
    file.WriteBytes(transform.m, sizeof transform.m);
    file.EndChunk(kTransform);
    WriteArrayChunk(file, kVertices, mesh->vertices);
    WriteArrayChunk(file, kFaces, mesh->faces);
    WriteArrayChunk(file, kNormals, mesh->normals);
    WriteArrayChunk(file, kColours, mesh->colours);
    WriteArrayChunk(file, kTexcoords, mesh->texcoords);
    if (texture) {
        file.BeginChunk();
        WriteLXBImage(holder, texture);
        file.EndChunk(kTexture);
    }
    return true;
}

bool ReadLXBMesh(StreamHolder* holder, LMXMesh* mesh, LMXImage* texture, std::string* name, Mat4* transform) {
    if (!holder || !mesh) return false;
    LXBChunkFile file(holder);
    uint32_t count = 0;
    uint8_t kind = 0, version = 0;
    if (!file.ReadHeader(count, kind, version) || kind != static_cast<uint8_t>(LXBKind::eMesh)) return false;

    // Everything goes into local records first, so that a damaged container changes nothing.
    LMXMesh read;
    bool has[9] = {};
    std::string readName;
    Mat4 readTransform;
    LMXImage readTexture;
    if (texture) readTexture = *texture;
    for (uint32_t i = 0; i < count; ++i, file.NextChunk()) {
        LXBChunkEntry entry;
        file.GetEntry(static_cast<int>(i), entry);
        if (entry.id < kName || entry.id > kTexture) continue;
        if (!file.SeekChunk()) return false;
        bool ok = true;
        switch (entry.id) {
            case kName: ok = file.ReadCounted(readName); break;
            case kTransform: ok = file.ReadBytes(readTransform.m, sizeof readTransform.m); break;
            case kVertices: ok = file.ReadCounted(read.vertices); break;
            case kFaces: ok = file.ReadCounted(read.faces); break;
            case kNormals: ok = file.ReadCounted(read.normals); break;
            case kColours: ok = file.ReadCounted(read.colours); break;
            case kTexcoords: ok = file.ReadCounted(read.texcoords); break;
            case kTexture:
                if (!ReadImageContainer(holder, &readTexture, file.ChunkEnd())) {
                    LogError("The texture of a mesh could not be read; the mesh is kept without it");
                    readTexture = texture ? *texture : LMXImage{};
                    continue;
                }
                break;
        }
        if (!ok) {
            LogError("LXB mesh is damaged: a chunk could not be read");
            return false;
        }
        has[entry.id] = true;
    }
    auto pick = [&](int id, auto& fromFile, auto& current) -> auto& { return has[id] ? fromFile : current; };
    std::string problem;
    if (!MeshIsConsistent(pick(kVertices, read.vertices, mesh->vertices), pick(kFaces, read.faces, mesh->faces),
                          pick(kNormals, read.normals, mesh->normals), pick(kColours, read.colours, mesh->colours),
                          pick(kTexcoords, read.texcoords, mesh->texcoords), problem)) {
        LogError("LXB mesh is damaged: " + problem);
        return false;
    }
    if (has[kVertices]) mesh->vertices = std::move(read.vertices);
    if (has[kFaces]) mesh->faces = std::move(read.faces);
    if (has[kNormals]) mesh->normals = std::move(read.normals);
    if (has[kColours]) mesh->colours = std::move(read.colours);
    if (has[kTexcoords]) mesh->texcoords = std::move(read.texcoords);
    if (has[kName] && name) *name = std::move(readName);
    if (has[kTransform] && transform) *transform = readTransform;
    if (has[kTexture] && texture) *texture = std::move(readTexture);
    file.SeekEnd();
    return true;
}

bool WriteLXBFile(StreamHolder* holder, const std::vector<LMXMeshExt*>& meshes, const std::string& text,
                  const LXBUnread* unread) {
    if (!holder) return false;
    for (const LMXMeshExt* mesh : meshes) {
        if (!mesh) continue;
        const LMXImage* texture = mesh->texture.pixels.empty() ? nullptr : &mesh->texture;
        if (!WriteLXBMesh(holder, mesh, texture, mesh->name, mesh->GetModelMatrix())) return false;
    }
    if (unread)
        for (const LXBUnreadMesh& mesh : unread->meshes)
            if (!mesh.omitted && !WriteUnreadMesh(holder, mesh)) return false;
    if (!text.empty()) {
        LXBChunkFile file(holder);
        if (!file.WriteHeader(1, LXBKind::eText)) return false;
        file.BeginChunk();
        file.WriteCounted(text.data(), text.size(), 1);
        file.EndChunk(1);
    }
    if (unread && !unread->rest.empty()) {
        // Every container of the rest moves with it, so that it stops a reader here as it did where
        // it was stored, and what lies past that place stays where its offsets say.
        std::ostream* out = holder->OutputStream();
        const std::streampos at = out ? out->tellp() : std::streampos(-1);
        if (at == std::streampos(-1)) return false;
        std::string rest = unread->rest;
        RelocateLXBContainers(rest, unread->restPosition, static_cast<int64_t>(at));
        if (!out->write(rest.data(), std::streamsize(rest.size()))) return false;
    }
    return true;
}

bool SaveLXBFile(const std::string& path, const std::vector<LMXMeshExt*>& meshes, const std::string& text,
                 const LXBUnread* unread) {
    return WriteFileAtomically(path, [&](StreamHolder& holder) { return WriteLXBFile(&holder, meshes, text, unread); });
}

std::string LXBProjectFileProblem(StreamHolder* holder) {
    if (!holder || !holder->InputStream()) return "it could not be read";
    if (holder->Size() == 0) return "it is empty";
    std::istream& in = *holder->InputStream();
    in.clear();
    const std::streampos start = in.tellg();
    LXBChunkFile file(holder);
    uint32_t count = 0;
    uint8_t kind = 0;
    const std::string problem = ProjectContainerProblem(file, count, kind);
    in.clear();
    in.seekg(start);
    return problem.empty() ? problem : "from byte 0 on, it could not be read: " + problem;
}

bool ReadLXBFile(StreamHolder* holder, const LXBMeshFactory& factory, std::vector<LMXMeshExt*>& meshes,
                 std::string& text, const std::string& path, LXBUnread* unread, const LXBMeshFilter& takes) {
    if (!factory || !holder || !holder->InputStream()) return false;
    std::istream& in = *holder->InputStream();
    in.clear();
    const std::streampos start = in.tellg();
    if (start == std::streampos(-1)) return false;
    const int64_t end = static_cast<int64_t>(start) + static_cast<int64_t>(holder->Size());
    bool readAny = false;
    const std::string reading = "Reading " + (path.empty() ? std::string("an LXB file") : path);
    LXBUnread left;
    bool whole = true;
    int meshNumber = 0;
    for (;;) {
        in.clear();
        const int64_t at = static_cast<int64_t>(in.tellg());
        if (at < 0 || at >= end) break;
        LXBChunkFile file(holder);
        uint32_t count = 0;
        uint8_t kind = 0;
        const std::string problem = ProjectContainerProblem(file, count, kind);
        if (!problem.empty()) {
            LogError(reading + ": from byte " + std::to_string(at) + " on, it could not be read: " + problem);
            left.restPosition = at;
            left.restProblem = problem;
            if (unread) whole = ReadSpan(in, at, end, left.rest);
            break;
        }
        const int64_t next = file.ContainerEnd();
        if (kind == static_cast<uint8_t>(LXBKind::eText)) {
            uint8_t version = 0;
            std::string read;
            if (file.ReadHeader(count, kind, version) && file.SeekChunk(0) && file.ReadCounted(read)) {
                text = std::move(read);
                readAny = true;
            } else {
                LogError(reading + ": its project text is damaged and was skipped");
            }
        } else {
            LMXMeshExt read;
            Mat4 transform;
            ++meshNumber;
            bool taken = false, accepted = false;
            // A container without a chunk gives no mesh; it is kept as stored like a damaged one.
            const bool intact = count > 0 && ReadLXBMesh(holder, &read, &read.texture, &read.name, &transform);
            const std::string name = intact ? read.name : StoredMeshName(holder, at);
            const std::string label = reading + ": mesh " + (name.empty() ? std::to_string(meshNumber) : "'" + name + "'");
            if (!intact) {
                LogError(label + (count == 0 ? " holds no chunk and was skipped" : " is damaged and was skipped"));
            } else if ((accepted = AcceptPlacedMeshValues(label, read, transform))) {
                if (LMXMeshExt* target = !takes || takes(read.name) ? factory() : nullptr) {
                    target->vertices = std::move(read.vertices);
                    target->faces = std::move(read.faces);
                    target->normals = std::move(read.normals);
                    target->colours = std::move(read.colours);
                    target->texcoords = std::move(read.texcoords);
                    target->texture = std::move(read.texture);
                    target->name = std::move(read.name);
                    target->SetModelMatrix(transform);
                    meshes.push_back(target);
                    taken = true;
                }
                readAny = true;
            }
            if (!taken && unread) {
                LXBUnreadMesh kept;
                kept.name = kept.storedName = name;
                kept.number = meshNumber;
                kept.position = at;
                kept.declined = accepted;
                if (ReadSpan(in, at, next, kept.bytes))
                    left.meshes.push_back(std::move(kept));
                else
                    whole = false;
            }
        }
        // Every container ends where its last chunk ends, also when that chunk was skipped; the
        // index checks guarantee this lies past the header, so the loop always moves forward.
        in.clear();
        in.seekg(next);
        if (in.fail()) {
            whole = false;
            break;
        }
    }
    if (unread) {
        left.whole = whole;
        *unread = std::move(left);
    }
    return readAny;
}

}  // namespace LMX
