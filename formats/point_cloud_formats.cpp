#include "formats/point_cloud_formats.h"

#include "formats/e57_format.h"
#include "formats/format_registry.h"
#include "formats/las_format.h"
#include "framework/import_state.h"
#include "framework/log.h"

#include <cmath>
#include <new>

namespace LMX {

bool FailPointCloudRead(const char* format, const std::string& path, const std::string& why) {
    ImportSourceState::Instance().current = ImportSourceRecord();
    LogError(std::string(format) + " read failed: " + path + ": " + why);
    return false;
}

bool FailPointCloudReadOnException(const char* format, const std::string& path, LMXMesh& mesh) {
    mesh.Clear();
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return FailPointCloudRead(format, path, "not enough memory");
    } catch (...) {
        return FailPointCloudRead(format, path, "unexpected error");
    }
}

void ChooseGlobalOffset(const double p[3], double farDistance, double offset[3]) {
    const bool far = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) > farDistance;
    const Vec3 kept = FloatExactPart(p);
    offset[0] = far ? double(kept.x) : 0.0;
    offset[1] = far ? double(kept.y) : 0.0;
    offset[2] = far ? double(kept.z) : 0.0;
}

FarOffset::FarOffset() : mFarDistance(ImportSourceState::Instance().FarDistanceInFileNumbers()) {}

bool FarOffset::Choose(const double p[3]) {
    constexpr double kFloatRange = 3.4e38;
    if (!(std::fabs(p[0]) <= kFloatRange && std::fabs(p[1]) <= kFloatRange && std::fabs(p[2]) <= kFloatRange))
        return false;
    ChooseGlobalOffset(p, mFarDistance, mOffset);
    mChosen = true;
    return true;
}

void FarOffset::Keep() const {
    if (mOffset[0] != 0 || mOffset[1] != 0 || mOffset[2] != 0)
        ImportSourceState::Instance().current.offset = {float(mOffset[0]), float(mOffset[1]), float(mOffset[2])};
}

bool RegisterPointCloudFormats() {
    MeshFormat e57;
    MeshFormatRegistry::Register(MakeE57Format(e57));
    MeshFormat las;
    MeshFormatRegistry::Register(MakeLASFormat(las));
    return true;
}

int InitMeshFormats() {
    RegisterPointCloudFormats();
    return 0;
}

}  // namespace LMX
