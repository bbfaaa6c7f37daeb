// Wavefront OBJ: read through tinyobjloader into one mesh (vertices split where their corners
// disagree on normal or texture coordinate), written as text with faces that refer to the
// normals and texture coordinates written.
#pragma once

#include <string>

#include "framework/mesh.h"

namespace LMX {

class StreamHolder;

// The log lines name `path`, the file read (empty: "OBJ file" stands there).
bool ReadOBJ(StreamHolder& holder, LMXMesh& mesh, const std::string& path = std::string());
bool WriteOBJ(StreamHolder& holder, const LMXMesh& mesh);

}  // namespace LMX
