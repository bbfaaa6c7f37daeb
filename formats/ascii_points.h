// Line-oriented point files: plain coordinate lists (asc, txt, csv), OBC point lists (read only)
// and PTS (a count line, then points with optional intensity and colour). Readers append to the
// given mesh; every attribute they fill keeps one element per vertex.
#pragma once

#include <string>

#include "framework/mesh.h"

namespace LMX {

class StreamHolder;

// Lines of 3 tokens are points, of 6 tokens points with normals; other lines are skipped.
// True when the mesh holds at least one vertex afterwards; false (and logged) for a number that
// does not convert.
bool ReadAsciiPoints(StreamHolder& holder, LMXMesh& mesh, const std::string& separators);
bool WriteAsciiPoints(StreamHolder& holder, const LMXMesh& mesh, const std::string& separator);
bool ReadOBC(StreamHolder& holder, LMXMesh& mesh, bool acceptLowIds, int minField8);
bool ReadPTS(StreamHolder& holder, LMXMesh& mesh);
bool WritePTS(StreamHolder& holder, const LMXMesh& mesh);

}  // namespace LMX
