// Scan containers of the scan files (.lxv): per scan, an optional data container (kind
// eScanData: up to two opaque data blocks) followed by an image container (kind eScanImages:
// the clip, binary and phase image sets and the texture images).
#pragma once

#include <cstdint>
#include <vector>

#include "framework/image.h"

namespace LMX {

class LXBChunkFile;
class StreamHolder;

// An opaque block of a scan, kept as stored.
struct ScanDataBlock {
    std::vector<uint8_t> mBytes;
    int32_t mInt = 0;
    float mFloat = 3.4028235e38f;
};

// One of the two image sets of a scan ("Clip", "Binary" and "Phase" sequences).
struct ScanImageSet {
    std::vector<LMXImage> clipImages;
    std::vector<LMXImage> binaryImages;
    std::vector<LMXImage> phaseImages;
    int32_t index = 0;
};

// The images of one scan: the two image sets (index 0 and 1) and the "Texture" images.
struct ScanImageStorage {
    std::vector<ScanImageSet> imageSets = {ScanImageSet{{}, {}, {}, 0}, ScanImageSet{{}, {}, {}, 1}};
    std::vector<LMXImage> textureImages;
};

// Reads one scan at the input position. False at the end of the stream, for a damaged header or
// a container of another kind; blocks not given (null) are read and dropped, blocks the file
// does not hold keep what the caller put in them.
bool ReadScanLXB(StreamHolder* holder, ScanImageStorage& storage, ScanDataBlock* block1, ScanDataBlock* block2);
bool ReadScanDataBlocks(LXBChunkFile& file, ScanDataBlock& block1, ScanDataBlock& block2, uint32_t count);
bool ReadScanDataBlock(LXBChunkFile& file, ScanDataBlock& block);
bool ReadScanImageSets(LXBChunkFile& file, StreamHolder* holder, ScanImageStorage& storage, uint32_t count);

}  // namespace LMX
