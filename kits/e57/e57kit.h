// Reader and writer of ASTM E57 files (3D imaging data): the paged file with its checksums,
// the XML tree, 3D scans with their poses, and the bit-packed compressed vectors of points.
// Nothing here throws: every operation returns false with a message for damaged input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace e57kit {

// Rigid placement of a scan: the rotation quaternion (w, x, y, z) exactly as stored (not
// normalised) and the translation. A scan without a pose has the identity.
struct Pose {
    double rotation[4] = {1.0, 0.0, 0.0, 0.0};
    double translation[3] = {0.0, 0.0, 0.0};
};

// What a 3D scan of the file offers, from its header alone.
struct ScanInfo {
    std::string guid;
    std::string name;
    uint64_t pointCount = 0;
    Pose pose;
    bool hasCartesian = false;              // cartesianX, cartesianY and cartesianZ
    bool hasSpherical = false;              // sphericalRange, sphericalAzimuth and sphericalElevation
    bool hasCartesianInvalidState = false;  // cartesianInvalidState
    bool hasSphericalInvalidState = false;  // sphericalInvalidState
    bool hasNormals = false;                // nor:normalX, nor:normalY and nor:normalZ
    bool hasColours = false;                // colorRed, colorGreen and colorBlue
};

// The points of one scan, one entry per point in file order. An array is empty when the scan
// does not offer its field (all three of a group, or none).
struct ScanPoints {
    std::vector<double> cartesianX, cartesianY, cartesianZ;
    std::vector<double> sphericalRange, sphericalAzimuth, sphericalElevation;  // radians
    std::vector<uint8_t> cartesianInvalidState, sphericalInvalidState;         // 0 = valid
    std::vector<float> normalX, normalY, normalZ;
    // Colours mapped from the scan's colour limits onto 0..255.
    std::vector<uint8_t> red, green, blue;
    // Points with a colour value that is not a finite number (its byte is 0 or 255).
    uint64_t coloursNotFinite = 0;

    void Clear();
};

class Reader {
public:
    Reader();
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Opens the file, checks its header and reads its XML tree; false with a message when the
    // file is not a readable E57 file.
    bool Open(const std::filesystem::path& path, std::string* error = nullptr);
    const std::vector<ScanInfo>& Scans() const;
    // Reads every point of scan `index` into `points` (cleared first).
    bool ReadScan(size_t index, ScanPoints* points, std::string* error = nullptr);
    void Close();

private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};

// One scan to write: `pointCount` points with float coordinates; normals and colours are
// optional (null pointer: not written). Strides count elements (floats, bytes) from one point
// to the next, so interleaved records can be passed in place.
struct ScanToWrite {
    uint64_t pointCount = 0;
    const float* xyz = nullptr;
    size_t xyzStride = 3;
    // Coordinates far from the origin: used instead of xyz when set (3 doubles a point, packed)
    // and written as double-precision floats.
    const double* xyzDouble = nullptr;
    const float* normals = nullptr;
    size_t normalStride = 3;
    const uint8_t* rgb = nullptr;
    size_t rgbStride = 3;
    std::string name;
};

// Writes a file with one 3D scan at identity pose. The file is written beside the target
// under a temporary name and renamed over it, so a failure leaves an existing file whole.
bool WriteFile(const std::filesystem::path& path, const ScanToWrite& scan,
               std::string* error = nullptr);

}  // namespace e57kit
