// The LASzip compression of point records: the description record, the chunk table, and the
// chunk coders. Used by the file reader and writer; not part of the kit's interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace laskit::laz {

enum ItemType : uint16_t {
    kByte = 0, kPoint10 = 6, kGpsTime11 = 7, kRgb12 = 8, kWavePacket13 = 9,
    kPoint14 = 10, kRgb14 = 11, kRgbNir14 = 12, kWavePacket14 = 13, kByte14 = 14,
};

enum Compressor : uint16_t { kNone = 0, kPointwise = 1, kPointwiseChunked = 2, kLayeredChunked = 3 };

struct Item {
    uint16_t type = 0;
    uint16_t size = 0;
    uint16_t version = 0;
};

struct Description {
    uint16_t compressor = 0;
    uint16_t coder = 0;
    uint8_t versionMajor = 0;
    uint8_t versionMinor = 0;
    uint16_t revision = 0;
    uint32_t options = 0;
    uint32_t chunkSize = 0;  // 0xFFFFFFFF: chunks of varying size, counted in the chunk table
    std::vector<Item> items;
};

constexpr const char* kVlrUserId = "laszip encoded";
constexpr uint16_t kVlrRecordId = 22204;
constexpr uint32_t kVariableChunks = 0xFFFFFFFFu;

// Parses the payload of the "laszip encoded" record and checks its items against the point
// format and record length of the header.
bool ParseDescription(const uint8_t* data, size_t size, Description& out, std::string& error);
bool CheckItems(const Description& d, int pointFormat, uint32_t recordLength, std::string& error);

struct Chunk {
    uint64_t offset = 0;      // in the file
    uint64_t bytes = 0;
    uint64_t firstPoint = 0;
    uint32_t count = 0;
};

// Locates the chunks of the point data (which starts at `pointDataOffset` in `file`). The point
// count of the header must agree with the chunks.
bool LocateChunks(const uint8_t* file, size_t fileSize, uint64_t pointDataOffset, uint64_t pointDataEnd,
                  const Description& d, uint32_t recordLength, uint64_t pointCount,
                  std::vector<Chunk>& chunks, std::string& error);

// Decodes whole chunks into raw point records. One per thread; reusable across chunks.
class ChunkDecoder {
public:
    ChunkDecoder();
    ~ChunkDecoder();
    bool setup(const Description& d, uint32_t recordLength, std::string& error);
    bool decode(const uint8_t* data, size_t size, uint32_t count, uint8_t* records, std::string& error);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Encodes point records of format 0 or 2 (POINT10 and RGB12, version 2) in chunks with a chunk
// table. `out` receives the whole point data section as it is stored at `pointDataOffset`.
Description WriterDescription(int pointFormat, uint32_t chunkSize);
std::vector<uint8_t> DescriptionPayload(const Description& d);
// `fill` writes the raw records of points [first, first + count) into its buffer; it is called
// from several threads at once for different ranges.
using RecordFill = std::function<void(uint64_t first, uint32_t count, uint8_t* records)>;
bool EncodeChunks(const RecordFill& fill, uint64_t count, int pointFormat, uint32_t chunkSize,
                  uint64_t pointDataOffset, unsigned threads, std::vector<uint8_t>& out, std::string& error);

}  // namespace laskit::laz
