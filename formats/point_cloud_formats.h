// Point-cloud formats added to the run-time registry at every renderer initialisation.
#pragma once

#include <string>

#include "framework/mesh.h"

namespace LMX {

// A point-cloud read that failed: resets the import's current side-data record, so no later file
// inherits its offset, logs "<format> read failed: <path>: <why>" and answers false.
bool FailPointCloudRead(const char* format, const std::string& path, const std::string& why);
// For a reader's catch (...): clears the mesh and reports the exception being handled.
bool FailPointCloudReadOnException(const char* format, const std::string& path, LMXMesh& mesh);

// The global offset of a file whose first valid point is p (after pose and scale): (0, 0, 0) when
// p lies within farDistance of the origin, otherwise p rounded to float, so that the offset the
// import keeps in float (the entity's translation) is exactly the one taken from every point.
void ChooseGlobalOffset(const double p[3], double farDistance, double offset[3]);

// Registers the point-cloud formats in their fixed order; refusals (already registered) are
// ignored. True.
bool RegisterPointCloudFormats();
// Calls RegisterPointCloudFormats; 0.
int InitMeshFormats();

}  // namespace LMX
