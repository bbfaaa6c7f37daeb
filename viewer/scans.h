// Scan entities: the images of one scan of a scan file (.lxv), kept in the process-wide scans
// project for the scan list and the scan image viewer. They are not drawn in 3D.
#pragma once

#include <string>

#include "formats/lxb_scan.h"
#include "viewer/project.h"

namespace LMX {

class StreamHolder;

// imageSets (two sets, index 0 and 1) and textureImages come from the storage base.
class LMXScanEntity : public LMXEntityBase, public ScanImageStorage {
public:
    std::string name;
    ScanDataBlock dataBlock1;
    ScanDataBlock dataBlock2;

    const std::string GetName() const override { return name; }
    void SetName(const std::string& value) override { name = value; }
};

class LMXProjectScans : public LMXProjectBase<LMXScanEntity> {
public:
    static LMXProjectScans& Global();

    // True only for a path whose extension is "lxv" (any case) from which at least one scan was read.
    bool ImportScanFile(const std::string& path, StreamHolder* holder = nullptr);
};

// Reads every scan of a scan file into new entities named <stem>-0, <stem>-1, ...; a scan stored
// without data blocks carries copies of the nearest earlier scan's. Returns the last entity
// created, or null. A scan that does not read ends the loading; the scans before it stay.
LMXScanEntity* LoadScanEntities(LMXProjectScans& project, const std::string& path, StreamHolder* holder = nullptr);

}  // namespace LMX
