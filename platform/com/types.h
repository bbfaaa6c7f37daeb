// Basic COM types: result codes, GUIDs and the COM error exception.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace com {

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using DISPID = std::int32_t;
using VARIANT_BOOL = std::int16_t;
using OLECHAR = char16_t;

// True is -1, all sixteen bits set, so a bitwise NOT turns it into VARIANT_FALSE and back.
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// Failure codes are written as unsigned hex from 0x80000000 up, which doesn't fit in a positive
// signed 32-bit value; the cast makes them negative, which is what Failed tests for.
constexpr HRESULT MakeHResult(std::uint32_t v) { return static_cast<HRESULT>(v); }

constexpr HRESULT S_OK = 0;
// Not a failure: S_FALSE is positive, so Succeeded accepts it, and callers that need to tell it
// from S_OK must compare the code itself.
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeHResult(0x80004001u);
constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002u);
constexpr HRESULT E_POINTER = MakeHResult(0x80004003u);
constexpr HRESULT E_ABORT = MakeHResult(0x80004004u);
constexpr HRESULT E_FAIL = MakeHResult(0x80004005u);
constexpr HRESULT E_UNEXPECTED = MakeHResult(0x8000FFFFu);
constexpr HRESULT E_ACCESSDENIED = MakeHResult(0x80070005u);
constexpr HRESULT E_HANDLE = MakeHResult(0x80070006u);
constexpr HRESULT E_OUTOFMEMORY = MakeHResult(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057u);
constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHResult(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHResult(0x80040111u);
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = MakeHResult(0x80020001u);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeHResult(0x80020003u);
constexpr HRESULT DISP_E_PARAMNOTFOUND = MakeHResult(0x80020004u);
constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHResult(0x80020005u);
constexpr HRESULT DISP_E_UNKNOWNNAME = MakeHResult(0x80020006u);
constexpr HRESULT DISP_E_BADVARTYPE = MakeHResult(0x80020008u);
constexpr HRESULT DISP_E_EXCEPTION = MakeHResult(0x80020009u);
constexpr HRESULT DISP_E_BADINDEX = MakeHResult(0x8002000Bu);
constexpr HRESULT DISP_E_BADPARAMCOUNT = MakeHResult(0x8002000Eu);
constexpr HRESULT CONNECT_E_NOCONNECTION = MakeHResult(0x80040200u);
constexpr HRESULT CONNECT_E_CANNOTCONNECT = MakeHResult(0x80040202u);
constexpr HRESULT STG_E_FILENOTFOUND = MakeHResult(0x80030002u);
constexpr HRESULT STG_E_READFAULT = MakeHResult(0x8003001Eu);
constexpr HRESULT STG_E_WRITEFAULT = MakeHResult(0x8003001Du);
constexpr HRESULT STG_E_INVALIDFUNCTION = MakeHResult(0x80030001u);
constexpr HRESULT INET_E_DOWNLOAD_FAILURE = MakeHResult(0x800C0008u);
constexpr HRESULT INET_E_RESOURCE_NOT_FOUND = MakeHResult(0x800C0005u);
constexpr HRESULT INET_E_INVALID_URL = MakeHResult(0x800C0002u);

constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }
constexpr bool Failed(HRESULT hr) { return hr < 0; }

// Text of a result code for log lines ("0x80004005").
std::string HResultText(HRESULT hr);

// A GUID in its in-memory layout (Data1 to Data3 little-endian on this machine).
struct GUID {
  std::uint32_t Data1 = 0;
  std::uint16_t Data2 = 0;
  std::uint16_t Data3 = 0;
  std::uint8_t Data4[8] = {};

  friend constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.Data4[i] != b.Data4[i]) return false;
    return true;
  }
  // Orders by field value, Data1 first and Data4 byte by byte at the end, so GUIDs can be keys in
  // ordered containers. This differs from comparing the results of Bytes, where the low byte of
  // Data1 comes first: Data1 0x00000100 sorts after 0x00000002 here but before it there.
  friend constexpr bool operator<(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
    if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
    if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
    for (int i = 0; i < 8; ++i)
      if (a.Data4[i] != b.Data4[i]) return a.Data4[i] < b.Data4[i];
    return false;
  }
  constexpr bool IsNull() const { return *this == GUID{}; }

  // The 16 bytes in the in-memory layout (Data1, Data2, Data3 little-endian, then Data4).
  std::array<std::uint8_t, 16> Bytes() const;
  // The caller must supply at least 16 readable bytes, laid out as Bytes returns them.
  static GUID FromBytes(const std::uint8_t* bytes16);
};
using IID = GUID;
using CLSID = GUID;

namespace detail {
constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// Reads n hex digits from pos as one number, high digit first: "1F" gives 1 * 16 + 15 = 31. A
// missing or non-hex character clears ok and gives 0. It never sets ok to true, so several calls
// can share one flag that is tested once at the end.
constexpr std::uint64_t HexField(std::string_view s, std::size_t pos, std::size_t n, bool& ok) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (pos + i >= s.size()) { ok = false; return 0; }
    int d = HexDigit(s[pos + i]);
    if (d < 0) { ok = false; return 0; }
    v = v * 16 + static_cast<std::uint64_t>(d);
  }
  return v;
}
}  // namespace detail

// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces optional); nullopt when malformed.
constexpr std::optional<GUID> ParseGuid(std::string_view s) {
  // Braces are stripped only as a pair round a text of 38 characters; a lone brace fails the
  // length test or the digit test below.
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
  // The length test comes first because the dash tests read fixed positions, which exist only in a
  // text of 36 characters.
  if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return std::nullopt;
  bool ok = true;
  GUID g;
  g.Data1 = static_cast<std::uint32_t>(detail::HexField(s, 0, 8, ok));
  g.Data2 = static_cast<std::uint16_t>(detail::HexField(s, 9, 4, ok));
  g.Data3 = static_cast<std::uint16_t>(detail::HexField(s, 14, 4, ok));
  g.Data4[0] = static_cast<std::uint8_t>(detail::HexField(s, 19, 2, ok));
  g.Data4[1] = static_cast<std::uint8_t>(detail::HexField(s, 21, 2, ok));
  for (int i = 0; i < 6; ++i)
    g.Data4[2 + i] = static_cast<std::uint8_t>(detail::HexField(s, 24 + 2 * static_cast<std::size_t>(i), 2, ok));
  if (!ok) return std::nullopt;
  return g;
}

// A GUID from a literal known at compile time; a malformed literal fails to compile.
consteval GUID Guid(const char* text) {
  std::string_view s(text);
  auto g = ParseGuid(s);
  // Reaching a throw ends constant evaluation, and a consteval function must be evaluated at
  // compile time, so a bad literal becomes a compile error.
  if (!g) throw std::invalid_argument("malformed GUID literal");
  return *g;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
std::string GuidToString(const GUID& g);

// A new random GUID (version 4), as CoCreateGuid makes.
HRESULT CoCreateGuid(GUID* out);
// Drops the result code, since CoCreateGuid returns a failure only for a null pointer, which can't
// occur here.
GUID NewGuid();

// The COM error exception: carries the failing result code.
class ComError : public std::runtime_error {
 public:
  explicit ComError(HRESULT hr, std::string message = {});
  HRESULT Error() const { return hr_; }

 private:
  HRESULT hr_;
};

[[noreturn]] void ThrowComError(HRESULT hr, std::string message = {});
// S_FALSE passes without an exception, because only negative codes count as failures.
inline void ThrowIfFailed(HRESULT hr) {
  if (Failed(hr)) ThrowComError(hr);
}

}  // namespace com

// Lets GUIDs be keys in unordered containers. It mixes the same fields that operator== compares,
// so equal GUIDs hash alike, and a change to one must be matched in the other.
template <>
struct std::hash<com::GUID> {
  std::size_t operator()(const com::GUID& g) const noexcept {
    std::size_t h = g.Data1;
    h = h * 1000003u ^ g.Data2;
    h = h * 1000003u ^ g.Data3;
    for (auto b : g.Data4) h = h * 131u ^ b;
    return h;
  }
};
