#include "addin/host_geometry.h"

namespace KLV {

LMX::Mat4 HostTransformToMatrix(host::IMathTransform* transform) {
    if (!transform) com::ThrowComError(com::E_POINTER, "no host transform");
    LMX::Mat4 m = LMX::Mat4Identity();
    const std::vector<double> v = transform->ArrayData();
    if (v.size() < 13) return m;
    static constexpr int kRotation[9] = {0, 1, 2, 4, 5, 6, 8, 9, 10};
    for (int i = 0; i < 9; ++i) m.m[kRotation[i]] = float(v[size_t(i)]);
    m.m[12] = float(v[9]);
    m.m[13] = float(v[10]);
    m.m[14] = float(v[11]);
    m.m[15] = float(v[12]);
    return m;
}

}  // namespace KLV
