/*
 * Serves the IStream interface from a byte vector in memory that several owners can share. One
 * position, starting at 0, serves both reading and writing and moves on with each; Seek sets it,
 * and SetSize changes the length without moving it. The factory functions wrap a caller's buffer
 * or a fresh one, and the two helpers turn a short transfer into an error code.
 */
#include "platform/com/stream.h"

#include <cstring>
#include <limits>

namespace com {

namespace {
constexpr std::uint64_t kMaxStreamSize = std::uint64_t(1) << 31;

class MemoryStream : public ComObject<MemoryStream, IStream> {
 public:
  explicit MemoryStream(std::shared_ptr<std::vector<std::uint8_t>> b) : buf_(std::move(b)) {}

  HRESULT Read(void* buffer, ULONG size, ULONG* read) override {
    if (!buffer && size) return E_POINTER;
    // A position past the end, left by Seek or by a shrinking SetSize, counts as nothing
    // available, so the subtraction can't wrap. With 10 bytes, position 8 and size 5, n is 2 and
    // the answer S_FALSE.
    std::uint64_t avail = pos_ < buf_->size() ? buf_->size() - pos_ : 0;
    ULONG n = static_cast<ULONG>(std::min<std::uint64_t>(avail, size));
    if (n) std::memcpy(buffer, buf_->data() + pos_, n);
    pos_ += n;
    if (read) *read = n;
    return n == size ? S_OK : S_FALSE;
  }
  HRESULT Write(const void* buffer, ULONG size, ULONG* written) override {
    if (!buffer && size) return E_POINTER;
    if (pos_ + size > kMaxStreamSize) return STG_E_WRITEFAULT;
    // Grows the buffer only when the write passes its end; resize fills a gap left by seeking
    // beyond the end with zeros.
    if (pos_ + size > buf_->size()) buf_->resize(pos_ + size);
    if (size) std::memcpy(buf_->data() + pos_, buffer, size);
    pos_ += size;
    if (written) *written = size;
    return S_OK;
  }
  HRESULT Seek(std::int64_t move, DWORD origin, std::uint64_t* newPosition) override {
    // An unknown origin gives -1, which no valid origin can produce, and is refused below.
    std::int64_t base = origin == STREAM_SEEK_SET   ? 0
                        : origin == STREAM_SEEK_CUR ? std::int64_t(pos_)
                        : origin == STREAM_SEEK_END ? std::int64_t(buf_->size())
                                                    : -1;
    if (base < 0) return STG_E_INVALIDFUNCTION;
    std::int64_t p = base + move;
    if (p < 0 || std::uint64_t(p) > kMaxStreamSize) return STG_E_INVALIDFUNCTION;
    pos_ = std::uint64_t(p);
    if (newPosition) *newPosition = pos_;
    return S_OK;
  }
  HRESULT SetSize(std::uint64_t size) override {
    if (size > kMaxStreamSize) return STG_E_WRITEFAULT;
    buf_->resize(size);
    return S_OK;
  }
  HRESULT GetSize(std::uint64_t* size) override {
    if (!size) return E_POINTER;
    *size = buf_->size();
    return S_OK;
  }

 private:
  std::shared_ptr<std::vector<std::uint8_t>> buf_;
  std::uint64_t pos_ = 0;
};
}  // namespace

ComPtr<IStream> CreateMemoryStream(std::shared_ptr<std::vector<std::uint8_t>> buffer) {
  if (!buffer) buffer = std::make_shared<std::vector<std::uint8_t>>();
  // Create returns an object with count 0, and the ComPtr takes the first reference.
  return ComPtr<IStream>(MemoryStream::Create(std::move(buffer)));
}

ComPtr<IStream> CreateMemoryStream(std::vector<std::uint8_t> initial) {
  return CreateMemoryStream(std::make_shared<std::vector<std::uint8_t>>(std::move(initial)));
}

HRESULT IStream_Read(IStream* stream, void* buffer, ULONG size) {
  if (!stream) return E_POINTER;
  ULONG got = 0;
  HRESULT hr = stream->Read(buffer, size, &got);
  if (Failed(hr)) return hr;
  return got == size ? S_OK : STG_E_READFAULT;
}

HRESULT IStream_Write(IStream* stream, const void* buffer, ULONG size) {
  if (!stream) return E_POINTER;
  ULONG put = 0;
  HRESULT hr = stream->Write(buffer, size, &put);
  if (Failed(hr)) return hr;
  return put == size ? S_OK : STG_E_WRITEFAULT;
}

}  // namespace com
