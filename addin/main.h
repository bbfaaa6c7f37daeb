// The add-in object the host creates and connects: connect builds the whole add-in up, disconnect
// takes it down and saves the settings. All state lives in the globals.
#pragma once

#include "addin/com_object.h"
#include "platform/host/host.h"

namespace KLV {

class CKLVMain : public DispatchObject<CKLVMain, IKLVMain, host::ISwAddin> {
public:
    HRESULT ConnectToHost(com::IDispatch* application, std::int32_t cookie, com::VARIANT_BOOL* connected) override;
    HRESULT DisconnectFromHost(com::VARIANT_BOOL* disconnected) override;
};

// The leading decimal integer of the host's revision text ("31.2.0" -> 31); 0 below 14, and 0 for
// a text that does not start with a number.
int HostMajorVersionOf(const std::string& revision);

}  // namespace KLV
