// Contents of the LXB containers: images, meshes and the project text, and the project file, a
// run of mesh containers followed by at most one text container.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/image.h"
#include "framework/math.h"
#include "framework/mesh.h"

namespace LMX {

class StreamHolder;

bool WriteLXBImage(StreamHolder* holder, const LMXImage* image);
// False for a container that is not an image, is damaged, or whose pixel bytes are fewer than its
// size needs (the image is then unchanged).
bool ReadLXBImage(StreamHolder* holder, LMXImage* image);

// One mesh container. False (nothing written) for a mesh whose faces refer to missing vertices or
// whose attribute arrays do not match its vertex count, since such a file could not be read back.
bool WriteLXBMesh(StreamHolder* holder, const LMXMesh* mesh, const LMXImage* texture, const std::string& name,
                  const Mat4& transform);
// Reads one mesh container. Arrays, name and transform whose chunks are absent keep what they
// held. On failure (damaged container, face index out of range, attribute array of the wrong
// length) nothing is changed. A damaged texture is dropped with a log line; the mesh is kept.
bool ReadLXBMesh(StreamHolder* holder, LMXMesh* mesh, LMXImage* texture, std::string* name, Mat4* transform);

// A mesh container of a project file that its reader did not take (damaged contents, or values
// every reader refuses), kept as stored so that a save can write it back.
struct LXBUnreadMesh {
    std::string name;        // the name it goes by: the stored one, until its owner renames it
    std::string storedName;  // the name its container stores; empty when that could not be read
    int number = 0;          // its place among the file's meshes, from 1
    std::string bytes;       // header, index and chunks as stored
    int64_t position = 0;    // where it began in its file (its index's offsets are absolute)
    std::string record;      // its member of the project text's display records (JSON), or empty
    bool omitted = false;    // set by its owner: writes leave it out (it stays here)
    bool declined = false;   // it was read whole: its reader did not take it (LXBMeshFilter)
};

// What the reader of a project file did not take.
struct LXBUnread {
    std::vector<LXBUnreadMesh> meshes;
    // The bytes from the first place that holds no container the reader could delimit (a damaged
    // index, bytes that are not a container, a container kind that a project file does not hold)
    // to the end, as stored, and where they began.
    std::string rest;
    int64_t restPosition = 0;
    std::string restProblem;
    // The reader went through the whole file: what it did not take is all here.
    bool whole = false;
    // The file's project text as stored (its last text container before the rest; set by the
    // project file's readers above this layer), and whether it was applied to the session when the
    // file was read (set by its owner): a save writes the members no reader applies as stored and,
    // when the text was never applied, its geometry, saved views and display settings as a load
    // would have given them to the session (SaveProjectFile).
    std::string text;
    bool textApplied = false;

    // No mesh that a write would take, and no rest.
    bool NothingToWrite() const {
        for (const LXBUnreadMesh& mesh : meshes)
            if (!mesh.omitted) return false;
        return rest.empty();
    }
};

// Moves the chunk offsets of every container that `bytes` holds (and of the containers nested in
// their chunks), stored from `storedAt` on, so that they read where `writtenAt` puts them: the
// containers a reader takes, the index of one it stops at (so that it stops a reader there again),
// and the containers laid out past it. No other byte changes.
void RelocateLXBContainers(std::string& bytes, int64_t storedAt, int64_t writtenAt);

// Project file: one mesh container per non-null pointer (texture only when it has pixel bytes),
// then, when `unread` is given, its meshes not omitted, as stored (their indexes moved to where
// they are now written, and a name changed since the read put in a chunk of its own), then a text
// container when the text is not empty, then the unread rest as stored (its containers moved, see
// RelocateLXBContainers): a reader takes the meshes and the text before it and stops there again.
bool WriteLXBFile(StreamHolder* holder, const std::vector<LMXMeshExt*>& meshes, const std::string& text,
                  const LXBUnread* unread = nullptr);
// Writes the project file through a temporary file that replaces the target only on success.
bool SaveLXBFile(const std::string& path, const std::vector<LMXMeshExt*>& meshes, const std::string& text,
                 const LXBUnread* unread = nullptr);

// Why the stream at its input position is not a project file a reader can start on (empty, not an
// LXB container, a damaged index, a container of a kind a project file does not hold); empty when
// it is one. The input position is kept.
std::string LXBProjectFileProblem(StreamHolder* holder);

// Creates the record a mesh read from a project file goes into (for example a new entity's mesh).
using LXBMeshFactory = std::function<LMXMeshExt*()>;
// Whether the reader takes a mesh read whole, by the name its container stores; one it does not
// take is kept in `unread` as stored (declined), as one that could not be read.
using LXBMeshFilter = std::function<bool(const std::string& storedName)>;
// Reads the containers of a project file: each mesh read whole is moved into a record from the
// factory and appended to `meshes`; a damaged mesh, and one whose values every reader refuses
// (AcceptPlacedMeshValues: a coordinate or its placement not a finite number, a point beyond any
// survey), and a mesh container without any chunk, is skipped with a log line and never reaches
// the factory; attributes that are not
// finite are left out with a line. The lines name `path` (the file read) and the mesh. Reading
// stops, with a line that says where and why, at the first place that holds no container of a
// project file. The last text container replaces `text`. With `unread`, the meshes not taken
// (a factory that gives no record takes none) and the bytes from where reading stopped are kept
// there as stored (their display records are the caller's to add). With `takes`, a mesh read whole
// reaches the factory only when the filter takes it. True when a mesh or a text was read.
bool ReadLXBFile(StreamHolder* holder, const LXBMeshFactory& factory, std::vector<LMXMeshExt*>& meshes,
                 std::string& text, const std::string& path = std::string(), LXBUnread* unread = nullptr,
                 const LXBMeshFilter& takes = nullptr);

}  // namespace LMX
