// The format router: reads and writes mesh files through the reader or writer that the file's
// extension names (compared without case). Formats registered at run time come first when the
// router works from a path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/mesh.h"

namespace LMX {

class StreamHolder;

// The built-in extensions, lower case: stl ply lxb obj lxs asc csv pts glb.
const std::vector<std::string>& GetBuiltinExtensions();
bool IsBuiltinExtension(const std::string& text);
bool IsSupportedFile(const std::string& path);

// With a holder: the stream forms; without: the file forms.
bool ReadMesh(const std::string& path, StreamHolder* holder, LMXMesh& mesh, uint64_t extra = 0);
bool WriteMesh(const std::string& path, StreamHolder* holder, const LMXMesh& mesh);

// Whether the writer for this path adds the offset of the import's current record to every vertex
// in double precision (PLY, LAS, LAZ, E57, LXS and the text formats ASC, CSV, PTS and OBJ); the
// other writers (STL, glTF, LXB) write the vertices as they are, in single precision.
bool WriterAddsOffset(const std::string& path);

// Registered formats first, then the built-in reader on a holder opened on the path.
bool ReadMeshFile(const std::string& path, LMXMesh& mesh, uint64_t extra = 0);
// Writes through a temporary file in the same folder that replaces the target only on success:
// a refused or failed write leaves an existing file untouched and creates none.
bool WriteMeshFile(const std::string& path, const LMXMesh& mesh);
// The path is used for its extension (and by readers that open the file themselves). Errors of a
// reader or writer become false and a log line.
bool ReadMeshStream(const std::string& path, StreamHolder* holder, LMXMesh& mesh, uint64_t extra = 0);
bool WriteMeshStream(const std::string& path, StreamHolder* holder, const LMXMesh& mesh);

// One row of the built-in table. Each format adds its rows in formats/format_router.cpp.
struct MeshReadCall {
    const std::string& path;
    StreamHolder& holder;  // open (it has a stream)
    LMXMesh& mesh;
    uint64_t extra;
};
struct MeshWriteCall {
    const std::string& path;
    StreamHolder& holder;  // may be without a stream: the writer then answers false
    const LMXMesh& mesh;
};
struct MeshFormatRow {
    const char* extension;  // lower case, without the dot
    bool listed;            // one of the built-in extensions (table order is list order)
    bool (*read)(const MeshReadCall&);    // null: not readable
    bool (*write)(const MeshWriteCall&);  // null: not writable to a stream
    // Writers that open the file themselves get a temporary path in the target's folder with the
    // target's extension, renamed over the target on success. Null: none.
    bool (*writeFile)(const std::string& path, const LMXMesh& mesh);
};
const std::vector<MeshFormatRow>& BuiltinFormatRows();

}  // namespace LMX
