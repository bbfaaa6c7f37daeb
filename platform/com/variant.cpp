#include "platform/com/variant.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "platform/com/unknown.h"

namespace com {

// ---- UTF conversions ----
std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Stays U+FFFD with a length of 1 when the lead byte is invalid, so decoding resumes at the
    // very next byte and a bad sequence can't swallow valid text after it.
    char32_t cp = 0xFFFD;
    std::size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0 || (c & 0xF0) == 0xE0 || (c & 0xF8) == 0xF0) {
      len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
      char32_t v = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
      bool ok = i + len <= s.size();
      for (std::size_t k = 1; ok && k < len; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) ok = false;
        else v = (v << 6) | (cc & 0x3F);
      }
      // Smallest code point that needs 2, 3 or 4 bytes, indexed by length. It rejects overlong
      // forms: C0 80 decodes to 0, below 0x80, so each of the two bytes gives a U+FFFD.
      static constexpr char32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
      if (ok && v >= minimum[len] && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) cp = v;
      else { cp = 0xFFFD; len = 1; }
    }
    i += len;
    if (cp >= 0x10000) {
      // Splits the remaining 20 bits over a surrogate pair: U+1F600 leaves 0xF600, which gives
      // D83D and DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    // A high surrogate counts only with a low one right after it; the pair takes two units, hence
    // the extra step of i. An unpaired surrogate becomes U+FFFD, so the output stays valid UTF-8.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// ---- BSTR: a 4-byte byte-length prefix before the text, NUL-terminated ----
static std::atomic<long> g_liveBstrs{0};

// Returns a pointer just past the 4-byte prefix, so the result must go to SysFreeString and not to
// free. A null text gives a zero-filled string of the given length. Length 3 stores the prefix 6
// and allocates 4 + 4 * 2 = 12 bytes.
BSTR SysAllocStringLen(const OLECHAR* text, std::uint32_t length) {
  if (length > (std::numeric_limits<std::uint32_t>::max() / 2 - 8)) return nullptr;
  auto* raw = static_cast<std::uint8_t*>(std::malloc(4 + (std::size_t(length) + 1) * sizeof(OLECHAR)));
  if (!raw) return nullptr;
  std::uint32_t bytes = length * sizeof(OLECHAR);
  std::memcpy(raw, &bytes, 4);
  auto* s = reinterpret_cast<OLECHAR*>(raw + 4);
  if (text) std::memcpy(s, text, std::size_t(length) * sizeof(OLECHAR));
  else std::memset(s, 0, std::size_t(length) * sizeof(OLECHAR));
  s[length] = 0;
  ++g_liveBstrs;
  return s;
}

// Stops at the first NUL, so text with embedded NULs needs an overload that takes the length. Null
// stays null and doesn't become an empty string.
BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  std::uint32_t n = 0;
  while (text[n]) ++n;
  return SysAllocStringLen(text, n);
}

BSTR SysAllocString(std::u16string_view text) {
  return SysAllocStringLen(text.data(), static_cast<std::uint32_t>(text.size()));
}

void SysFreeString(BSTR text) {
  if (!text) return;
  --g_liveBstrs;
  std::free(reinterpret_cast<std::uint8_t*>(text) - 4);
}

// Reads the prefix rather than looking for a NUL, so embedded NULs count, and a null BSTR has
// length 0 like an empty one.
std::uint32_t SysStringLen(BSTR text) {
  if (!text) return 0;
  std::uint32_t bytes;
  std::memcpy(&bytes, reinterpret_cast<std::uint8_t*>(text) - 4, 4);
  return bytes / sizeof(OLECHAR);
}

long LiveBstrCount() { return g_liveBstrs.load(); }

// The temporary UTF-16 string lives until the end of the full expression, so the view is valid
// while the constructor runs.
Bstr Bstr::FromUtf8(std::string_view text) { return Bstr(std::u16string_view(Utf8ToUtf16(text))); }
std::string Bstr::Utf8() const { return Utf16ToUtf8(View()); }

// ---- VARIANT ----
void VariantInit(VARIANT* v) {
  if (!v) return;
  v->vt = VT_EMPTY;
  v->llVal = 0;
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  // A by-reference VARIANT owns nothing, so it is only reset and the caller's storage stays
  // untouched.
  if (!(v->vt & VT_BYREF)) {
    if (v->vt & VT_ARRAY) {
      SafeArrayDestroy(v->parray);
    } else {
      switch (v->vt) {
        case VT_BSTR: SysFreeString(v->bstrVal); break;
        case VT_DISPATCH: if (v->pdispVal) v->pdispVal->Release(); break;
        case VT_UNKNOWN: if (v->punkVal) v->punkVal->Release(); break;
        default: break;
      }
    }
  }
  // Leaves VT_EMPTY behind, so clearing twice doesn't release twice.
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_INVALIDARG;
  // Without this test, copying a VARIANT onto itself would free its content before reading it.
  if (dest == src) return S_OK;
  VariantClear(dest);
  // Starts from a bitwise copy, which is enough for plain numbers and by-reference pointers; the
  // branches below duplicate or add a reference to what must be owned. dest is already empty and
  // is written last, so a failed array copy leaves it VT_EMPTY.
  VARIANT tmp = *src;
  if (!(src->vt & VT_BYREF)) {
    if (src->vt & VT_ARRAY) {
      tmp.parray = nullptr;
      if (src->parray) {
        HRESULT hr = SafeArrayCopy(src->parray, &tmp.parray);
        if (Failed(hr)) return hr;
      }
    } else if (src->vt == VT_BSTR) {
      tmp.bstrVal = src->bstrVal ? SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal)) : nullptr;
    } else if (src->vt == VT_DISPATCH) {
      if (tmp.pdispVal) tmp.pdispVal->AddRef();
    } else if (src->vt == VT_UNKNOWN) {
      if (tmp.punkVal) tmp.punkVal->AddRef();
    }
  }
  *dest = tmp;
  return S_OK;
}

namespace {
// Gives the numeric value of a VARIANT, or false when it has none. Callers must ignore d on false,
// since text that is only partly a number has already written it. One level of VT_BYREF |
// VT_VARIANT is followed.
bool ToDouble(const VARIANT& v, double& d) {
  const VARIANT* p = &v;
  if (v.vt == (VT_BYREF | VT_VARIANT)) p = v.pvarVal;
  switch (p->vt) {
    case VT_I1: d = p->cVal; return true;
    case VT_UI1: d = p->bVal; return true;
    case VT_I2: d = p->iVal; return true;
    case VT_UI2: d = p->uiVal; return true;
    case VT_I4: case VT_INT: d = p->lVal; return true;
    case VT_UI4: case VT_UINT: d = p->ulVal; return true;
    case VT_I8: d = double(p->llVal); return true;
    case VT_UI8: d = double(p->ullVal); return true;
    case VT_R4: d = p->fltVal; return true;
    case VT_R8: d = p->dblVal; return true;
    // True counts as -1, matching VARIANT_TRUE, so a boolean converted to VT_I4 gives -1 and not
    // 1.
    case VT_BOOL: d = p->boolVal ? -1.0 : 0.0; return true;
    case VT_BYREF | VT_I2: d = *p->piVal; return true;
    case VT_BYREF | VT_I4: d = *p->plVal; return true;
    case VT_BYREF | VT_R8: d = *p->pdblVal; return true;
    case VT_BYREF | VT_R4: d = *p->pfltVal; return true;
    case VT_BYREF | VT_BOOL: d = *p->pboolVal ? -1.0 : 0.0; return true;
    case VT_BSTR: {
      std::string s = Utf16ToUtf8(std::u16string_view(p->bstrVal ? p->bstrVal : u"", SysStringLen(p->bstrVal)));
      if (s.empty()) return false;
      char* end = nullptr;
      d = std::strtod(s.c_str(), &end);
      // The number must reach the end of the text: "12" and " 1.5" pass, "12px" fails. strtod
      // follows the current C locale, so the accepted decimal sign depends on it.
      return end && *end == 0;
    }
    default: return false;
  }
}
}  // namespace

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, VARTYPE to) {
  if (!dest || !src) return E_INVALIDARG;
  // The result is built apart from dest, so dest keeps its old value when the conversion fails,
  // and dest and src may be the same VARIANT.
  Variant result;
  if (to == VT_BSTR) {
    if (src->vt == VT_BSTR) {
      VariantCopy(&result, src);
    } else {
      double d;
      if (!ToDouble(*src, d)) return DISP_E_TYPEMISMATCH;
      char buf[64];
      if (src->vt == VT_BOOL) std::snprintf(buf, sizeof buf, "%s", src->boolVal ? "True" : "False");
      else std::snprintf(buf, sizeof buf, "%.17g", d);
      result = Variant::FromUtf8(buf);
    }
  } else {
    double d;
    if (!ToDouble(*src, d)) return DISP_E_TYPEMISMATCH;
    result.vt = to;
    switch (to) {
      case VT_I2: result.iVal = static_cast<std::int16_t>(d); break;
      case VT_I4: case VT_INT: result.lVal = static_cast<std::int32_t>(d); break;
      case VT_UI1: result.bVal = static_cast<std::uint8_t>(d); break;
      case VT_R4: result.fltVal = static_cast<float>(d); break;
      case VT_R8: result.dblVal = d; break;
      case VT_BOOL: result.boolVal = d != 0.0 ? VARIANT_TRUE : VARIANT_FALSE; break;
      default: result.vt = VT_EMPTY; return DISP_E_BADVARTYPE;
    }
  }
  VariantClear(dest);
  *dest = result.Detach();
  return S_OK;
}

Variant::Variant(IDispatch* d) { vt = VT_DISPATCH; pdispVal = d; if (d) d->AddRef(); }
Variant::Variant(IUnknown* u) { vt = VT_UNKNOWN; punkVal = u; if (u) u->AddRef(); }
// Stores the pointer itself rather than a copy: VariantClear on the result destroys the array, so
// the caller must not destroy it too.
Variant Variant::FromArray(SAFEARRAY* a) {
  Variant v;
  if (a) { v.vt = static_cast<VARTYPE>(VT_ARRAY | a->vt); v.parray = a; }
  return v;
}
Variant Variant::FromUtf8(std::string_view s) { return Variant(std::u16string_view(Utf8ToUtf16(s))); }

bool Variant::AsBool(bool fallback) const { double d; return ToDouble(*this, d) ? d != 0.0 : fallback; }
std::int32_t Variant::AsInt(std::int32_t fallback) const {
  double d;
  return ToDouble(*this, d) ? static_cast<std::int32_t>(d) : fallback;
}
double Variant::AsDouble(double fallback) const { double d; return ToDouble(*this, d) ? d : fallback; }
// Reads a BSTR directly or through VT_BYREF, embedded NULs included. Other types go through
// VariantChangeType, which yields VT_BSTR on success, so the call on s takes the first branch and
// the recursion ends there. What can't be converted gives an empty string.
std::u16string Variant::AsString() const {
  if (vt == VT_BSTR) return std::u16string(bstrVal ? bstrVal : u"", SysStringLen(bstrVal));
  if (vt == (VT_BYREF | VT_BSTR) && pbstrVal && *pbstrVal) return std::u16string(*pbstrVal, SysStringLen(*pbstrVal));
  Variant s;
  if (Succeeded(VariantChangeType(&s, this, VT_BSTR))) return s.AsString();
  return {};
}

// The VARIANT only points at the caller's variable, which must outlive it; a callee writes its out
// argument through the pointer.
VARIANT ByRef(std::int32_t* p) { VARIANT v; v.vt = VT_BYREF | VT_I4; v.plVal = p; return v; }
VARIANT ByRef(std::int16_t* p) { VARIANT v; v.vt = VT_BYREF | VT_I2; v.piVal = p; return v; }
VARIANT ByRef(double* p) { VARIANT v; v.vt = VT_BYREF | VT_R8; v.pdblVal = p; return v; }
VARIANT ByRef(BSTR* p) { VARIANT v; v.vt = VT_BYREF | VT_BSTR; v.pbstrVal = p; return v; }
VARIANT ByRef(VARIANT* p) { VARIANT v; v.vt = VT_BYREF | VT_VARIANT; v.pvarVal = p; return v; }
VARIANT ByRef(IDispatch** p) { VARIANT v; v.vt = VT_BYREF | VT_DISPATCH; v.ppdispVal = p; return v; }

// ---- SAFEARRAY ----
namespace {
std::uint32_t ElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_I2: case VT_BOOL: return 2;
    case VT_I4: case VT_INT: case VT_R4: return 4;
    case VT_UI1: return 1;
    case VT_R8: return 8;
    case VT_BSTR: case VT_DISPATCH: case VT_UNKNOWN: return sizeof(void*);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
  }
}

bool IndexOf(SAFEARRAY* a, const std::int32_t* index, std::size_t& pos) {
  if (!a || !index) return false;
  // Widened to 64 bits so the difference can't overflow. With lower bound 1 and count 3, index 3
  // gives position 2 and index 4 is refused.
  std::int64_t i = std::int64_t(*index) - a->lowerBound;
  if (i < 0 || i >= std::int64_t(a->count)) return false;
  pos = static_cast<std::size_t>(i);
  return true;
}

// Writes an owned copy over dst without freeing what was there, so dst must hold nothing that
// still needs releasing. SafeArrayPutElement calls FreeElement first for this reason.
void CopyElement(VARTYPE vt, void* dst, const void* src, std::uint32_t size) {
  switch (vt) {
    case VT_BSTR: {
      BSTR s = *static_cast<const BSTR*>(src);
      *static_cast<BSTR*>(dst) = s ? SysAllocStringLen(s, SysStringLen(s)) : nullptr;
      break;
    }
    case VT_DISPATCH: case VT_UNKNOWN: {
      IUnknown* u = *static_cast<IUnknown* const*>(src);
      if (u) u->AddRef();
      *static_cast<IUnknown**>(dst) = u;
      break;
    }
    case VT_VARIANT: {
      auto* d = static_cast<VARIANT*>(dst);
      // dst may hold uninitialized bytes, which VariantCopy would otherwise try to clear.
      VariantInit(d);
      VariantCopy(d, static_cast<const VARIANT*>(src));
      break;
    }
    default: std::memcpy(dst, src, size);
  }
}

void FreeElement(VARTYPE vt, void* e) {
  switch (vt) {
    case VT_BSTR: SysFreeString(*static_cast<BSTR*>(e)); *static_cast<BSTR*>(e) = nullptr; break;
    case VT_DISPATCH: case VT_UNKNOWN: {
      auto*& u = *static_cast<IUnknown**>(e);
      if (u) u->Release();
      u = nullptr;
      break;
    }
    case VT_VARIANT: VariantClear(static_cast<VARIANT*>(e)); break;
    default: break;
  }
}
}  // namespace

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, std::int32_t lowerBound, std::uint32_t count) {
  std::uint32_t size = ElementSize(vt);
  if (size == 0 || count > (1u << 28)) return nullptr;
  auto* a = new (std::nothrow) SAFEARRAY;
  if (!a) return nullptr;
  a->vt = vt;
  a->elementSize = size;
  a->lowerBound = lowerBound;
  a->count = count;
  // Zeroed memory makes strings and interface pointers start as null, which FreeElement accepts.
  // An empty array still gets one element of memory, because calloc with a count of 0 may return
  // null and look like a failure.
  a->data = std::calloc(count ? count : 1, size);
  if (!a->data) { delete a; return nullptr; }
  if (vt == VT_VARIANT)
    for (std::uint32_t i = 0; i < count; ++i) VariantInit(static_cast<VARIANT*>(a->data) + i);
  return a;
}

HRESULT SafeArrayDestroy(SAFEARRAY* a) {
  if (!a) return S_OK;
  // An array whose data is being accessed isn't freed; each SafeArrayAccessData must first be
  // matched by SafeArrayUnaccessData.
  if (a->locks) return MakeHResult(0x8002000Du);  // DISP_E_ARRAYISLOCKED
  for (std::uint32_t i = 0; i < a->count; ++i)
    FreeElement(a->vt, static_cast<std::uint8_t*>(a->data) + std::size_t(i) * a->elementSize);
  std::free(a->data);
  delete a;
  return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* a, VARTYPE* vt) {
  if (!a || !vt) return E_INVALIDARG;
  *vt = a->vt;
  return S_OK;
}
HRESULT SafeArrayGetLBound(SAFEARRAY* a, std::uint32_t dim, std::int32_t* bound) {
  if (!a || !bound) return E_INVALIDARG;
  if (dim != 1) return DISP_E_BADINDEX;
  *bound = a->lowerBound;
  return S_OK;
}
// The upper bound is inclusive: lower bound 0 and count 3 give 2, and an empty array gives -1, so
// a loop from lower to upper runs zero times.
HRESULT SafeArrayGetUBound(SAFEARRAY* a, std::uint32_t dim, std::int32_t* bound) {
  if (!a || !bound) return E_INVALIDARG;
  if (dim != 1) return DISP_E_BADINDEX;
  *bound = a->lowerBound + static_cast<std::int32_t>(a->count) - 1;
  return S_OK;
}
std::uint32_t SafeArrayGetDim(SAFEARRAY* a) { return a ? 1 : 0; }

// value points at the element, so for VT_BSTR it is the address of a BSTR. The array stores its
// own copy, and the caller keeps the original and must still free it.
HRESULT SafeArrayPutElement(SAFEARRAY* a, const std::int32_t* index, const void* value) {
  std::size_t pos;
  if (!value) return E_INVALIDARG;
  if (!IndexOf(a, index, pos)) return DISP_E_BADINDEX;
  void* e = static_cast<std::uint8_t*>(a->data) + pos * a->elementSize;
  FreeElement(a->vt, e);
  CopyElement(a->vt, e, value, a->elementSize);
  return S_OK;
}

// Hands out a copy the caller must free, for example with SysFreeString for VT_BSTR; whatever
// value held before is overwritten, not released.
HRESULT SafeArrayGetElement(SAFEARRAY* a, const std::int32_t* index, void* value) {
  std::size_t pos;
  if (!value) return E_INVALIDARG;
  if (!IndexOf(a, index, pos)) return DISP_E_BADINDEX;
  CopyElement(a->vt, value, static_cast<std::uint8_t*>(a->data) + pos * a->elementSize, a->elementSize);
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* a, void** data) {
  if (!a || !data) return E_INVALIDARG;
  ++a->locks;
  *data = a->data;
  return S_OK;
}
HRESULT SafeArrayUnaccessData(SAFEARRAY* a) {
  if (!a || a->locks == 0) return E_UNEXPECTED;
  --a->locks;
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* a, SAFEARRAY** out) {
  if (!a || !out) return E_INVALIDARG;
  SAFEARRAY* c = SafeArrayCreateVector(a->vt, a->lowerBound, a->count);
  if (!c) return E_OUTOFMEMORY;
  for (std::uint32_t i = 0; i < a->count; ++i) {
    std::size_t off = std::size_t(i) * a->elementSize;
    if (a->vt == VT_VARIANT) VariantClear(reinterpret_cast<VARIANT*>(static_cast<std::uint8_t*>(c->data) + off));
    CopyElement(a->vt, static_cast<std::uint8_t*>(c->data) + off, static_cast<std::uint8_t*>(a->data) + off,
                a->elementSize);
  }
  *out = c;
  return S_OK;
}

SAFEARRAY* MakeStringArray(const std::vector<std::u16string>& items) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_BSTR, 0, static_cast<std::uint32_t>(items.size()));
  if (!a) return nullptr;
  for (std::size_t i = 0; i < items.size(); ++i)
    static_cast<BSTR*>(a->data)[i] = SysAllocString(std::u16string_view(items[i]));
  return a;
}
SAFEARRAY* MakeDoubleArray(const std::vector<double>& items) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_R8, 0, static_cast<std::uint32_t>(items.size()));
  if (a && !items.empty()) std::memcpy(a->data, items.data(), items.size() * sizeof(double));
  return a;
}
SAFEARRAY* MakeIntArray(const std::vector<std::int32_t>& items) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_I4, 0, static_cast<std::uint32_t>(items.size()));
  if (a && !items.empty()) std::memcpy(a->data, items.data(), items.size() * sizeof(std::int32_t));
  return a;
}
// Adds a reference for each non-null item, which FreeElement releases when the array is destroyed;
// the caller keeps its own references.
SAFEARRAY* MakeDispatchArray(const std::vector<IDispatch*>& items) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_DISPATCH, 0, static_cast<std::uint32_t>(items.size()));
  if (!a) return nullptr;
  for (std::size_t i = 0; i < items.size(); ++i) {
    static_cast<IDispatch**>(a->data)[i] = items[i];
    if (items[i]) items[i]->AddRef();
  }
  return a;
}

namespace {
// The returned pointer is borrowed from the VARIANT. An array flagged VT_BYREF is refused, but one
// inside a VARIANT reached by reference is found.
SAFEARRAY* ArrayOf(const VARIANT& v) {
  if (v.vt & VT_ARRAY) return (v.vt & VT_BYREF) ? nullptr : v.parray;
  if (v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal) return ArrayOf(*v.pvarVal);
  return nullptr;
}
// out is cleared before the elements are read, so a failure halfway leaves the items converted so
// far, and callers should use it only on true. A VARIANT without an array leaves out untouched.
template <class T, class F>
bool ReadArray(const VARIANT& v, std::vector<T>& out, F convert) {
  SAFEARRAY* a = ArrayOf(v);
  if (!a) return false;
  out.clear();
  out.reserve(a->count);
  for (std::uint32_t i = 0; i < a->count; ++i) {
    const void* e = static_cast<std::uint8_t*>(a->data) + std::size_t(i) * a->elementSize;
    T value;
    if (!convert(a->vt, e, value)) return false;
    out.push_back(std::move(value));
  }
  return true;
}
bool ElementAsDouble(VARTYPE vt, const void* e, double& d) {
  VARIANT tmp;
  switch (vt) {
    case VT_R8: d = *static_cast<const double*>(e); return true;
    case VT_R4: d = *static_cast<const float*>(e); return true;
    case VT_I4: case VT_INT: d = *static_cast<const std::int32_t*>(e); return true;
    case VT_I2: d = *static_cast<const std::int16_t*>(e); return true;
    case VT_UI1: d = *static_cast<const std::uint8_t*>(e); return true;
    case VT_VARIANT: return ToDouble(*static_cast<const VARIANT*>(e), d);
    default: (void)tmp; return false;
  }
}
}  // namespace

bool ReadStringArray(const VARIANT& v, std::vector<std::u16string>& out) {
  return ReadArray<std::u16string>(v, out, [](VARTYPE vt, const void* e, std::u16string& s) {
    if (vt == VT_BSTR) {
      BSTR b = *static_cast<const BSTR*>(e);
      s.assign(b ? b : u"", SysStringLen(b));
      return true;
    }
    if (vt == VT_VARIANT) {
      auto* var = static_cast<const VARIANT*>(e);
      // Numbers in a mixed array aren't turned into text; one such element fails the whole read.
      if (var->vt != VT_BSTR) return false;
      s.assign(var->bstrVal ? var->bstrVal : u"", SysStringLen(var->bstrVal));
      return true;
    }
    return false;
  });
}
bool ReadDoubleArray(const VARIANT& v, std::vector<double>& out) { return ReadArray<double>(v, out, ElementAsDouble); }
bool ReadIntArray(const VARIANT& v, std::vector<std::int32_t>& out) {
  return ReadArray<std::int32_t>(v, out, [](VARTYPE vt, const void* e, std::int32_t& i) {
    double d;
    if (!ElementAsDouble(vt, e, d)) return false;
    i = static_cast<std::int32_t>(d);
    return true;
  });
}
// Collects the pointers in tmp and adds the caller's references only once every element has been
// accepted, so a failure leaves out unchanged and nothing to release. On success the caller must
// release each non-null pointer.
bool ReadDispatchArray(const VARIANT& v, std::vector<IDispatch*>& out) {
  std::vector<IDispatch*> tmp;
  bool ok = ReadArray<IDispatch*>(v, tmp, [](VARTYPE vt, const void* e, IDispatch*& d) {
    if (vt == VT_DISPATCH) { d = *static_cast<IDispatch* const*>(e); return true; }
    if (vt == VT_UNKNOWN) {
      IUnknown* u = *static_cast<IUnknown* const*>(e);
      d = nullptr;
      if (u) { u->QueryInterface(IidOf<IDispatch>(), reinterpret_cast<void**>(&d)); if (d) d->Release(); }
      return true;
    }
    if (vt == VT_VARIANT) {
      auto* var = static_cast<const VARIANT*>(e);
      if (var->vt != VT_DISPATCH) return false;
      d = var->pdispVal;
      return true;
    }
    return false;
  });
  if (!ok) return false;
  for (auto* d : tmp) if (d) d->AddRef();
  out = std::move(tmp);
  return true;
}

}  // namespace com
