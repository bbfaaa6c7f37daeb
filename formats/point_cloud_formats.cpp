#include "formats/point_cloud_formats.h"

#include "formats/e57_format.h"
#include "formats/format_registry.h"
#include "formats/las_format.h"
#include "framework/import_state.h"
#include "framework/log.h"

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
