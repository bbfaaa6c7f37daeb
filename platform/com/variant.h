// BSTR (UTF-16 text with a length prefix), VARIANT and one-dimensional SAFEARRAY.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/types.h"

namespace com {

struct IUnknown;
struct IDispatch;

// ---- BSTR ----
using BSTR = OLECHAR*;

BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, std::uint32_t length);
BSTR SysAllocString(std::u16string_view text);
void SysFreeString(BSTR text);
std::uint32_t SysStringLen(BSTR text);
// Number of BSTRs allocated and not yet freed (for leak checks in tests).
long LiveBstrCount();

// Owning BSTR holder.
class Bstr {
 public:
  Bstr() = default;
  Bstr(std::u16string_view text) : p_(SysAllocString(text)) {}
  Bstr(const char16_t* text) : p_(text ? SysAllocString(std::u16string_view(text)) : nullptr) {}
  // From UTF-8 text.
  static Bstr FromUtf8(std::string_view text);
  Bstr(const Bstr& o) : p_(o.p_ ? SysAllocStringLen(o.p_, SysStringLen(o.p_)) : nullptr) {}
  Bstr(Bstr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  Bstr& operator=(Bstr o) { std::swap(p_, o.p_); return *this; }
  ~Bstr() { SysFreeString(p_); }

  BSTR Get() const { return p_; }
  BSTR* Put() { SysFreeString(p_); p_ = nullptr; return &p_; }
  BSTR Detach() { BSTR r = p_; p_ = nullptr; return r; }
  void Attach(BSTR b) { SysFreeString(p_); p_ = b; }
  std::uint32_t Length() const { return SysStringLen(p_); }
  std::u16string_view View() const { return p_ ? std::u16string_view(p_, SysStringLen(p_)) : std::u16string_view(); }
  std::string Utf8() const;
  bool Empty() const { return Length() == 0; }

 private:
  BSTR p_ = nullptr;
};

// ---- VARIANT ----
using VARTYPE = std::uint16_t;
enum : VARTYPE {
  VT_EMPTY = 0, VT_NULL = 1, VT_I2 = 2, VT_I4 = 3, VT_R4 = 4, VT_R8 = 5, VT_BSTR = 8,
  VT_DISPATCH = 9, VT_ERROR = 10, VT_BOOL = 11, VT_VARIANT = 12, VT_UNKNOWN = 13,
  VT_I1 = 16, VT_UI1 = 17, VT_UI2 = 18, VT_UI4 = 19, VT_I8 = 20, VT_UI8 = 21, VT_INT = 22, VT_UINT = 23,
  VT_ARRAY = 0x2000, VT_BYREF = 0x4000, VT_TYPEMASK = 0x0FFF,
};

struct SAFEARRAY;
struct VARIANT;

struct VARIANT {
  VARTYPE vt = VT_EMPTY;
  union {
    std::int8_t cVal;
    std::uint8_t bVal;
    std::int16_t iVal;
    std::uint16_t uiVal;
    std::int32_t lVal;
    std::uint32_t ulVal;
    std::int64_t llVal;
    std::uint64_t ullVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    HRESULT scode;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    SAFEARRAY* parray;
    // By reference (VT_BYREF | type): pointers to the caller's storage.
    std::int16_t* piVal;
    std::int32_t* plVal;
    double* pdblVal;
    float* pfltVal;
    VARIANT_BOOL* pboolVal;
    BSTR* pbstrVal;
    IDispatch** ppdispVal;
    IUnknown** ppunkVal;
    VARIANT* pvarVal;
    void* byref;
  };
  VARIANT() : llVal(0) {}
};

void VariantInit(VARIANT* v);
// Frees what the variant owns (BSTR, interface reference, array) and makes it VT_EMPTY.
HRESULT VariantClear(VARIANT* v);
// Deep copy (adds references, copies texts and arrays).
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// Converts to another scalar type (numbers, booleans and texts); DISP_E_TYPEMISMATCH when impossible.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, VARTYPE to);

// Owning VARIANT holder.
class Variant : public VARIANT {
 public:
  Variant() = default;
  Variant(const Variant& o) : VARIANT() { VariantCopy(this, &o); }
  Variant(const VARIANT& o) : VARIANT() { VariantCopy(this, &o); }
  Variant(Variant&& o) noexcept : VARIANT(static_cast<VARIANT&>(o)) { o.vt = VT_EMPTY; }
  Variant& operator=(const Variant& o) { if (this != &o) { VariantClear(this); VariantCopy(this, &o); } return *this; }
  Variant& operator=(Variant&& o) noexcept {
    if (this != &o) { VariantClear(this); static_cast<VARIANT&>(*this) = o; o.vt = VT_EMPTY; }
    return *this;
  }
  ~Variant() { VariantClear(this); }

  Variant(bool b) { vt = VT_BOOL; boolVal = b ? VARIANT_TRUE : VARIANT_FALSE; }
  Variant(std::int16_t v) { vt = VT_I2; iVal = v; }
  Variant(int v) { vt = VT_I4; lVal = v; }
  Variant(float v) { vt = VT_R4; fltVal = v; }
  Variant(double v) { vt = VT_R8; dblVal = v; }
  Variant(std::u16string_view s) { vt = VT_BSTR; bstrVal = SysAllocString(s); }
  Variant(const char16_t* s) : Variant(std::u16string_view(s)) {}
  Variant(IDispatch* d);
  Variant(IUnknown* u);
  // Takes over the array.
  static Variant FromArray(SAFEARRAY* a);
  static Variant FromUtf8(std::string_view s);

  VARIANT* Out() { VariantClear(this); return this; }
  void Clear() { VariantClear(this); }
  VARIANT Detach() { VARIANT r = *this; vt = VT_EMPTY; return r; }

  // Typed reads with conversion; the fallback when the value cannot be converted.
  bool AsBool(bool fallback = false) const;
  std::int32_t AsInt(std::int32_t fallback = 0) const;
  double AsDouble(double fallback = 0.0) const;
  std::u16string AsString() const;
};

// Out-argument VARIANTs pointing at caller storage, for DISPPARAMS.
VARIANT ByRef(std::int32_t* p);
VARIANT ByRef(std::int16_t* p);
VARIANT ByRef(double* p);
VARIANT ByRef(BSTR* p);
VARIANT ByRef(VARIANT* p);
VARIANT ByRef(IDispatch** p);

// ---- SAFEARRAY (one dimension) ----
struct SAFEARRAY {
  VARTYPE vt = VT_EMPTY;        // element type
  std::uint32_t elementSize = 0;
  std::int32_t lowerBound = 0;
  std::uint32_t count = 0;
  std::uint32_t locks = 0;
  void* data = nullptr;
};

// Element types: VT_I2, VT_I4, VT_INT, VT_UI1, VT_R4, VT_R8, VT_BOOL, VT_BSTR, VT_DISPATCH,
// VT_UNKNOWN, VT_VARIANT. Elements start zeroed (empty texts, null pointers, empty variants).
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, std::int32_t lowerBound, std::uint32_t count);
HRESULT SafeArrayDestroy(SAFEARRAY* a);
HRESULT SafeArrayGetVartype(SAFEARRAY* a, VARTYPE* vt);
HRESULT SafeArrayGetLBound(SAFEARRAY* a, std::uint32_t dim, std::int32_t* bound);
HRESULT SafeArrayGetUBound(SAFEARRAY* a, std::uint32_t dim, std::int32_t* bound);
std::uint32_t SafeArrayGetDim(SAFEARRAY* a);
// Copies in (texts are copied, references added) and out (texts copied, references added).
HRESULT SafeArrayPutElement(SAFEARRAY* a, const std::int32_t* index, const void* value);
HRESULT SafeArrayGetElement(SAFEARRAY* a, const std::int32_t* index, void* value);
HRESULT SafeArrayAccessData(SAFEARRAY* a, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* a);
HRESULT SafeArrayCopy(SAFEARRAY* a, SAFEARRAY** out);

// Convenience builders and readers for the arrays the host and the add-in pass.
SAFEARRAY* MakeStringArray(const std::vector<std::u16string>& items);
SAFEARRAY* MakeDoubleArray(const std::vector<double>& items);
SAFEARRAY* MakeIntArray(const std::vector<std::int32_t>& items);
SAFEARRAY* MakeDispatchArray(const std::vector<IDispatch*>& items);
// Reads a VARIANT holding an array (or a VT_VARIANT array of such values); false on another type.
bool ReadStringArray(const VARIANT& v, std::vector<std::u16string>& out);
bool ReadDoubleArray(const VARIANT& v, std::vector<double>& out);
bool ReadIntArray(const VARIANT& v, std::vector<std::int32_t>& out);
// Adds a reference to each element it returns; the caller releases them.
bool ReadDispatchArray(const VARIANT& v, std::vector<IDispatch*>& out);

// UTF-8 <-> UTF-16 (invalid sequences become U+FFFD).
std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);

}  // namespace com
