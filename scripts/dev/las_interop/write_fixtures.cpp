// Writes the interop fixtures with our LAS/LAZ writer (see scripts/dev/las_interop.sh).
#include <cstdio>

#include "tests/kits/las/interop_cloud.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_fixtures <folder>\n");
        return 2;
    }
    const laskit::interop::Cloud cloud = laskit::interop::MakeCloud();
    // Every variant is written from the same cloud, so the files should differ only by variant.
    for (const auto& v : laskit::interop::kVariants) {
        std::string error;
        // The first failure ends the run with status 1; files written before it stay in the
        // folder.
        if (!laskit::interop::WriteVariant(cloud, v, std::string(argv[1]) + "/" + v.file, error)) {
            std::fprintf(stderr, "%s: %s\n", v.file, error.c_str());
            return 1;
        }
    }
    return 0;
}
