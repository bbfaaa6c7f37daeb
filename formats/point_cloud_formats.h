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

// Registers the point-cloud formats in their fixed order; refusals (already registered) are
// ignored. True.
bool RegisterPointCloudFormats();
// Calls RegisterPointCloudFormats; 0.
int InitMeshFormats();

}  // namespace LMX
