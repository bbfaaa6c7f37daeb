/*
 * Checks a mesh before export and logs the first reason to refuse it. CanWriteMesh tests for
 * vertices first, then for faces if the format needs them, then face indices through FacesInRange,
 * and finally the coordinates.
 */
#include "formats/mesh_write_check.h"

#include <cmath>
#include <string>

#include "framework/file_values.h"
#include "framework/log.h"

namespace LMX {

bool FacesInRange(const std::vector<Face>& faces, size_t vertexCount) {
    const uint64_t n = vertexCount;
    const Face* f = faces.data();
    const int64_t count = static_cast<int64_t>(faces.size());
    bool ok = true;
#pragma omp parallel for reduction(&& : ok) if (count > 65536)
    // Each thread has its own `ok`, joined by && at the end. After a miss, a thread's remaining
    // rounds skip the comparisons. An empty list gives true.
    for (int64_t i = 0; i < count; ++i) ok = ok && f[i][0] < n && f[i][1] < n && f[i][2] < n;
    return ok;
}

bool CanWriteMesh(const LMXMesh& mesh, const char* format, bool needsTriangles) {
    std::string why;
    if (mesh.vertices.empty())
        why = "the mesh has no vertex";
    else if (needsTriangles && mesh.faces.empty())
        why = std::string(format) + " holds triangles only and the mesh has none (a point cloud)";
    else if (!FacesInRange(mesh.faces, mesh.vertices.size()))
        why = "a face refers to a vertex the mesh does not have";
    else if (CountNotFinite(mesh.vertices.data(), mesh.vertices.size()) != 0)
        why = "a vertex has a coordinate that is not a finite number";
    if (why.empty()) return true;
    LogError(std::string(format) + " export refused: " + why);
    return false;
}

}  // namespace LMX
