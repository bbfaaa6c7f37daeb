// Base of the simulated host's objects: a dispatch object (no members by name) that raises
// events through connection points.
#pragma once

#include <map>

#include "platform/com/connection.h"
#include "platform/host/host.h"

namespace hostsim {

using com::ComPtr;
using com::HRESULT;
using host::Text;

template <class Derived, class... Is>
class HostObject : public com::ComObject<Derived, Is..., com::IConnectionPointContainer> {
 public:
  HRESULT GetTypeInfoCount(std::uint32_t* count) override {
    if (!count) return com::E_POINTER;
    *count = 0;
    return com::S_OK;
  }
  HRESULT GetIDsOfNames(const com::OLECHAR*, com::DISPID*) override { return com::DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(com::DISPID, std::uint16_t, com::DISPPARAMS*, com::VARIANT*) override {
    return com::DISP_E_MEMBERNOTFOUND;
  }
  HRESULT FindConnectionPoint(const com::IID& iid, com::IConnectionPoint** point) override {
    if (!point) return com::E_POINTER;
    *point = nullptr;
    auto it = points_.find(iid);
    if (it == points_.end()) return com::CONNECT_E_NOCONNECTION;
    *point = it->second.Get();
    (*point)->AddRef();
    return com::S_OK;
  }

  // Declares an event set this object raises.
  void AddEvents(const com::IID& iid) { points_[iid] = com::ConnectionPoint::Make(iid); }
  std::vector<HRESULT> Fire(const com::IID& iid, com::DISPID dispid, const std::vector<com::Variant>& args = {}) {
    auto it = points_.find(iid);
    if (it == points_.end()) return {};
    ComPtr<com::ConnectionPoint> keep = it->second;
    return keep->Fire(dispid, args);
  }
  std::size_t SinkCount(const com::IID& iid) const {
    auto it = points_.find(iid);
    return it == points_.end() ? 0 : it->second->SinkCount();
  }
  void ClearSinks() {
    for (auto& [iid, p] : points_) p->Clear();
  }

 private:
  std::map<com::IID, ComPtr<com::ConnectionPoint>> points_;
};

// A dispatch pointer of an object, as events and VARIANTs carry it.
template <class T>
com::IDispatch* AsDispatch(T* object) {
  return object ? static_cast<com::IDispatch*>(static_cast<typename T::PrimaryInterface*>(object)) : nullptr;
}

}  // namespace hostsim
