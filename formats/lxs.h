// LXS: the framework's binary scan-mesh format (an 80-byte header, then eight arrays).
#pragma once

#include <string>

#include "framework/mesh.h"

namespace LMX {

class StreamHolder;

// False for a version other than 9 and for counts the stream cannot hold (nothing is sized from
// them); attribute arrays whose count differs from the vertex count, and faces that name missing
// vertices, are dropped with a log line. The log lines name `path`, the file read (empty: "LXS
// file" stands there). Positions, stored as doubles, keep a far offset (FarOffset).
bool ReadLXS(StreamHolder& holder, LMXMesh& mesh, const std::string& path = std::string());
// Positions are written as doubles, with the offset of the import's current record added.
bool WriteLXS(StreamHolder& holder, const LMXMesh& mesh);

}  // namespace LMX
