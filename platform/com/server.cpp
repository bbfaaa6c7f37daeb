/*
 * Compares objects by identity and makes new ones on request through a stored creator function.
 */
#include "platform/com/server.h"

namespace com {

bool SameObject(IUnknown* a, IUnknown* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  ComPtr<IUnknown> ua, ub;
  a->QueryInterface(IUnknown::iid, ua.PutVoid());
  b->QueryInterface(IUnknown::iid, ub.PutVoid());
  return ua.Get() == ub.Get();
}

HRESULT ClassFactory::CreateInstance(IUnknown* outer, const IID& riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  IUnknown* created = creator_ ? creator_() : nullptr;
  if (!created) return E_OUTOFMEMORY;
  // Holds a temporary reference over the query: on success the count goes 0, 1, 2, 1, and on
  // failure Release brings it back to 0, so a ComObject deletes itself.
  created->AddRef();
  HRESULT hr = created->QueryInterface(riid, object);
  created->Release();
  return hr;
}

HRESULT ClassFactory::LockServer(bool lock) {
  if (lock) ModuleLock::Lock();
  else ModuleLock::Unlock();
  return S_OK;
}

}  // namespace com
