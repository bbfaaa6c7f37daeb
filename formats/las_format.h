// The "LAS Mesh" format: LAS and LAZ point clouds read into a mesh (coordinates and colours,
// points of unwanted classes left out) and a mesh written as a LAS 1.2 file. Both share the
// import side data (ImportSourceState): the class filter, the global offset of far-from-origin
// files and the class of each point.
#pragma once

#include <string>

#include "formats/format_registry.h"

namespace LMX {

// Fills `format` with the "LAS Mesh" entry (extensions "las" and "laz") and returns it.
MeshFormat& MakeLASFormat(MeshFormat& format);
// False with a log line for a file that cannot be read or whose points are all filtered out;
// the current import record is then reset.
bool ReadLAS(const std::string& path, LMXMesh& mesh);
// False for a mesh without vertices (no file is created) or a file that cannot be written.
// The extension chooses compressed ("laz") or plain output.
bool WriteLAS(const std::string& path, const LMXMesh& mesh);
// The finest power-of-ten step (in float32) for which min / step and max / step stay within
// +-2^31. A flat axis at 0, which any step stores, gets 0.001.
float ChooseLASScale(float min, float max);

}  // namespace LMX
