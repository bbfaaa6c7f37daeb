// LXB: the framework's chunked binary container. An 8-byte header, an index of 32-byte entries,
// then the chunk data the index points at (absolute stream positions). Containers follow one
// another in a stream, and a chunk may itself hold a whole container.
#pragma once

#include <cstdint>
#include <cstring>
#include <istream>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "formats/bulk_memory.h"

namespace LMX {

class StreamHolder;

enum class LXBKind : uint8_t { eText = 1, eMesh = 2, eImage = 3, eScanImages = 4, eScanData = 6 };

constexpr uint16_t kLXBMagic = 0xBEEF;
constexpr uint8_t kLXBVersion = 2;

struct LXBHeader {
    uint16_t magic = kLXBMagic;
    uint8_t version = kLXBVersion;
    uint8_t kind = 0;
    uint32_t count = 0;
};

struct LXBChunkEntry {
    int32_t id = 0;
    uint32_t reserved0 = 0;
    int64_t offset = 0;  // absolute position of the chunk's first byte
    int64_t size = 0;
    int32_t number = 0;
    uint32_t reserved1 = 0;
};

static_assert(sizeof(LXBHeader) == 8 && sizeof(LXBChunkEntry) == 32, "LXB records are read in place");

// Writes or reads one container over a holder it does not own.
//
// Reading checks the index against the bytes the stream holds before anything is sized: every
// chunk must lie after the index and end inside the stream (or inside the enclosing chunk for a
// nested container, see SetLimit), and counted arrays must fit inside their chunk.
class LXBChunkFile {
public:
    explicit LXBChunkFile(StreamHolder* holder) : mHolder(holder) {}

    // Writing: header and placeholder index, then BeginChunk / chunk bytes / EndChunk per chunk.
    bool WriteHeader(uint32_t count, LXBKind kind, uint8_t version = kLXBVersion);
    bool BeginChunk();
    bool EndChunk(int32_t id, int32_t number = -1);
    // Writes a uint64 element count and the elements' bytes in one piece.
    bool WriteCounted(const void* data, uint64_t count, size_t width);
    bool WriteBytes(const void* data, size_t size);

    // Reading: the input is left right after the index. A damaged index is logged. PeekHeader
    // goes back to the header and logs nothing: its caller names the file with Problem().
    bool ReadHeader(uint32_t& count, uint8_t& kind, uint8_t& version);
    bool PeekHeader(uint32_t& count, uint8_t& kind);
    // Why the last header read failed ("the data ends inside a container's header", "it is not an
    // LXB container", "LXB container is damaged: ..."); empty after a success.
    const std::string& Problem() const { return mProblem; }
    bool GetEntry(int i, LXBChunkEntry& entry) const;
    // Seeks to the start of chunk i (negative: the current chunk).
    bool SeekChunk(int i = -1);
    bool NextChunk();
    bool ReadUInt64(uint64_t& value);
    // Reads exactly size bytes of the current chunk.
    bool ReadBytes(void* data, size_t size);
    // Reads a counted array of the current chunk; false when the count does not fit the chunk.
    template <class T>
    bool ReadCounted(std::vector<T>& out) { return ReadCountedImpl(&out, sizeof(T), &Resizer<std::vector<T>>); }
    bool ReadCounted(std::string& out) { return ReadCountedImpl(&out, 1, &Resizer<std::string>); }
    // Bytes left in the current chunk after the read position.
    int64_t ChunkRemaining() const;
    // Moves the input to the end of the container's data (past chunks a reader skipped).
    bool SeekEnd();
    int64_t HeaderPos() const { return mHeaderPos; }
    int64_t ContainerEnd() const { return mEnd; }
    int64_t ChunkEnd() const { return mChunkEnd; }
    // A nested container must end by this absolute position (the end of its enclosing chunk).
    void SetLimit(int64_t end) { mLimit = end; }
    size_t EntryCount() const { return mEntries.size(); }
    int32_t Current() const { return mCurrent; }

private:
    template <class C>
    static void* Resizer(void* container, uint64_t count) {
        auto* c = static_cast<C*>(container);
        if constexpr (std::is_same_v<C, std::string>)
            c->resize(count);
        else
            ResizeLarge(*c, count);
        return c->data();
    }
    bool ReadCountedImpl(void* container, size_t width, void* (*resize)(void*, uint64_t));
    bool ReadHeaderQuietly(uint32_t& count, uint8_t& kind, uint8_t& version);
    std::istream* In() const;
    std::ostream* Out() const;

    StreamHolder* mHolder = nullptr;
    int64_t mHeaderPos = 0;
    int64_t mChunkStart = 0;
    std::vector<LXBChunkEntry> mEntries;
    int32_t mCurrent = 0;
    int64_t mLimit = -1;
    int64_t mEnd = 0;
    int64_t mChunkEnd = 0;
    std::string mProblem;
    bool mDamaged = false;  // mProblem is a damaged index (rather than no container at all)
};

}  // namespace LMX
