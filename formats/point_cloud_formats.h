// Point-cloud formats added to the run-time registry at every renderer initialisation.
#pragma once

namespace LMX {

// Registers the point-cloud formats in their fixed order; refusals (already registered) are
// ignored. True.
bool RegisterPointCloudFormats();
// Calls RegisterPointCloudFormats; 0.
int InitMeshFormats();

}  // namespace LMX
