// Writes the interoperability cloud with our E57 writer (see e57_interop.sh).
#include <cstdio>
#include <string>

#include "kits/e57/e57kit.h"
#include "tests/kits/e57/interop_cloud.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s output.e57\n", argv[0]);
        return 2;
    }
    // The scan below is given pointers into these arrays, so the cloud must stay alive and
    // unresized until WriteFile returns.
    const e57interop::Cloud cloud = e57interop::MakeCloud();
    e57kit::ScanToWrite scan;
    // This count must match the arrays, as the pointers carry no length.
    scan.pointCount = e57interop::kPoints;
    scan.xyz = cloud.xyz.data();
    scan.normals = cloud.normals.data();
    scan.rgb = cloud.rgb.data();
    scan.name = "interop";
    std::string error;
    if (!e57kit::WriteFile(argv[1], scan, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}
