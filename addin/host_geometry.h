// Conversions between host geometry and the framework's values.
#pragma once

#include "framework/math.h"
#include "platform/host/host.h"

namespace KLV {

// The host's 16 transform values as a column-major matrix: values 1 to 9 (the rotation) fill
// elements 0, 1, 2, 4, 5, 6, 8, 9, 10; values 10 to 12 the translation (12 to 14); value 13 the
// scale (15). Raises com::ComError(E_POINTER) for a null transform; a transform with fewer values
// than that gives the identity.
LMX::Mat4 HostTransformToMatrix(host::IMathTransform* transform);

}  // namespace KLV
