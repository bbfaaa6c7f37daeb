// The cloud of the interoperability fixture: values exact in float32 and short in text, so an
// independent reader's text output can be compared exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace e57interop {

constexpr size_t kPoints = 2500;  // two data packets

struct Cloud {
    std::vector<float> xyz, normals;
    std::vector<uint8_t> rgb;
};

inline Cloud MakeCloud() {
    Cloud c;
    for (size_t i = 0; i < kPoints; ++i) {
        c.xyz.push_back(float(i % 97) / 8.0f - 6.0f);
        c.xyz.push_back(float((i * 7) % 113) / 4.0f + 1000.0f);
        c.xyz.push_back(-float(i) / 64.0f);
        c.normals.push_back(i % 2 ? 1.0f : 0.0f);
        c.normals.push_back(i % 2 ? 0.0f : 0.6f);
        c.normals.push_back(i % 2 ? 0.0f : -0.8f);
        c.rgb.push_back(uint8_t(i % 256));
        c.rgb.push_back(uint8_t((i * 3) % 256));
        c.rgb.push_back(uint8_t(255 - i % 256));
    }
    return c;
}

}  // namespace e57interop
