// IStream over memory, and the whole-buffer read and write helpers.
#pragma once

#include <memory>
#include <vector>

#include "platform/com/unknown.h"

namespace com {

constexpr DWORD STREAM_SEEK_SET = 0;
constexpr DWORD STREAM_SEEK_CUR = 1;
constexpr DWORD STREAM_SEEK_END = 2;

struct IStream : IUnknown {
  static constexpr IID iid = Guid("{0000000C-0000-0000-C000-000000000046}");
  // Reads up to `size` bytes; S_FALSE when fewer were available.
  virtual HRESULT Read(void* buffer, ULONG size, ULONG* read) = 0;
  virtual HRESULT Write(const void* buffer, ULONG size, ULONG* written) = 0;
  virtual HRESULT Seek(std::int64_t move, DWORD origin, std::uint64_t* newPosition) = 0;
  virtual HRESULT SetSize(std::uint64_t size) = 0;
  virtual HRESULT GetSize(std::uint64_t* size) = 0;
};

// A stream over a shared byte buffer: the owner of the buffer (for example a document's storage)
// sees every write.
ComPtr<IStream> CreateMemoryStream(std::shared_ptr<std::vector<std::uint8_t>> buffer);
ComPtr<IStream> CreateMemoryStream(std::vector<std::uint8_t> initial = {});

// Reads or writes exactly `size` bytes; STG_E_READFAULT when fewer bytes were read.
HRESULT IStream_Read(IStream* stream, void* buffer, ULONG size);
HRESULT IStream_Write(IStream* stream, const void* buffer, ULONG size);

}  // namespace com
