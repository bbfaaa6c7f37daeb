// LAS and LAZ point-cloud files: versions 1.0 to 1.4, point formats 0 to 10, variable-length
// records, extended records and extra bytes; LAZ as compressed by LASzip (point-wise and layered).
// Writing: LAS 1.2 point formats 0 and 2, uncompressed or compressed.
//
// Every function reports failure through its result and an error text; none throws, and no
// count or offset from a file sizes memory before it has been checked against the file.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <new>
#include <utility>
#include <string>
#include <vector>

namespace laskit {

// Allocator of the point arrays: leaves new elements uninitialised (the reader writes every one)
// and backs large arrays with huge pages, so filling them is not paced by page faults.
template <typename T>
struct ArrayAllocator {
    using value_type = T;
    ArrayAllocator() = default;
    template <typename U>
    ArrayAllocator(const ArrayAllocator<U>&) noexcept {}
    T* allocate(size_t n);
    void deallocate(T* p, size_t n) noexcept;
    template <typename U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <typename U>
    bool operator==(const ArrayAllocator<U>&) const noexcept { return true; }
};

void* AllocateArray(size_t bytes);
void FreeArray(void* p, size_t bytes) noexcept;

template <typename T>
T* ArrayAllocator<T>::allocate(size_t n)
{
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(AllocateArray(n * sizeof(T)));
}
template <typename T>
void ArrayAllocator<T>::deallocate(T* p, size_t n) noexcept
{
    FreeArray(p, n * sizeof(T));
}

template <typename T>
using Array = std::vector<T, ArrayAllocator<T>>;

struct VariableRecord {
    std::string userId;
    uint16_t recordId = 0;
    std::string description;
    bool extended = false;  // stored after the points (LAS 1.4)
    std::vector<uint8_t> data;
};

struct HeaderInfo {
    int versionMajor = 1;
    int versionMinor = 2;
    int pointFormat = 0;         // 0 to 10
    uint32_t recordLength = 0;   // bytes per point record, extra bytes included
    uint32_t extraBytes = 0;     // bytes per record beyond the format's own fields
    uint64_t pointCount = 0;
    bool compressed = false;     // LAZ
    std::array<double, 3> scale{1, 1, 1};
    std::array<double, 3> offset{0, 0, 0};
    std::array<double, 3> min{0, 0, 0};
    std::array<double, 3> max{0, 0, 0};
    uint16_t fileSourceId = 0;
    uint16_t globalEncoding = 0;
    std::string systemId;
    std::string software;
    uint16_t creationDay = 0;
    uint16_t creationYear = 0;
    uint32_t headerSize = 0;
    uint64_t pointDataOffset = 0;
    std::vector<VariableRecord> records;  // VLRs, then EVLRs

    bool hasGpsTime() const { return pointFormat == 1 || pointFormat >= 3; }
    bool hasRgb() const { return pointFormat == 2 || pointFormat == 3 || pointFormat == 5 || pointFormat == 7 || pointFormat == 8 || pointFormat == 10; }
    bool hasNir() const { return pointFormat == 8 || pointFormat == 10; }
};

// Which per-point fields to read.
enum Field : uint32_t {
    kXYZ = 1u << 0,
    kIntensity = 1u << 1,
    kReturns = 1u << 2,
    kClassification = 1u << 3,
    kScanAngle = 1u << 4,
    kUserData = 1u << 5,
    kPointSourceId = 1u << 6,
    kGpsTime = 1u << 7,
    kRgb = 1u << 8,
    kNir = 1u << 9,
    kFlags = 1u << 10,
    kAllFields = 0x7FFu,
};

// Plain arrays, one entry (three for xyz and rgb) per point in file order. Arrays of fields not
// asked for, or not in the point format, stay empty.
struct Points {
    size_t count = 0;
    Array<double> xyz;            // X * scale + offset, in double precision
    Array<uint16_t> intensity;
    Array<uint8_t> returnNumber;
    Array<uint8_t> numberOfReturns;
    // Formats 0 to 5: the 5-bit class; formats 6 to 10: the full 8-bit class (0 to 255).
    Array<uint8_t> classification;
    // Formats 0 to 5: bits 0-2 synthetic, key-point, withheld; formats 6 to 10: bits 0-3
    // synthetic, key-point, withheld, overlap. Bit 4 scan direction, bit 5 edge of flight line.
    Array<uint8_t> flags;
    Array<float> scanAngle;       // degrees
    Array<uint8_t> userData;
    Array<uint16_t> pointSourceId;
    Array<double> gpsTime;
    Array<uint16_t> rgb;          // red, green, blue per point, 16 bits each
    Array<uint16_t> nir;
};

struct ReadOptions {
    uint32_t fields = kAllFields;
    unsigned threads = 0;  // 0: as many as the machine has
};

// Reads the header and the variable-length records.
bool ReadHeader(const std::filesystem::path& path, HeaderInfo& header, std::string& error);

// Reads the header and all points.
bool ReadFile(const std::filesystem::path& path, HeaderInfo& header, Points& points, std::string& error,
              const ReadOptions& options = {});

// What a written file holds. Coordinates are the stored integers (X, Y, Z); the header's bounds
// are written as given.
struct WriteSpec {
    int pointFormat = 0;  // 0 or 2
    bool compressed = false;
    std::array<double, 3> scale{0.001, 0.001, 0.001};
    std::array<double, 3> offset{0, 0, 0};
    std::array<double, 3> min{0, 0, 0};
    std::array<double, 3> max{0, 0, 0};
    std::string systemId = "OTHER";
    std::string software = "Kelvane";
    uint16_t creationDay = 0;   // 0 with year 0: today
    uint16_t creationYear = 0;
    uint32_t chunkSize = 50000;
    unsigned threads = 0;
};

struct WritePoints {
    size_t count = 0;
    const int32_t* xyz = nullptr;             // 3 per point
    const uint16_t* rgb = nullptr;            // 3 per point; format 2 only; null: black
    const uint8_t* classification = nullptr;  // null: 0; values of 32 and above are refused
    const uint16_t* intensity = nullptr;      // null: 0
};

// Writes a LAS 1.2 file (compressed when request.compressed) through a temporary file in the same
// folder, renamed over `path` only when everything was written.
bool WriteFile(const std::filesystem::path& path, const WriteSpec& request, const WritePoints& points, std::string& error);

// True when the path names a compressed file by its extension ("laz", any case).
bool IsLazPath(const std::filesystem::path& path);

}  // namespace laskit
