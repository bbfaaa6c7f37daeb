/*
 * Implements both ends of COM event wiring: a source keeps its sinks and calls them, and free
 * helpers attach a client to such a source or detach it. The helpers go from the source's
 * container to the point for the event interface, then call that point. The cookie from Advise is
 * the key for detaching, so the client must keep it.
 */
#include "platform/com/connection.h"

#include <algorithm>

namespace com {

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid) {
  if (!iid) return E_POINTER;
  *iid = events_;
  return S_OK;
}

// The cookie is zeroed before the sink is queried, so a refused sink leaves 0 there; handed-out
// cookies count up from 1.
HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (!sink || !cookie) return E_POINTER;
  *cookie = 0;
  ComPtr<IDispatch> d;
  // A sink implements the event interface as a dispatch interface; both answers are accepted.
  void* p = nullptr;
  if (Succeeded(sink->QueryInterface(events_, &p)) && p) {
    // The event interface is a dispatch interface: its pointer is an IDispatch.
    d.Attach(static_cast<IDispatch*>(p));
  } else {
    d = ComPtr<IDispatch>::QueryFrom(sink);
  }
  if (!d) return CONNECT_E_CANNOTCONNECT;
  *cookie = nextCookie_++;
  sinks_.push_back({*cookie, d});
  return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie) {
  auto it = std::find_if(sinks_.begin(), sinks_.end(), [&](const Sink& s) { return s.cookie == cookie; });
  if (it == sinks_.end()) return CONNECT_E_NOCONNECTION;
  sinks_.erase(it);
  return S_OK;
}

std::vector<HRESULT> ConnectionPoint::Fire(DISPID dispid, const std::vector<Variant>& args) {
  // Iterating a copy lets a handler advise or unadvise without disturbing this loop.
  std::vector<Sink> snapshot = sinks_;
  std::vector<HRESULT> results;
  for (auto& s : snapshot) {
    // Each sink needs its own copies, because InvokeById clears the arguments after the call.
    std::vector<VARIANT> copy(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) VariantCopy(&copy[i], &args[i]);
    results.push_back(InvokeById(s.sink.Get(), dispid, std::move(copy)));
  }
  return results;
}

void ConnectionPoint::Clear() { sinks_.clear(); }

HRESULT Advise(IUnknown* source, IUnknown* sink, const IID& events, DWORD* cookie) {
  if (!source || !sink || !cookie) return E_POINTER;
  auto container = ComPtr<IConnectionPointContainer>::QueryFrom(source);
  if (!container) return E_NOINTERFACE;
  ComPtr<IConnectionPoint> point;
  HRESULT hr = container->FindConnectionPoint(events, point.Put());
  // Success with a null point is turned into an error, so it is neither dereferenced nor reported
  // as connected.
  if (Failed(hr) || !point) return Failed(hr) ? hr : CONNECT_E_NOCONNECTION;
  return point->Advise(sink, cookie);
}

HRESULT Unadvise(IUnknown* source, const IID& events, DWORD cookie) {
  if (!source) return E_POINTER;
  auto container = ComPtr<IConnectionPointContainer>::QueryFrom(source);
  if (!container) return E_NOINTERFACE;
  ComPtr<IConnectionPoint> point;
  HRESULT hr = container->FindConnectionPoint(events, point.Put());
  if (Failed(hr) || !point) return Failed(hr) ? hr : CONNECT_E_NOCONNECTION;
  return point->Unadvise(cookie);
}

}  // namespace com
