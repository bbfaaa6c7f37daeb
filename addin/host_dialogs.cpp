/*
 * Routes the dialogs kit's open, save and folder requests to the platform's file dialog: each
 * override picks a dialog kind, and one helper copies the request's fields and returns the chosen
 * paths.
 */
#include "addin/host_dialogs.h"

#include <memory>

#include "kits/dialogs/dialogs.h"
#include "platform/win32/dialogs.h"

namespace KLV {

namespace {

class HostFileDialogs final : public dialogs::Provider {
public:
    std::vector<std::string> Open(const dialogs::Request& request) override {
        return Ask(request, request.multiSelect ? win32::FileDialogRequest::OpenMultiple : win32::FileDialogRequest::Open);
    }
    std::string Save(const dialogs::Request& request) override { return First(Ask(request, win32::FileDialogRequest::Save)); }
    std::string SelectFolder(const dialogs::Request& request) override {
        return First(Ask(request, win32::FileDialogRequest::Folder));
    }

private:
    static std::vector<std::string> Ask(const dialogs::Request& request, win32::FileDialogRequest::Kind kind) {
        win32::FileDialogRequest r;
        r.kind = kind;
        r.title = request.title;
        r.defaultPath = request.defaultPath;
        r.filters = request.filters;
        return win32::AnswerFileDialog(r);
    }
    // Save and SelectFolder answer one path, so an empty list becomes an empty string, and of
    // several paths the first is taken.
    static std::string First(const std::vector<std::string>& paths) { return paths.empty() ? std::string() : paths.front(); }
};

}  // namespace

void InstallHostFileDialogs() { dialogs::SetProvider(std::make_shared<HostFileDialogs>()); }

void RemoveHostFileDialogs() { dialogs::SetProvider(nullptr); }

}  // namespace KLV
