// The primitives that geometry entities, fits and distances pass around (float, as the entities
// keep them).
#pragma once

#include "framework/math.h"

namespace LMX {

// The infinite plane through `center` with unit normal `normal`.
struct GeometryPlane {
    Vec3 center{0, 0, 0};
    Vec3 normal{0, 0, 1};
};

// The circle curve (not the disc) around `center` in the plane of the unit `normal`.
struct GeometryCircle {
    Vec3 center{0, 0, 0};
    Vec3 normal{0, 0, 1};
    float radius = 0;
};

struct GeometrySphere {
    Vec3 center{0, 0, 0};
    float radius = 0;
};

// The solid finite cylinder of `radius` around the axis segment start-end.
struct GeometryCylinder {
    Vec3 start{0, 0, 0};
    Vec3 end{0, 0, 0};
    float radius = 0;
};

// A line through `point` along the unit `direction`.
struct GeometryLine {
    Vec3 point{0, 0, 0};
    Vec3 direction{0, 0, 1};
};

}  // namespace LMX
