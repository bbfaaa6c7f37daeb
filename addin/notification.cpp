/*
 * Shows the add-in's messages through one host notification object, obtained at connect and reused
 * for each message. Notify sets the severity and flag on it, then Show fills in the texts,
 * displays it on the active document and puts the base state back. The callback handler is passed
 * along with each display, and both objects must exist for anything to appear.
 */
#include "addin/notification.h"

#include "addin/globals.h"
#include "platform/win32/files.h"

namespace KLV {

HRESULT CKLVNotificationHandler::OnAction1(std::int16_t value) {
    // Calling an empty std::function throws, so an unset callback is skipped and the host still
    // gets S_OK.
    if (onAction1) onAction1(value);
    return com::S_OK;
}
HRESULT CKLVNotificationHandler::OnAction2(std::int16_t value) {
    if (onAction2) onAction2(value);
    return com::S_OK;
}
HRESULT CKLVNotificationHandler::OnAction3() {
    if (onAction3) onAction3();
    return com::S_OK;
}
HRESULT CKLVNotificationHandler::OnAction4() {
    if (onAction4) onAction4();
    return com::S_OK;
}
HRESULT CKLVNotificationHandler::GetTypeInfoCount(std::uint32_t* count) {
    if (!count) return com::E_POINTER;
    *count = 0;
    return com::S_OK;
}

void KLVGlobalNotification::Create(host::IApplication* app) {
    if (!app) return;
    handler = CKLVNotificationHandler::Make();
    ComPtr<com::IDispatch> object = app->DefineUserNotification(kName);
    if (!object) return;
    notification = ComPtr<host::IUserNotification>::QueryFrom(object.Get());
    // A host that gives no object is tolerated above, but an object lacking this interface is
    // treated as an error.
    if (!notification) com::ThrowComError(com::E_POINTER, "the host's notification object has no notification interface");
    ResetProperties();
}

void KLVGlobalNotification::ClearCallbacks() {
    if (!handler) return;
    handler->onAction1 = nullptr;
    handler->onAction2 = nullptr;
    handler->onAction3 = nullptr;
    handler->onAction4 = nullptr;
}

HRESULT KLVGlobalNotification::ResetProperties() {
    if (!notification) com::ThrowComError(com::E_POINTER, "no host notification");
    notification->SetSeverity(0);
    notification->SetValue2(0);
    notification->SetValue3(0);
    notification->SetFlag(true);
    return notification->SetValue5(3);
}

void KLVGlobalNotification::Show(const std::string& title, const std::string& message, int* value) {
    if (!notification || !handler) return;
    notification->SetTitle(win32::AnsiToWide(title));
    notification->SetMessage(win32::AnsiToWide(message));
    // The host writes to a local copy, so value may be null.
    int inOut = value ? *value : 0;
    host::IApplication* app = Globals().hostApp.Get();
    if (!app) com::ThrowComError(com::E_POINTER, "no host application");
    ComPtr<host::IModelDoc> doc = app->ActiveDoc();
    if (!doc) return;
    ComPtr<host::IModelDocExtension> ext = doc->Extension();
    if (!ext) return;
    ext->ShowNotification(notification.Get(), static_cast<com::IDispatch*>(handler.Get()), &inOut);
    // Without this, a severity of 3 set for one message would carry over to the next Show.
    ResetProperties();
    if (value) *value = inOut;
}

void KLVGlobalNotification::Release() {
    notification = nullptr;
    handler = nullptr;
}

void Notify(const std::string& title, const std::string& message, int severity, bool flag) {
    KLVGlobalNotification& n = Globals().notification;
    n.ClearCallbacks();
    if (n.notification) {
        // Set before Show, because Show resets the severity once the message is displayed.
        n.notification->SetSeverity(severity);
        if (!flag) n.notification->SetFlag(false);
    }
    n.Show(title, message);
}

}  // namespace KLV
