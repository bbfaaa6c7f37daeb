// Reads far_source.las as the import does (the offset of a far-away cloud taken away and kept),
// then writes it back with the offset as an export does: ours_far.las, .laz, .e57 and .ply.
// Open3D (an independent reader) then reads the PLY file; its points are printed as JSON for
// check.mjs, which adds what the LAS and E57 readers from npm see. See scripts/dev/far_cloud.sh.
#include <cstdio>
#include <string>

#include <open3d/io/PointCloudIO.h>

#include "formats/format_router.h"
#include "formats/point_cloud_formats.h"
#include "framework/import_state.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: roundtrip <far_source.las> <folder>\n");
        return 2;
    }
    const std::string folder = argv[2];
    LMX::RegisterPointCloudFormats();
    LMX::LMXMesh mesh;
    if (!LMX::ReadMeshFile(argv[1], mesh)) return 1;
    LMX::ImportSourceState& state = LMX::ImportSourceState::Instance();
    const LMX::Vec3 kept = state.current.offset;
    for (const char* ext : {"las", "laz", "e57", "ply"}) {
        state.current = LMX::ImportSourceRecord();
        state.current.offset = kept;  // what the export hands the writers: the entity's translation
        if (!LMX::WriteMeshFile(folder + "/ours_far." + ext, mesh)) {
            std::fprintf(stderr, "writing %s failed\n", ext);
            return 1;
        }
    }
    open3d::geometry::PointCloud cloud;
    if (!open3d::io::ReadPointCloud(folder + "/ours_far.ply", cloud) || cloud.points_.empty()) return 1;
    std::printf("[");
    for (size_t i = 0; i < cloud.points_.size(); ++i) {
        const auto& p = cloud.points_[i];
        std::printf("%s[%.17g,%.17g,%.17g]", i ? "," : "", p.x(), p.y(), p.z());
    }
    std::printf("]\n");
    return 0;
}
