/*
 * Lets an object answer IDispatch calls from a table, and lets a caller reach a dispatch object by
 * name or dispid. A name resolves to a dispid and the dispid to a handler, so event sinks can do
 * without names. Handlers read arguments and fill out slots by index, in the same order in which
 * the Invoke helpers pass their vector.
 */
#include "platform/com/dispatch.h"

#include <cwctype>

namespace com {

namespace {
// Folds ASCII letters only; other characters must match exactly.
std::u16string Lower(std::u16string_view s) {
  std::u16string r(s);
  for (auto& c : r)
    if (c < 0x80) c = static_cast<char16_t>(std::towlower(c));
  return r;
}
// Answers null past the end of the arguments, which makes the readers use their fallback. One
// level of VARIANT reference is followed here; other by-reference types are passed on as they are.
const VARIANT* Arg(const DISPPARAMS& p, std::uint32_t i) {
  if (!p.args || i >= p.count) return nullptr;
  const VARIANT* v = &p.args[i];
  if (v->vt == (VT_BYREF | VT_VARIANT)) v = v->pvarVal;
  return v;
}
}  // namespace

// Adding a dispid again replaces its handler, so two names added with one dispid share the handler
// given last.
void DispatchTable::Add(std::u16string name, DISPID dispid, DispatchHandler handler) {
  names_[Lower(name)] = dispid;
  handlers_[dispid] = std::move(handler);
}

void DispatchTable::Add(DISPID dispid, DispatchHandler handler) { handlers_[dispid] = std::move(handler); }

HRESULT DispatchTable::GetIDsOfNames(const OLECHAR* name, DISPID* dispid) const {
  if (!name || !dispid) return E_POINTER;
  auto it = names_.find(Lower(name));
  if (it == names_.end()) {
    *dispid = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  *dispid = it->second;
  return S_OK;
}

HRESULT DispatchTable::Invoke(DISPID dispid, DISPPARAMS* params, VARIANT* result) const {
  auto it = handlers_.find(dispid);
  if (it == handlers_.end()) return unknownSet_ ? unknownAnswer_ : DISP_E_MEMBERNOTFOUND;
  // Handlers take the parameters by reference, so a null from the caller needs a real object here.
  DISPPARAMS empty;
  return it->second(params ? *params : empty, result);
}

std::vector<std::u16string> DispatchTable::Names() const {
  std::vector<std::u16string> r;
  for (auto& [n, id] : names_) r.push_back(n);
  return r;
}

std::int32_t ArgInt(const DISPPARAMS& p, std::uint32_t i, std::int32_t fallback) {
  const VARIANT* v = Arg(p, i);
  return v ? static_cast<const Variant&>(*v).AsInt(fallback) : fallback;
}
double ArgDouble(const DISPPARAMS& p, std::uint32_t i, double fallback) {
  const VARIANT* v = Arg(p, i);
  return v ? static_cast<const Variant&>(*v).AsDouble(fallback) : fallback;
}
bool ArgBool(const DISPPARAMS& p, std::uint32_t i, bool fallback) {
  const VARIANT* v = Arg(p, i);
  return v ? static_cast<const Variant&>(*v).AsBool(fallback) : fallback;
}
std::u16string ArgString(const DISPPARAMS& p, std::uint32_t i) {
  const VARIANT* v = Arg(p, i);
  return v ? static_cast<const Variant&>(*v).AsString() : std::u16string();
}
IDispatch* ArgDispatch(const DISPPARAMS& p, std::uint32_t i) {
  const VARIANT* v = Arg(p, i);
  if (!v) return nullptr;
  if (v->vt == VT_DISPATCH) return v->pdispVal;
  if (v->vt == (VT_BYREF | VT_DISPATCH) && v->ppdispVal) return *v->ppdispVal;
  return nullptr;
}

bool SetOutInt(DISPPARAMS& p, std::uint32_t i, std::int32_t value) {
  if (!p.args || i >= p.count) return false;
  VARIANT& v = p.args[i];
  switch (v.vt) {
    case VT_BYREF | VT_I4: case VT_BYREF | VT_INT: *v.plVal = value; return true;
    case VT_BYREF | VT_I2: *v.piVal = static_cast<std::int16_t>(value); return true;
    case VT_BYREF | VT_R8: *v.pdblVal = value; return true;
    case VT_BYREF | VT_BOOL: *v.pboolVal = value ? VARIANT_TRUE : VARIANT_FALSE; return true;
    case VT_BYREF | VT_VARIANT:
      // The slot may hold a string or an object, which must be released before its type is
      // overwritten.
      VariantClear(v.pvarVal);
      v.pvarVal->vt = VT_I4;
      v.pvarVal->lVal = value;
      return true;
    default: return false;
  }
}

bool SetOutBool(DISPPARAMS& p, std::uint32_t i, bool value) {
  if (!p.args || i >= p.count) return false;
  VARIANT& v = p.args[i];
  if (v.vt == (VT_BYREF | VT_VARIANT)) {
    VariantClear(v.pvarVal);
    v.pvarVal->vt = VT_BOOL;
    v.pvarVal->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return true;
  }
  // VARIANT_TRUE is -1, so true reaches integer and double slots as -1, while a VT_BOOL slot turns
  // the nonzero value into VARIANT_TRUE.
  return SetOutInt(p, i, value ? -1 : 0);
}

HRESULT InvokeById(IDispatch* object, DISPID dispid, std::vector<VARIANT> args, VARIANT* result,
                   std::uint16_t flags) {
  if (!object) return E_POINTER;
  DISPPARAMS p{args.data(), static_cast<std::uint32_t>(args.size())};
  HRESULT hr = object->Invoke(dispid, flags, &p, result);
  // Once the callee returns, with success or not, the argument contents are released here; callers
  // hand them over and must not clear them again.
  for (auto& a : args) VariantClear(&a);
  return hr;
}

HRESULT InvokeByName(IDispatch* object, std::u16string_view name, std::vector<VARIANT> args, VARIANT* result,
                     std::uint16_t flags) {
  if (!object) {
    for (auto& a : args) VariantClear(&a);
    return E_POINTER;
  }
  std::u16string n(name);
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = object->GetIDsOfNames(n.c_str(), &id);
  // No call follows a failed lookup, so the arguments are released here instead.
  if (Failed(hr)) {
    for (auto& a : args) VariantClear(&a);
    return hr;
  }
  return InvokeById(object, id, std::move(args), result, flags);
}

}  // namespace com
