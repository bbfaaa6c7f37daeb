// Wavefront OBJ: read through tinyobjloader into one mesh (vertices split where their corners
// disagree on normal or texture coordinate), written as text with faces that refer to the
// normals and texture coordinates written.
#pragma once

#include <string>

#include "framework/mesh.h"

namespace LMX {

class StreamHolder;

// Positions are read in double precision and keep the import's far offset (FarOffset); a face of
// more than three corners refuses the file, and so does text in UTF-16, each named. The log lines
// name `path`, the file read (empty: "OBJ file" stands there).
bool ReadOBJ(StreamHolder& holder, LMXMesh& mesh, const std::string& path = std::string());
bool WriteOBJ(StreamHolder& holder, const LMXMesh& mesh);

}  // namespace LMX
