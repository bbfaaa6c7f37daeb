// The one rule for numbers a reader takes from a file that the mesh cannot hold: a value that is
// infinite or NaN, or a number beyond the single-precision range the mesh keeps (readers turn it
// into an infinity). The same for every reader and every attribute:
// - positions: the file is refused with the reason (NotFinitePointsReason), as a point without a
//   place cannot be drawn, measured or kept;
// - normals: every normal of the file is left out, with one log line that names how many were
//   not finite; a mesh gets its normals computed afresh from its faces, as for a file without
//   normals, and a point cloud keeps none;
// - colours given as real numbers: every colour of the file is left out, with one log line that
//   names how many were not finite;
// - texture coordinates: every texture coordinate of the file is left out, with one log line that
//   names how many were not finite.
// A mesh of a project file (LXB: a document's own mesh file, or one imported) follows the same
// rule, its stored placement included: a placement that is not finite refuses that mesh, as a
// coordinate does, and the file's other meshes are kept.
// Whatever the readers turn into bytes (colours) is counted by them as they convert; positions
// and normals are counted on the mesh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/mesh.h"

namespace LMX {

// The opening of a reader's log line: "Reading <path>" for a named file, "<format> file" when the
// caller named none. Every line about what a reader left out or refused opens with it.
std::string ReadingSource(const char* format, const std::string& path);

// How many of the points have a coordinate that is not a finite number.
uint64_t CountNotFinite(const Vec3* points, size_t count);
// How many of the values are not finite numbers.
uint64_t CountNotFinite(const float* values, size_t count);
uint64_t CountNotFinite(const double* values, size_t count);
// How many of the texture coordinates have a value that is not a finite number.
uint64_t CountNotFinite(const Vec2* values, size_t count);

// "1 of its 100 points has a coordinate that is ...": the reason a file is refused for.
std::string NotFinitePointsReason(uint64_t notFinite, uint64_t points);

// The log line of normals left out: `notFinite` of the file's `normals` were not finite;
// `computed` when the mesh's normals were computed afresh from its faces.
void LogNormalsLeftOut(const std::string& source, uint64_t notFinite, uint64_t normals, bool computed);
// When a normal of the mesh is not finite: drops them all, computes them afresh from the faces
// of a mesh (a point cloud keeps none), and logs "<source>: ...". Returns how many normals were
// not finite (0: nothing changed).
uint64_t LeaveOutNotFiniteNormals(LMXMesh& mesh, const std::string& source);

// The log line of texture coordinates left out: `notFinite` of the file's `texcoords` were not finite.
void LogTexcoordsLeftOut(const std::string& source, uint64_t notFinite, uint64_t texcoords);
// When a texture coordinate of the mesh is not finite: drops them all and logs "<source>: ...".
// Returns how many were not finite (0: nothing changed).
uint64_t LeaveOutNotFiniteTexcoords(LMXMesh& mesh, const std::string& source);
// The rules of the attributes a mesh holds as real numbers: normals, then texture coordinates.
void LeaveOutNotFiniteAttributes(LMXMesh& mesh, const std::string& source);

// A reader that found an attribute (normals, colours) for only `given` of its `points` points
// leaves every one of them out, as for a value that is not finite, and says so: "<source>: 50 of
// its 100 points have no normal: its normals are left out". `thing` and `things`: "normal",
// "normals". `computed`: the mesh's normals are computed afresh from its faces instead.
void LogAttributeLeftOutForSomePoints(const std::string& source, uint64_t given, uint64_t points, const char* thing,
                                      const char* things, bool computed = false);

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

// The same check of one mesh of a project file, placed by the transform stored with it (its
// rotation and translation, as LMXMeshExt::SetModelMatrix takes them): refused (false, the mesh
// left as it is, "<source> refused: <reason>" logged) when a value of the transform or a
// coordinate is not a finite number, or a placed point lies farther from the origin than any
// survey in the unit of the files being read; the attributes follow the rules above, logged
// under `source`. True when the mesh is usable.
bool AcceptPlacedMeshValues(const std::string& source, LMXMesh& mesh, const Mat4& transform);

}  // namespace LMX
