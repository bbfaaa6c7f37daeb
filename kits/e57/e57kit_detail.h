// The general writer behind WriteFile: any number of scans, each with any prototype of number
// fields. Used by WriteFile and by tests that need files of every shape the reader must take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "kits/e57/e57kit.h"

namespace e57kit::detail {

// Where a field's values come from: `count` values of `type`, `stride` bytes apart.
struct ValueSource {
    enum class Type { Float32, Float64, UInt8 };
    Type type = Type::Float64;
    const void* base = nullptr;
    size_t stride = sizeof(double);

    double At(uint64_t i) const {
        const auto* p = static_cast<const uint8_t*>(base) + i * stride;
        switch (type) {
            case Type::Float32: { float v; __builtin_memcpy(&v, p, 4); return v; }
            case Type::Float64: { double v; __builtin_memcpy(&v, p, 8); return v; }
            case Type::UInt8: return *p;
        }
        return 0.0;
    }
};

struct FieldSpec {
    enum class Kind { Float32, Float64, Integer, ScaledInteger };
    std::string name;  // "cartesianX", "nor:normalX", ...
    Kind kind = Kind::Float64;
    int64_t minimum = 0, maximum = 0;  // Integer, ScaledInteger
    double scale = 1.0, offset = 0.0;  // ScaledInteger
    ValueSource values;

    static FieldSpec Floats(std::string name, const std::vector<double>& v, bool single = false);
    static FieldSpec Integers(std::string name, const std::vector<double>& v, int64_t minimum, int64_t maximum);
    static FieldSpec Scaled(std::string name, const std::vector<double>& v, int64_t minimum,
                            int64_t maximum, double scale, double offset = 0.0);
};

struct ScanSpec {
    std::string name;
    uint64_t pointCount = 0;
    bool writePose = true;
    Pose pose;
    bool writeColourLimits = false;
    double colourMinimum = 0.0, colourMaximum = 255.0;
    std::vector<FieldSpec> fields;
};

struct FileSpec {
    std::vector<ScanSpec> scans;
    // Largest data packet (at most 64 KiB); smaller values cut streams into more packets.
    size_t maxPacketBytes = 65536;
    // Puts an empty packet and an index packet between each two data packets, which readers
    // must step over.
    bool writeIndexAndEmptyPackets = false;
};

bool WriteSpec(const std::filesystem::path& path, const FileSpec& request, std::string* error);

}  // namespace e57kit::detail
