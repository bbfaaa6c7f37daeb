// The E57 paged file: 1024-byte physical pages, each ending with the CRC-32C of its first
// 1020 bytes (big-endian). Logical offsets count only the payload bytes of the pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace e57kit {

constexpr uint64_t kPageSize = 1024;
constexpr uint64_t kPagePayload = 1020;

uint32_t Crc32c(const uint8_t* data, size_t size);

inline uint64_t PhysicalToLogical(uint64_t physical) {
    return (physical / kPageSize) * kPagePayload + physical % kPageSize;
}
inline uint64_t LogicalToPhysical(uint64_t logical) {
    return (logical / kPagePayload) * kPageSize + logical % kPagePayload;
}
// A physical offset that points at a page's checksum cannot start any data.
inline bool IsPayloadOffset(uint64_t physical) { return physical % kPageSize < kPagePayload; }

// Reads logical byte ranges, checking each page's checksum the first time it is loaded.
class PagedReader {
public:
    PagedReader() = default;
    ~PagedReader();
    PagedReader(const PagedReader&) = delete;
    PagedReader& operator=(const PagedReader&) = delete;

    bool Open(const std::filesystem::path& path, std::string* error);
    void Close();
    uint64_t PhysicalSize() const { return mPages * kPageSize; }
    uint64_t LogicalSize() const { return mPages * kPagePayload; }
    // False with a message when the range leaves the file or a page fails its checksum.
    bool Read(uint64_t logical, void* out, size_t size, std::string* error);

private:
    bool LoadBlock(uint64_t block, std::string* error);

    int mFd = -1;
    uint64_t mPages = 0;
    static constexpr uint64_t kBlockPages = 128;
    uint64_t mBlock = UINT64_MAX;
    uint64_t mBlockPages = 0;
    std::vector<uint8_t> mBuffer;
};

// Writes logical bytes as checksummed pages, front to back; the first page stays in memory
// until Finish so the file header (known only at the end) can be patched into it.
class PagedWriter {
public:
    PagedWriter() = default;
    ~PagedWriter();
    PagedWriter(const PagedWriter&) = delete;
    PagedWriter& operator=(const PagedWriter&) = delete;

    bool Open(const std::filesystem::path& path, std::string* error);
    bool Write(const void* data, size_t size);
    uint64_t LogicalPosition() const { return mLogical; }
    // Overwrites bytes already written (headers whose values are known only later).
    bool Patch(uint64_t logical, const void* data, size_t size);
    // Pads the last page, writes every pending page; the physical length is then known.
    bool Finish(std::string* error);
    // Why a Write failed, with the system's reason when it gave one.
    std::string WriteError() const;
    // The physical length the file will have once finished with what is written so far.
    uint64_t PhysicalLength() const {
        const uint64_t pages = (mLogical + kPagePayload - 1) / kPagePayload;
        return (pages == 0 ? 1 : pages) * kPageSize;
    }

private:
    bool FlushPage(const uint8_t* page, uint64_t index);

    int mFd = -1;
    bool mFailed = false;
    int mFailure = 0;  // errno of the write that failed
    uint64_t mLogical = 0;
    std::vector<uint8_t> mFirst;    // page 0
    std::vector<uint8_t> mCurrent;  // the page being filled (index mLogical / payload)
    std::vector<uint8_t> mOut;      // full pages waiting to be written together
    uint64_t mOutFirstPage = 0;
};

}  // namespace e57kit
