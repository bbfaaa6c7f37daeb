// STL: the plain triangle-soup format. Both readers give every facet three vertices of its own.
#pragma once

#include <string>

#include "framework/mesh.h"

namespace LMX {

class StreamHolder;

// Text form, read by its keywords in any case of their letters ("solid", "SOLID"), every solid of
// the file; a file of complete facets is read without its "endsolid". Coordinates far from the
// origin keep the import's offset, as every reader's do. False for anything that is not a text
// STL (`why` left empty: the router then tries the binary reader on the same stream), and for a
// text STL it cannot read, `why` then saying what it found ("it starts as text STL but holds no
// complete facet: line 6 holds ..."; text in UTF-16). The mesh is changed only by a read. What
// follows an "endsolid" other than another solid is not read, with a log line naming `path`.
bool ReadSTLAscii(StreamHolder& holder, LMXMesh& mesh, std::string* why = nullptr,
                  const std::string& path = std::string());
// Whether the stream's count at byte 80 announces exactly the facets its bytes hold, as binary
// STL lays them out (a binary file whose header starts with "solid" included). Leaves the stream
// at its start.
bool IsBinarySTLLayout(StreamHolder& holder);
// Binary form. False when the facet count does not fit the bytes that follow the header. The log
// lines name `path`, the file read (empty: "STL file" stands there).
bool ReadSTLBinary(StreamHolder& holder, LMXMesh& mesh, const std::string& path = std::string());
// Always the binary form. False for a mesh without faces or with a face index out of range.
bool WriteSTLBinary(StreamHolder& holder, const LMXMesh& mesh);

}  // namespace LMX
