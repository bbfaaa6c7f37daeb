// PLY mesh files: any of the three encodings read into an LMXMesh; binary little-endian written.
#pragma once

#include <string>

#include "framework/mesh.h"

namespace LMX {

class StreamHolder;

// Reads the "vertex" and "face" elements of a PLY file; faces with more than three corners are
// split into triangle fans, faces that name a missing vertex are dropped (and logged). Double
// positions, and text positions whatever type the header names, far from the origin are stored
// relative to an offset chosen as every reader chooses it (FarOffset), and the offset is left in
// the import's current record. Header and text rows end lines as every text reader does
// (NextLineStart); a file in UTF-16 is refused, naming it. The log lines name `path`, the file read
// (empty: "PLY file" stands there).
bool ReadPLY(StreamHolder& holder, LMXMesh& mesh, const std::string& path = std::string());
// Binary little-endian PLY: positions, then normals, colours and texture coordinates when the
// mesh has exactly one per vertex, then triangles. Positions are float, or double with the offset
// of the import's current record added when it is not zero.
bool WritePLY(StreamHolder& holder, const LMXMesh& mesh);

}  // namespace LMX
