// glTF 2.0 files, as JSON text (.gltf) or binary (.glb), parsed and written by tinygltf. The
// reader takes the first node of the default scene with its subtree into one mesh; the writer
// stores one triangle mesh with its normals.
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
bool ReadGltfStream(StreamHolder& holder, LMXMesh& mesh, uint64_t extra, bool binary, const std::string& baseDir);
// Appends the node's subtree (children first, then its own primitives, all moved by its
// "matrix"); false for data the reader cannot take (bad indices, accessors outside their buffers,
// unsupported component types, node cycles).
bool ImportGltfNode(const tinygltf::Model& model, int node, LMXMeshExt& mesh);
bool BuildGltfModel(tinygltf::Model& model, const LMXMesh& mesh);
bool SaveGltfFile(const std::string& path, const LMXMesh& mesh, bool binary);
bool WriteGltfStream(StreamHolder& holder, const LMXMesh& mesh, bool binary);

}  // namespace LMX
