// Wavefront OBJ: read through tinyobjloader into one mesh (vertices split where their corners
// disagree on normal or texture coordinate), written as text with faces that refer to the
// normals and texture coordinates written.
#pragma once

#include "framework/mesh.h"

namespace LMX {

class StreamHolder;

bool ReadOBJ(StreamHolder& holder, LMXMesh& mesh);
bool WriteOBJ(StreamHolder& holder, const LMXMesh& mesh);

}  // namespace LMX
