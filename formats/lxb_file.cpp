#include "formats/lxb_file.h"

#include <algorithm>
#include <cstring>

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

}  // namespace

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

bool WriteLXBFile(StreamHolder* holder, const std::vector<LMXMeshExt*>& meshes, const std::string& text) {
    if (!holder) return false;
    for (const LMXMeshExt* mesh : meshes) {
        if (!mesh) continue;
        const LMXImage* texture = mesh->texture.pixels.empty() ? nullptr : &mesh->texture;
        if (!WriteLXBMesh(holder, mesh, texture, mesh->name, mesh->GetModelMatrix())) return false;
    }
    if (!text.empty()) {
        LXBChunkFile file(holder);
        if (!file.WriteHeader(1, LXBKind::eText)) return false;
        file.BeginChunk();
        file.WriteCounted(text.data(), text.size(), 1);
        file.EndChunk(1);
    }
    return true;
}

bool SaveLXBFile(const std::string& path, const std::vector<LMXMeshExt*>& meshes, const std::string& text) {
    return WriteFileAtomically(path, [&](StreamHolder& holder) { return WriteLXBFile(&holder, meshes, text); });
}

bool ReadLXBFile(StreamHolder* holder, const LXBMeshFactory& factory, std::vector<LMXMeshExt*>& meshes,
                 std::string& text, const std::string& path) {
    if (!factory || !holder || !holder->InputStream()) return false;
    std::istream& in = *holder->InputStream();
    bool readAny = false;
    const std::string reading = "Reading " + (path.empty() ? std::string("an LXB file") : path);
    size_t meshNumber = 0;
    for (;;) {
        in.clear();
        if (holder->Size() == 0) break;
        LXBChunkFile file(holder);
        uint32_t count = 0;
        uint8_t kind = 0;
        if (!file.PeekHeader(count, kind)) break;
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
        } else if (kind == static_cast<uint8_t>(LXBKind::eMesh)) {
            LMXMeshExt read;
            Mat4 transform;
            ++meshNumber;
            if (!ReadLXBMesh(holder, &read, &read.texture, &read.name, &transform)) {
                LogError(reading + ": its mesh " + std::to_string(meshNumber) + " is damaged and was skipped");
            } else if (AcceptPlacedMeshValues(reading + ": mesh " +
                                                  (read.name.empty() ? std::to_string(meshNumber) : "'" + read.name + "'"),
                                              read, transform)) {
                if (LMXMeshExt* target = factory()) {
                    target->vertices = std::move(read.vertices);
                    target->faces = std::move(read.faces);
                    target->normals = std::move(read.normals);
                    target->colours = std::move(read.colours);
                    target->texcoords = std::move(read.texcoords);
                    target->texture = std::move(read.texture);
                    target->name = std::move(read.name);
                    target->SetModelMatrix(transform);
                    meshes.push_back(target);
                }
                readAny = true;
            }
        } else {
            break;
        }
        // Every container ends where its last chunk ends, also when that chunk was skipped; the
        // index checks guarantee this lies past the header, so the loop always moves forward.
        in.clear();
        in.seekg(next);
        if (in.fail()) break;
    }
    return readAny;
}

}  // namespace LMX
