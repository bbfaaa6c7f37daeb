#include "formats/point_cloud_formats.h"

#include "formats/e57_format.h"
#include "formats/format_registry.h"
#include "formats/las_format.h"

namespace LMX {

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
