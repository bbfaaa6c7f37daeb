// In-process server contract: class factories and the exports a server library offers.
#pragma once

#include <functional>

#include "platform/com/unknown.h"

namespace com {

struct IClassFactory : IUnknown {
  static constexpr IID iid = Guid("{00000001-0000-0000-C000-000000000046}");
  virtual HRESULT CreateInstance(IUnknown* outer, const IID& riid, void** object) = 0;
  virtual HRESULT LockServer(bool lock) = 0;
};

// A class factory whose creator makes one object (reference count 0) and queries it.
class ClassFactory : public ComObject<ClassFactory, IClassFactory> {
 public:
  using Creator = std::function<IUnknown*()>;
  explicit ClassFactory(Creator creator) : creator_(std::move(creator)) {}
  HRESULT CreateInstance(IUnknown* outer, const IID& riid, void** object) override;
  HRESULT LockServer(bool lock) override;

 private:
  Creator creator_;
};

// Signatures of the server library's C exports, looked up by name by whoever loads it.
using DllCanUnloadNowFn = HRESULT (*)();
using DllGetClassObjectFn = HRESULT (*)(const CLSID* clsid, const IID* iid, void** object);
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();

}  // namespace com

// The exports, with C linkage, as a server library defines them.
extern "C" {
com::HRESULT DllCanUnloadNow();
com::HRESULT DllGetClassObject(const com::CLSID* clsid, const com::IID* iid, void** object);
com::HRESULT DllRegisterServer();
com::HRESULT DllUnregisterServer();
}
