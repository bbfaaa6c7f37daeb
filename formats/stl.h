// STL: the plain triangle-soup format. Both readers give every facet three vertices of its own.
#pragma once

#include <string>

#include "framework/mesh.h"

namespace LMX {

class StreamHolder;

// Text form, facets taken by line position. False for anything that is not a text STL (the router
// then tries the binary reader on the same stream) and for malformed numbers or lines.
bool ReadSTLAscii(StreamHolder& holder, LMXMesh& mesh);
// Binary form. False when the facet count does not fit the bytes that follow the header. The log
// lines name `path`, the file read (empty: "STL file" stands there).
bool ReadSTLBinary(StreamHolder& holder, LMXMesh& mesh, const std::string& path = std::string());
// Always the binary form. False for a mesh without faces or with a face index out of range.
bool WriteSTLBinary(StreamHolder& holder, const LMXMesh& mesh);

}  // namespace LMX
