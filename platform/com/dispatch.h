// Dispatch helpers: name and dispid tables for implementers, argument access, calls by name or dispid.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/com/unknown.h"

namespace com {

// The handler of one dispatch member: the call's arguments (in call order) and the result slot
// (null when the caller wants none).
using DispatchHandler = std::function<HRESULT(DISPPARAMS& params, VARIANT* result)>;

// Table of dispatch members; an object's IDispatch methods forward to it.
class DispatchTable {
 public:
  // Adds a member; names are compared without case, as dispatch names are.
  void Add(std::u16string name, DISPID dispid, DispatchHandler handler);
  // A member known only by dispid (event sinks).
  void Add(DISPID dispid, DispatchHandler handler);

  HRESULT GetIDsOfNames(const OLECHAR* name, DISPID* dispid) const;
  // DISP_E_MEMBERNOTFOUND for an unknown dispid unless `unknownAnswer` is set (event sinks
  // answer S_OK to events they do not handle).
  HRESULT Invoke(DISPID dispid, DISPPARAMS* params, VARIANT* result) const;
  void SetUnknownAnswer(HRESULT hr) { unknownAnswer_ = hr; unknownSet_ = true; }
  bool Has(DISPID dispid) const { return handlers_.count(dispid) != 0; }
  std::vector<std::u16string> Names() const;

 private:
  std::map<std::u16string, DISPID> names_;  // lower-cased
  std::map<DISPID, DispatchHandler> handlers_;
  HRESULT unknownAnswer_ = DISP_E_MEMBERNOTFOUND;
  bool unknownSet_ = false;
};

// Reading arguments: index i in call order; the value behind a by-reference argument is read.
std::int32_t ArgInt(const DISPPARAMS& p, std::uint32_t i, std::int32_t fallback = 0);
double ArgDouble(const DISPPARAMS& p, std::uint32_t i, double fallback = 0.0);
bool ArgBool(const DISPPARAMS& p, std::uint32_t i, bool fallback = false);
std::u16string ArgString(const DISPPARAMS& p, std::uint32_t i);
// Borrowed (no reference added); null when absent or not an object.
IDispatch* ArgDispatch(const DISPPARAMS& p, std::uint32_t i);
// Writes an out argument (VT_BYREF of an integer, short, double, bool or VARIANT); false when
// the argument is not such an out slot.
bool SetOutInt(DISPPARAMS& p, std::uint32_t i, std::int32_t value);
bool SetOutBool(DISPPARAMS& p, std::uint32_t i, bool value);

// Calls a member by name with the given arguments (in call order); DISP_E_UNKNOWNNAME when the
// object has no member of that name.
HRESULT InvokeByName(IDispatch* object, std::u16string_view name, std::vector<VARIANT> args = {},
                     VARIANT* result = nullptr, std::uint16_t flags = DISPATCH_METHOD);
HRESULT InvokeById(IDispatch* object, DISPID dispid, std::vector<VARIANT> args = {}, VARIANT* result = nullptr,
                   std::uint16_t flags = DISPATCH_METHOD);

}  // namespace com
