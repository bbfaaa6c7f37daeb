// glTF 2.0 files, as JSON text (.gltf) or binary (.glb), parsed and written by tinygltf. The
// reader takes every root node of the default scene (the first scene when the file names none)
// with its subtree into one mesh, each node placed in its parent's space; the writer stores one
// triangle mesh with its normals on one node without a placement.
#pragma once

#include <cstdint>
#include <string>

#include "framework/mesh.h"

namespace tinygltf {
class Model;
}

namespace LMX {

class StreamHolder;

// `extra`, when not zero, is the address of an LMXImage that receives the file's first image.
bool ReadGltfFile(const std::string& path, LMXMesh& mesh, uint64_t extra, bool binary);
// The log lines name `path`, the file read (empty: "glTF file" stands there).
bool ReadGltfStream(StreamHolder& holder, LMXMesh& mesh, uint64_t extra, bool binary, const std::string& baseDir,
                    const std::string& path = std::string());
// Appends the default scene's geometry in scene space: each node placed by its "matrix", or by
// translation x rotation x scale (rotation a quaternion x, y, z, w) when it has none, after its
// parent's placement; normals follow by the inverse transpose and stay unit length, and a
// mirroring placement turns its triangles' corners around. Depth-first: a node's own primitives,
// then its children in order, roots in the scene's order. False, with the reason in `why`, for
// what the reader cannot take: no scene, bad indices, accessors outside their buffers,
// unsupported component types, a node reached twice (cycles, shared children), placement values
// that are not finite or not of their size, a zero-length quaternion, a projective matrix, and
// placements that carry a vertex beyond single precision. `mesh` may hold part of the scene then.
bool ImportGltfScene(const tinygltf::Model& model, LMXMeshExt& mesh, std::string& why,
                     const std::string& source = "glTF file");
bool BuildGltfModel(tinygltf::Model& model, const LMXMesh& mesh);
bool SaveGltfFile(const std::string& path, const LMXMesh& mesh, bool binary);
bool WriteGltfStream(StreamHolder& holder, const LMXMesh& mesh, bool binary);

}  // namespace LMX
