// Connection points: event sources that sinks advise on and unadvise from by cookie.
#pragma once

#include <vector>

#include "platform/com/dispatch.h"
#include "platform/com/unknown.h"

namespace com {

struct IConnectionPoint : IUnknown {
  static constexpr IID iid = Guid("{B196B286-BAB4-101A-B69C-00AA00341D07}");
  virtual HRESULT GetConnectionInterface(IID* iid) = 0;
  // Holds a reference to the sink (queried for the event interface or IDispatch) and answers a
  // cookie; CONNECT_E_CANNOTCONNECT when the sink answers neither.
  virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
  // CONNECT_E_NOCONNECTION for an unknown cookie.
  virtual HRESULT Unadvise(DWORD cookie) = 0;
};

struct IConnectionPointContainer : IUnknown {
  static constexpr IID iid = Guid("{B196B284-BAB4-101A-B69C-00AA00341D07}");
  // CONNECT_E_NOCONNECTION when the object raises no events of that interface.
  virtual HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** point) = 0;
};

// A connection point of one event interface; events are raised on every advised sink through
// IDispatch::Invoke with the event's dispid.
class ConnectionPoint : public ComObject<ConnectionPoint, IConnectionPoint> {
 public:
  explicit ConnectionPoint(const IID& events) : events_(events) {}
  HRESULT GetConnectionInterface(IID* iid) override;
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
  HRESULT Unadvise(DWORD cookie) override;

  const IID& Events() const { return events_; }
  std::size_t SinkCount() const { return sinks_.size(); }
  // Raises one event on every sink advised when the call starts (a sink that unadvises during
  // the call still gets it once; one advised during the call does not). Answers the results
  // of the sinks in advise order.
  std::vector<HRESULT> Fire(DISPID dispid, const std::vector<Variant>& args = {});
  void Clear();

 private:
  struct Sink {
    DWORD cookie;
    ComPtr<IDispatch> sink;
  };
  IID events_;
  std::vector<Sink> sinks_;
  DWORD nextCookie_ = 1;
};

// Helpers of the sink side: find the connection point of `events` on `source` and advise or
// unadvise `sink`.
HRESULT Advise(IUnknown* source, IUnknown* sink, const IID& events, DWORD* cookie);
HRESULT Unadvise(IUnknown* source, const IID& events, DWORD cookie);

}  // namespace com
