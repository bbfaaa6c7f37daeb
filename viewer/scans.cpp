/*
 * Reads the scans of a file into entities of a project, one after another until a read fails.
 */
#include "viewer/scans.h"

#include <filesystem>

#include "framework/paths.h"
#include "framework/stream_holder.h"

namespace LMX {

LMXProjectScans& LMXProjectScans::Global() {
    static LMXProjectScans project;
    return project;
}

bool LMXProjectScans::ImportScanFile(const std::string& path, StreamHolder* holder) {
    const std::string ext = GetExtension(path);
    if (ext.size() != 3 || !EqualsNoCase(ext, "lxv")) return false;
    return LoadScanEntities(*this, path, holder) != nullptr;
}

LMXScanEntity* LoadScanEntities(LMXProjectScans& project, const std::string& path, StreamHolder* holder) {
    StreamHolder local;
    // Without a stream from the caller the file is opened here and closed at the end; a caller's
    // stream is left open.
    if (holder == nullptr) {
        if (!local.Open(path, StreamHolder::kRead)) return nullptr;
        holder = &local;
    }
    const std::string stem = std::filesystem::path(path).stem().string();
    LMXScanEntity* last = nullptr;
    ScanDataBlock last1, last2;
    for (uint64_t n = 0;; ++n) {
        auto* scan = new LMXScanEntity();
        // The entity joins the project before it is read, so a failed read, the loop's only exit,
        // has to take it out again.
        project.entities.push_back(scan);
        if (!ReadScanLXB(holder, *scan, &scan->dataBlock1, &scan->dataBlock2)) {
            project.RemoveEntity(scan);
            break;
        }
        scan->name = stem + "-" + std::to_string(n);
        // The two blocks are carried separately: a scan may have its own first block and still
        // inherit the second.
        if (scan->dataBlock1.mBytes.empty())
            scan->dataBlock1 = last1;
        else
            last1 = scan->dataBlock1;
        if (scan->dataBlock2.mBytes.empty())
            scan->dataBlock2 = last2;
        else
            last2 = scan->dataBlock2;
        last = scan;
    }
    if (holder == &local) local.Close();
    return last;
}

}  // namespace LMX
