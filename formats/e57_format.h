// The "e57 Mesh" format: E57 point clouds read into a mesh (every 3D scan, posed, with normals
// and colours when the scans carry them) and a mesh written as one scan. Both share the import
// side data (ImportSourceState): the global offset of far-from-origin files and the scan
// number of each point.
#pragma once

#include <string>

#include "formats/format_registry.h"

namespace LMX {

// Fills `format` with the "e57 Mesh" entry (extension "e57") and returns it.
MeshFormat& MakeE57Format(MeshFormat& format);
// False with a log line for a file that cannot be read, a scan without coordinates or a file
// without any valid point; the current import record is then reset. A point the file marks as
// having no position (its invalid state is not 0) is left out, and a log line counts them; a
// coordinate that is NaN or infinite is kept as read, for the import's check to refuse the file.
bool ReadE57(const std::string& path, LMXMesh& mesh);
// False for a mesh without vertices (no file is created) or a file that cannot be written.
bool WriteE57(const std::string& path, const LMXMesh& mesh);

}  // namespace LMX
