// File dialogs behind one narrow interface. Whoever embeds the library installs a provider that
// shows (or, in a simulated host and in tests, scripts) the open, save and folder dialogs; until
// one is installed every dialog is cancelled. Calls block until the provider answers.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace dialogs {

enum class Kind { Open, Save, Folder };

// What a dialog is asked to show. Filters are (label, pattern) pairs flattened into one list;
// a pattern is a blank-separated list of "*.ext" globs.
struct Request {
    Kind kind = Kind::Open;
    std::string title;
    std::string defaultPath;
    std::vector<std::string> filters;
    bool multiSelect = false;
};

class Provider {
public:
    virtual ~Provider() = default;
    // The chosen paths (UTF-8); none when cancelled. A single-select dialog answers at most one.
    virtual std::vector<std::string> Open(const Request& request) = 0;
    // The chosen path (UTF-8), or an empty text when cancelled.
    virtual std::string Save(const Request& request) = 0;
    virtual std::string SelectFolder(const Request& request) = 0;
};

// The provider in use when none is installed: cancels every dialog.
class CancellingProvider : public Provider {
public:
    std::vector<std::string> Open(const Request&) override { return {}; }
    std::string Save(const Request&) override { return {}; }
    std::string SelectFolder(const Request&) override { return {}; }
};

// A provider that answers from a queue of prepared answers, one per dialog in the order they
// are shown, and records every request. With the queue empty it cancels. Safe to fill from
// another thread while dialogs are being asked.
class ScriptedProvider : public Provider {
public:
    // The next dialog chooses these paths (a save or folder dialog takes the first).
    void QueueAnswer(std::vector<std::string> paths);
    void QueueAnswer(const std::string& path) { QueueAnswer(std::vector<std::string>{path}); }
    // The next dialog is cancelled.
    void QueueCancel() { QueueAnswer(std::vector<std::string>{}); }
    size_t PendingAnswers() const;
    // Every request seen so far, oldest first.
    std::vector<Request> Requests() const;

    std::vector<std::string> Open(const Request& request) override;
    std::string Save(const Request& request) override;
    std::string SelectFolder(const Request& request) override;

private:
    std::vector<std::string> Next(const Request& request);

    mutable std::mutex mMutex;
    std::deque<std::vector<std::string>> mAnswers;
    std::vector<Request> mRequests;
};

// Installs the process-wide provider; null puts the cancelling provider back.
void SetProvider(std::shared_ptr<Provider> provider);
std::shared_ptr<Provider> GetProvider();

// The dialogs. Empty texts in an answer are dropped; a single-select open dialog keeps the first
// path only. An exception from the provider counts as a cancelled dialog.
std::vector<std::string> OpenFile(const std::string& title, const std::string& defaultPath,
                                  const std::vector<std::string>& filters, bool multiSelect);
std::string SaveFile(const std::string& title, const std::string& defaultPath,
                     const std::vector<std::string>& filters);
std::string SelectFolder(const std::string& title, const std::string& defaultPath);

}  // namespace dialogs
