// The one rule for numbers a reader takes from a file that the mesh cannot hold: a value that is
// infinite or NaN, or a number beyond the single-precision range the mesh keeps (readers turn it
// into an infinity). The same for every reader and every attribute:
// - positions: the file is refused with the reason (NotFinitePointsReason), as a point without a
//   place cannot be drawn, measured or kept;
// - normals: every normal of the file is left out, with one log line that names how many were
//   not finite; a mesh gets its normals computed afresh from its faces, as for a file without
//   normals, and a point cloud keeps none;
// - colours given as real numbers: every colour of the file is left out, with one log line that
//   names how many were not finite.
// Whatever the readers turn into bytes (colours) is counted by them as they convert; positions
// and normals are counted on the mesh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/mesh.h"

namespace LMX {

// How many of the points have a coordinate that is not a finite number.
uint64_t CountNotFinite(const Vec3* points, size_t count);
// How many of the values are not finite numbers.
uint64_t CountNotFinite(const float* values, size_t count);
uint64_t CountNotFinite(const double* values, size_t count);

// "1 of its 100 points has a coordinate that is ...": the reason a file is refused for.
std::string NotFinitePointsReason(uint64_t notFinite, uint64_t points);

// The log line of normals left out: `notFinite` of the file's `normals` were not finite;
// `computed` when the mesh's normals were computed afresh from its faces.
void LogNormalsLeftOut(const std::string& source, uint64_t notFinite, uint64_t normals, bool computed);
// When a normal of the mesh is not finite: drops them all, computes them afresh from the faces
// of a mesh (a point cloud keeps none), and logs "<source>: ...". Returns how many normals were
// not finite (0: nothing changed).
uint64_t LeaveOutNotFiniteNormals(LMXMesh& mesh, const std::string& source);

// A reader that turned `colours` colours given as real numbers into bytes, of which `notFinite`
// had a value that is not a finite number: when there was one, every colour of the mesh is
// dropped and the log says "<source>: ...". True when the colours stay.
bool KeepColoursIfFinite(LMXMesh& mesh, uint64_t notFinite, uint64_t colours, const std::string& source);

// The check of what a reader returned from the file at `path`, for every reader: the file is
// refused (mesh emptied, the import's current record dropped, the reason logged) when a
// coordinate is not a finite number or a point lies farther from the origin than any survey, in
// the unit of the files being read (the vertices plus the offset the reader took away); normals
// that are not finite are left out as above. True when the mesh is usable. A point that its
// format marks as having no position (E57's invalid states) is the reader's to leave out with a
// log line that counts them; a NaN or infinite number never stands for that.
bool AcceptFileValues(const std::string& path, LMXMesh& mesh);

}  // namespace LMX
