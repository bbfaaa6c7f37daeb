// The global host notification: results and warnings shown through the host's own user
// notifications (a title and one message beside the graphics area). Callers clear the callbacks,
// set the severity (0 information, 1 success, 2 warning, 3 error) and, for some messages, turn the
// flag off on `notification`, then Show; showing restores the base state.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "addin/com_object.h"
#include "platform/host/host.h"

namespace KLV {

// The add-in's callback object of the notification: four optional callbacks, one per method;
// nothing in the add-in sets them.
class CKLVNotificationHandler
    : public com::ComObject<CKLVNotificationHandler, host::IUserNotificationHandler, com::IDispatch> {
public:
    HRESULT OnAction1(std::int16_t value) override;
    HRESULT OnAction2(std::int16_t value) override;
    HRESULT OnAction3() override;
    HRESULT OnAction4() override;
    // IDispatch: no type information; the other members are not implemented.
    HRESULT GetTypeInfoCount(std::uint32_t* count) override;
    HRESULT GetIDsOfNames(const com::OLECHAR*, com::DISPID*) override { return com::E_NOTIMPL; }
    HRESULT Invoke(com::DISPID, std::uint16_t, com::DISPPARAMS*, com::VARIANT*) override { return com::E_NOTIMPL; }

    std::function<void(std::int16_t)> onAction1, onAction2;
    std::function<void()> onAction3, onAction4;
};

class KLVGlobalNotification {
public:
    static constexpr const char16_t* kName = u"KLV+GlobalNotification";

    // Connect: makes the handler and takes the host's notification object (nothing without a host
    // application; the handler alone when the host gives no object).
    void Create(host::IApplication* app);
    void ClearCallbacks();
    // Shows title and message (narrow texts) with the handler on the active document; restores
    // the base display state afterwards. Nothing without the notification or the handler, or
    // without an active document (then the texts stay set until the next message).
    void Show(const std::string& title, const std::string& message, int* value = nullptr);
    // Severity 0, values 0 and 0, flag true, last value 3; the host's answer to the last change.
    HRESULT ResetProperties();
    // Unload: releases the notification interface and then the handler.
    void Release();

    ComPtr<CKLVNotificationHandler> handler;
    ComPtr<host::IUserNotification> notification;
};

// Severities of a notification.
enum NotificationSeverity : int { kSeverityInformation = 0, kSeveritySuccess = 1, kSeverityWarning = 2, kSeverityError = 3 };

// The usual way to show a message: the global notification's callbacks cleared, the severity set
// (and the flag turned off when `flag` is false), then title and message shown.
void Notify(const std::string& title, const std::string& message, int severity, bool flag = true);

}  // namespace KLV
