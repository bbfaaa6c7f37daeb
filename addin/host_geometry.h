// Conversions between host geometry and the framework's values: geometry entities into 3D sketch
// entities and reference axes, the centres of the document's meshes on a plane, the Plane page's
// picked points and preview planes, and host transforms as matrices.
#pragma once

#include <vector>

#include "framework/math.h"
#include "framework/mesh.h"
#include "platform/host/host.h"

namespace LMX {
class LMXEntity;
class LMXGeometryEntity;
}  // namespace LMX

namespace KLV {

// The host's 16 transform values as a column-major matrix: values 1 to 9 (the rotation) fill
// elements 0, 1, 2, 4, 5, 6, 8, 9, 10; values 10 to 12 the translation (12 to 14); value 13 the
// scale (15). Raises com::ComError(E_POINTER) for a null transform; a transform with fewer values
// than that gives the identity.
LMX::Mat4 HostTransformToMatrix(host::IMathTransform* transform);

// Every drawn geometry entity of the document's geometry (DocumentGeometry) becomes host geometry of the active
// document, in list order: points, lines and polylines (as splines) in a 3D sketch (the one being
// edited, or a new one that the run closes again), a cylinder a reference axis through its axis
// ends. Inserting an axis leaves the sketch; the entities after it go to a 3D sketch opened again.
// Coordinates are model units, unconverted; an entity with a coordinate that is not finite is left
// out. Logs the counts of what the host made. Raises com::ComError(E_POINTER) without an active
// document or sketch manager.
void ConvertGeometryToSketch();
// The same for the given entities only (a page's own preview), drawn or not.
void ConvertGeometryToSketch(const std::vector<LMX::LMXGeometryEntity*>& entities);

// For every entity of the active document's tree (hidden nodes left out, placements applied), the
// centre of the box of its section by the plane, in world coordinates, and the plane normal (the
// two lists grow together). An entity whose section is empty adds nothing. Nothing without a
// tracked document.
void ComputeMeshCentersOnPlane(std::vector<LMX::Vec3>& centres, std::vector<LMX::Vec3>& normals,
                               const LMX::Mat4& frame);
// One entity's part of the above (its transform already placed).
void CollectEntityCenterOnPlane(std::vector<LMX::Vec3>& centres, std::vector<LMX::Vec3>& normals,
                                const LMX::Mat4& frame, LMX::LMXEntity& entity);

// The Plane page's picking (inside the frame): draws the document's meshes for picking, takes the
// finite surface point under the last mouse position as a new green point in the geometry
// project's temporary list and appends it; from the third point on, fits the preview plane.
void PickPlanePoint(std::vector<LMX::LMXGeometryEntity*>& picked, LMX::LMXGeometryEntity*& previewPlane);
// Fits the preview plane (made in the temporary list on first use) to the picked points: two
// points give the plane through both, perpendicular to their mean normal's cross product with
// their difference; three or more an oriented least-squares fit. Nothing (the preview keeps its
// last fit) for fewer than two points or when no plane results.
void FitPlaneToPickedPoints(const std::vector<LMX::LMXGeometryEntity*>& picked, LMX::LMXGeometryEntity*& previewPlane);
// Fits the preview plane to a region's vertices, oriented by its normals, named "Plane " + the
// geometry project's plane counter (not advanced).
void FitPlaneToRegion(LMX::LMXGeometryEntity*& previewPlane, const LMX::LMXMesh& region);

}  // namespace KLV
