// The point cloud behind the interop fixtures (tests/fixtures/las/ours_*): our writer's files
// of it were read by independent LAS/LAZ readers (scripts/dev/las_interop.sh), which recorded
// what they saw in tests/fixtures/las/interop.json.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kits/las/las.h"

namespace laskit::interop {

// Generates a repeatable synthetic cloud and writes it in each listed combination of point format
// and compression. MakeCloud fills the arrays with stored integers, before any scale or offset.
// WriteVariant passes pointers to those arrays and a fixed header to WriteFile. A point takes
// three entries in xyz and rgb and one in cls, so cls.size() is the point count.
struct Cloud {
    std::vector<int32_t> xyz;
    std::vector<uint16_t> rgb;
    std::vector<uint8_t> cls;
};

inline Cloud MakeCloud()
{
    Cloud c;
    uint32_t s = 12345;
    // The unsigned state wraps modulo 2^32, so the sequence is the same on every run. Adding,
    // removing or reordering a call shifts all later values and changes the bytes written.
    auto next = [&s]() {
        s = s * 1664525u + 1013904223u;
        return s >> 8;
    };
    const int n = 2500;
    for (int i = 0; i < n; ++i) {
        const int32_t x = -150000 + i * 97 + static_cast<int32_t>(next() % 50);
        const int32_t y = 200000 + static_cast<int32_t>((i % 50) * 1000) + static_cast<int32_t>(next() % 30);
        // Every 400th point jumps close to the int32 limit; at the z scale of 0.0001 it stands for
        // 200000.
        const int32_t z = (i % 400 == 0) ? 2000000000 : static_cast<int32_t>(next() % 5000) - 2500;
        c.xyz.insert(c.xyz.end(), {x, y, z});
        const uint16_t r = static_cast<uint16_t>((next() & 0xFF) * 256);
        const uint16_t g = static_cast<uint16_t>(((i * 3) & 0xFF) * 256);
        const uint16_t b = static_cast<uint16_t>((i % 7 == 0 ? 255 : (next() & 0xFF)) * 256);
        c.rgb.insert(c.rgb.end(), {r, g, b});
        // The test for 9 comes first, so point 117, a multiple of both 9 and 13, gets class 6 and
        // not 31.
        c.cls.push_back(static_cast<uint8_t>(i % 9 == 0 ? 6 : (i % 13 == 0 ? 31 : 2)));
    }
    return c;
}

struct Variant {
    const char* file;
    int format;
    bool compressed;
};
inline const Variant kVariants[] = {
    {"ours_f0.las", 0, false},
    {"ours_f0.laz", 0, true},
    {"ours_f2.las", 2, false},
    {"ours_f2.laz", 2, true},
};

inline bool WriteVariant(const Cloud& c, const Variant& v, const std::string& path, std::string& error)
{
    WriteSpec request;
    request.pointFormat = v.format;
    request.compressed = v.compressed;
    request.scale = {0.001, 0.001, 0.0001};
    request.offset = {500000, 4000000, 0};
    request.min = {350, 4000200, -0.25};
    request.max = {650, 4000250, 200000};
    request.creationDay = 100;
    request.creationYear = 2026;
    request.chunkSize = 1000;
    WritePoints wp;
    wp.count = c.cls.size();
    wp.xyz = c.xyz.data();
    wp.rgb = c.rgb.data();
    wp.classification = c.cls.data();
    return WriteFile(path, request, wp, error);
}

}  // namespace laskit::interop
