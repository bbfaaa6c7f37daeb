// PLY mesh files: any of the three encodings read into an LMXMesh; binary little-endian written.
#pragma once

#include <string>

#include "framework/mesh.h"

namespace LMX {

class StreamHolder;

// Reads the "vertex" and "face" elements of a PLY file; faces with more than three corners are
// split into triangle fans, faces that name a missing vertex are dropped (and logged). Double
// positions far from the origin are stored relative to an offset, as the LAS and E57 readers store
// them, and the offset is left in the import's current record. The log lines name `path`, the file
// read (empty: "PLY file" stands there).
bool ReadPLY(StreamHolder& holder, LMXMesh& mesh, const std::string& path = std::string());
// Binary little-endian PLY: positions, then normals, colours and texture coordinates when the
// mesh has exactly one per vertex, then triangles. Positions are float, or double with the offset
// of the import's current record added when it is not zero.
bool WritePLY(StreamHolder& holder, const LMXMesh& mesh);

}  // namespace LMX
